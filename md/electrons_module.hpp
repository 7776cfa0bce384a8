// What swirl keeps about its Kohn-Sham states besides their coefficients: the eigenvalues of
// each spin and the fictitious electron mass with its preconditioning cutoff.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::electrons_module {

inline farray<double, 2> ei;   // (nudx, nspin) eigenvalues (hartree)
inline double emass = 1.0;     // fictitious electron mass (a.u.)
inline double ecutmass = 1.0;  // cutoff of the mass preconditioning (Ry)

// Once electrons_base is set up: ei (nudx, nspin) allocated afresh and zeroed, the mass and its
// cutoff stored.
void electrons_setup(double emass_in, double ecutmass_in);
// Frees ei.
void deallocate_electrons();

}  // namespace sorvane::electrons_module
