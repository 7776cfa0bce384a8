// LU factorization of a complex matrix by Gaussian elimination with partial pivoting, and the
// determinant and inverse from the factors.
//
// The size of a complex number for pivoting is |Re z| + |Im z|. a is n x n within its view, whose
// first extent is the leading dimension. Pivots are row numbers from 1.
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Factorizes a in place. info = 0, or the last k with a zero pivot U(k, k) (the matrix is
// singular: do not ask zgedi for the inverse). Never stops the run.
void zgefa(fview<std::complex<double>, 2> a, int n, fview<int, 1> ipvt, int& info);

// From zgefa's factors: the determinant det(1) * 10^det(2) (1 <= |det(1)| < 10, or det(1) = 0)
// when the tens digit of job is not 0; the inverse in a when the units digit is not 0. work holds
// n elements.
void zgedi(fview<std::complex<double>, 2> a, int n, fview<const int, 1> ipvt,
           std::array<std::complex<double>, 2>& det, fview<std::complex<double>, 1> work, int job);

}  // namespace sorvane
