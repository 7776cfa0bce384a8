// Ultrasoft pseudo-wavefunctions (two Bessel functions, no norm condition) and the
// pseudization of the augmentation functions by three Bessel functions per multipole.
#include <algorithm>
#include <cmath>
#include <string>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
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

}  // namespace

// Builds phi inside r(ik) from two functions r j_l(q_i r) with the logarithmic derivative of
// psi_in; the norm is left free. The coefficients go to xc(1) and xc(2), the wave-vectors to xc(4)
// and xc(5).
void compute_phius(int l, int ik, fview<const double, 1> psi_in, fview<double, 1> phi_out,
                   fview<double, 1> xc, int iflag, const std::string& els) {
  const int mesh = grid.mesh;
  const double rik = grid.r(ik), dx = grid.dx;
  // xc(3) and xc(6) stay zero, so compute_chi can read the result as a three-function expansion
  // with an empty third term.
  for (int i = 1; i <= 8; ++i) xc(i) = 0.0;
  const double f1 = psi_in(ik);
  const double f2 = deriv_7pts(psi_in, ik, rik, dx);
  const double f3 = deriv2_7pts(psi_in, ik, rik, dx);
  const double logder = f2 / f1;

  farray<double, 1> q(2);
  int iok = 0;
  find_qi(logder, q.view(), ik, l, 2, 1, iok);
  if (iok != 0) errore("compute_phius", "problems with find_qi", 1);
  xc(4) = q(1), xc(5) = q(2);

  // Both basis functions equal psi_in at r(ik) and share its logarithmic derivative.
  const int np = std::min(ik + 5, ndmx);
  farray<double, 2> phis(np, 2);
  farray<double, 1> jl(np);
  double c[2], d[2];
  for (int i = 1; i <= 2; ++i) {
    sph_bes(np, grid.r.view(), q(i), l, jl.view());
    c[i - 1] = psi_in(ik) / (jl(ik) * rik);
    for (int n = 1; n <= np; ++n) phis(n, i) = c[i - 1] * grid.r(n) * jl(n);
    d[i - 1] = deriv2_7pts(phis.column(i), ik, rik, dx);
  }
  // The weights that also match the second derivative.
  const double x2 = (f3 - d[0]) / (d[1] - d[0]), x1 = 1.0 - x2;
  // Weights that sum to 1 keep value and slope. With second derivatives 2 and 6 and a target of 3,
  // x2 = 1/4 and x1 = 3/4, and 0.75 * 2 + 0.25 * 6 = 3.
  for (int n = 1; n <= ik; ++n) phi_out(n) = x1 * phis(n, 1) + x2 * phis(n, 2);
  for (int n = ik + 1; n <= mesh; ++n) phi_out(n) = psi_in(n);
  xc(1) = c[0] * x1;
  xc(2) = c[1] * x2;

  if (iflag == 1) {
    out("(5x, ' Wfc-us ',a3,' rcutus=',f6.3, '  Estimated cut-off energy= ', f8.2,' Ry')", els, rik,
        2.0 * xc(5) * xc(5));
    if (verbosity == "high") {
      out("(5x,a)", "rc*logder, xc(1), xc(2), rc*q(1),rc*q(2)");
      out("(7f12.5)", rik * logder, xc(1), xc(2), xc(4) * rik, xc(5) * rik);
    }
  }
}

// Replaces q_in inside r(ik) by three functions r^2 j_L(q_k r), keeping the value and two
// derivatives at r(ik) and the moment of order L. q_in(ik) must not be zero, since it divides the
// derivative and scales the basis.
void compute_q_3bess(int L, int lsum, int ik, fview<const double, 1> q_in, fview<double, 1> q_out,
                     double& ecut) {
  const int mesh = grid.mesh;
  // The integrand is taken to start as r^(lsum+2) from q_in times r^L from the moment, and nst is
  // the sum of these powers.
  const int nst = lsum + 2 + L;
  const double rik = grid.r(ik), dx = grid.dx;
  const double qc = q_in(ik);
  const double d1q = deriv_7pts(q_in, ik, rik, dx);
  const double d2q = deriv2_7pts(q_in, ik, rik, dx);

  farray<double, 1> work(ndmx);
  for (int n = 1; n <= ik; ++n) work(n) = q_in(n) * std::pow(grid.r(n), L);
  const double target = int_0_inf_dr(work.view(), grid, ik, nst);

  farray<double, 1> q(3);
  int iok = 0;
  find_qi(d1q / qc, q.view(), ik, L, 3, 2, iok);
  if (iok != 0) errore("compute_q_3bess", "problem with the q_i coefficients", 1);

  const int np = std::min(ik + 5, ndmx);
  farray<double, 2> f(np, 3);
  farray<double, 1> jl(np);
  double dk[3], mk[3];
  for (int k = 1; k <= 3; ++k) {
    sph_bes(np, grid.r.view(), q(k), L, jl.view());
    const double scale = qc / (grid.r2(ik) * jl(ik));
    for (int n = 1; n <= np; ++n) f(n, k) = jl(n) * grid.r2(n) * scale;
    dk[k - 1] = deriv2_7pts(f.column(k), ik, rik, dx);
    for (int n = 1; n <= ik; ++n) work(n) = f(n, k) * std::pow(grid.r(n), L);
    mk[k - 1] = int_0_inf_dr(work.view(), grid, ik, nst);
  }
  // c1 + c2 + c3 = 1, sum c_k D_k = Q'', sum c_k M_k = M.
  const double t = (d2q - dk[0]) / (dk[1] - dk[0]);
  // Eliminating c1 leaves c2 = t - c3 s. For D = (1, 3, 5), Q'' = 2, M_k = (1, 2, 4) and M = 2: t
  // = 0.5, s = 2, c3 = 0.5, c2 = -0.5, c1 = 1, and the moment is 1 - 1 + 2 = 2.
  const double s = (dk[2] - dk[0]) / (dk[1] - dk[0]);
  const double c3 =
      ((mk[0] - mk[1]) * t + (target - mk[0])) / ((mk[0] - mk[1]) * s + mk[2] - mk[0]);
  const double c2 = t - c3 * s, c1 = 1.0 - c2 - c3;
  for (int n = 1; n <= ik; ++n) q_out(n) = c1 * f(n, 1) + c2 * f(n, 2) + c3 * f(n, 3);
  for (int n = ik + 1; n <= mesh; ++n) q_out(n) = q_in(n);
  ecut = 2.0 * q(3) * q(3);
}

// Pseudizes each pair i <= j for its multipoles and stores the result under both orders; the L
// that a pair does not reach stay at zero. A second pass then compares the moments with those of
// qfunc_in.
void pseudo_q(fview<const double, 3> qfunc_in, fview<double, 4> qfunc_out) {
  const int mesh = grid.mesh;
  ecutrho_est = 0.0;
  qfunc_out.fill(0.0);
  int l1_max = 0, l2_max = 0;
  farray<double, 1> qin(ndmx), qout(ndmx);
  for (int i = 1; i <= nproj; ++i)
    for (int j = i; j <= nproj; ++j) {
      const int l1 = lls(i), l2 = lls(j);
      const double r0 = rmatch_augfun_nc ? std::min(rcut(i), rcut(j)) : rmatch_augfun;
      int ikm = 0;
      for (int n = 1; n <= mesh; ++n)
        if (grid.r(n) > r0) {
          ikm = n;
          break;
        }
      // The seven-point derivatives read three points on each side of the matching index.
      if (ikm == 0 || ikm >= mesh - 19 || ikm < 4) errore("pseudo_q", "wrong rmatch_augfun", 1);
      for (int n = 1; n <= ndmx; ++n) qin(n) = qfunc_in(n, i, j);
      // Parity allows only multipoles with L + l1 + l2 even: l1 = 1 and l2 = 2 give L = 1 and 3.
      for (int L = std::abs(l1 - l2); L <= l1 + l2; L += 2) {
        double ecut = 0.0;
        qout.fill(0.0);
        compute_q_3bess(L, l1 + l2, ikm, qin.view(), qout.view(), ecut);
        for (int n = 1; n <= mesh; ++n) qfunc_out(n, i, j, L) = qfunc_out(n, j, i, L) = qout(n);
        // The estimate is the largest cutoff over pairs and multipoles, kept with the l values
        // that caused it for the report.
        if (ecut > ecutrho_est) ecutrho_est = ecut, l1_max = l1, l2_max = l2;
      }
    }

  // The pseudized functions must keep the multipoles of the true ones.
  int irc = 0;
  for (int i = 1; i <= nproj; ++i) irc = std::max(irc, ikk(i));
  irc = std::min(irc + 8, mesh);
  farray<double, 1> work(ndmx);
  for (int i = 1; i <= nproj; ++i)
    for (int j = i; j <= nproj; ++j) {
      const int l1 = lls(i), l2 = lls(j);
      for (int L = std::abs(l1 - l2); L <= l1 + l2; L += 2) {
        for (int n = 1; n <= irc; ++n)
          work(n) = (qfunc_out(n, i, j, L) - qfunc_in(n, i, j)) * std::pow(grid.r(n), L);
        // Beyond the matching index the two functions are equal, and inside it the moment was
        // imposed, so m should vanish up to numerical error. A value above 1e-5 is printed and
        // recorded in unsound_results, and the loop goes on.
        const double m = int_0_inf_dr(work.view(), grid, irc, L + l1 + l2 + 2);
        if (std::abs(m) > 1e-5) {
          const std::string line =
              edit::sformat("(a,2i3,a,2i3,a,i3,f15.7)", " Problem with multipole", i, l1, ":", j,
                            l2, " l3=", L, m);
          out("(5x,a)", line);
          unsound_results.push_back(line);
        }
      }
    }
  out("(/5x,a)", "Q pseudized with Bessel functions");
  out("(5x,a,f12.4,a,i3,a,i3)", "Expected ecutrho= ", ecutrho_est, " due to l1=", l1_max,
      "   l2=", l2_max);
}

}  // namespace sorvane
