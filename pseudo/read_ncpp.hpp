// Reader of the suite's older free-format norm-conserving layout: semilocal potentials as
// tables on a logarithmic mesh (numeric form) or as error functions and Gaussians (analytic form,
// including published Bachelet-Hamann-Schlueter tables), turned into Kleinman-Bylander
// projectors, one per angular momentum other than the local one.
#pragma once

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"

namespace sorvane {

// Reads the file open on `iunps` (at its start) into the record of species nt; every failure
// stops the run.
void read_ncpp(int iunps, int nt, pseudo_types::pseudo_upf& upf);

// Converts coefficients in the orthonormalized Gaussian basis of Bachelet, Hamann and
// Schlueter into those of the plain form sum_k (C_k + C_(k+3) r^2) exp(-alpha_k r^2), in place.
// alps(1:3, 0:3, npseu) exponents, aps(1:6, 0:3, npseu) coefficients, lmax(npseu).
void bachel(fview<const double, 3> alps, fview<double, 3> aps, int npseu, fview<const int, 1> lmax);

}  // namespace sorvane
