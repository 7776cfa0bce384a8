// Small operations of the conjugate-gradient electrons and of the ensemble inner loop: the
// parabolic line minimisation, the rotation of the states to the eigenbasis of the occupation
// problem, the occupation matrix in the unrotated basis, and a guarded replicated product.
//
// z0t and fmat0 (ensemble_dft) are per spin n x n matrices in the cyclic row layout of the
// spin's la_descriptor: with P grid processes, grid rank r holds global rows r + 1, r + 1 + P,
// ...; processes outside the grid hold none. Collective over the band group.
#pragma once

#include <mpi.h>

#include <complex>
#include <span>
#include <vector>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane::cg_sub {

// Fits E(x) = e0 + slope x + a x^2 through E(step) = e1: a > 0 gives the minimum; a <= 0 (no
// minimum; a straight line included) gives the trial step itself when e1 < e0, else half of it.
void minparabola(double e0, double slope, double e1, double step, double& step_min,
                 double& estimate);

// The whole n x n matrix of spin s (1-based) of a cyclic-row array (nrlx, nudx, nspin), summed
// over the band group so that every process holds it; column-major, leading dimension n.
std::vector<double> gather_cyclic(fview<const double, 3> m, int s, const la_descriptor& d, int n);

// cdiag(:, i) = sum_j c(:, j) z0t(j, i) over the states of each spin, and the same for the
// projections (all rows). Timer "rotate".
void rotate(int nrlx_max, fview<const double, 3> z0t, fview<const std::complex<double>, 2> c,
            fview<const double, 2> bec, fview<std::complex<double>, 2> cdiag,
            fview<double, 2> becdiag, std::span<const la_descriptor> descla);

// fmat0(:, :, s) = Z diag(f) Z^T, Z = z0t(:, :, s), in the cyclic rows of the spin (zeros
// outside the grid). Timer "calcmt".
void calcmt(int nrlx_max, fview<const double, 1> f, fview<const double, 3> z0t,
            fview<double, 3> fmat0, std::span<const la_descriptor> descla);

// C = alpha op(A) op(B) + beta C (BLAS conventions), operands replicated over comm; C is left
// alone when m or n is 0, or when (alpha or k is 0) and beta is 1.
void para_dgemm(char transa, char transb, int m, int n, int k, double alpha, const double* a,
                int lda, const double* b, int ldb, double beta, double* c, int ldc, MPI_Comm comm);

// All eigenvalues w (n) and eigenvectors z (n x n, leading dimension ldz) of the symmetric
// n x n matrix a (leading dimension lda, upper triangle read) by the packed driver.
void ddiag(int lda, int n, const double* a, double* w, double* z, int ldz);

}  // namespace sorvane::cg_sub
