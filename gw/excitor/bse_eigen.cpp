// The exciton eigen-solvers (see bse_eigen.hpp).
//
// linmin: from x along h with the trial step delta, the energies at x + delta h and
// x + delta/2 h (each constrained and normalized) fix a parabola e(t) through (0, e0); its
// minimum t* gives x3, accepted when e3 <= e0 and e3 <= e1; the next trial step is then 2 t*.
// Otherwise the conjugate directions restart and the factors s_k = 0.3 (0.1)^k are tried,
// x +- s_k delta h, until the energy falls below e0 (the next trial step is s_k); when none of
// linmin_backtracks factors lowers it, x stays. A parabola without a minimum (c2 <= 0) has its
// stationary point t* at a maximum, behind x when the energy falls along h: it takes the far
// trial x + delta h when its energy is below e0 and e2 (the next trial step 2 delta), and
// otherwise goes to the backtracking at once. (Stepping to that maximum and backtracking from
// it shrinks the steps until the energy change looks converged: on the complete-manifold CH4
// the search then ends at maxit, or early on a state above the lowest, 11.0 eV for 6.8 eV.)
#include "gw/excitor/bse_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "gw/excitor/bse_hamiltonian.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/preparation/run_world.hpp"
#include "numeric/constants.hpp"
#include "platform/list_io.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"

namespace sorvane::bse {

namespace {

using cplx = std::complex<double>;

double dot(const exc& x, const exc& y) {
  double s = 0.0;
  sproduct_exc(x, y, s);
  return s;
}

// y = a x + b y over the amplitudes of this process.
void combine(double a, const exc& x, double b, exc& y) {
  for (int v = 1; v <= x.n_val; ++v)
    for (int g = 1; g <= x.npw; ++g) y.a(g, v) = a * x.a(g, v) + b * y.a(g, v);
}

exc blank(const exciton_problem& p) {
  exc x;
  allocate_exc(x, p.npw, p.n_val);
  return x;
}

// e = <x|H x>, hx = H x.
double energy(const exciton_problem& p, const exc& x, exc& hx) {
  p.apply(x, hx);
  return dot(x, hx);
}

void check_state(int n, const char* routine) {
  if (n < 1 || n > static_cast<int>(bse_spectrum.size()))
    errore(routine,
           "state " + std::to_string(n) + " is outside the " + std::to_string(bse_spectrum.size()) +
               " states of bse_spectrum",
           1);
}

void store(int n, const exc& x, double e_ev) {
  exc& s = bse_spectrum[n - 1];
  s.npw = x.npw;
  s.n_val = x.n_val;
  s.a = x.a;
  s.ene = e_ev;
}

}  // namespace

exciton_problem program_problem(const v_state& v, const v_state_r& v_r, const c_state& c,
                                const c_state& c_corr, fft_custom::fft_cus& fc) {
  exciton_problem p;
  p.npw = v.npw;
  p.n_val = input.num_nbndv(1);
  p.apply = [&v, &v_r, &c, &c_corr, &fc](const exc& x, exc& hx) {
    exc_h_a(x, hx, v, v_r, c, c_corr, fc);
  };
  p.constrain = [&v](exc& x, int n) {
    for (int s = 1; s <= v.nspin; ++s) pc_operator_exc(x, v, s);
    pout_operator_exc(x, n);
  };
  return p;
}

void constrain_normalize(const exciton_problem& p, exc& x, int n) {
  for (int attempt = 0;; ++attempt) {
    p.constrain(x, n);
    // Only an amplitude of norm 0 cannot be normalized (a norm that is not a number passes).
    if (dot(x, x) != 0.0) break;
    if (attempt > 0)
      errore("normalize_exc",
             "a random amplitude has no component left after the constraints of state " +
                 std::to_string(n) + ": the conduction manifold is exhausted",
             1);
    if (gw_run::io_node())
      gw_run::say("normalize_exc: state", n,
                  "has a norm of 0 after the constraints: restarted from a random amplitude");
    random_exc(x);
  }
  normalize_exc(x);
}

int sdescent_limit() { return std::max(1, 100 * input.maxit); }

double sdescent(int n, const exciton_problem& p) {
  start_clock("sdescent");
  check_state(n, "sdescent");
  const MPI_Comm comm = gw_run::world();
  const bool root = gw_run::io_node();
  exc x = blank(p), hx = blank(p), best = blank(p);
  random_exc(x);
  constrain_normalize(p, x, n);
  mp::mp_barrier(comm);
  if (root) {
    gw_run::say("Steepest descent started.");
    gw_run::say("lambda=", input.lambda);
    gw_run::say("eps", input.eps);
  }
  double de = 100.0, var = 100.0, e_old = 0.0, e = 0.0, e_ev = 0.0;
  double best_e = std::numeric_limits<double>::infinity();
  const int limit = sdescent_limit();
  int it = 0;
  while ((de >= input.eps || var > input.eps_eig) && it < limit) {
    e = energy(p, x, hx);
    mp::mp_barrier(comm);
    e_ev = rytoev * e;
    listio::writel(6, "sd. eig# =", n, "it=", it, "E(eV)=", e_ev);
    var = std::abs(dot(hx, hx) * rytoev * rytoev - e_ev * e_ev);
    if (e < best_e) {
      best_e = e;
      best.a = x.a;
    }
    combine(-input.lambda, hx, 1.0 + input.lambda * e, x);
    constrain_normalize(p, x, n);
    mp::mp_barrier(comm);
    ++it;
    de = std::abs(e_old - e_ev);
    e_old = e_ev;
  }
  if (de >= input.eps || var > input.eps_eig) {
    // The bound: the lowest state met stands for the result.
    if (root) {
      gw_run::say("WARNING Steepest descent: Max iteration reached");
      gw_run::say("Please increase the max iteration number or decrease accuracy");
    }
    x.a = best.a;
    e = best_e;
    e_ev = rytoev * e;
  }
  store(n, x, e_ev);
  stop_clock("sdescent");
  return e;
}

void linmin(int n, const exciton_problem& p, exc& x, double& e, double& gnorm, const exc& h, exc& g,
            double& var, bool& ok, double& delta) {
  start_clock("linmin");
  const double e0 = e;
  exc hx = blank(p);
  auto trial = [&](double t, exc& xt) {
    xt.a = x.a;
    combine(t, h, 1.0, xt);
    constrain_normalize(p, xt, n);
    return energy(p, xt, hx);
  };
  exc x1 = blank(p), x2 = blank(p), x3 = blank(p);
  const double e1 = trial(delta, x1);
  const double e2 = trial(0.5 * delta, x2);
  const double vv = delta, ww = 0.5 * delta, b = vv * ww * (vv - ww);
  const double c2 = ((vv - ww) * e0 + ww * e1 - vv * e2) / b;
  const double c1 = ((ww * ww - vv * vv) * e0 + vv * vv * e2 - ww * ww * e1) / b;
  const double t_star = -c1 / (2.0 * c2);
  ok = false;
  double next = 0.0;
  if (c2 > 0.0 && std::isfinite(t_star)) {
    const double e3 = trial(t_star, x3);
    if (e3 <= e0 && e3 <= e1) {
      ok = true;
      x.a = x3.a;
      e = e3;
      next = 2.0 * t_star;
    }
  } else if (e1 < e0 && e1 <= e2) {
    // The energy still falls at the far trial and the curvature has not shown: take the far
    // trial and double the step (x + t* h would climb to the parabola's maximum).
    ok = true;
    x.a = x1.a;
    e = e1;
    next = 2.0 * delta;
  }
  double s_last = delta;
  if (!ok) {
    listio::writel(6, "WARNING:I restart the cg");
    bool lower = false;
    for (int k = 1; k <= linmin_backtracks && !lower; ++k) {
      s_last = 0.3 * std::pow(0.1, k);
      for (const double sign : {1.0, -1.0}) {
        const double et = trial(sign * s_last * delta, x3);
        if (et < e0) {
          lower = true;
          x.a = x3.a;
          e = et;
          break;
        }
      }
    }
    if (!lower && gw_run::io_node())
      gw_run::say("WARNING linmin: no lower energy along the direction after", linmin_backtracks,
                  "trial steps: the state is kept");
  }
  // The gradient and the variance at the new x.
  e = energy(p, x, hx);
  g.a = hx.a;
  combine(-e, x, 1.0, g);
  p.constrain(g, n);
  gnorm = std::sqrt(std::max(dot(g, g), 0.0));
  var = dot(hx, hx) - e * e;
  delta = ok ? next : s_last;
  stop_clock("linmin");
}

double conjgrad(int n, const exciton_problem& p) {
  start_clock("conjgrad");
  check_state(n, "conjgrad");
  const MPI_Comm comm = gw_run::world();
  const bool root = gw_run::io_node();
  if (root) {
    gw_run::say("Conjugate gradient started.");
    gw_run::say("Looking for eigenvalue number:", n);
    gw_run::say("eps=", input.eps);
    gw_run::say("eps_eig=", input.eps_eig);
  }
  exc x = blank(p), g = blank(p), h = blank(p), d = blank(p);
  random_exc(x);
  constrain_normalize(p, x, n);
  double e = energy(p, x, g);
  combine(-e, x, 1.0, g);
  p.constrain(g, n);
  double gnorm = std::sqrt(std::max(dot(g, g), 0.0));
  h.a = g.a;
  combine(0.0, g, -1.0, h);
  d.a = h.a;
  double delta = input.lm_delta, var = gnorm - e * e, de = 100.0, e_prev = 0.0;
  bool converged = false;
  int it = 1;
  while (it <= input.maxit) {
    if (de < input.eps && var <= input.eps_eig) {
      converged = true;
      break;
    }
    const double e_ev = rytoev * e;
    if (it > 1) de = std::abs(e_prev - e_ev);
    e_prev = e_ev;
    if (root) gw_run::say("CG: eig#", n, "it=", it, "Eig (eV)=", e_ev);
    const double g_prev2 = gnorm * gnorm;
    bool ok = false;
    linmin(n, p, x, e, gnorm, h, g, var, ok, delta);
    if (ok) {
      if (g_prev2 == 0.0) {
        converged = true;
        break;
      }
      double beta = (dot(g, g) + dot(d, g)) / g_prev2;
      if (!(beta >= 0.0)) beta = 0.0;
      d.a = g.a;
      combine(0.0, g, -1.0, d);
      combine(1.0, d, beta, h);
    } else {
      d.a = g.a;
      combine(0.0, g, -1.0, d);
      h.a = d.a;
    }
    ++it;
    mp::mp_barrier(comm);
  }
  store(n, x, rytoev * e);
  if (!converged && root && it > input.maxit) {
    gw_run::say("WARNING Conjugate gradient: Max iteration reached");
    gw_run::say("Please increase the max iteration number or decrease accuracy");
  }
  if (root) gw_run::say("Conjugate gradient ended.");
  stop_clock("conjgrad");
  return e;
}

void sdescent(int n, v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr,
              fft_custom::fft_cus& fc, double& e) {
  e = sdescent(n, program_problem(v, v_r, c, c_corr, fc));
}

void conjgrad(int n, v_state& v, v_state_r& v_r, c_state& c, c_state& c_corr,
              fft_custom::fft_cus& fc, double& e) {
  e = conjgrad(n, program_problem(v, v_r, c, c_corr, fc));
}

}  // namespace sorvane::bse
