/*
 * Inverts real and complex matrices by LU factorization, either in place or into a second array.
 * The public overloads forward to two templates, which check the shapes, form the optional
 * determinant and then call invert on the array that is to hold the result. The determinant comes
 * first because the factorization overwrites its input.
 */
#include "numeric/matrix_inversion.hpp"

#include <complex>
// These must precede lapacke.h so that its complex type is std::complex and the zgetrf and zgetri
// calls accept the pointers passed below.
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <type_traits>
#include <vector>

#include "runtime/error_handler.hpp"

namespace sorvane::matrix_inversion {

namespace {

using cplx = std::complex<double>;

// LAPACK asks for a leading dimension of at least 1 even when n is 0, hence the max.
void check_shape(int n, long ld, long cols) {
  if (n < 0 || ld < std::max(n, 1) || cols < n)
    errore("invmat", "matrix dimensions smaller than n", 1);
}

// Determinant of the 3x3 matrix at a (leading dimension ld), by cofactors along the first row.
template <class T>
T det3(const T* a, long ld) {
  auto m = [&](int i, int j) { return a[(i - 1) + (j - 1) * ld]; };
  return m(1, 1) * (m(2, 2) * m(3, 3) - m(2, 3) * m(3, 2)) +
         m(1, 2) * (m(2, 3) * m(3, 1) - m(2, 1) * m(3, 3)) +
         m(1, 3) * (m(2, 1) * m(3, 2) - m(2, 2) * m(3, 1));
}

template <class T>
void determinant(int n, const T* a, long ld, T* da) {
  // Without da the 3x3 singularity test is skipped too, and a zero pivot is reported by the
  // factorization instead.
  if (!da) return;
  if (n != 3) {
    *da = T(0);
    return;
  }
  *da = det3(a, ld);
  // The threshold is absolute, not scaled to the elements: a diagonal matrix with entries 1e-4 has
  // determinant 1e-12 and is refused.
  if (std::abs(*da) < 1e-10) errore(" invmat ", " singular matrix ", 1);
}

// In-place inverse of the n x n matrix at w (leading dimension ld).
template <class T>
void invert(int n, T* w, long ld) {
  if (n == 0) return;
  std::vector<lapack_int> ipiv(static_cast<std::size_t>(n));
  // getri needs at least n elements; the longer workspace lets it work on blocks of columns.
  const lapack_int lwork = 64 * n;
  std::vector<T> work(static_cast<std::size_t>(lwork));
  lapack_int info;
  if constexpr (std::is_same_v<T, double>) {
    info = LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, n, n, w, ld, ipiv.data());
    // Called on success as well, with code 0, so errore has to return for a zero code.
    errore("invmat", "error in DGETRF", std::abs(info));
    info = LAPACKE_dgetri_work(LAPACK_COL_MAJOR, n, w, ld, ipiv.data(), work.data(), lwork);
    errore("invmat", "error in DGETRI", std::abs(info));
  } else {
    info = LAPACKE_zgetrf_work(LAPACK_COL_MAJOR, n, n, w, ld, ipiv.data());
    errore("invmat", "error in ZGETRF", std::abs(info));
    info = LAPACKE_zgetri_work(LAPACK_COL_MAJOR, n, w, ld, ipiv.data(), work.data(), lwork);
    errore("invmat", "error in ZGETRI", std::abs(info));
  }
}

template <class T>
void invmat_in_place(int n, fview<T, 2> a, T* da) {
  check_shape(n, a.extent(1), a.extent(2));
  determinant(n, a.data(), a.extent(1), da);
  invert(n, a.data(), a.extent(1));
}

template <class T>
void invmat_to(int n, fview<const T, 2> a, fview<T, 2> a_inv, T* da) {
  check_shape(n, a.extent(1), a.extent(2));
  check_shape(n, a_inv.extent(1), a_inv.extent(2));
  determinant(n, a.data(), a.extent(1), da);
  const long la = a.extent(1), li = a_inv.extent(1);
  // Only the leading n x n block is copied, each array being stepped by its own leading dimension.
  for (long j = 0; j < n; ++j)
    for (long i = 0; i < n; ++i) a_inv.data()[i + j * li] = a.data()[i + j * la];
  invert(n, a_inv.data(), li);
}

}  // namespace

void invmat_r(int n, fview<double, 2> a, double* da) { invmat_in_place(n, a, da); }
void invmat_r(int n, fview<const double, 2> a, fview<double, 2> a_inv, double* da) {
  invmat_to(n, a, a_inv, da);
}
void invmat_c(int n, fview<cplx, 2> a, cplx* da) { invmat_in_place(n, a, da); }
void invmat_c(int n, fview<const cplx, 2> a, fview<cplx, 2> a_inv, cplx* da) {
  invmat_to(n, a, a_inv, da);
}

}  // namespace sorvane::matrix_inversion
