// Inverse (and 3x3 determinant) of a real or complex square matrix through LAPACK LU.
//
// a is n x n, by columns; its view may have a larger leading extent. With da given and n = 3 the
// determinant is formed by cofactors first and |det| < 1e-10 is fatal (" invmat ",
// " singular matrix "); for other n, da is set to 0 and nothing is tested. A failed LU
// factorization or inversion is fatal ("invmat", "error in DGETRF" etc., code |info|).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::matrix_inversion {

// The inverse replaces a.
void invmat_r(int n, fview<double, 2> a, double* da = nullptr);
// The inverse goes to a_inv (n x n); a is left unchanged.
void invmat_r(int n, fview<const double, 2> a, fview<double, 2> a_inv, double* da = nullptr);

void invmat_c(int n, fview<std::complex<double>, 2> a, std::complex<double>* da = nullptr);
void invmat_c(int n, fview<const std::complex<double>, 2> a, fview<std::complex<double>, 2> a_inv,
              std::complex<double>* da = nullptr);

}  // namespace sorvane::matrix_inversion
