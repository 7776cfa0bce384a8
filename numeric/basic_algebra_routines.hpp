// Vector and matrix products, norms and the cross product of real vectors (BLAS underneath).
// Every result is a new array indexed from 1.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::basic_algebra_routines {

// The n x n identity.
farray<double, 2> identity(int n);
// The outer product: entry (i, j) = u(i) v(j).
farray<double, 2> matrix(fview<const double, 1> u, fview<const double, 1> v);
// y(j) = sum over i of v(i) m(i, j); m is n x n with n the length of v.
farray<double, 1> vector_times_matrix(fview<const double, 1> v, fview<const double, 2> m);
// y(i) = sum over j of m(i, j) v(j); m is n x n with n the length of v.
farray<double, 1> matrix_times_vector(fview<const double, 2> m, fview<const double, 1> v);
// Euclidean length.
double norm(fview<const double, 1> v);
// Sum of u(i) v(i) over the length of u (v at least as long).
double dot_product_(fview<const double, 1> u, fview<const double, 1> v);
// Cross product of two 3-vectors.
farray<double, 1> external_product_(fview<const double, 1> a, fview<const double, 1> b);

}  // namespace sorvane::basic_algebra_routines
