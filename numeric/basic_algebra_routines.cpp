/*
 * Wraps CBLAS calls on column-major data, returning fresh arrays or plain numbers. Sizes are
 * checked before BLAS sees the pointers, and the matrix products take their order from the vector,
 * so the matrix must match it in both extents. The routines keep no state between calls.
 */
#include "numeric/basic_algebra_routines.hpp"

#include <cblas.h>

#include <algorithm>

#include "runtime/error_handler.hpp"

namespace sorvane::basic_algebra_routines {

namespace {

int length(fview<const double, 1> v) { return static_cast<int>(v.size()); }

void check_square(const char* routine, fview<const double, 2> m, int n) {
  if (m.extent(1) != n || m.extent(2) != n)
    errore(routine, "dimensions of the matrix and the vector do not match", 1);
}

}  // namespace

farray<double, 2> identity(int n) {
  // A negative n gives an empty array, and only the diagonal is written, so the zeros come from
  // the new array.
  farray<double, 2> id(std::max(n, 0), std::max(n, 0));
  for (int i = 1; i <= n; ++i) id(i, i) = 1.0;
  return id;
}

farray<double, 2> matrix(fview<const double, 1> u, fview<const double, 1> v) {
  const int m = length(u), k = length(v);
  farray<double, 2> a(m, k);
  // dger adds to a, so a must start at zero. Empty vectors skip the call because BLAS rejects a
  // leading dimension of 0.
  if (m > 0 && k > 0) cblas_dger(CblasColMajor, m, k, 1.0, u.data(), 1, v.data(), 1, a.data(), m);
  return a;
}

farray<double, 1> vector_times_matrix(fview<const double, 1> v, fview<const double, 2> m) {
  const int n = length(v);
  check_square("vector_times_matrix", m, n);
  farray<double, 1> y(n);
  // Transposing m gives the row-vector product without copying; the factor 0.0 discards what y
  // held.
  if (n > 0)
    cblas_dgemv(CblasColMajor, CblasTrans, n, n, 1.0, m.data(), n, v.data(), 1, 0.0, y.data(), 1);
  return y;
}

farray<double, 1> matrix_times_vector(fview<const double, 2> m, fview<const double, 1> v) {
  const int n = length(v);
  check_square("matrix_times_vector", m, n);
  farray<double, 1> y(n);
  if (n > 0)
    cblas_dgemv(CblasColMajor, CblasNoTrans, n, n, 1.0, m.data(), n, v.data(), 1, 0.0, y.data(), 1);
  return y;
}

double norm(fview<const double, 1> v) { return cblas_dnrm2(length(v), v.data(), 1); }

double dot_product_(fview<const double, 1> u, fview<const double, 1> v) {
  // The count comes from u, so a shorter v would be read past its end.
  if (v.size() < u.size()) errore("dot_product_", "second vector shorter than the first", 1);
  return cblas_ddot(length(u), u.data(), 1, v.data(), 1);
}

farray<double, 1> external_product_(fview<const double, 1> a, fview<const double, 1> b) {
  if (a.size() != 3 || b.size() != 3) errore("external_product_", "3-vectors are needed", 1);
  const double* x = a.data();
  const double* y = b.data();
  farray<double, 1> c(3);
  // x and y count from 0, c from 1: (1,0,0) and (0,1,0) give (0,0,1).
  c(1) = x[1] * y[2] - x[2] * y[1];
  c(2) = x[2] * y[0] - x[0] * y[2];
  c(3) = x[0] * y[1] - x[1] * y[0];
  return c;
}

}  // namespace sorvane::basic_algebra_routines
