// The overlap S = 1 + sum_I sum_ij |beta_i^I> q_ij^I <beta_j^I| of ultrasoft pseudopotentials
// on response vectors: S applied to a whole response vector, the S-weighted product, and S^-1
// on a block of bands at the Gamma point (lr_sm1_psi) or at the k+q point of a loss pair
// (lr_sm1_psiq). Without projectors or ultrasoft species S is the identity and each reduces to a
// copy or the plain product.
//
// S^-1 = 1 + sum_ij |beta_i> lambda_ij <beta_j| with lambda = -(1 + Q B)^-1 Q, B_ij =
// <beta_i|beta_j> over the plane waves of the point and Q block-diagonal over the atoms with
// augmentation. The matrices (lr_state::bbg at Gamma, lr_state::bbk per pair) are kept between
// calls and rebuilt when a caller asks (recalculate) or, at Gamma, on the first call.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::lr_us {

// svect = S vect for every response k point (loss runs: the occupied bands of k at k+q, the
// other bands zero). Uses and overwrites becmod::becp; at Gamma uses the current projectors.
void lr_apply_s(fview<const std::complex<double>, 3> vect, fview<std::complex<double>, 3> svect);

// lr_dot(S x, y).
std::complex<double> lr_dot_us(fview<const std::complex<double>, 3> x,
                               fview<const std::complex<double>, 3> y);

}  // namespace sorvane::lr_us

namespace sorvane {

// spsi = S^-1 psi for m bands of n plane waves (leading dimension lda) at the Gamma point, with
// the current projectors uspp::vkb.
void lr_sm1_psi(bool recalculate, int ik, int lda, int n, int m,
                fview<const std::complex<double>, 2> psi, fview<std::complex<double>, 2> spsi);

// The same at the k+q point of pair ik of a loss run, on the plane waves igkq(1..n) of k+q.
void lr_sm1_psiq(bool recalculate, int ik, int lda, int n, fview<const int, 1> igkq, int m,
                 fview<const std::complex<double>, 2> psi, fview<std::complex<double>, 2> spsi);

}  // namespace sorvane
