// Dipole moments of the augmentation charges of every projector pair of the ultrasoft and PAW
// species, not divided by the cell volume: dpqq(ih, jh, a, nt) = integral of r_a Q_ij(r) over
// the atom's sphere, from the l = 1 radial parts. Used by the electric-field response and by the
// momentum matrix elements of the band tool.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// dpqq (nh_max, nh_max, 3, ntyp), Cartesian components. Norm-conserving species stay 0.
// Fatal (routine "compute_qdipol"): " ivl > nlx", " jvl > nlx", " nb out of bounds",
// " mb out of bounds", " mb > nb".
void compute_qdipol(fview<double, 4> dpqq);

// The spin-block form (nh_max, nh_max, nspin, 3, ntyp) of dpqq: through the spin-orbit
// coefficients for species with spin-orbit data, on the two diagonal blocks for the others.
void compute_qdipol_so(fview<const double, 4> dpqq, fview<std::complex<double>, 5> dpqq_so);

}  // namespace sorvane
