// Pieces shared by the block-matrix routines: MPI datatypes and status checks, column-major
// addressing, and the BLAS calls written once for real and complex elements.
#pragma once

#include <cblas.h>
#include <mpi.h>

#include <complex>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "linalg/la_error.hpp"

namespace sorvane::ptoolkit_util {

using dcomplex = std::complex<double>;

template <class T>
inline constexpr bool is_complex = std::is_same_v<T, dcomplex>;

template <class T>
MPI_Datatype mpi_type() {
  if constexpr (is_complex<T>)
    return MPI_C_DOUBLE_COMPLEX;
  else
    return MPI_DOUBLE;
}

// An MPI status other than success stops the run with its magnitude as the code.
inline void check_mpi(std::string_view routine, std::string_view message, int ierr) {
  if (ierr != MPI_SUCCESS) lax_error(routine, message, std::abs(ierr));
}

// Element (i, j), both from 1, of a column-major array with leading dimension ld.
template <class T>
T& at(T* a, int ld, int i, int j) {
  return a[(i - 1) + static_cast<std::ptrdiff_t>(j - 1) * ld];
}

template <class T>
T conj_if(const T& x) {
  if constexpr (is_complex<T>)
    return std::conj(x);
  else
    return x;
}

inline CBLAS_TRANSPOSE cblas_op(char op) {
  switch (op) {
    case 'N':
    case 'n':
      return CblasNoTrans;
    case 'T':
    case 't':
      return CblasTrans;
    default:
      return CblasConjTrans;
  }
}

// C = alpha op(A) op(B) + beta C.
inline void gemm(char ta, char tb, int m, int n, int k, double alpha, const double* a, int lda,
                 const double* b, int ldb, double beta, double* c, int ldc) {
  cblas_dgemm(CblasColMajor, cblas_op(ta), cblas_op(tb), m, n, k, alpha, a, lda, b, ldb, beta, c,
              ldc);
}
inline void gemm(char ta, char tb, int m, int n, int k, dcomplex alpha, const dcomplex* a, int lda,
                 const dcomplex* b, int ldb, dcomplex beta, dcomplex* c, int ldc) {
  cblas_zgemm(CblasColMajor, cblas_op(ta), cblas_op(tb), m, n, k, &alpha, a, lda, b, ldb, &beta, c,
              ldc);
}

}  // namespace sorvane::ptoolkit_util
