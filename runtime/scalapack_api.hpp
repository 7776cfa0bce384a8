// Prototypes of the BLACS and ScaLAPACK routines the suite calls (the libraries ship no C
// header). Contexts are the Fortran interface's integers: a system context is the Fortran
// handle of an MPI communicator (MPI_Comm_c2f). Character arguments carry their hidden length.
#pragma once

#include <complex>
#include <cstddef>
#include <string>

extern "C" {
void blacs_get_(const int* icontxt, const int* what, int* val);
void blacs_gridinit_(int* icontxt, const char* layout, const int* nprow, const int* npcol,
                     std::size_t layout_len);
void blacs_gridmap_(int* icontxt, const int* usermap, const int* ldumap, const int* nprow,
                    const int* npcol);
void blacs_gridinfo_(const int* icontxt, int* nprow, int* npcol, int* myrow, int* mycol);
void blacs_gridexit_(const int* icontxt);
int blacs_pnum_(const int* icontxt, const int* prow, const int* pcol);

void descinit_(int* desc, const int* m, const int* n, const int* mb, const int* nb,
               const int* irsrc, const int* icsrc, const int* ictxt, const int* lld, int* info);
void pdsyevd_(const char* jobz, const char* uplo, const int* n, double* a, const int* ia,
              const int* ja, const int* desca, double* w, double* z, const int* iz, const int* jz,
              const int* descz, double* work, const int* lwork, int* iwork, const int* liwork,
              int* info, std::size_t jobz_len, std::size_t uplo_len);
void pdsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* ia,
             const int* ja, const int* desca, double* w, double* z, const int* iz, const int* jz,
             const int* descz, double* work, const int* lwork, int* info, std::size_t jobz_len,
             std::size_t uplo_len);
void pzheevd_(const char* jobz, const char* uplo, const int* n, std::complex<double>* a,
              const int* ia, const int* ja, const int* desca, double* w, std::complex<double>* z,
              const int* iz, const int* jz, const int* descz, std::complex<double>* work,
              const int* lwork, double* rwork, const int* lrwork, int* iwork, const int* liwork,
              int* info, std::size_t jobz_len, std::size_t uplo_len);
}

namespace sorvane::blacs {

// blacs_get query: the system context behind a BLACS context.
inline constexpr int what_system_context = 10;

struct grid_info {
  int nprow = -1, npcol = -1, myrow = -1, mycol = -1;  // all -1 outside the grid
};

inline int blacs_get(int context, int what) {
  int val = -1;
  blacs_get_(&context, &what, &val);
  return val;
}
// Turns the system context `context` into a BLACS grid of nprow x npcol in `order` ("Row").
inline void blacs_gridinit(int& context, const char* order, int nprow, int npcol) {
  blacs_gridinit_(&context, order, &nprow, &npcol, std::char_traits<char>::length(order));
}
// `map` is column-major with leading dimension ldmap: map(i, j) is the system process number
// at grid row i, column j. Processes absent from the map get context -1.
inline void blacs_gridmap(int& context, const int* map, int ldmap, int nprow, int npcol) {
  blacs_gridmap_(&context, map, &ldmap, &nprow, &npcol);
}
inline grid_info blacs_gridinfo(int context) {
  grid_info g;
  blacs_gridinfo_(&context, &g.nprow, &g.npcol, &g.myrow, &g.mycol);
  return g;
}
inline void blacs_gridexit(int context) { blacs_gridexit_(&context); }
inline int blacs_pnum(int context, int prow, int pcol) {
  return blacs_pnum_(&context, &prow, &pcol);
}

}  // namespace sorvane::blacs

namespace sorvane::scalapack {

// Length of a ScaLAPACK array descriptor.
inline constexpr int dlen = 9;

// Array descriptor of an m x n matrix in mb x nb blocks, the first block on process (irsrc,
// icsrc) of the grid `context`, local leading dimension lld; returns the status.
inline int descinit(int* desc, int m, int n, int mb, int nb, int irsrc, int icsrc, int context,
                    int lld) {
  int info = 0;
  descinit_(desc, &m, &n, &mb, &nb, &irsrc, &icsrc, &context, &lld, &info);
  return info;
}

// Eigenvalues w and eigenvectors z of the symmetric matrix a (destroyed) by the QR algorithm;
// lwork = -1 asks for the workspace size in work(1). Returns the status.
inline int pdsyev(char jobz, char uplo, int n, double* a, int ia, int ja, const int* desca,
                  double* w, double* z, int iz, int jz, const int* descz, double* work, int lwork) {
  int info = 0;
  pdsyev_(&jobz, &uplo, &n, a, &ia, &ja, desca, w, z, &iz, &jz, descz, work, &lwork, &info, 1, 1);
  return info;
}

// Eigenvalues w and eigenvectors z of the symmetric matrix a (destroyed); lwork = -1 or
// liwork = -1 asks for the workspace sizes in work(1) and iwork(1). Returns the status.
inline int pdsyevd(char jobz, char uplo, int n, double* a, int ia, int ja, const int* desca,
                   double* w, double* z, int iz, int jz, const int* descz, double* work, int lwork,
                   int* iwork, int liwork) {
  int info = 0;
  pdsyevd_(&jobz, &uplo, &n, a, &ia, &ja, desca, w, z, &iz, &jz, descz, work, &lwork, iwork,
           &liwork, &info, 1, 1);
  return info;
}

// The same for a Hermitian matrix, with a real work array as well.
inline int pzheevd(char jobz, char uplo, int n, std::complex<double>* a, int ia, int ja,
                   const int* desca, double* w, std::complex<double>* z, int iz, int jz,
                   const int* descz, std::complex<double>* work, int lwork, double* rwork,
                   int lrwork, int* iwork, int liwork) {
  int info = 0;
  pzheevd_(&jobz, &uplo, &n, a, &ia, &ja, desca, w, z, &iz, &jz, descz, work, &lwork, rwork,
           &lrwork, iwork, &liwork, &info, 1, 1);
  return info;
}

}  // namespace sorvane::scalapack

// Cholesky factorization and triangular inversion of distributed matrices.
extern "C" {
void pdpotrf_(const char* uplo, const int* n, double* a, const int* ia, const int* ja,
              const int* desca, int* info, std::size_t uplo_len);
void pzpotrf_(const char* uplo, const int* n, std::complex<double>* a, const int* ia, const int* ja,
              const int* desca, int* info, std::size_t uplo_len);
void pdtrtri_(const char* uplo, const char* diag, const int* n, double* a, const int* ia,
              const int* ja, const int* desca, int* info, std::size_t uplo_len,
              std::size_t diag_len);
void pztrtri_(const char* uplo, const char* diag, const int* n, std::complex<double>* a,
              const int* ia, const int* ja, const int* desca, int* info, std::size_t uplo_len,
              std::size_t diag_len);
}

namespace sorvane::scalapack {

// A = L L^H (uplo 'L') or U^H U ('U') of the submatrix at (ia, ja); returns the status.
inline int pdpotrf(char uplo, int n, double* a, int ia, int ja, const int* desca) {
  int info = 0;
  pdpotrf_(&uplo, &n, a, &ia, &ja, desca, &info, 1);
  return info;
}
inline int pzpotrf(char uplo, int n, std::complex<double>* a, int ia, int ja, const int* desca) {
  int info = 0;
  pzpotrf_(&uplo, &n, a, &ia, &ja, desca, &info, 1);
  return info;
}
// Inverse of a triangular submatrix in place; diag 'N' (non-unit) or 'U'. Returns the status.
inline int pdtrtri(char uplo, char diag, int n, double* a, int ia, int ja, const int* desca) {
  int info = 0;
  pdtrtri_(&uplo, &diag, &n, a, &ia, &ja, desca, &info, 1, 1);
  return info;
}
inline int pztrtri(char uplo, char diag, int n, std::complex<double>* a, int ia, int ja,
                   const int* desca) {
  int info = 0;
  pztrtri_(&uplo, &diag, &n, a, &ia, &ja, desca, &info, 1, 1);
  return info;
}

}  // namespace sorvane::scalapack
