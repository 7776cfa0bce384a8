// The separable operators sum_ij |beta_i> X_ij <beta_j| of the pseudopotential projectors
// (uspp::vkb): the non-local potential (X = deeq, added to hpsi by add_vuspsi) and the overlap
// S = 1 + sum |beta_i> q_ij <beta_j| (X = qq, s_psi). Both read the projections of exactly the
// bands passed from becmod::becp; the caller computes them (h_psi does).
//
// Blocks are wavefunction blocks (lda*npol rows, one band per column); vkb has leading dimension
// npwx. Gamma-point runs work on the real projections with real arithmetic; spinor runs couple
// the components through 2x2 blocks of coefficients.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// hpsi(:, 1..m) += sum_ij beta_i D_ij <beta_j|psi> of every atom, with D = deeq of the current
// spin (deeq_nc for spinors).
void add_vuspsi(int lda, int n, int m, fview<std::complex<double>, 2> hpsi);

// spsi = S psi for m bands; with several band groups (and no exact exchange, m > 1) each group
// computes its share of the bands and the result is summed over the groups.
void s_psi(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
           fview<std::complex<double>, 2> spsi);
// The same on exactly the bands given.
void s_psi_(int lda, int n, int m, fview<const std::complex<double>, 2> psi,
            fview<std::complex<double>, 2> spsi);

}  // namespace sorvane
