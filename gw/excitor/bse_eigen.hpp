// The exciton eigen-solvers of the default route: the lowest excitonic state number n by
// minimizing the Rayleigh quotient <x|H x> over normalized amplitudes kept in the conduction
// manifold and orthogonal to the states 1 .. n-1 of bse_spectrum, by steepest descent with a
// fixed step (sdescent) or by Polak-Ribiere conjugate gradients with a parabolic line search
// (conjgrad, linmin). The state found goes to bse_spectrum(n) with its energy in eV; the solvers
// return it in Ry.
//
// The solvers see H and the constraint through exciton_problem, so that any self-adjoint
// operator on amplitudes can be searched (the program binds exc_h_a and the projections).
#pragma once

#include <functional>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"

namespace sorvane::bse {

// Operator arguments of the solvers, not seams: tests search dense operators of known spectrum.
struct exciton_problem {
  int npw = 0, n_val = 0;
  // hx = H x (hx allocated with x's shape). Collective.
  std::function<void(const exc& x, exc& hx)> apply;
  // x less its valence components and its components along bse_spectrum(1 .. n-1). Collective.
  std::function<void(exc& x, int n)> constrain;
};

// The problem of the program: exc_h_a with the five records, the valence projections of every
// spin channel of v and pout_operator_exc. The records must outlive the problem.
exciton_problem program_problem(const v_state& v, const v_state_r& v_r, const c_state& c,
                                const c_state& c_corr, fft_custom::fft_cus& fc);

// Constrains x for state n and normalizes it. A residual whose norm is below 1e-12 (the
// constraint removed everything) is replaced by a fresh constrained random amplitude, with a
// notice on standard output; a second failure is fatal (normalize_exc). Collective.
void constrain_normalize(const exciton_problem& p, exc& x, int n);

// Steepest descent for state n (1 .. bse_spectrum.size()): x <- x - lambda (H x - e x) until the
// energy change is below eps and the variance below eps_eig, at most sdescent_limit()
// iterations (then a warning, and the lowest-energy state met is kept). Timer "sdescent".
double sdescent(int n, const exciton_problem& p);
// Conjugate gradients for state n, at most maxit iterations (the warning of the limit, the last
// state kept). Timer "conjgrad".
double conjgrad(int n, const exciton_problem& p);

// The iteration bound of sdescent: 100 maxit (at least 1).
int sdescent_limit();
// The longest backtracking of linmin: trial factors 0.3 (0.1)^k for k = 1 .. this.
inline constexpr int linmin_backtracks = 12;

// One line search from x (normalized, constrained, e = <x|H x>) along h; see bse_eigen.cpp.
// Timer "linmin".
void linmin(int n, const exciton_problem& p, exc& x, double& e, double& gnorm, const exc& h, exc& g,
            double& var, bool& ok, double& delta);

// The program's forms: the problem of the five records, the energy (Ry) in e.
void sdescent(int n, v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr,
              fft_custom::fft_cus& fc, double& e);
void conjgrad(int n, v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr,
              fft_custom::fft_cus& fc, double& e);

}  // namespace sorvane::bse
