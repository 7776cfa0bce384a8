// Exact exchange of the all-electron atom through the optimized effective potential: the
// exchange operator on each state, the local potential with the same first-order density
// response, its energy and the eigenvalue shift, and the radial Green's function they use.
#include "atomic/allelectron/exact_exchange.hpp"

#include <lapacke.h>

#include <cmath>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/radial_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

using namespace atomic_state;

// Occupation of state m per spin-orbital set.
double occ_per_spin(int m) { return nspin * oc(m) / 2.0; }

// Open-shell correction of the self-exchange weight of state n.
double open_shell_delta(int n) {
  // In the formula below nf (2f - nf - 1) equals f (f - 1) at whole f and runs straight in
  // between, so fractional occupations interpolate. A full p shell, f = 3, gives 3 (3 - 3) / 3 =
  // 0; one electron, f = 1, gives 3 (0 - 1/3) = -1, which brings the weight w in exchange_pair to
  // 0.
  const double f = occ_per_spin(n);
  const int l = ll(n);
  // This also keeps the divisions by g - 1 and by f from meeting zero.
  if (l == 0 || !(f > 0.0)) return 0.0;
  const double g = 2 * l + 1;
  const double nf = std::trunc(f);
  return g * (nf * (2.0 * f - nf - 1.0) / (g - 1.0) - f * f / g) / f;
}

// The exchange terms of the pair (nu, m) at every point, added into out: each term times
// psi_m (operator) or times psi_m psi_nu (energy integrand), selected by with_nu.
void exchange_pair(int nu, int m, bool with_nu, fview<double, 1> out) {
  const int mesh = grid.mesh;
  const int l1 = ll(nu), l2 = ll(m);
  const double delta = m == nu ? open_shell_delta(nu) : 0.0;
  const double w = occ_per_spin(m) + delta;
  farray<double, 1> pair(ndmx), yk(ndmx);
  for (int i = 1; i <= mesh; ++i) pair(i) = psi(i, 1, nu) * psi(i, 1, m);
  for (int k = std::abs(l1 - l2); k <= l1 + l2; ++k) {
    const double s = sl3(l1, l2, k);
    if (std::abs(s) <= 1e-10) continue;
    // The second argument is the power of r with which the pair density starts, (l1 + 1) + (l2 +
    // 1).
    radial_grids::hartree(k, l1 + l2 + 2, mesh, grid, pair.view(), yk.view());
    for (int i = 1; i <= mesh; ++i)
      out(i) -= w * s * yk(i) * psi(i, 1, m) * (with_nu ? psi(i, 1, nu) : 1.0);
  }
  if (m == nu) {
    radial_grids::hartree(0, 2, mesh, grid, pair.view(), yk.view());
    for (int i = 1; i <= mesh; ++i)
      out(i) += 2.0 * delta * yk(i) * psi(i, 1, nu) * (with_nu ? psi(i, 1, nu) : 1.0);
  }
}

// Density response drho(ndmx, 2) of every state to the perturbations dpsi_n = pert(n).
template <class Pert>
void density_response(fview<double, 2> drho, Pert pert) {
  const int mesh = grid.mesh;
  drho.fill(0.0);
  farray<double, 1> d(ndmx), dpsi(ndmx), f(ndmx);
  for (int n = 1; n <= nwf; ++n) {
    const int s = isw(n), l = ll(n);
    d.fill(0.0);
    pert(n, d.view());
    for (int i = 1; i <= mesh; ++i) f(i) = d(i) * psi(i, 1, n);
    // The operator to be inverted has psi_n as a null vector, so the right-hand side must have no
    // part along psi_n; the projection removes it.
    const double c = int_0_inf_dr(f.view(), grid, mesh, 2 * (l + 1));
    for (int i = 1; i <= mesh; ++i) d(i) -= c * psi(i, 1, n);
    green(dpsi.view(), l, enl(n), d.view(), psi.column(n).column(1), vpot.column(s), -2.0 * zed);
    // This is the first-order change of oc psi^2, hence the factor 2.
    for (int i = 1; i <= mesh; ++i) drho(i, s) += 2.0 * oc(n) * psi(i, 1, n) * dpsi(i);
  }
}

// <a, b> of two per-spin functions, the Coulomb metric of the OEP minimization.
double spin_dot(fview<const double, 2> a, fview<const double, 2> b) {
  const int mesh = grid.mesh;
  farray<double, 1> f(ndmx);
  for (int i = 1; i <= mesh; ++i) f(i) = a(i, 1) * b(i, 1);
  if (nspin == 1) return int_0_inf_dr(f.view(), grid, mesh, 2);
  for (int i = 1; i <= mesh; ++i) f(i) += a(i, 2) * b(i, 2);
  // The factor 2 makes a polarized and an unpolarized description of the same density agree: a = b
  // = 2 in one column gives 4, and split as 1 and 1 it gives 2 (1 + 1) = 4.
  return 2.0 * int_0_inf_dr(f.view(), grid, mesh, 2);
}

// The monopole potential of each spin column.
void hartree_spin(fview<const double, 2> a, fview<double, 2> va) {
  va.fill(0.0);
  for (int s = 1; s <= nspin; ++s)
    radial_grids::hartree(0, 2, grid.mesh, grid, a.column(s), va.column(s));
}

}  // namespace

void dvex(int nu, fview<double, 1> dvy) {
  for (int i = 1; i <= grid.mesh; ++i) dvy(i) = 0.0;
  for (int m = 1; m <= nwf; ++m)
    if (isw(m) == isw(nu)) exchange_pair(nu, m, false, dvy);
}

void add_exchange(double& ecxc_io) {
  const int mesh = grid.mesh;
  farray<double, 1> b(ndmx), f(ndmx);
  double e = 0.0;
  for (int n = 1; n <= nwf; ++n) {
    const int l1 = ll(n);
    double ex = 0.0;
    for (int m = 1; m <= nwf; ++m) {
      if (isw(m) != isw(n)) continue;
      b.fill(0.0);
      exchange_pair(n, m, true, b.view());
      ex += int_0_inf_dr(b.view(), grid, mesh, 2 * (std::min(l1, ll(m)) + 1));
    }
    // The pair (n, m) turns up again as (m, n), hence the half.
    e += 0.5 * oc(n) * ex;
    if (oc(n) > 0.0) {
      for (int i = 1; i <= mesh; ++i) f(i) = psi(i, 1, n) * psi(i, 1, n) * vx(i, isw(n));
      // A later occupied state of the same spin overwrites an earlier one, so the shift belongs to
      // the last in the list. An expectation value of -0.5 against ex = -0.7 gives 0.2.
      eig_shift(isw(n)) = int_0_inf_dr(f.view(), grid, mesh, 2 * (l1 + 1)) - ex;
    }
  }
  ecxc_io += e;
}

void drhoofv(fview<double, 2> drho, fview<const double, 2> v) {
  density_response(drho, [&](int n, fview<double, 1> d) {
    for (int i = 1; i <= grid.mesh; ++i) d(i) = v(i, isw(n)) * psi(i, 1, n);
  });
}

void drho0ofvx(fview<double, 2> drho, fview<const double, 2> dchi0) {
  density_response(drho, [&](int n, fview<double, 1> d) {
    for (int i = 1; i <= grid.mesh; ++i) d(i) = dchi0(i, n);
  });
}

// Solves the first-order radial equation with source dvpsi on the logarithmic mesh: a series start
// at the origin, outward and inward integration to a matching point, then a projection. dvpsi
// should have no part along psi_n, as density_response arranges.
void green(fview<double, 1> dpsi, int l, double e, fview<const double, 1> dvpsi,
           fview<const double, 1> psi_n, fview<const double, 1> vpot_s, double ze2) {
  const int mesh = grid.mesh;
  const double h = grid.dx * grid.dx / 12.0;
  farray<double, 1> t(4), b(4), d(4);
  // Taking out the Coulomb term leaves a smooth function that the series can fit near the origin.
  for (int i = 1; i <= 4; ++i) t(i) = vpot_s(i) - ze2 / grid.r(i);
  radial_grids::series(t.view(), grid.r.view(), grid.r2.view(), b.view());
  for (int i = 1; i <= 4; ++i) t(i) = dvpsi(i) / std::pow(grid.r(i), l + 1);
  radial_grids::series(t.view(), grid.r.view(), grid.r2.view(), d.view());

  farray<double, 1> f(ndmx), g(ndmx), g0(ndmx), y(ndmx);
  // On the logarithmic mesh the unknown is y = psi / sqrt(r), which turns the centrifugal term
  // into (l + 1/2)^2 and removes the first derivative, a term Numerov's method cannot take.
  for (int i = 1; i <= mesh; ++i) f(i) = h * (grid.r2(i) * (vpot_s(i) - e) + (l + 0.5) * (l + 0.5));
  // The outermost classical turning point; without one the matching point is put as far out as
  // the inward integration allows.
  int ik = 0;
  for (int i = 2; i <= mesh; ++i)
    if ((f(i) < 0.0) != (f(i - 1) < 0.0)) ik = i;
  if (ik == 0 || ik > mesh - 2) ik = mesh - 2;
  for (int i = 1; i <= mesh; ++i) {
    f(i) = 1.0 - f(i);
    y(i) = 0.0;
    g0(i) = h * dvpsi(i) * grid.r(i) * grid.sqr(i);
  }
  // Each coefficient follows from the lower ones by matching powers of r. For zed 1, l 0, e -1 and
  // no other potential or source, c1 = -1 and c2 = (2 + 1) / 6 = 0.5, the start of exp(-r).
  const double c1 = ze2 / (2.0 * (l + 1));
  const double c2 = (ze2 * c1 + (b(1) - e) + d(1)) / (4 * l + 6);
  const double c3 = (ze2 * c2 + (b(1) - e) * c1 + b(2) + d(2)) / (6 * l + 12);
  const double c4 = (b(2) * c1 + ze2 * c3 + (b(1) - e) * c2 + b(3) + d(3)) / (8 * l + 20);
  for (int i = 1; i <= 2; ++i) {
    const double r = grid.r(i);
    y(i) = (1.0 + r * (c1 + r * (c2 + r * (c3 + r * c4)))) * std::pow(r, l + 1) / grid.sqr(i);
  }
  for (int i = 1; i <= mesh; ++i) g(i) = g0(i);
  // Numerov weights 1, 10, 1; reading from g0 keeps the neighbours unmixed.
  for (int i = 2; i <= mesh - 1; ++i) g(i) = 10.0 * g0(i) + g0(i - 1) + g0(i + 1);
  int ncross = 0;
  outward(y.view(), f.view(), g.view(), mesh, ik, ncross);
  inward(y.view(), f.view(), g.view(), mesh, ik);
  for (int i = 1; i <= mesh; ++i) dpsi(i) = y(i) * grid.sqr(i);
  farray<double, 1> w(ndmx);
  for (int i = 1; i <= mesh; ++i) w(i) = psi_n(i) * dpsi(i);
  // A multiple of psi_n can be added to a solution freely; orthogonality to psi_n picks one.
  const double c = int_0_inf_dr(w.view(), grid, mesh, 2 * (l + 1));
  for (int i = 1; i <= mesh; ++i) dpsi(i) -= c * psi_n(i);
}

// Looks for the local potential whose density response equals that of the exchange operator. The
// start is a density-weighted average; up to 12 directions then lower the Coulomb norm of the
// mismatch, with the coefficients solved anew after each direction is added.
void dfx_new(fview<const double, 2> dchi0, fview<double, 2> vx_out) {
  constexpr int maxdir = 12;
  const int mesh = grid.mesh;
  farray<double, 2> rhox(ndmx, 2), vx0(ndmx, 2), r0(ndmx, 2), w0(ndmx, 2), rk(ndmx, 2), k(ndmx, 2),
      tmp(ndmx, 2);
  farray<double, 3> pdir(ndmx, 2, maxdir), qdir(ndmx, 2, maxdir), udir(ndmx, 2, maxdir);
  drho0ofvx(rhox.view(), dchi0);
  for (int s = 1; s <= nspin; ++s)
    for (int i = 1; i <= mesh; ++i) {
      double t = 0.0;
      for (int n = 1; n <= nwf; ++n)
        if (isw(n) == s) t += oc(n) * psi(i, 1, n) * dchi0(i, n);
      // Where the density vanishes the potential is left at zero, never divided by zero.
      vx0(i, s) = rho(i, s) > 0.0 ? t / rho(i, s) : 0.0;
      const double nr = nspin * rho(i, s) * grid.r(i);
      k(i, s) = nr > 0.0 ? -1.770682754000227 / (grid.r(i) * std::cbrt(nr)) : 0.0;
    }
  drhoofv(r0.view(), vx0.view());
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= ndmx; ++i) r0(i, s) -= rhox(i, s);
  hartree_spin(r0.view(), w0.view());
  const double norm = spin_dot(r0.view(), w0.view());
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= mesh; ++i) vx_out(i, s) = vx0(i, s);
  if (norm < 1e-12) return;

  double a[maxdir * maxdir] = {}, ainv[maxdir * maxdir], bsum[maxdir];
  // One-based and column-major with leading dimension maxdir, as the LAPACK calls below expect, so
  // the kk by kk block grows in place.
  auto A = [&](int i, int j) -> double& { return a[(i - 1) + maxdir * (j - 1)]; };
  rk = r0;
  for (int kk = 1; kk <= maxdir; ++kk) {
    auto p = pdir.column(kk), q = qdir.column(kk), u = udir.column(kk);
    p.fill(0.0);
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= mesh; ++i) p(i, s) = k(i, s) * rk(i, s);
    hartree_spin(p, tmp.view());
    const double nk = spin_dot(p, tmp.view());
    if (nk > 0.0) {
      const double sc = 1.0 / std::sqrt(nk);
      for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= mesh; ++i) p(i, s) *= sc;
    }
    drhoofv(q, p);
    hartree_spin(q, u);
    // The linear term is summed in both orders, so it is twice the projection; the factor -0.5
    // below makes up for it. With one direction, A = 4 and bsum = -8 give c = -0.5 * -8 / 4 = 1.
    bsum[kk - 1] = spin_dot(q, w0.view()) + spin_dot(r0.view(), u);
    for (int j = 1; j <= kk; ++j) {
      A(kk, j) = spin_dot(q, udir.column(j));
      A(j, kk) = spin_dot(qdir.column(j), u);
    }
    for (int j = 1; j <= kk; ++j) {
      // The two orders can differ by numerical error, and the symmetric solver needs one value.
      const double m = 0.5 * (A(kk, j) + A(j, kk));
      A(kk, j) = A(j, kk) = m;
    }
    // The factorization overwrites its input, and A is needed again for the next direction.
    for (int i = 0; i < maxdir * maxdir; ++i) ainv[i] = a[i];
    lapack_int ipiv[maxdir];
    double work[maxdir];
    lapack_int info =
        LAPACKE_dsytrf_work(LAPACK_COL_MAJOR, 'U', kk, ainv, maxdir, ipiv, work, maxdir);
    if (info != 0) errore("dfx_new", "factorization", 1);
    info = LAPACKE_dsytri_work(LAPACK_COL_MAJOR, 'U', kk, ainv, maxdir, ipiv, work);
    if (info != 0) errore("dfx_new", "DSYTRI", 1);
    // LAPACK returned the upper triangle, so the lower one is copied from it.
    for (int j = 1; j <= kk; ++j)
      for (int i = j + 1; i <= kk; ++i)
        ainv[(i - 1) + maxdir * (j - 1)] = ainv[(j - 1) + maxdir * (i - 1)];
    // The sum restarts from vx0 because a new direction changes the earlier coefficients too.
    for (int s = 1; s <= 2; ++s)
      for (int i = 1; i <= mesh; ++i) vx_out(i, s) = vx0(i, s);
    for (int i = 1; i <= kk; ++i) {
      double c = 0.0;
      for (int j = 1; j <= kk; ++j) c += ainv[(i - 1) + maxdir * (j - 1)] * bsum[j - 1];
      c *= -0.5;
      for (int s = 1; s <= nspin; ++s)
        for (int pt = 1; pt <= mesh; ++pt) vx_out(pt, s) += c * pdir(pt, s, i);
    }
    // The residual below would feed a further direction, so the last pass can skip it.
    if (kk == maxdir) return;
    drhoofv(rk.view(), vx_out);
    for (int s = 1; s <= 2; ++s)
      for (int i = 1; i <= ndmx; ++i) rk(i, s) -= rhox(i, s);
  }
}

}  // namespace sorvane
