// The preconditioned conjugate-gradient solver of vibragrad's response equations: A x = b for
// all bands at once, x restricted to the complement of the occupied bands evc, in the
// Gamma-point representation (real functions on half of the G sphere; scalar products by
// pw_dot, summed over the pool).
//
// All bands form one system: the step length and the conjugation coefficient are single numbers
// summed over the bands. The residual after each step is projected so that the preconditioned
// gradient P g is orthogonal to every band of evc; the solve stops when the sum over bands of
// <g|P g> is at most eps, or after niter iterations with a message on standard output.
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane::vibragrad {

// The operator: ah(:, 1..nbnd) = A h(:, 1..nbnd) for band energies e. It may zero the imaginary
// part of the G = 0 coefficient of h.
inline bool cgsolve_converged = true;

using cg_operator = std::function<void(fview<const double, 1> e, fview<std::complex<double>, 2> h,
                                       fview<std::complex<double>, 2> ah)>;

// overlap: the upper Cholesky factor of S(i, j) = <evc_i|P|evc_j> (leading dimension nbndx);
// diagonal: P, one value per plane wave; startwith0: x is zero on entry (A x is not computed).
// b is read only before the first product with the operator, so Ah may be the array of b.
// Returns the number of the last iteration in iter; x holds the solution; cgsolve_converged tells
// whether the threshold was met.
void cgsolve(const cg_operator& h_op, int npw, fview<const std::complex<double>, 2> evc, int npwx,
             int nbnd, fview<const double, 2> overlap, int nbndx, bool orthonormal,
             bool precondition, fview<const double, 1> diagonal, bool startwith0,
             fview<const double, 1> e, fview<std::complex<double>, 2> b,
             fview<std::complex<double>, 2> g, fview<std::complex<double>, 2> h,
             fview<std::complex<double>, 2> Ah, fview<std::complex<double>, 2> pu, int niter,
             double eps, int& iter, fview<std::complex<double>, 2> x);

// g -= evc L' with L(i, j) = <evc_i|P g_j> and S L' = L (the Cholesky factor of S; L' = L when
// orthonormal): afterwards P g is orthogonal to every band of evc. pu is work (P g).
void cg_project(int npw, fview<const std::complex<double>, 2> evc, int nbnd,
                fview<const double, 2> overlap, bool orthonormal, bool precondition,
                fview<const double, 1> diagonal, fview<std::complex<double>, 2> g,
                fview<std::complex<double>, 2> pu);

// The preconditioner of every caller, P(G) = 1/max(1, g2kin(G)), and the upper Cholesky factor
// of S = <P evc|evc> in overlap (nbnd x nbnd). A failed factorization stops (routine, "cannot
// factorize", the LAPACK status).
void cg_preconditioner(const char* routine, int npw, fview<const double, 1> g2kin,
                       fview<const std::complex<double>, 2> evc, int nbnd, fview<double, 1> precond,
                       fview<double, 2> overlap);

// a_h on an explicit set of bands: nb unperturbed bands psi with their energies e, the
// perturbations h and the result ah (the program's a_h passes evc and nbnd).
void a_h_bands(int nb, fview<const std::complex<double>, 2> psi, fview<const double, 1> e,
               fview<std::complex<double>, 2> h, fview<std::complex<double>, 2> ah);

// The set-up shared by the field and the displacement responses of the k point: |k+G|^2 into
// kpoint_basis::g2kin, the preconditioner and the band overlap, the projections becp (held for
// the solver's life), and the start line of the minimization on standard output. solve() solves
// A dpsi = dvpsi (cg_common's arrays, a_h) from dpsi = 0 and returns the last iteration;
// cgsolve_converged tells whether the threshold was met.
class response_solver {
 public:
  explicit response_solver(const char* routine);
  ~response_solver();
  response_solver(const response_solver&) = delete;
  response_solver& operator=(const response_solver&) = delete;
  int solve();

 private:
  farray<double, 1> precond_;
  farray<double, 2> overlap_;
  farray<std::complex<double>, 2> g_, h_, pu_;
};

}  // namespace sorvane::vibragrad
