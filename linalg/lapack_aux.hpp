// LAPACK routines the eigensolvers call directly rather than through LAPACKE (LAPACKE lacks
// some, and shifts the status of an invalid argument by one), with the hidden character lengths
// passed here and nowhere else.
#pragma once

#include <lapack.h>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <string_view>
#include <vector>

// Auxiliaries that lapack.h does not declare.
extern "C" {
void dlartg_(const double* f, const double* g, double* c, double* s, double* r);
void dlaev2_(const double* a, const double* b, const double* c, double* rt1, double* rt2,
             double* cs1, double* sn1);
void dlae2_(const double* a, const double* b, const double* c, double* rt1, double* rt2);
void xerbla_(const char* name, const int* info, std::size_t name_len);
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2,
            const int* n3, const int* n4, std::size_t name_len, std::size_t opts_len);
}

namespace sorvane::lapack {

// Eigenvalues (and eigenvectors) of a packed symmetric matrix; work holds 3n values. Returns
// LAPACK's status.
inline int dspev(char jobz, char uplo, int n, double* ap, double* w, double* z, int ldz,
                 double* work) {
  lapack_int info = 0;
  LAPACK_dspev(&jobz, &uplo, &n, ap, w, z, &ldz, work, &info);
  return info;
}
// The same for a packed Hermitian matrix; work holds max(1, 2n - 1), rwork max(1, 3n - 2).
inline int zhpev(char jobz, char uplo, int n, std::complex<double>* ap, double* w,
                 std::complex<double>* z, int ldz, std::complex<double>* work, double* rwork) {
  lapack_int info = 0;
  LAPACK_zhpev(&jobz, &uplo, &n, reinterpret_cast<lapack_complex_double*>(ap), w,
               reinterpret_cast<lapack_complex_double*>(z), &ldz,
               reinterpret_cast<lapack_complex_double*>(work), rwork, &info);
  return info;
}
// Plane rotation with [c s; -s c] (f, g) = (r, 0).
inline void dlartg(double f, double g, double& c, double& s, double& r) {
  dlartg_(&f, &g, &c, &s, &r);
}
// Eigenvalues rt1 (larger in magnitude) and rt2 of [a b; b c], and the eigenvector (cs1, sn1)
// of rt1.
inline void dlaev2(double a, double b, double c, double& rt1, double& rt2, double& cs1,
                   double& sn1) {
  dlaev2_(&a, &b, &c, &rt1, &rt2, &cs1, &sn1);
}
inline void dlae2(double a, double b, double c, double& rt1, double& rt2) {
  dlae2_(&a, &b, &c, &rt1, &rt2);
}
// Norm ('M', '1', 'I', 'F') of the symmetric tridiagonal matrix with diagonal d(1..n) and
// off-diagonal e(1..n-1).
inline double dlanst(char norm, int n, const double* d, const double* e) {
  return LAPACK_dlanst(&norm, &n, d, e);
}
// LAPACK's report of an invalid argument (number `info`) of routine `name`.
inline void xerbla(std::string_view name, int info) { xerbla_(name.data(), &info, name.size()); }

// Block size and other tuning values LAPACK chooses for routine `name` (query ispec).
inline int ilaenv(int ispec, std::string_view name, std::string_view opts, int n1, int n2, int n3,
                  int n4) {
  return ilaenv_(&ispec, name.data(), opts.data(), &n1, &n2, &n3, &n4, name.size(), opts.size());
}

// The complex Hermitian tridiagonal reduction of the installed OpenBLAS reads up to one column
// past the last column of the matrix; where the matrix ends a mapping (a large allocation) the
// solver then faults. The complex solvers below therefore work on a copy with one spare column
// and copy the result (eigenvectors, or the destroyed triangle) back.
template <class Solve>
int with_spare_column(int n, std::complex<double>* a, int lda, Solve&& solve) {
  if (n <= 0 || lda < n) return solve(a);
  const std::size_t count = static_cast<std::size_t>(lda) * n;
  std::vector<std::complex<double>> copy(count + static_cast<std::size_t>(lda));
  std::copy(a, a + count, copy.data());
  const int info = solve(copy.data());
  std::copy(copy.data(), copy.data() + count, a);
  return info;
}

// Generalized eigenproblems A x = lambda B x, all eigenpairs (zhegv, dsygv) or those of the
// index range il..iu (zhegvx, dsygvx). Return LAPACK's status.
inline int zhegv(int itype, char jobz, char uplo, int n, std::complex<double>* a, int lda,
                 std::complex<double>* b, int ldb, double* w, std::complex<double>* work, int lwork,
                 double* rwork) {
  return with_spare_column(n, a, lda, [&](std::complex<double>* pa) {
    lapack_int info = 0;
    LAPACK_zhegv(&itype, &jobz, &uplo, &n, reinterpret_cast<lapack_complex_double*>(pa), &lda,
                 reinterpret_cast<lapack_complex_double*>(b), &ldb, w,
                 reinterpret_cast<lapack_complex_double*>(work), &lwork, rwork, &info);
    return static_cast<int>(info);
  });
}
inline int zhegvx(int itype, char jobz, char range, char uplo, int n, std::complex<double>* a,
                  int lda, std::complex<double>* b, int ldb, double vl, double vu, int il, int iu,
                  double abstol, int& m, double* w, std::complex<double>* z, int ldz,
                  std::complex<double>* work, int lwork, double* rwork, int* iwork, int* ifail) {
  return with_spare_column(n, a, lda, [&](std::complex<double>* pa) {
    lapack_int info = 0;
    LAPACK_zhegvx(&itype, &jobz, &range, &uplo, &n, reinterpret_cast<lapack_complex_double*>(pa),
                  &lda, reinterpret_cast<lapack_complex_double*>(b), &ldb, &vl, &vu, &il, &iu,
                  &abstol, &m, w, reinterpret_cast<lapack_complex_double*>(z), &ldz,
                  reinterpret_cast<lapack_complex_double*>(work), &lwork, rwork, iwork, ifail,
                  &info);
    return static_cast<int>(info);
  });
}
inline int dsygv(int itype, char jobz, char uplo, int n, double* a, int lda, double* b, int ldb,
                 double* w, double* work, int lwork) {
  lapack_int info = 0;
  LAPACK_dsygv(&itype, &jobz, &uplo, &n, a, &lda, b, &ldb, w, work, &lwork, &info);
  return info;
}
inline int dsygvx(int itype, char jobz, char range, char uplo, int n, double* a, int lda, double* b,
                  int ldb, double vl, double vu, int il, int iu, double abstol, int& m, double* w,
                  double* z, int ldz, double* work, int lwork, int* iwork, int* ifail) {
  lapack_int info = 0;
  LAPACK_dsygvx(&itype, &jobz, &range, &uplo, &n, a, &lda, b, &ldb, &vl, &vu, &il, &iu, &abstol, &m,
                w, z, &ldz, work, &lwork, iwork, ifail, &info);
  return info;
}
// All eigenpairs of a Hermitian matrix; returns LAPACK's status.
inline int zheev(char jobz, char uplo, int n, std::complex<double>* a, int lda, double* w,
                 std::complex<double>* work, int lwork, double* rwork) {
  return with_spare_column(n, a, lda, [&](std::complex<double>* pa) {
    lapack_int info = 0;
    LAPACK_zheev(&jobz, &uplo, &n, reinterpret_cast<lapack_complex_double*>(pa), &lda, w,
                 reinterpret_cast<lapack_complex_double*>(work), &lwork, rwork, &info);
    return static_cast<int>(info);
  });
}
// The same two with their workspace allocated here.
inline int zheev(char jobz, char uplo, int n, std::complex<double>* a, int lda, double* w) {
  std::vector<std::complex<double>> work(std::max(1, 65 * n));
  std::vector<double> rwork(std::max(1, 3 * n - 2));
  return zheev(jobz, uplo, n, a, lda, w, work.data(), static_cast<int>(work.size()), rwork.data());
}
inline int zhegv(int itype, char jobz, char uplo, int n, std::complex<double>* a, int lda,
                 std::complex<double>* b, int ldb, double* w) {
  std::vector<std::complex<double>> work(std::max(1, 65 * n));
  std::vector<double> rwork(std::max(1, 3 * n - 2));
  return zhegv(itype, jobz, uplo, n, a, lda, b, ldb, w, work.data(), static_cast<int>(work.size()),
               rwork.data());
}
// Eigenpairs of a Hermitian matrix in a value range (range 'V') or index range (range 'I').
inline int zheevx(char jobz, char range, char uplo, int n, std::complex<double>* a, int lda,
                  double vl, double vu, int il, int iu, double abstol, int& m, double* w,
                  std::complex<double>* z, int ldz, std::complex<double>* work, int lwork,
                  double* rwork, int* iwork, int* ifail) {
  return with_spare_column(n, a, lda, [&](std::complex<double>* pa) {
    lapack_int info = 0;
    LAPACK_zheevx(&jobz, &range, &uplo, &n, reinterpret_cast<lapack_complex_double*>(pa), &lda, &vl,
                  &vu, &il, &iu, &abstol, &m, w, reinterpret_cast<lapack_complex_double*>(z), &ldz,
                  reinterpret_cast<lapack_complex_double*>(work), &lwork, rwork, iwork, ifail,
                  &info);
    return static_cast<int>(info);
  });
}

}  // namespace sorvane::lapack
