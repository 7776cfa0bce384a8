// Spin-orbit coupling coefficients of the projectors of fully relativistic species, the spinor
// coefficients they are built from, the spin blocks of augmentation integrals, and the
// j-averaging that turns a fully relativistic norm-conserving species into a scalar one.
//
// Spin blocks: (is1, is2) with 1 = up, 2 = down, numbered 2 (is1 - 1) + is2 where flattened.
// A spin-angle function of l, j = l +- 1/2 carries the label m in -l-1..l: m_j = m + 1/2 for
// j = l + 1/2, m_j = m - 1/2 for j = l - 1/2 (labels m < 1 - l have no state there).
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

// Clebsch-Gordan coefficient of spin component spin (1 up, 2 down) of the spin-angle function
// of l, j, label m; 0 for the labels without a state.
double spinor(int l, double j, int m, int spin);
// Index m' (-l..l, 0 when absent) of the complex harmonic Y_l^m' carrying that component.
int sph_ind(int l, double j, int m, int spin);

// q_so(:, :, ijs, nt) = the spin blocks of the integrals q(:, :, nt) of each ultrasoft species:
// combined with fcoef for species with spin-orbit data, copied to the diagonal blocks for the
// others when lspinorb (zero otherwise). q is (nh_max, nh_max, ntyp), q_so (nh_max, nh_max, 4,
// ntyp).
void transform_qq_so(fview<const std::complex<double>, 3> q, fview<std::complex<double>, 4> q_so,
                     bool lspinorb);

// Replaces the projectors and atomic wavefunctions of every fully relativistic species of
// uspp_param::upf(1..ntyp) by their j-averages (one per l); has_so is false afterwards.
// Ultrasoft fully relativistic species cannot be averaged and stop the run.
void average_pp(int ntyp);

}  // namespace sorvane::spin_orbit
