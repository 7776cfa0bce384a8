// Real symmetric eigensolvers: serial (LAPACK, packed storage), a matrix in la_descriptor
// blocks through ScaLAPACK, and our own parallel solver for a matrix whose rows are dealt
// cyclically over a communicator (Householder tridiagonalization, implicit-shift QL, sort).
// Eigenvalues come out in ascending order; every failure stops the run through lax_error.
#pragma once

#include <mpi.h>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane::dspev_module {

// LAPACK dspev on the packed matrix ap (destroyed): eigenvalues w(n) and, for jobz 'V',
// eigenvectors z(ldz, n). n < 1 does nothing.
void dspev_drv(char jobz, char uplo, int n, double* ap, double* w, double* z, int ldz);

// Eigenvectors of the lower triangle of rhos(1..n, 1..n) overwrite rhos, eigenvalues go to
// rhod(n). n < 1 does nothing.
void diagonalize_serial(int n, fview<double, 2> rhos, double* rhod);

// ScaLAPACK pdsyevd on this process's block s (leading dimension lds = first extent of s) of an
// n x n matrix in nb x nb blocks on the BLACS grid `context`: s receives the eigenvectors, w(n)
// the eigenvalues on every process. Only tv = true is accepted; comm is not needed.
void pdsyevd_drv(bool tv, int n, int nb, fview<double, 2> s, int lds, double* w, int context,
                 MPI_Comm comm);

// The block matrix rhos is copied into s (same extents, first extent nrcx), which receives the
// eigenvectors; rhod(n) the eigenvalues. Inactive processes and n < 1 do nothing.
void diagonalize_parallel(int n, fview<const double, 2> rhos, double* rhod, fview<double, 2> s,
                          const la_descriptor& desc);

// The symmetric matrix in cyclic rows over comm (global row i on rank (i - 1) mod nproc):
// a(lda, n) holds this process's nrl rows (only elements with row <= column are read) and is
// destroyed; w(n) receives all eigenvalues on every process, and for jobz 'V' or 'v' z(ldz, n)
// this process's rows of the eigenvectors. Collective over comm; mpime is the rank in comm.
void pdspev_drv(char jobz, double* a, int lda, double* w, double* z, int ldz, int nrl, int n,
                int nproc, int mpime, MPI_Comm comm);

// sqrt(a^2 + b^2) without overflow.
double pythag(double a, double b);

}  // namespace sorvane::dspev_module

namespace sorvane {

// pdspev_drv for a matrix in la_descriptor blocks hh(ldh, ldh): eigenvalues e(n); with tv the
// eigenvectors replace hh, in the same blocks. Collective over the grid; an inactive process
// takes no part.
void sv_pdsyevd(bool tv, int n, const la_descriptor& desc, double* hh, int ldh, double* e);

}  // namespace sorvane
