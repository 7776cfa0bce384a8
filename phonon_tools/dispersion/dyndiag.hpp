// Squared frequencies and displacement patterns of one dynamical matrix: the matrix made exactly
// Hermitian (the deviation reported above 1e-6), divided by the masses and diagonalized.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// All eigenpairs of the Hermitian h (n x n, leading dimension ldh; not modified): e ascending,
// v (ldh, n) the eigenvectors. Fatal ("cdiagh2") when the eigensolver fails.
void cdiagh2(int n, const std::complex<double>* h, int ldh, double* e, std::complex<double>* v);

// dyn (3, 3, nat, nat) in Ry/bohr^2 (not modified), amass(ntyp) in atomic mass units: w2 (3 nat)
// in Ry^2, ascending; z (3 nat, 3 nat) column k the displacement pattern of mode k, the
// orthonormal eigenvector of the mass-scaled matrix divided by sqrt(M_a) (not normalized).
void dyndiag(int nat, int ntyp, fview<const double, 1> amass, fview<const int, 1> ityp,
             fview<const std::complex<double>, 4> dyn, fview<double, 1> w2,
             fview<std::complex<double>, 2> z);

}  // namespace sorvane
