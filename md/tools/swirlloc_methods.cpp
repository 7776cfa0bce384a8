/*
 * Improves a real m x m rotation u pass by pass so that the weighted sum over the rotated overlaps
 * grows. A pass measures the sum with loc_sum, stops when it has settled, takes the gradient,
 * turns u by a small rotation and rebuilds rotated_overlap from the unrotated o. At the top of a
 * pass rotated_overlap therefore belongs to the current u, and the closing write_results relies on
 * that too. ddyn carries its earlier increments from pass to pass, searchwf its last gradient and
 * direction, and both leave changed step or friction values in p.
 */
#include "md/tools/swirlloc_methods.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane::swirlloc {

namespace {

// Each factor is widened before the product, so a large m does not overflow int; check tests m < 0
// before it relies on this size.
std::size_t sq(int m) { return static_cast<std::size_t>(m) * static_cast<std::size_t>(m); }

double sum_sq(const std::vector<double>& a) {
  double s = 0.0;
  for (double x : a) s += x * x;
  return s;
}

// Arrays longer than needed pass, only short ones are refused. Both methods call this before they
// size their work arrays by m.
void check(const char* routine, int m, std::span<const cplx> o, std::span<double> u,
           const directions& d) {
  if (m < 0 || u.size() < sq(m) || o.size() < static_cast<std::size_t>(d.ndir()) * sq(m) ||
      d.wfg.size() != d.weight.size())
    errore(routine, "block sizes and arrays do not agree", 1);
}

// No rotation is applied here, so rotated_overlap must already belong to the final u. With average
// false the unit handed on is -1 in place of io.average.
void write_results(int m, std::span<const cplx> rotated_overlap, const directions& d,
                   const units& io, bool average) {
  write_spreads(io.spreads, average ? io.average : -1, spreads(m, rotated_overlap, d));
  write_centres(io.centres, centres(m, rotated_overlap, d));
}

}  // namespace

bool ddyn(int m, std::span<const cplx> o, std::span<double> u, const directions& d, parameters& p,
          const units& io) {
  check("ddyn", m, o, u, d);
  const int ndir = d.ndir();
  std::vector<cplx> rotated_overlap(static_cast<std::size_t>(ndir) * sq(m));
  rotate_overlaps(ndir, m, o, u, rotated_overlap);
  write_spreads(io.spreads, io.average, spreads(m, rotated_overlap, d));
  // The last three increments of the generator, and the new one.
  std::vector<double> x_cur(sq(m), 0.0), x_old(sq(m), 0.0), x_older(sq(m), 0.0), x_new(sq(m)),
      w(sq(m));
  double f_old = 0.0;
  int step = 1;
  const double delta = p.dyn_step, mu = p.fict_mass;
  auto at = [m](std::vector<double>& a, int r, int c) -> double& {
    return a[r + static_cast<std::size_t>(m) * c];
  };
  // dyn_steps does not change inside the loop, so this test only skips the dynamics when it is
  // below 1; otherwise the loop ends by convergence or by the step count at its bottom.
  while (p.dyn_steps >= 1) {
    const double f = loc_sum(m, rotated_overlap, d.weight);
    listio::writel(io.report, f);
    if (std::abs(f - f_old) < p.conv_tolerance) {
      listio::writel(io.report, "MLWF Generated at Step", step);
      break;
    }
    // F grew: the friction is halved and the increments step back by one (the rotation stays).
    if (p.adapt_friction && f_old < f) {
      p.friction *= 0.5;
      x_cur = x_old;
      x_old = x_older;
    }
    loc_gradient(m, rotated_overlap, d.weight, w);
    // Read after the possible halving above, so a reduced friction already acts in this step.
    const double gamma = p.friction;
    // The two weights add up to 1. Friction 0 gives 0 and 1, the undamped step; delta 1 with
    // friction 2 gives 0.5 and 0.5, half of the move being held back at x_old.
    const double c_old = gamma / (2.0 * delta + gamma), c_new = 2.0 * delta / (2.0 * delta + gamma);
    std::fill(x_new.begin(), x_new.end(), 0.0);
    for (int c = 0; c < m; ++c)
      for (int r = 0; r < c; ++r)
        at(x_new, r, c) =
            c_old * at(x_old, r, c) +
            c_new * (2.0 * at(x_cur, r, c) - at(x_old, r, c) + delta * delta / mu * at(w, r, c));
    // Antisymmetric, then the increment of the step.
    for (int c = 0; c < m; ++c)
      for (int r = 0; r < c; ++r) at(x_new, c, r) = -at(x_new, r, c);
    // Without friction or gradient, x_cur 0.3 and x_old 0.1 give 0.5 above and an increment of 0.2
    // here.
    for (std::size_t k = 0; k < sq(m); ++k) x_new[k] -= x_cur[k];
    if (rotate_by(m, x_new, delta, u) != 0) {
      listio::writel(io.report, "failed to diagonalize W!");
      return false;
    }
    // Oldest first: in another order a value would be overwritten before it is handed down.
    x_older = x_old;
    x_old = x_cur;
    x_cur = x_new;
    rotate_overlaps(ndir, m, o, u, rotated_overlap);
    // Tested after the overlaps are rebuilt, so the last permitted step is part of the written
    // result.
    if (step >= p.dyn_steps) break;
    f_old = f;
    ++step;
  }
  write_results(m, rotated_overlap, d, io, true);
  listio::writel(io.report, "Friction =", p.friction);
  listio::writel(io.report, "Mass =", p.fict_mass);
  return true;
}

bool searchwf(int m, std::span<const cplx> o, std::span<double> u, const directions& d,
              parameters& p, const units& io) {
  check("searchwf", m, o, u, d);
  const int ndir = d.ndir();
  const std::size_t nm = static_cast<std::size_t>(ndir) * sq(m);
  std::vector<cplx> rotated_overlap(nm), mtrial(nm);
  rotate_overlaps(ndir, m, o, u, rotated_overlap);
  std::vector<double> w(sq(m), 0.0), w_old(sq(m)), dir(sq(m), 0.0), u0(sq(m)), ut(sq(m));
  double f_old = 0.0;
  // Direction runs fastest, then the row, then the column. The capture is by reference, so el
  // reads the overlaps of the current pass.
  auto el = [&](int w_, int i, int j) {
    return rotated_overlap[w_ +
                           static_cast<std::size_t>(ndir) * (i + static_cast<std::size_t>(m) * j)];
  };
  auto at = [&](const std::vector<double>& a, int i, int j) {
    return a[i + static_cast<std::size_t>(m) * j];
  };
  for (int it = 1; it <= p.search_iter_max; ++it) {
    const double f0 = loc_sum(m, rotated_overlap, d.weight);
    listio::writel(io.report, f0);
    if (std::abs(f_old - f0) < p.conv_tolerance) break;
    // Must come before loc_gradient overwrites w. On the first pass it stores zeros, which the
    // conjugate branch recognises.
    w_old = w;
    loc_gradient(m, rotated_overlap, d.weight, w);
    const double s2 = sum_sq(w);
    // Curvature of the weighted sum along the gradient.
    double acc = 0.0;
    for (int c = 0; c < m; ++c)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k) {
          const double wcjk = 2.0 * at(w, c, j) * at(w, k, c);
          if (wcjk == 0.0) continue;
          double s = 0.0;
          for (int q = 0; q < ndir; ++q)
            s += d.weight[q] * (std::real(std::conj(el(q, j, k)) *
                                          (el(q, k, k) + el(q, j, j) - 2.0 * el(q, c, c))) -
                                4.0 * std::real(el(q, c, k) * std::conj(el(q, c, j))));
          acc += wcjk * s;
        }
    // Only a negative curvature gives a maximum; otherwise the step of the previous pass, or the
    // input, stays. With s2 = 4 and acc = -0.5 the step is 2, which a search_step_max of 1 then
    // cuts to 1.
    if (2.0 * acc < 0.0) p.search_step = -(0.5 * s2) / (2.0 * acc);
    if (p.search_step_max > 0.0 && p.search_step_max < p.search_step)
      p.search_step = p.search_step_max;
    rotation_generator gen;
    if (it < p.cg_start) {
      dir = w;
      if (decompose(m, dir, gen) != 0) return false;
      apply_rotation(gen, p.search_step, u);
    } else {
      const double den = sum_sq(w_old);
      // No earlier gradient exists on the first pass, so the search starts along w itself even
      // when cg_start is 1 or less.
      if (den == 0.0) {
        dir = w;
      } else {
        double num = 0.0;
        for (std::size_t k = 0; k < sq(m); ++k) num += w[k] * (w[k] - w_old[k]);
        const double beta = num / den;
        for (std::size_t k = 0; k < sq(m); ++k) dir[k] = beta * dir[k] + w[k];
      }
      const double g = sum_sq(dir);
      // Decomposed once per direction; the trials and the final move differ only in the length
      // passed to apply_rotation.
      if (decompose(m, dir, gen) != 0) return false;
      const double t0 = p.search_step_max;
      double t1 = p.search_step_max;
      // Parabolic line search. Every trial starts from the same rotation u0; the trial length
      // doubles until the maximum of the parabola lies inside it, at most max_trial_doublings
      // times. Without a usable trial length (t1 <= 0 or a zero direction) the step is the
      // curvature step, as in steepest descent.
      u0.assign(u.begin(), u.end());
      double step = p.search_step;
      if (t1 > 0.0 && g > 0.0) {
        bool accepted = false;
        double f1 = f0;
        for (int n = 0; n <= max_trial_doublings; ++n) {
          ut = u0;
          apply_rotation(gen, t1, ut);
          rotate_overlaps(ndir, m, o, ut, mtrial);
          f1 = loc_sum(m, mtrial, d.weight);
          // Fits f0 + g t + a t^2 through the trial, with g as the slope at 0. For f0 = 1, g = 2,
          // t1 = 1 and f1 = 2, a is -1 and the maximum lies at 1, which is accepted.
          const double a = (f1 - f0 - g * t1) / (t1 * t1);
          const double s = -g / (2.0 * a);
          if (a < 0.0 && s <= t1) {
            step = s;
            accepted = true;
            break;
          }
          // Not doubled after the last trial, so t1 stays the length at which f1 was measured, as
          // the fallback below needs.
          if (n < max_trial_doublings) t1 *= 2.0;
        }
        p.search_step_max = t0;
        // No bracket found: the longest trial when it improved on the start, else no move.
        if (!accepted) step = f1 > f0 ? t1 : 0.0;
        p.search_step = step;
      }
      std::copy(u0.begin(), u0.end(), u.begin());
      apply_rotation(gen, step, u);
    }
    rotate_overlaps(ndir, m, o, u, rotated_overlap);
    f_old = f0;
  }
  write_results(m, rotated_overlap, d, io, false);
  return true;
}

}  // namespace sorvane::swirlloc
