// Spin-orbit coupling coefficients of the projectors of fully relativistic species, and the
// spinor coefficients they are built from.
//
// Spin blocks: (is1, is2) with 1 = up, 2 = down, numbered 2 (is1 - 1) + is2 where flattened.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::spin_orbit {

// (nh_max, nh_max, 2, 2, ntyp) coefficients of the beta-function pairs of a species in each spin
// block; allocated for spin-orbit runs only.
inline farray<std::complex<double>, 5> fcoef;
// (7, 7) real to complex spherical harmonics for l up to 3: column mi (real harmonic l^2 + mi of
// that l) expands into rows m + 4, m = -l..l, of the complex ones.
inline farray<std::complex<double>, 2> rot_ylm(7, 7);

// Coefficient of spin component spin (1 up, 2 down) of the spin-angle function of l, j, label m.
double spinor(int l, double j, int m, int spin);
// Index m' (-l..l, 0 when absent) of the harmonic carrying that component.
int sph_ind(int l, double j, int m, int spin);

}  // namespace sorvane::spin_orbit
