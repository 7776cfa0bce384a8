/*
 * Finds a bound state of the radial Schroedinger equation on a logarithmic grid with the Numerov
 * recurrence. For a trial energy, ascheq takes two seed values from start_scheq, integrates
 * outward to the classical turning point and solves inward from a practical infinity. A wrong node
 * count or a kink at the turning point then moves the energy within a bracket. Until the final
 * scaling the solution is held divided by sqrt(r).
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "atomic/radial/radial_solvers.hpp"

namespace sorvane {

// Fills the two points that the three-term recurrence needs as seeds, from a power series in r.
// With l = 0, ze2 = -2, e = -1 and b = 0 the coefficients begin -1, 1/2, -1/6, as in exp(-r).
void start_scheq(int l, double e, fview<const double, 1> b,
                 const radial_grids::radial_grid_type& grid, double ze2, fview<double, 1> y) {
  const double b0e = b(1) - e;
  const double c1 = ze2 / (2.0 * l + 2.0);
  const double c2 = (ze2 * c1 + b0e) / (4.0 * l + 6.0);
  const double c3 = (ze2 * c2 + b0e * c1 + b(2)) / (6.0 * l + 12.0);
  const double c4 = (ze2 * c3 + b0e * c2 + b(2) * c1 + b(3)) / (8.0 * l + 20.0);
  for (int i = 1; i <= 2; ++i) {
    const double r = grid.r(i);
    y(i) = std::pow(r, l + 1) * (1.0 + r * (c1 + r * (c2 + r * (c3 + r * c4)))) / grid.sqr(i);
  }
}

// The product must be strictly negative, so the values 1, 0, -1 count no node.
void nodeno(fview<const double, 1> f, int i1, int i2, int& nodes) {
  nodes = 0;
  for (int i = i1; i < i2; ++i)
    if (f(i) * f(i + 1) < 0.0) ++nodes;
}

// nstop is 0 when converged, 50 when the passes run out with the right node count, 200 without a
// well, 300 when the last pass had a wrong node count or no classical region, and 302 when the
// turning point is too near the grid end.
void ascheq(int n, int l, double& e, int mesh, const radial_grids::radial_grid_type& grid,
            fview<const double, 1> vpot, double ze2, double thresh0, fview<double, 1> y,
            int& nstop) {
  const double dx = grid.dx, ddx12 = dx * dx / 12.0;
  const double thresh = e < -500.0 ? 10.0 * thresh0 : thresh0;
  const double sqlhf = (l + 0.5) * (l + 0.5);
  const double ulim = sqlhf / grid.r2(mesh) + vpot(mesh);
  double emin = ulim;
  for (int i = 1; i <= mesh; ++i) emin = std::min(emin, sqlhf / grid.r2(i) + vpot(i));
  nstop = 200;
  // The effective potential is lowest at the last point, so there is no well; e and y stay
  // untouched.
  if (emin == ulim) return;
  if (e > ulim) e = 0.9 * ulim + 0.1 * emin;
  if (e < emin) e = 0.9 * emin + 0.1 * ulim;

  std::vector<double> fw(mesh + 1), elw_(mesh + 1), cw(mesh + 1);
  fview<double, 1> f(fw.data() + 1, mesh), eli(elw_.data() + 1, mesh), c(cw.data() + 1, mesh);

  // The regular part of the potential near the origin, as a cubic.
  farray<double, 1> vreg(4), b(4);
  for (int i = 1; i <= 4; ++i) vreg(i) = vpot(i) - ze2 / grid.r(i);
  radial_grids::series(vreg.view(), grid.r.view(), grid.r2.view(), b.view());

  double eup = ulim, elw = emin;
  const int nodes = n - l - 1;
  int icl = 0, ik = mesh;
  double norm = 0.0;
  bool converged_or_done = false;
  for (int pass = 1; pass <= 50; ++pass) {
    // Here f is negative where motion is classically allowed, which the search for icl relies on;
    // later it is turned into the Numerov weight 1 - f.
    for (int i = 1; i <= mesh; ++i) f(i) = ddx12 * (sqlhf + grid.r2(i) * (vpot(i) - e));
    icl = 0;
    for (int i = mesh; i >= 2; --i)
      if (f(i) * f(i - 1) < 0.0) {
        icl = i;
        break;
      }
    if (icl == 0) {
      // No classical region: the energy lies below the well; move it up within the brackets.
      nstop = 300;
      elw = e;
      e = 0.9 * eup + 0.1 * elw;
      continue;
    }
    nstop = 302;
    if (icl >= mesh - 2) return;
    for (int i = 1; i <= mesh; ++i) {
      f(i) = 1.0 - f(i);
      y(i) = 0.0;
    }
    start_scheq(l, e, b.view(), grid, ze2, y);

    int ncross = 0;
    double ymx = 0.0;
    for (int i = 2; i <= icl - 1; ++i) {
      y(i + 1) = ((12.0 - 10.0 * f(i)) * y(i) - f(i - 1) * y(i - 1)) / f(i + 1);
      if (y(i) * y(i + 1) < 0.0) ++ncross;
      ymx = std::max(ymx, std::abs(y(i + 1)));
    }
    if (ncross != nodes) {
      // Energies are scaled as in a Coulomb field: with n = 3, l = 0, vpot(mesh) = 0 and one
      // crossing instead of two, e = -0.9 becomes -0.9 * (2/3)^2 = -0.4.
      const double ratio = (l + 1.0 + ncross) / n;
      const double e_try = (e - vpot(mesh)) * ratio * ratio + vpot(mesh);
      if (ncross > nodes) {
        eup = e;
        e = e_try >= elw ? e_try : 0.9 * elw + 0.1 * eup;
      } else {
        elw = e;
        e = e_try <= eup ? e_try : 0.9 * eup + 0.1 * elw;
      }
      nstop = 300;
      continue;
    }

    // Practical infinity: ten times the turning radius, at an odd index.
    ik = mesh;
    if (grid.r(mesh) > 10.0 * grid.r(icl)) {
      for (int i = icl + 1; i <= mesh; ++i)
        if (grid.r(i) >= 10.0 * grid.r(icl)) {
          ik = i;
          break;
        }
      if (ik % 2 == 0) ik = std::min(ik + 1, mesh);
    }

    // Inward solution by elimination, y(icl) kept from the outward part.
    eli(icl + 1) = 10.0 * f(icl + 1) - 12.0;
    // The known y(icl) moves to the right-hand side, which leaves a tridiagonal system for the
    // points beyond it.
    c(icl + 1) = -f(icl) * y(icl);
    for (int i = icl + 2; i <= ik - 1; ++i) {
      eli(i) = 10.0 * f(i) - 12.0 - f(i) * f(i - 1) / eli(i - 1);
      c(i) = -f(i - 1) * c(i - 1) / eli(i - 1);
    }
    // 12 |1 - f| is the squared decay rate per grid step: 0.04 gives y(ik) = exp(-0.2) y(ik - 1).
    const double xdecay = std::exp(-std::sqrt(12.0 * std::abs(1.0 - f(ik - 1))));
    y(ik - 1) = c(ik - 1) / (eli(ik - 1) + f(ik) * xdecay);
    y(ik) = xdecay * y(ik - 1);
    for (int i = ik - 2; i >= icl + 1; --i) y(i) = (c(i) - f(i + 1) * y(i + 1)) / eli(i);

    // The recurrence residual at icl is zero when both parts join smoothly and otherwise measures
    // the kink.
    const double dk =
        (12.0 - 10.0 * f(icl)) * y(icl) - f(icl - 1) * y(icl - 1) - f(icl + 1) * y(icl + 1);
    if (ymx >= 1e10)
      for (int i = 1; i <= mesh; ++i) y(i) /= ymx;

    const double c1 = ze2 / (2.0 * l + 2.0);
    const double c2 = (ze2 * c1 + b(1) - e) / (4.0 * l + 6.0);
    const double r1 = grid.r(1);
    // The squared series integrated from 0 to r(1), a stretch the Simpson sum does not cover.
    const double sum0 =
        std::pow(r1, 2 * l + 3) *
        (1.0 / (2 * l + 3) + r1 * (c1 / (l + 2) + r1 * (c1 * c1 + 2.0 * c2) / (2 * l + 5)));
    double s = 0.0;
    for (int i = 2; i <= ik - 1; i += 2)
      s += y(i - 1) * y(i - 1) * grid.r2(i - 1) + 4.0 * y(i) * y(i) * grid.r2(i) +
           y(i + 1) * y(i + 1) * grid.r2(i + 1);
    norm = dx * s / 3.0 + sum0;

    double de = f(icl) * y(icl) * dk / (dx * norm);
    if (std::abs(de) < thresh) {
      nstop = 0;
      converged_or_done = true;
      break;
    }
    // The step is held to a quarter of |e|: with e = -1, de = 0.6 becomes 0.25.
    if (std::abs(de / e) > 0.25) de = de * 0.25 / std::abs(de / e);
    if (de > 0.0) elw = e;
    if (de < 0.0) eup = e;
    e += de;
    if (e > eup) e = 0.9 * eup + 0.1 * elw;
    if (e < elw) e = 0.9 * elw + 0.1 * eup;
    if (pass == 50) {
      nstop = 50;
      converged_or_done = true;
    }
  }
  if (!converged_or_done) return;  // 300: the node count was never right

  // Tail beyond the practical infinity, in logarithms so that it ends in exact zeros.
  for (int i = ik; i <= mesh - 1; ++i) {
    y(i + 1) = 0.0;
    if (y(i) != 0.0) {
      const double t = std::log(std::abs(y(i))) - std::sqrt(12.0 * std::abs(1.0 - f(i)));
      if (t >= -80.0) y(i + 1) = std::copysign(std::exp(t), y(i));
    }
  }
  double s2 = 0.0;
  for (int i = ik + 1; i <= mesh - 1; i += 2)
    s2 += y(i - 1) * y(i - 1) * grid.r2(i - 1) + 4.0 * y(i) * y(i) * grid.r2(i) +
          y(i + 1) * y(i + 1) * grid.r2(i + 1);
  const double scale = 1.0 / std::sqrt(dx * s2 / 3.0 + norm);
  for (int i = 1; i <= mesh; ++i) y(i) *= grid.sqr(i) * scale;
}

}  // namespace sorvane
