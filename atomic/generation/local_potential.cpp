// The screened local pseudopotential: the all-electron potential smoothed inside rcloc by
// spherical Bessel functions, or the potential of one channel from its Troullier-Martins
// pseudo-wavefunction.
#include <cmath>
#include <string>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/sph_bes.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

template <class... A>
void out(std::string_view format, const A&... args) {
  edit::writef(io_roles.out_unit, format, args...);
}

// The largest odd index below radius rr. The seven-point derivatives and the Bessel bases read
// three points on each side, so an index closer than that to either end is refused.
int matching_index(double rr) {
  int k = 0;
  for (int n = 1; n <= grid.mesh; ++n)
    if (grid.r(n) < rr) k = n;
  // The scan leaves k at the last point with r(n) < rr, or at 0 if there is none. An even k then
  // moves up by one: 100 becomes 101, a point at or beyond rr, while 0 becomes 1 and is refused by
  // the next test. The smallest index that passes is 5.
  if (k % 2 == 0) ++k;
  if (k <= 3 || k + 3 > grid.mesh) errore("pseudovloc", "wrong matching point", 1);
  return k;
}

// j0 and its first two derivatives at x != 0.
void ffz(double x, double& j, double& jp, double& jpp) {
  const double s = std::sin(x), c = std::cos(x);
  j = s / x;
  jp = (x * c - s) / (x * x);
  jpp = (2.0 * s - x * x * s - 2.0 * x * c) / (x * x * x);
}

// x g''(x) / g'(x) - d for g(x) = j0(x)/2 - j0(x/sqrt 2).
double fz(double x, double d) {
  const double cc = 1.0 / std::sqrt(2.0);
  double j1, jp1, jpp1, j2, jp2, jpp2;
  ffz(x, j1, jp1, jpp1);
  ffz(cc * x, j2, jp2, jpp2);
  // Differentiating j0(x/sqrt 2) twice brings out cc squared, which is 0.5, so both second
  // derivatives carry the same weight, while the first derivative keeps a single cc. A zero of the
  // result means that g has the curvature-to-slope ratio d at the matching point.
  return x * (0.5 * jpp1 - 0.5 * jpp2) / (0.5 * jp1 - cc * jp2) - d;
}

}  // namespace

// Replaces v_in up to point ik by a sum of two j0 functions and copies it unchanged beyond. The
// wave numbers come from the logarithmic derivative at ik, and the two weights from value and
// curvature. On return xc(1) and xc(2) hold the weights, xc(4) and xc(5) the wave numbers; vc must
// not be zero, since it is a divisor.
void compute_potps(int ik, fview<const double, 1> v_in, fview<double, 1> v_out,
                   fview<double, 1> xc) {
  const auto& r = grid.r;
  const double vc = v_in(ik);
  const double vp = deriv_7pts(v_in, ik, r(ik), grid.dx);
  const double vpp = deriv2_7pts(v_in, ik, r(ik), grid.dx);
  farray<double, 1> q(2);
  int iok = 0;
  find_qi(vp / vc, q.view(), ik, 0, 2, 0, iok);
  if (iok != 0) errore("compute_potps", "problems with find_qi", 1);
  xc(4) = q(1), xc(5) = q(2);
  farray<double, 2> b(ik + 1, 2);
  double p[2];
  for (int i = 1; i <= 2; ++i) {
    sph_bes(ik + 1, r.view(), q(i), 0, b.column(i));
    // Both functions are scaled to equal vc at ik, so weights that add up to one keep the
    // potential continuous there. The arrays run to ik + 1 because the curvature below reads one
    // point past the match.
    const double scale = vc / b(ik, i);
    for (int n = 1; n <= ik + 1; ++n) b(n, i) *= scale;
    // Second derivative on an uneven grid: the right slope minus the left slope, divided by half
    // the distance between the outer points.
    p[i - 1] = 2.0 *
               ((b(ik + 1, i) - b(ik, i)) / (r(ik + 1) - r(ik)) -
                (b(ik, i) - b(ik - 1, i)) / (r(ik) - r(ik - 1))) /
               (r(ik + 1) - r(ik - 1));
  }
  // Solves c1 + c2 = 1 together with c1 p[0] + c2 p[1] = vpp. With curvatures 1 and 3 and a target
  // of 2, both weights become 0.5.
  xc(2) = (vpp - p[0]) / (p[1] - p[0]);
  xc(1) = 1.0 - xc(2);
  for (int n = 1; n <= ik; ++n) v_out(n) = xc(1) * b(n, 1) + xc(2) * b(n, 2);
  for (int n = ik + 1; n <= grid.mesh; ++n) v_out(n) = v_in(n);
}

// Same task with the form xc(1) + xc(2) g(r), where the two wave numbers are in the fixed ratio
// sqrt 2. That ratio cancels the r^2 terms of g, leaving r^4 as the first varying term, so the
// second derivative vanishes at the origin. Here xc(1) is a constant shift, not a Bessel weight as
// in compute_potps.
void compute_potps_new(int ik, fview<const double, 1> v_in, fview<double, 1> v_out,
                       fview<double, 1> xc) {
  const auto& r = grid.r;
  const double vc = v_in(ik);
  const double vp = deriv_7pts(v_in, ik, r(ik), grid.dx);
  const double vpp = deriv2_7pts(v_in, ik, r(ik), grid.dx);
  const double d = vpp * r(ik) / vp;
  // Near zero g' goes as x^3 and g'' as x^2, so x g''/g' tends to 3. This limit stands in for
  // fz(0, d), which would divide by zero.
  const double f0 = 3.0 - d;
  if (f0 < 0.0) errore("compute_potps_new", "unable to find a solution.. try lloc=-1", 1);
  // A bounded search for the sign change and a bounded bisection: a sign change across a pole
  // of g''/g' never narrows.
  constexpr int max_steps = 200;
  double a = 0.0, fa = f0, b = 0.1, fb = fz(0.1, d);
  if (f0 * fb > 0.0) {
    int step = 0;
    double x = 0.1, fx = fb;
    while (fx * f0 > 0.0) {
      // The search starts at 0.1 and advances by 0.1, so the last x tried is 20.1.
      if (++step > max_steps)
        errore("compute_potps_new",
               "no sign change of the root function: rcloc " + edit::sformat("(f8.4)", rcloc) +
                   " gives no flat local potential, try another rcloc or lloc=-1",
               1);
      x += 0.1;
      fx = fz(x, d);
    }
    a = x - 0.1, fa = fz(a, d), b = x, fb = fx;
  }
  int nbis = 0;
  // Convergence is judged by the two function values, not by the width of the interval; at a pole
  // they stay far apart and the step limit ends the loop.
  while (std::abs(fb - fa) > 1e-8) {
    if (++nbis > max_steps)
      errore("compute_potps_new",
             "bisection does not converge: rcloc " + edit::sformat("(f8.4)", rcloc) +
                 " brackets a pole of the root function, try another rcloc or lloc=-1",
             1);
    const double m = 0.5 * (a + b), fm = fz(m, d);
    if (fm * fb <= 0.0)
      a = m, fa = fm;
    else
      b = m, fb = fm;
  }
  const double xs = 0.5 * (a + b);
  xc(5) = xs / r(ik);
  xc(4) = xc(5) / std::sqrt(2.0);
  farray<double, 1> b2(ik + 1), j1(ik + 1), j2(ik + 1);
  sph_bes(ik + 1, r.view(), xc(5), 0, j2.view());
  sph_bes(ik + 1, r.view(), xc(4), 0, j1.view());
  for (int n = 1; n <= ik + 1; ++n) b2(n) = 0.5 * j2(n) - j1(n);
  // The slope of g at ik is the mean of its left and right difference quotients. The scale must be
  // found before the shift, which uses it to restore the value vc; the curvature then follows from
  // the root condition.
  const double s = 0.5 * (b2(ik) - b2(ik - 1)) / (r(ik) - r(ik - 1)) +
                   0.5 * (b2(ik + 1) - b2(ik)) / (r(ik + 1) - r(ik));
  xc(2) = vp / s;
  xc(1) = vc - xc(2) * b2(ik);
  for (int n = 1; n <= ik; ++n) v_out(n) = xc(1) + xc(2) * b2(n);
  for (int n = ik + 1; n <= grid.mesh; ++n) v_out(n) = v_in(n);
}

void pseudovloc() {
  farray<double, 1> xc(8);
  const int mesh = grid.mesh;
  if (lloc < 0) {
    out("(/,5x,' Generating local potential from pseudized AE potential:',  /,5x,' Matching "
        "radius rcloc = ',f8.4)",
        rcloc);
    if (lloc != -1 && lloc != -2) errore("pseudovloc", "wrong lloc", 1);
    const int k = matching_index(rcloc);
    if (lloc == -1) {
      compute_potps(k, vpot.column(1), vloc_ps.view(), xc.view());
    } else {
      out("(5x,' Enforcing V''''(0)=0 (lloc=-2)')");
      compute_potps_new(k, vpot.column(1), vloc_ps.view(), xc.view());
    }
    // In Rydberg units the kinetic energy of a wave number q is q^2, hence the square of xc(5),
    // which both routines fill.
    out("(/5x, ' Local pseudo, rcloc=',f6.3, ' Estimated cut-off energy= ', f8.2,' Ry')", grid.r(k),
        xc(5) * xc(5));
    return;
  }
  // The channel (or, fully relativistic, the two j channels) of angular momentum lloc.
  int states[2] = {loc_state, loc_state};
  int nch = 1;
  // The two j channels are taken to be neighbours, loc_state and loc_state + 1. Sorting by j
  // matters because the printed j and the weights at the end assume that the first is l - 1/2.
  if (rel == 2 && lloc != 0) {
    nch = 2;
    states[1] = loc_state + 1;
    if (jjs(states[0]) > jjs(states[1])) std::swap(states[0], states[1]);
  }
  vloc_ps.fill(0.0);
  farray<double, 2> work(ndmx, 2);
  farray<double, 1> psi_in(ndmx), small(ndmx);
  for (int p = 1; p <= nch; ++p) {
    const int ns = states[p - 1];
    // Zero marks an energy that was not set; the all-electron eigenvalue replaces it and stays in
    // enls.
    if (enls(ns) == 0.0) enls(ns) = enl(ae_state(ns));
    const int k = matching_index(rcut(ns));
    // The shared rcloc follows the channel being treated, so with two channels it ends up as the
    // radius of the second.
    rcloc = rcut(ns);
    if (nch == 1)
      out("(/,5x,' Generating local pot.: lloc=',i1,  ', matching radius rcloc = ',f8.4)", lloc,
          rcloc);
    else
      out("(/,5x,' Generating local pot.: lloc=',i1, ', j=',f5.2,', matching radius rcloc = ',"
          "f8.4)",
          lloc, lloc - 0.5 + (p - 1), rcloc);
    if (new_state(ns)) {
      set_psi_in(k, lloc, jjs(ns), enls(ns), psi_in.view(), small.view());
    } else {
      for (int n = 1; n <= ndmx; ++n) psi_in(n) = psi(n, 1, ae_state(ns));
    }
    for (int n = 1; n <= ndmx; ++n) psi_gen(n, ns) = psi_in(n);
    compute_phi_tm(lloc, k, psi_in.view(), phi_ps.column(ns), 0, xc.view(), enls(ns), els(ns));
    // xc carries the coefficients from compute_phi_tm to this call, so the order of the two is
    // fixed. The ratio chi/phi then gives the potential inside rcloc, which needs phi to be
    // non-zero there.
    compute_chi_tm(lloc, k, k + 10, phi_ps.column(ns), chi_ps.column(ns), xc.view(), enls(ns));
    for (int n = 1; n <= mesh; ++n)
      work(n, p) = grid.r(n) <= rcloc ? chi_ps(n, ns) / phi_ps(n, ns) : vpot(n, 1);
    for (int n = 1; n <= ndmx; ++n) phi_nc(n, ns) = phi_ps(n, ns);
  }
  if (nch == 1) {
    for (int n = 1; n <= mesh; ++n) vloc_ps(n) = work(n, 1);
  } else {
    // The weights are the degeneracies 2j + 1 divided by two: l for j = l - 1/2 and l + 1 for j =
    // l + 1/2. For l = 1 the result is (w1 + 2 w2) / 3.
    const double l = lloc;
    for (int n = 1; n <= mesh; ++n)
      vloc_ps(n) = (l * work(n, 1) + (l + 1.0) * work(n, 2)) / (2.0 * l + 1.0);
  }
}

}  // namespace sorvane
