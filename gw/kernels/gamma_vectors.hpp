// Gamma-point plane-wave vectors: real functions stored as complex coefficients on half of the G
// sphere, distributed over the processes. Their scalar product counts G and -G, so it is twice the
// real part of the local sum of conj(a) b, less the G = 0 term once on the process holding G = 0
// (gstart 2; it is its first coefficient), summed over the processes. Every scalar product of the
// preparation program's bases goes through these helpers. The local forms do not communicate.
#pragma once

#include <mpi.h>

#include <complex>

namespace sorvane::gamma_vectors {

using cplx = std::complex<double>;

// Local part of <a|b> over n coefficients.
double local_dot(int n, const cplx* a, const cplx* b, int gstart);

// <a|b> summed over comm.
double dot(int n, const cplx* a, const cplx* b, int gstart, MPI_Comm comm);

// Local overlaps c(i, j) = <a_i|b_j> (i = 1..ma, j = 1..nb) of the columns of a (lda) and b (ldb),
// n coefficients each, into c (ldc), its previous content discarded: one real matrix product of
// the interleaved real views with factor 2, then the G = 0 correction. Nothing is summed.
void local_overlaps(int n, int ma, int nb, const cplx* a, int lda, const cplx* b, int ldb,
                    int gstart, double* c, int ldc);

// x(:, j) -= sum_i e(:, i) c(i, j) over n coefficients, ne columns of e (lde), nx of x (ldx), c
// of leading dimension ldc: one real matrix product on the interleaved views.
void subtract_combination(int n, int ne, int nx, const cplx* e, int lde, const double* c, int ldc,
                          cplx* x, int ldx);

}  // namespace sorvane::gamma_vectors
