// The generalized eigenproblem A x = lambda B x of a lead's cell. The rows of the orbitals lying
// wholly inside the cell have no lambda term (zero rows of B); compbs_2 eliminates those
// unknowns through the Schur complement of their block of A, solves the regular problem of order
// nt = 2 (n2d + nc) with gep_x, and rebuilds the full solutions.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_lead {

using cplx = std::complex<double>;

// Bloch factors above this modulus stand for the infinite eigenvalues of the pencil (beta = 0):
// states that vanish one cell further (evanescent towards -z).
inline constexpr double infinite_lambda = 1.0e30;

// A, B (D x D, unknowns: 2 n2d local, then blocks L (nc), I (no - 2 nc), R (nc)) come back
// unchanged; x (D x nt) the solutions, kval (nt) their Bloch factors.
void compbs_2(int nc, int no, int n2d, int nt, farray<cplx, 2>& a, farray<cplx, 2>& b,
              farray<cplx, 2>& x, cplx* kval);

// All eigenvalues and right eigenvectors of the pencil (a, b) (n x n, overwritten), with delgep
// added to both diagonals. An infinite eigenvalue (alpha / beta not finite, beta = 0) is
// returned as infinite_lambda times the phase of alpha. Solver failures and a singular pencil
// (alpha = beta = 0) stop the run.
void gep_x(int n, cplx* a, cplx* b, cplx* eigen, cplx* veigen);

}  // namespace sorvane::cond_lead
