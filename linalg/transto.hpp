// Products of matrices held whole on every process of a communicator, and cache-tiled local
// transposes.
#pragma once

#include <mpi.h>

#include <complex>

namespace sorvane {

// y(j, i) = x(i, j) for i = 1..n, j = 1..m; x has leading dimension ldx >= n, y ldy >= m.
// Inconsistent leading dimensions stop the run.
void mytranspose(const double* x, int ldx, double* y, int ldy, int n, int m);
// The same for complex elements, without conjugation.
void mytransposez(const std::complex<double>* x, int ldx, std::complex<double>* y, int ldy, int n,
                  int m);

}  // namespace sorvane

namespace sorvane::parallel_toolkit {

// C(m x n) = alpha op(A) op(B) + beta C with A, B and C identical on every process of comm;
// each process computes a slice of the rows of C and every process ends with the whole C.
// transa 'N' or 'n' leaves A as it is, any other letter transposes it (complex form:
// conjugate-transposes it); transb ('N', 'T' or 'C', either case) goes to the local product.
void rep_matmul_drv(char transa, char transb, int m, int n, int k, double alpha, const double* a,
                    int lda, const double* b, int ldb, double beta, double* c, int ldc,
                    MPI_Comm comm);
void zrep_matmul_drv(char transa, char transb, int m, int n, int k, std::complex<double> alpha,
                     const std::complex<double>* a, int lda, const std::complex<double>* b, int ldb,
                     std::complex<double> beta, std::complex<double>* c, int ldc, MPI_Comm comm);

}  // namespace sorvane::parallel_toolkit
