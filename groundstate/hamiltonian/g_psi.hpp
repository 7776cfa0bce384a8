// The preconditioner of the Davidson solvers: the diagonals of H and S at the current k point
// (h_diag, s_diag, npwx x npol, built by the band driver: g2kin + V(G=0), then usnldiag) and
// the division of correction vectors by a smooth bound of h_diag - e s_diag.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::preconditioner {

inline farray<double, 2> h_diag;  // (npwx, npol) diagonal of H, Ry
inline farray<double, 2> s_diag;  // (npwx, npol) diagonal of S

}  // namespace sorvane::preconditioner

namespace sorvane {

// psi(i + (c-1) lda, k) /= d, d = ((x + 1) + sqrt((x - 1)^2 + 1)) / 2 > 1 with
// x = h_diag(i, c) - e(k) s_diag(i, c), for i = 1..n, every component and band.
void g_psi(int lda, int n, int m, int npol, fview<std::complex<double>, 2> psi,
           fview<const double, 1> e);

// s_diag = 1 (all npwx rows), then the projector parts of the diagonals of H and S at the npw
// plane waves of the current vkb are added to h_diag and s_diag.
void usnldiag(fview<double, 2> h_diag, fview<double, 2> s_diag);

}  // namespace sorvane
