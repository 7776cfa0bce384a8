// First-order relativistic corrections of the non-relativistic eigenvalues: mass-velocity,
// Darwin (with the contact term of s states) and the radial spin-orbit integral.
#include "atomic/allelectron/relativistic_perturbation.hpp"

#include <cmath>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "numeric/radial_integration.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

// Expectation values over the stored radial functions give three energy corrections for each
// state, built from the potential, its derivative and the state's level. compute_relpert takes
// that derivative from grad_log, passing 1/r as the weight so that a difference in ln r becomes a
// derivative in r. It reads potential, states and levels from atomic_state and writes only to its
// three output arrays. grad_log reads neighbours of points it has already written, so its input
// and output must not overlap.
void grad_log(fview<const double, 1> f, fview<double, 1> df, fview<const double, 1> w, double dx,
              int mesh, int order) {
  const double h = dx;
  if (order == 2) {
    for (int i = 2; i <= mesh - 1; ++i) df(i) = (f(i + 1) - f(i - 1)) / (2.0 * h) * w(i);
    // The ends use one-sided formulas. The coefficients here add up to 0 and to 2 when weighted by
    // the distance 0 to 3, so a constant gives 0 and a straight line its slope.
    df(1) = (7.0 * f(2) - 4.0 * f(1) - 4.0 * f(3) + f(4)) / (2.0 * h) * w(1);
    df(mesh) = (3.0 * f(mesh) - 4.0 * f(mesh - 1) + f(mesh - 2)) / (2.0 * h) * w(mesh);
  } else if (order == 4) {
    for (int i = 3; i <= mesh - 2; ++i)
      df(i) = (f(i - 2) - 8.0 * f(i - 1) + 8.0 * f(i + 1) - f(i + 2)) / (12.0 * h) * w(i);
    // The one-sided fourth-order formulas reach over five points, so mesh must be at least 5.
    df(1) =
        (-25.0 * f(1) + 48.0 * f(2) - 36.0 * f(3) + 16.0 * f(4) - 3.0 * f(5)) / (12.0 * h) * w(1);
    df(2) = (-3.0 * f(1) - 10.0 * f(2) + 18.0 * f(3) - 6.0 * f(4) + f(5)) / (12.0 * h) * w(2);
    const int m = mesh;
    df(m - 1) = (-f(m - 4) + 6.0 * f(m - 3) - 18.0 * f(m - 2) + 10.0 * f(m - 1) + 3.0 * f(m)) /
                (12.0 * h) * w(m - 1);
    df(m) = (3.0 * f(m - 4) - 16.0 * f(m - 3) + 36.0 * f(m - 2) - 48.0 * f(m - 1) + 25.0 * f(m)) /
            (12.0 * h) * w(m);
  } else {
    errore("grad_log", "method unknown", 1);
  }
}

void compute_relpert(fview<double, 1> evel_out, fview<double, 1> edar_out,
                     fview<double, 1> eso_out) {
  using namespace atomic_state;
  const int mesh = grid.mesh;
  const double c = 0.25 / (cau_fact * cau_fact);
  farray<double, 1> v(ndmx), dv(ndmx), g(ndmx), dg(ndmx), f(ndmx);
  const auto rm1 = grid.inv_r.view();
  // Without the self-interaction term all states share one potential, so its derivative is taken
  // once; otherwise it is redone for each state inside the loop.
  if (isic == 0) {
    for (int i = 1; i <= mesh; ++i) v(i) = vpot(i, 1);
    grad_log(v.view(), dv.view(), rm1, grid.dx, mesh, 4);
  }
  for (int n = 1; n <= nwf; ++n) {
    const int l = ll(n);
    if (isic != 0) {
      for (int i = 1; i <= mesh; ++i) v(i) = vpot(i, 1) - vsic(i, n);
      grad_log(v.view(), dv.view(), rm1, grid.dx, mesh, 2);
    }
    if (rel != 0) {
      if (l != 0) errore("compute_relpert", "not programmed for rel>0!!!", 1);
      // In this branch evel_out(n) and edar_out(n) keep whatever the caller put there.
      eso_out(n) = 0.0;
      continue;
    }
    const auto psin = psi.column(n).column(1);
    for (int i = 1; i <= mesh; ++i) f(i) = (enl(n) - v(i)) * (enl(n) - v(i)) * psin(i) * psin(i);
    // (enl - v)^2 grows as 1/r^2 near the nucleus and psin^2 goes as r^(2l+2), so the integrand
    // starts as r^(2l).
    evel_out(n) = c * int_0_inf_dr(f.view(), grid, mesh, 2 * l);

    double d0 = 0.0;
    if (l == 0) {
      farray<double, 1> t(4), b(4);
      // psi/r at the first four points is fitted by a cubic whose constant term b(1) is the value
      // at the origin, which is nonzero for s states only.
      for (int i = 1; i <= 4; ++i) t(i) = psin(i) * rm1(i);
      radial_grids::series(t.view(), grid.r.view(), grid.r2.view(), b.view());
      d0 = -c * zed * b(1) * b(1);
    }
    // For a bare -2Z/r potential this product is constant and its derivative vanishes, so the
    // point-nucleus part has to come from d0.
    for (int i = 1; i <= mesh; ++i) g(i) = dv(i) * grid.r2(i);
    {
      // g at the first point from the cubic through points 2..5.
      farray<double, 1> t(4), rr(4), rr2(4), a(4);
      for (int i = 1; i <= 4; ++i) {
        t(i) = g(i + 1);
        rr(i) = grid.r(i + 1);
        rr2(i) = grid.r2(i + 1);
      }
      radial_grids::series(t.view(), rr.view(), rr2.view(), a.view());
      const double r1 = grid.r(1);
      g(1) = a(1) + r1 * (a(2) + r1 * (a(3) + r1 * a(4)));
    }
    radial_gradient(g.view(), dg.view(), grid.r.view(), mesh, 1);
    for (int i = 1; i <= mesh; ++i) f(i) = dg(i) * psin(i) * psin(i) * rm1(i) * rm1(i);
    edar_out(n) = -0.5 * c * int_0_inf_dr(f.view(), grid, mesh, 2 * l + 1) + d0;

    if (l == 0) {
      eso_out(n) = 0.0;
    } else {
      for (int i = 1; i <= mesh; ++i) f(i) = rm1(i) * dv(i) * psin(i) * psin(i);
      // The factor dv/r behaves as 1/r^3, which leaves the power 2l - 1, or 1 for a p state.
      eso_out(n) = -c * int_0_inf_dr(f.view(), grid, mesh, 2 * l - 1);
    }
  }
}

}  // namespace sorvane
