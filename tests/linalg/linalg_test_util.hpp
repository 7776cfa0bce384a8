// Matrices with known spectra, the LAPACK reference on the whole matrix, and the measures of an
// eigensystem that the eigensolver tests compare.
#pragma once

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace linalg_test {

using cplx = std::complex<double>;

// Tests run many processes on one machine: BLAS must not add threads of its own.
inline const bool blas_single_thread = [] {
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  return true;
}();

// Column-major n x n matrix.
template <class T>
struct matrix {
  int n = 0;
  std::vector<T> v;
  explicit matrix(int order) : n(order), v(static_cast<std::size_t>(order) * order) {}
  T& operator()(int i, int j) { return v[(i - 1) + static_cast<std::size_t>(j - 1) * n]; }
  const T& operator()(int i, int j) const {
    return v[(i - 1) + static_cast<std::size_t>(j - 1) * n];
  }
};

inline double conj_if(double x) { return x; }
inline cplx conj_if(cplx x) { return std::conj(x); }

// Entries uniform in [-1, 1] (real and imaginary parts), the same on every process.
template <class T>
matrix<T> random_hermitian(int n, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  matrix<T> a(n);
  for (int j = 1; j <= n; ++j)
    for (int i = j; i <= n; ++i) {
      T x;
      if constexpr (std::is_same_v<T, double>)
        x = u(gen);
      else
        x = i == j ? cplx(u(gen), 0) : cplx(u(gen), u(gen));
      a(i, j) = x;
      a(j, i) = conj_if(x);
    }
  return a;
}

// Eigenvalues in ascending order by LAPACK on the whole matrix; vectors too when asked.
inline std::vector<double> lapack_eigen(matrix<double> a, matrix<double>* vectors = nullptr) {
  std::vector<double> w(a.n);
  const int info =
      LAPACKE_dsyevd(LAPACK_COL_MAJOR, vectors ? 'V' : 'N', 'L', a.n, a.v.data(), a.n, w.data());
  if (info != 0) std::abort();
  if (vectors) *vectors = a;
  return w;
}
inline std::vector<double> lapack_eigen(matrix<cplx> a, matrix<cplx>* vectors = nullptr) {
  std::vector<double> w(a.n);
  const int info =
      LAPACKE_zheevd(LAPACK_COL_MAJOR, vectors ? 'V' : 'N', 'L', a.n,
                     reinterpret_cast<lapack_complex_double*>(a.v.data()), a.n, w.data());
  if (info != 0) std::abort();
  if (vectors) *vectors = a;
  return w;
}

// Q diag(lambda) Q^H with Q the eigenvectors of a random matrix: a chosen, possibly degenerate,
// spectrum.
template <class T>
matrix<T> with_spectrum(const std::vector<double>& lambda, unsigned seed) {
  const int n = static_cast<int>(lambda.size());
  matrix<T> q(n);
  lapack_eigen(random_hermitian<T>(n, seed), &q);
  matrix<T> a(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      T s = 0;
      for (int k = 1; k <= n; ++k) s += q(i, k) * lambda[k - 1] * conj_if(q(j, k));
      a(i, j) = s;
    }
  // Exactly Hermitian.
  for (int j = 1; j <= n; ++j) {
    if constexpr (!std::is_same_v<T, double>) a(j, j) = a(j, j).real();
    for (int i = j + 1; i <= n; ++i) a(j, i) = conj_if(a(i, j));
  }
  return a;
}

template <class T>
matrix<T> diagonal(const std::vector<double>& values) {
  matrix<T> a(static_cast<int>(values.size()));
  for (int i = 1; i <= a.n; ++i) a(i, i) = values[i - 1];
  return a;
}

struct eigen_errors {
  double values = 0;         // max |w - w_lapack| / |A|
  double residual = 0;       // max |A z - z w| / |A|
  double orthogonality = 0;  // max |Z^H Z - I|
};

// How far (w, z) is from an eigensystem of a; |A| is the largest eigenvalue magnitude.
template <class T>
eigen_errors measure(const matrix<T>& a, const std::vector<double>& w, const matrix<T>* z) {
  const int n = a.n;
  const std::vector<double> ref = lapack_eigen(a);
  double norm = 0;
  for (double x : ref) norm = std::max(norm, std::abs(x));
  if (norm == 0) norm = 1;
  eigen_errors err;
  for (int i = 0; i < n; ++i) err.values = std::max(err.values, std::abs(w[i] - ref[i]) / norm);
  if (!z) return err;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      T r = -(*z)(i, j) * w[j - 1];
      for (int k = 1; k <= n; ++k) r += a(i, k) * (*z)(k, j);
      err.residual = std::max(err.residual, std::abs(r) / norm);
      T o = i == j ? T(-1) : T(0);
      for (int k = 1; k <= n; ++k) o += conj_if((*z)(k, i)) * (*z)(k, j);
      err.orthogonality = std::max(err.orthogonality, std::abs(o));
    }
  return err;
}

}  // namespace linalg_test
