// The operators the iterative band solvers and the subspace rotation receive as arguments, so
// that the band driver passes the Hamiltonian, the overlap and the preconditioner of the
// current k point (and tests pass model operators). Each is called once per block of bands.
//
// Blocks are wavefunction blocks: m columns of lda*npol complex rows, n coefficients per
// spinor component; every process passes its own share of the coefficients and receives the
// result for them (the operators sum over the band group themselves).
#pragma once

#include <complex>
#include <functional>

namespace sorvane {

// hpsi(:, 1..m) = H psi(:, 1..m), or S psi: (lda, n, m, psi, hpsi).
using band_operator =
    std::function<void(int, int, int, const std::complex<double>*, std::complex<double>*)>;
// psi(:, 1..m) preconditioned in place, column k with the eigenvalue estimate e(k):
// (lda, n, m, npol, psi, e).
using band_preconditioner =
    std::function<void(int, int, int, int, std::complex<double>*, const double*)>;
// One band: hpsi = H psi and spsi = S psi, (lda, n, psi, hpsi, spsi).
using single_band_hs = std::function<void(int, int, const std::complex<double>*,
                                          std::complex<double>*, std::complex<double>*)>;
// One band: spsi = S psi, (lda, n, psi, spsi).
using single_band_s =
    std::function<void(int, int, const std::complex<double>*, std::complex<double>*)>;

}  // namespace sorvane
