// The radial equation of the pseudo-atom: a local potential plus the projectors
// sum_ij |beta_i> (D_ij - e q_ij) <beta_j|, solved by Numerov's method in y = u / sqrt(r).
#include <lapacke.h>

#include <cmath>
#include <vector>

#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

// The node-count warning is printed once per (n, l) in the whole run.
bool node_warning[11][11] = {};
// False until the first call of ascheqps, which sets the whole table to true; a true entry means
// that the warning is still to be printed.
bool node_warning_init = false;

}  // namespace

void seriesbes(fview<const double, 1> fun, fview<const double, 1> r, fview<const double, 1> r2,
               int npt, fview<double, 1> coef) {
  (void)r2;
  // With npt = 2 the middle and last points coincide and the differences below would divide by
  // zero.
  if (npt < 3) errore("seriesbes", "at least 3 points", 1);
  const int a = 1, m = npt / 2 + 1, z = npt;
  // Second divided difference over the three points. For f = r^2 at r = 1, 2, 3 the slopes are 3
  // and 5, so coef(2) = (3 - 5) / (1 - 3) = 1 and coef(1) = 5 - 1 * 5 = 0.
  coef(2) = ((fun(a) - fun(m)) / (r(a) - r(m)) - (fun(z) - fun(m)) / (r(z) - r(m))) / (r(a) - r(z));
  coef(1) = (fun(z) - fun(m)) / (r(z) - r(m)) - coef(2) * (r(m) + r(z));
  coef(0) = fun(a);
  coef(3) = 0.0;
}

// The nonlocal term makes the equation integro-differential. It is solved as the homogeneous
// solution plus one particular solution eta per matching projector, with amplitudes from a small
// linear system that makes the projections of the sum self-consistent.
void integrate_outward(int lam, double jam, double e, int mesh, int ndm,
                       const radial_grids::radial_grid_type& grid, fview<const double, 1> f,
                       fview<const double, 1> b, fview<double, 1> y, fview<const double, 2> beta,
                       fview<const double, 2> ddd, fview<const double, 2> qq, int nbeta, int nwfx,
                       fview<const int, 1> lls, fview<const double, 1> jjs, fview<const int, 1> ikk,
                       int ik) {
  (void)ndm, (void)nwfx;
  if (mesh != grid.mesh) errore("integrate_outward", "mesh dimension is not as expected", 1);
  const int nst = 2 * (lam + 1);
  const auto& r = grid.r;
  const double dx2_12 = grid.dx * grid.dx / 12.0;
  // Homogeneous Numerov recursion; y(1) and y(2) must be set by the caller, and f must not vanish.
  for (int n = 2; n <= ik - 1; ++n)
    y(n + 1) = ((12.0 - 10.0 * f(n)) * y(n) - f(n - 1) * y(n - 1)) / f(n + 1);

  std::vector<int> chan;
  for (int j = 1; j <= nbeta; ++j)
    if (lls(j) == lam && jjs(j) == jam) chan.push_back(j);
  const int nc = static_cast<int>(chan.size());
  // Without a projector in this channel the homogeneous solution is already the answer.
  if (nc == 0) return;
  farray<double, 2> eta(mesh, nc), amat(nc, nc);
  farray<double, 1> c(mesh), rhs(nc), work(mesh);
  for (int k = 1; k <= nc; ++k) {
    const int j = chan[k - 1];
    // Source of channel k: the combination of projectors that multiplies <beta_j|y> in the
    // nonlocal term, cut at ik.
    c.fill(0.0);
    for (int m : chan)
      for (int n = 1; n <= std::min(ikk(m), ik); ++n)
        c(n) += (ddd(m, j) - e * qq(m, j)) * beta(n, m);
    farray<double, 1> cr(4), bm({0, 3});
    // Dividing out r^(lam+1) leaves a smooth function near the origin that a parabola can follow.
    for (int n = 1; n <= 4; ++n) cr(n) = c(n) / std::pow(r(n), lam + 1);
    seriesbes(cr.view(), r, grid.r2.view(), 4, bm.view());
    // Putting r^(lam+1) (a0 + a2 r^2) into the equation with its source gives u a2 = s a0 + bm(0)
    // and s a2 + b(3) a0 + bm(2) = 0, solved here in closed form. u is (lam+3)(lam+2) -
    // lam(lam+1), for example 10 for lam = 1.
    const double s = b(1) - e, u = 4.0 * lam + 6.0;
    const double den = s * s + b(3) * u;
    const double a0 = (-bm(0) * s - bm(2) * u) / den, a2 = (b(3) * bm(0) - bm(2) * s) / den;
    for (int n = 1; n <= 3; ++n)
      eta(n, k) = (a0 + a2 * r(n) * r(n)) * std::pow(r(n), lam + 1) / grid.sqr(n);
    // In y = u / sqrt(r) and x = ln r the source picks up r^2 / sqrt(r). This must follow the
    // series fit, which needs the unscaled source.
    for (int n = 1; n <= ik; ++n) c(n) = c(n) * r(n) * r(n) / grid.sqr(n);
    for (int n = 3; n <= ik - 1; ++n)
      eta(n + 1, k) = (dx2_12 * (10.0 * c(n) + c(n - 1) + c(n + 1)) +
                       (12.0 - 10.0 * f(n)) * eta(n, k) - f(n - 1) * eta(n - 1, k)) /
                      f(n + 1);
    for (int p = 1; p <= nc; ++p) {
      const int m = chan[p - 1];
      const int top = std::min(ikk(m), ik);
      work.fill(0.0);
      for (int n = 1; n <= top; ++n) work(n) = beta(n, m) * eta(n, k) * grid.sqr(n);
      // The unknown x_k = <beta_k|y> obeys x_p - sum_k <beta_p|eta_k> x_k = <beta_p|y0>, with y0
      // the homogeneous solution. Hence the minus sign here and the 1 added to the diagonal below.
      amat(p, k) = -int_0_inf_dr(work.view(), grid, top, nst);
    }
    const int top = std::min(ikk(j), ik);
    work.fill(0.0);
    for (int n = 1; n <= top; ++n) work(n) = beta(n, j) * y(n) * grid.sqr(n);
    rhs(k) = int_0_inf_dr(work.view(), grid, top, nst);
    amat(k, k) += 1.0;
  }
  std::vector<int> ipiv(nc);
  // On return rhs holds the projector amplitudes, which weight the particular solutions in the
  // final sum.
  const int info =
      LAPACKE_dgesv_work(LAPACK_COL_MAJOR, nc, 1, amat.data(), nc, ipiv.data(), rhs.data(), nc);
  if (info != 0) errore("integrate_outward", "problems solving the linear system", info);
  for (int n = 1; n <= ik; ++n)
    for (int k = 1; k <= nc; ++k) y(n) += rhs(k) * eta(n, k);
}

// Treats the Numerov relations beyond ik as a tridiagonal system, eliminated outward and
// substituted back inward. y(ik) is the fixed boundary value, so the tail joins the outward
// solution continuously and only the slope can mismatch.
void integrate_inward(double e, int mesh, int ndm, const radial_grids::radial_grid_type& grid,
                      fview<const double, 1> f, fview<double, 1> y, fview<double, 1> c,
                      fview<double, 1> el, int ik, int& nstart) {
  (void)e, (void)ndm;
  nstart = mesh;
  if (mesh != grid.mesh) errore("integrate_inward", "mesh dimention not as expected", 1);
  const auto& r = grid.r;
  // The tail starts at the first point at or beyond ten times the matching radius, if the mesh
  // reaches that far: r(ik) = 2 starts it near 20. Otherwise it starts at the last point.
  if (10.0 * r(ik) < r(mesh)) {
    int n = ik + 1;
    while (n < mesh && r(n) < 10.0 * r(ik)) ++n;
    nstart = n;
    // An even start is raised by one, never past the last point.
    if (nstart % 2 == 0 && nstart < mesh) ++nstart;
  }
  el(ik + 1) = 10.0 * f(ik + 1) - 12.0;
  // The known y(ik) moves to the right-hand side of the first equation.
  c(ik + 1) = -f(ik) * y(ik);
  for (int n = ik + 2; n <= nstart; ++n) {
    el(n) = 10.0 * f(n) - 12.0 - f(n) * f(n - 1) / el(n - 1);
    c(n) = -f(n - 1) * c(n - 1) / el(n - 1);
  }
  // Closes the system with an exponential tail: 12 (1 - f) is the squared decay rate per grid
  // step, so t is the ratio of the last two values.
  const double t = std::exp(-std::sqrt(12.0 * std::abs(1.0 - f(nstart - 1))));
  y(nstart - 1) = c(nstart - 1) / (f(nstart) * t + el(nstart - 1));
  y(nstart) = y(nstart - 1) * t;
  for (int n = nstart - 2; n >= ik + 1; --n) y(n) = (c(n) - f(n + 1) * y(n + 1)) / el(n);
}

// Each iteration integrates outward to ik, checks the nodes, integrates inward, and corrects e
// from the mismatch at ik. A bracket elw..eup guards the energy, and success means a correction
// below thresh.
void ascheqps(int nam, int lam, double jam, double& e, int mesh, int ndm,
              const radial_grids::radial_grid_type& grid, fview<const double, 1> vpot,
              double thresh, fview<double, 1> y, fview<const double, 2> beta,
              fview<const double, 2> ddd, fview<const double, 2> qq, int nbeta, int nwfx,
              fview<const int, 1> lls, fview<const double, 1> jjs, fview<const int, 1> ikk,
              int& nstop) {
  if (!node_warning_init) {
    for (auto& row : node_warning)
      for (bool& x : row) x = true;
    node_warning_init = true;
  }
  if (mesh != grid.mesh) errore("compute_solution", "mesh dimension is not as expected", 1);
  const auto& r = grid.r;
  const double ddx12 = grid.dx * grid.dx / 12.0;
  const double sqlhf = (lam + 0.5) * (lam + 0.5);
  const int nst = 2 * (lam + 1);
  farray<double, 1> f(mesh), g(mesh), cw(mesh), elw_(mesh), work(mesh), b(4), w(std::max(nbeta, 1));
  radial_grids::series(vpot, r, grid.r2.view(), b.view());
  // The bracket assumes a negative guess: e = -1 gives -1.3 to -0.3, while a positive e would put
  // the bounds in reverse order.
  double eup = 0.3 * e, elw = 1.3 * e;
  const int ncn = nam - lam - 1;
  nstop = 0;
  int nstart = 0, ik = 0;
  bool converged = false;
  for (int iter = 1; iter <= 100; ++iter) {
    // Coefficient of the equation in y and ln r; it is negative where the motion is classically
    // allowed, and (lam + 1/2)^2 comes from the change of variables.
    for (int n = 1; n <= mesh; ++n) g(n) = ddx12 * (r(n) * r(n) * (vpot(n) - e) + sqlhf);
    ik = 0;
    // The last sign change is kept, which is the outermost classical turning point.
    for (int n = 2; n < mesh - 5; ++n)
      if (g(n) * g(n - 1) < 0.0) ik = n;
    if (ik <= 1 || r(ik) > 4.0) ik = 3 * mesh / 4;
    // The inward integration has no projector terms, so the matching point must lie beyond every
    // projector of this channel.
    for (int i = 1; i <= nbeta; ++i)
      if (lls(i) == lam && jjs(i) == jam && ikk(i) > ik) ik = ikk(i) + 3;
    if (ik >= mesh - 2) {
      for (int n = 1; n <= mesh; ++n) listio::writel(io_roles.out_unit, r(n), vpot(n), g(n));
      errore("compute_solution", "No point found for matching", 1);
    }
    for (int n = 1; n <= mesh; ++n) f(n) = 1.0 - g(n);
    start_scheq(lam, e, b.view(), grid, 0.0, y);
    integrate_outward(lam, jam, e, mesh, ndm, grid, f.view(), b.view(), y, beta, ddd, qq, nbeta,
                      nwfx, lls, jjs, ikk, ik);
    int nodes = 0;
    double ymx = 0.0;
    for (int n = 2; n <= ik - 1; ++n)
      if (y(n) * y(n + 1) < 0.0) ++nodes;
    for (int n = 3; n <= ik; ++n) ymx = std::max(ymx, std::abs(y(n)));
    if (nodes != ncn) {
      if (nam >= 0 && nam <= 10 && lam >= 0 && lam <= 10 && node_warning[nam][lam]) {
        edit::writef(io_roles.out_unit,
                     "(/,7x,'Warning: n=',i1,', l=',i1,' expected ',i1,' nodes,', ' found ',i1)",
                     nam, lam, ncn, nodes);
        edit::writef(io_roles.out_unit, "(7x,a,/,7x,a,/)",
                     std::string("Setting wfc to zero for this iteration"),
                     std::string("(This warning will only be printed once per wavefunction)"));
        node_warning[nam][lam] = false;
      }
      // Too many nodes mean that e is too high, so it becomes the upper bound and e moves most of
      // the way to the other one: e = -1 with elw = -1.3 gives -1.27.
      if (nodes > ncn) {
        eup = e;
        e = 0.9 * elw + 0.1 * e;
      } else {
        elw = e;
        e = 0.9 * eup + 0.1 * e;
      }
      for (int n = 1; n <= mesh; ++n) y(n) = 0.0;
      continue;
    }
    integrate_inward(e, mesh, ndm, grid, f.view(), y, cw.view(), elw_.view(), ik, nstart);
    const double fe = (12.0 - 10.0 * f(ik)) * y(ik) - f(ik - 1) * y(ik - 1) - f(ik + 1) * y(ik + 1);
    if (ymx >= 1e10)
      for (int n = 1; n <= mesh; ++n) y(n) /= ymx;
    for (int i = 1; i <= nbeta; ++i) {
      w(i) = 0.0;
      if (lls(i) == lam && std::abs(jjs(i) - jam) < 1e-7) {
        work.fill(0.0);
        for (int n = 1; n <= ikk(i); ++n) work(n) = beta(n, i) * y(n) * grid.sqr(n);
        w(i) = int_0_inf_dr(work.view(), grid, ikk(i), nst);
      }
    }
    // y^2 r equals u^2. The projector terms with qq below complete the generalized norm that
    // belongs to the overlap operator.
    for (int n = 1; n <= nstart; ++n) work(n) = y(n) * y(n) * r(n);
    double norm = int_0_inf_dr(work.view(), grid, nstart, nst);
    for (int i = 1; i <= nbeta; ++i)
      for (int j = 1; j <= nbeta; ++j) norm += w(i) * qq(i, j) * w(j);
    double de = y(ik) * f(ik) * fe / (grid.dx * norm);
    if (std::abs(de) < thresh) {
      converged = true;
      break;
    }
    // A step is limited to a quarter of |e|, so de = 0.4 at e = -1 is cut to 0.25.
    if (std::abs(de / e) > 0.25) de = std::copysign(0.25 * std::abs(e), de);
    // The sign of the correction tells on which side of the eigenvalue e lies, so the old e
    // becomes a bound before the step is taken.
    if (de > 0.0)
      elw = e;
    else
      eup = e;
    e += de;
    if (e > eup) e = 0.9 * eup + 0.1 * elw;
    if (e < elw) e = 0.9 * elw + 0.1 * eup;
  }
  if (!converged) {
    nstop = 1;
    // nstart is still 0 when no iteration reached the inward integration; y is then zero and
    // cannot be normalized.
    if (nstart == 0) return;
  }
  for (int n = nstart + 1; n <= mesh; ++n) {
    if (y(n - 1) == 0.0) {
      y(n) = 0.0;
      continue;
    }
    // Continues the decay point by point in logarithms, and below exp(-80) the function is set to
    // zero for the rest of the mesh.
    const double lg = std::log(std::abs(y(n - 1))) - std::sqrt(12.0 * std::abs(1.0 - f(n - 1)));
    y(n) = lg < -80.0 ? 0.0 : std::copysign(std::exp(lg), y(n - 1));
  }
  for (int n = 1; n <= mesh; ++n) work(n) = y(n) * y(n) * r(n);
  const double norm = int_0_inf_dr(work.view(), grid, mesh, nst);
  // Written as a negation so that a NaN norm is also reported as a failure.
  if (!(norm > 0.0)) {
    nstop = 1;
    return;
  }
  const double sn = std::sqrt(norm);
  // Converts back from y to u while scaling. The norm here is the plain one; normalize adds the
  // augmentation part afterwards.
  for (int n = 1; n <= mesh; ++n) y(n) = y(n) * grid.sqr(n) / sn;
}

void normalize(fview<double, 1> phi, int l, double j, int ns) {
  using namespace atomic_state;
  if (pseudotype != 3) return;
  const int nst = 2 * (l + 1);
  farray<double, 1> w(std::max(nproj, 1)), work(ndmx);
  for (int i = 1; i <= nproj; ++i) {
    if (lls(i) != l || std::abs(j - jjs(i)) >= 1e-7) continue;
    work.fill(0.0);
    for (int n = 1; n <= ikk(i); ++n) work(n) = beta_ps(n, i) * phi(n);
    w(i) = int_0_inf_dr(work.view(), grid, ikk(i), nst);
  }
  for (int n = 1; n <= grid.mesh; ++n) work(n) = phi(n) * phi(n);
  double norm = int_0_inf_dr(work.view(), grid, grid.mesh, nst);
  for (int i = 1; i <= nproj; ++i)
    for (int k = 1; k <= nproj; ++k) norm += w(i) * qq(i, k) * w(k);
  double div = 1.0;
  // A norm this close to zero leaves phi unscaled with a printed message, avoiding a division by
  // almost zero.
  if (std::abs(norm) < 1e-10) {
    edit::writef(io_roles.out_unit, "(7x,a,i3,a,i3,a,f3.1,a)",
                 std::string("Zero norm: self consistency problem; state:"), ns,
                 std::string(" (l="), l, std::string(", j="), j, std::string(")"));
  } else {
    if (norm <= -1e-10) errore("normalize", "negative norm?", ns);
    div = std::sqrt(norm);
  }
  for (int n = 1; n <= grid.mesh; ++n) phi(n) /= div;
}

void ascheqps_drv(fview<const double, 2> veff, int nspin_in, double thresh, bool all_states,
                  int& nerr) {
  using namespace atomic_state;
  nerr = 0;
  // Semilocal potentials act through vnew instead, so no projectors are passed for pseudotype 1.
  const int nbf = pseudotype == 1 ? 0 : nproj;
  farray<double, 1> vnew(ndmx);
  for (int n = 1; n <= nwf_test; ++n) {
    // With all_states an empty state with oc = 0 is solved too, but occupations of -1 or less are
    // skipped.
    if (!(oc_test(n) > 0.0 || (all_states && oc_test(n) > -1.0))) continue;
    const int s = isw_test(n);
    if (nspin_in == 1 && s == 2) errore("ascheqps_drv", "incompatible spin", 1);
    const int l = ll_test(n);
    for (int k = 1; k <= grid.mesh; ++k) vnew(k) = veff(k, s);
    if (pseudotype == 1) {
      int m = 0;
      // Channel 1 is j = l - 1/2 and channel 2 is j = l + 1/2: for l = 1, j = 0.5 picks 1 and j =
      // 1.5 picks 2. Without spin-orbit splitting, or for l = 0, only channel 1 is used.
      if (rel <= 1 || l == 0 || std::abs(jj_test(n) - l + 0.5) < 1e-3)
        m = 1;
      else if (rel == 2 && l > 0 && std::abs(jj_test(n) - l - 0.5) < 1e-3)
        m = 2;
      else
        errore("ascheqps_drv", "unexpected case", 1);
      for (int k = 1; k <= grid.mesh; ++k) vnew(k) += vsemilocal(k, l, m);
    }
    int nstop = 0;
    // enl_test(n) is both the guess and the result, so the next call starts from the last
    // eigenvalue.
    ascheqps(nn_test(n), l, jj_test(n), enl_test(n), grid.mesh, ndmx, grid,
             fview<const double, 1>(vnew.data(), grid.mesh), thresh, phi_test.column(n),
             beta_ps.view(), dcoef.column(s), qq.view(), nbf, nwfs_max, lls.view(), jjs.view(),
             ikk.view(), nstop);
    normalize(phi_test.column(n), l, jj_test(n), n);
    nerr += nstop;
  }
}

}  // namespace sorvane
