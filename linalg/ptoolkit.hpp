// Operations on square matrices held in the blocks of an la_descriptor: Cholesky factorization
// and triangular inversion, redistribution to the layout of another order, symmetrization,
// collection and distribution, setting parts to a value, Cannon products and the distributed
// transpose.
//
// A local block is the nr x nc block of this process, stored with the leading dimension the
// caller passes (nrcx for every routine that exchanges whole local arrays). The routines that
// communicate are collective over the active processes of the descriptor's grid_comm and take
// the same n and descriptor shape on every process; an inactive process takes no part. Every
// failure stops the run through lax_error.
#pragma once

#include <mpi.h>

#include <complex>

#include "linalg/distools.hpp"

namespace sorvane {

// ---- Cholesky factorization and triangular inversion (lower triangle) ----

// A = L L^T (L L^H) in place, L lower triangular; sll holds this process's block, ldx = nrcx.
// A matrix that is not positive definite stops every grid process with the LAPACK status.
void sv_pdpotrf(double* sll, int ldx, int n, const la_descriptor& desc);
void sv_pzpotrf(std::complex<double>* sll, int ldx, int n, const la_descriptor& desc);

// L^-1 in place for a lower-triangular L with non-unit diagonal; the blocks above the diagonal
// come back zero.
void sv_pdtrtri(double* sll, int ldx, int n, const la_descriptor& desc);
void sv_pztrtri(std::complex<double>* sll, int ldx, int n, const la_descriptor& desc);

// Inverse of the nb x nb lower-triangular block (leading dimension ldx) in place, its strictly
// upper triangle zeroed first; returns LAPACK's status.
int compute_dtrtri(double* block, int nb, int ldx);
int compute_ztrtri(std::complex<double>* block, int nb, int ldx);

// Neighbour k steps away from position i on a ring of p positions numbered from base: 'E' or
// 'S' forward, 'W' or 'N' backward; -1 for any other direction.
int shift(int base, int i, int k, int p, char direction);

// ---- Setting parts of a distributed matrix ----

// By the first letter of `what` (either case): 'D' the diagonal, 'L' the strict lower
// triangle, 'U' the strict upper triangle, anything else the whole matrix, set to alpha. The
// complex form also knows 'H': the imaginary part of the diagonal set to 0 (alpha unused).
// Only the nr x nc block is touched; n is not used. No communication.
void sqr_dsetmat(char what, int n, double alpha, double* a, int lda, const la_descriptor& desc);
void sqr_zsetmat(char what, int n, std::complex<double> alpha, std::complex<double>* a, int lda,
                 const la_descriptor& desc);

// ---- Cannon products and the distributed transpose ----

// C = alpha op(A) op(B) + beta C on this process's blocks, by Cannon's algorithm. Op letters:
// 'N' (none), 'T' (transpose) or, for the complex form, 'C' (conjugate transpose), either case;
// 'C' for the real form is the transpose. Only c's nr x nc block is written.
void sqr_mm_cannon(char transa, char transb, int n, double alpha, const double* a, int lda,
                   const double* b, int ldb, double beta, double* c, int ldc,
                   const la_descriptor& desc);
void sqr_zmm_cannon(char transa, char transb, int n, std::complex<double> alpha,
                    const std::complex<double>* a, int lda, const std::complex<double>* b, int ldb,
                    std::complex<double> beta, std::complex<double>* c, int ldc,
                    const la_descriptor& desc);

// B = A^T on the blocks; lda and ldb must be nrcx on a grid of more than one process.
void sqr_tr_cannon(int n, const double* a, int lda, double* b, int ldb, const la_descriptor& desc);

// Sends the whole rows x cols array a to the mirror process (my_col, my_row) and receives the
// mirror's into b; cols must be nrcx on a grid of more than one process.
void redist_row2col(int n, const double* a, double* b, int rows, int cols,
                    const la_descriptor& desc);

}  // namespace sorvane

namespace sorvane::parallel_toolkit {

// ---- Redistribution to the layout of another order ----

// B (order nb, blocks of descb) = A (order na <= nb, blocks of desca) in its leading na x na
// part, 0 elsewhere; both on desca's grid. lda = desca's nrcx, ldb = descb's nrcx, and desca's
// nx must not exceed descb's.
void dsqmred(int na, const double* a, int lda, const la_descriptor& desca, int nb, double* b,
             int ldb, const la_descriptor& descb);
void zsqmred(int na, const std::complex<double>* a, int lda, const la_descriptor& desca, int nb,
             std::complex<double>* b, int ldb, const la_descriptor& descb);

// ---- Symmetrizing, collecting and distributing (lda = nrcx) ----

// The lower triangle becomes the transpose of the upper one (complex: its conjugate, with a
// real diagonal); what the lower triangle held before is lost.
void dsqmsym(int n, double* a, int lda, const la_descriptor& desc);
void zsqmher(int n, std::complex<double>* a, int lda, const la_descriptor& desc);

// The whole matrix into ar(ldar, n) on every process of comm, whose rank 0 must be the grid
// process (0, 0) and which must hold every grid process. Collective over comm.
void dsqmcll(int n, const double* a, int lda, double* ar, int ldar, const la_descriptor& desc,
             MPI_Comm comm);
void zsqmcll(int n, const std::complex<double>* a, int lda, std::complex<double>* ar, int ldar,
             const la_descriptor& desc, MPI_Comm comm);

// This process's block from the replicated ar(ldar, n), the rest of the lda x nrcx local array
// zeroed (lda >= nrcx). No communication.
void dsqmdst(int n, const double* ar, int ldar, double* a, int lda, const la_descriptor& desc);
void zsqmdst(int n, const std::complex<double>* ar, int ldar, std::complex<double>* a, int lda,
             const la_descriptor& desc);

}  // namespace sorvane::parallel_toolkit
