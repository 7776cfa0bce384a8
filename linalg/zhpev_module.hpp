// Complex Hermitian eigensolvers: serial (LAPACK, packed storage), a matrix in la_descriptor
// blocks through ScaLAPACK, and our own parallel solver for a matrix whose rows are dealt
// cyclically over a communicator (reduction to real tridiagonal form, the unitary
// transformation, and a QL/QR iteration led by rank 0). Eigenvalues come out in ascending
// order; every failure stops the run through lax_error.
#pragma once

#include <mpi.h>

#include <complex>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane::zhpev_module {

// LAPACK zhpev on the packed matrix ap (destroyed): eigenvalues w(n) and, for jobz 'V',
// eigenvectors z(ldz, n).
void zhpev_drv(char jobz, char uplo, int n, std::complex<double>* ap, double* w,
               std::complex<double>* z, int ldz);

// ScaLAPACK pzheevd on this process's block h (leading dimension = first extent of h) of an
// n x n matrix in nb x nb blocks on the BLACS grid `context`: h receives the eigenvectors, w(n)
// the eigenvalues. Only tv = true is accepted.
void pzheevd_drv(bool tv, int n, int nb, fview<std::complex<double>, 2> h, double* w, int context);

// The Hermitian matrix in cyclic rows over comm (global row i on rank (i - 1) mod nproc):
// a(lda, n) holds this process's nrl rows (only elements with row >= column are read) and is
// destroyed; w(n) receives all eigenvalues on every process, and for jobz 'V' or 'v' z(ldz, n)
// this process's rows of the eigenvectors. n < 1 does nothing. Collective over comm.
void pzhpev_drv(char jobz, std::complex<double>* a, int lda, double* w, std::complex<double>* z,
                int ldz, int nrl, int n, int nproc, int mpime, MPI_Comm comm);

// Eigenvalues of the real symmetric tridiagonal matrix (d(1..n), e(1..n-1)) in ascending order
// in d (e is destroyed); the rotations are applied to this process's rows z(ldz, n) for compz
// 'V' (z holds a unitary matrix) or 'I' (z starts as the identity), not for 'N'. Collective over
// comm: rank 0 makes the decisions and the sweeps and shares them. After 30 n sweeps without
// convergence it prints a warning with the number of off-diagonals left and returns the values
// unsorted.
void pzsteqr(char compz, int n, int nrl, double* d, double* e, std::complex<double>* z, int ldz,
             int nproc, int mpime, MPI_Comm comm);

}  // namespace sorvane::zhpev_module

namespace sorvane {

// pzhpev_drv for a matrix in la_descriptor blocks hh(ldh, ldh): eigenvalues e(n); with tv the
// eigenvectors replace hh, in the same blocks. Collective over the grid; an inactive process
// takes no part.
void sv_pzheevd(bool tv, int n, const la_descriptor& desc, std::complex<double>* hh, int ldh,
                double* e);

}  // namespace sorvane
