// The predictor-corrector radial solver: u and its index derivative up = du/di integrated with
// four-point Adams formulas on the logarithmic grid, scalar-relativistic (mass factor
// M = 1 + al/4 (E - V)) or non-relativistic; bound states by node counting, bisection and the
// derivative jump at the classical turning point, or outward integration at a fixed energy.
#include <algorithm>
#include <cmath>
#include <vector>

#include "atomic/radial/radial_potential.hpp"
#include "atomic/radial/relativistic_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

constexpr double r24 = 0.0416666666667;

// upp from up and u: the second-order equation in the index variable.
double d2u(double dx, double frp, double up, double cf, double fr, double u) {
  return (dx + frp) * up + (cf + fr) * u;
}

// One-based work array of n values.
struct work {
  std::vector<double> v;
  explicit work(int n) : v(static_cast<std::size_t>(std::max(n, 1)), 0.0) {}
  fview<double, 1> view() { return fview<double, 1>(v.data(), static_cast<int>(v.size())); }
};

// The solver of both variants. vtau empty: the plain scalar-relativistic equation.
void solve(bool meta, int mode, double z, double eps, const radial_grids::radial_grid_type& grid,
           int& nin, int n, int l, double& e, fview<const double, 1> v, const double* vtau,
           fview<double, 1> u, int& nstop) {
  const int mesh = grid.mesh;
  const double dx = grid.dx;
  const auto& r = grid.r;
  const bool relativistic = mode == 1 || mode == 3;
  const double al =
      relativistic ? 1.0 / (atomic_state::cau_fact * atomic_state::cau_fact) : (meta ? 0.0 : 1e-20);
  const double sls = l * (l + 1.0);
  nstop = 0;

  double gamma = l + 1.0;
  if (relativistic) {
    const double als = z * z * al;
    gamma = l == 0
                ? std::sqrt(1.0 - als)
                : (l * std::sqrt(l * l - als) + (l + 1) * std::sqrt((l + 1.0) * (l + 1.0) - als)) /
                      (2 * l + 1.0);
  }

  double emin = 0.0, emax = 0.0;
  if (mode == 1 || mode == 2) {
    emax = sls / (r(mesh) * r(mesh)) + v(mesh);
    emin = 0.0;
    for (int i = 1; i <= mesh; ++i) emin = std::min(emin, sls / (r(i) * r(i)) + v(i));
    if (e > emax) e = 1.25 * emax;
    if (e < emin) e = 0.75 * emin;
    if (e > emax) e = 0.5 * (emax + emin);
  } else if (mode == 4) {
    emin = e - 10.0;
    emax = e + 10.0;
  }

  work up_w(mesh), upp_w(mesh), cf_w(mesh), dv_w(mesh), fr_w(mesh), frp_w(mesh), dvt_w(mesh);
  auto up = up_w.view(), upp = upp_w.view(), cf = cf_w.view(), dv = dv_w.view(), fr = fr_w.view(),
       frp = frp_w.view(), dvt = dvt_w.view();
  derv(mesh, dx, r.view(), v, dv);
  std::vector<double> vt(static_cast<std::size_t>(mesh) + 1, 0.0);
  if (meta) {
    for (int i = 1; i <= mesh; ++i) vt[i] = vtau[i - 1];
    derv(mesh, dx, r.view(), fview<const double, 1>(vt.data() + 1, mesh), dvt);
  }
  const auto mass = [&](int i) { return 1.0 + 0.25 * al * (e - v(i)); };
  const auto eq = [&](int i) { return d2u(dx, frp(i), up(i), cf(i), fr(i), u(i)); };

  const int nodes_wanted = n - l - 1;
  for (int pass = 1; pass <= 60; ++pass) {
    // 1. Coefficients of the equation at this energy.
    for (int i = 1; i <= mesh; ++i) {
      const double ri = r(i), m = mass(i), vme = v(i) - e;
      if (!meta) {
        cf(i) = dx * dx * (sls + ri * ri * vme);
        fr(i) = dx * dx * ri * ri * 0.25 * al * (-vme * vme + dv(i) / (m * ri));
        frp(i) = -dx * ri * 0.25 * al * dv(i) / m;
      } else {
        const double rm = 1.0 / (1.0 + 0.5 * vt[i]);
        cf(i) = dx * dx * (sls + rm * (vme * m * ri * ri + 0.5 * ri * dvt(i)));
        const double p = ri * 0.25 * al * dv(i) * rm / m;
        fr(i) = dx * dx * p;
        frp(i) = -dx * (0.5 * ri * dvt(i) * rm + p);
      }
    }
    // 2. End of the outward integration.
    int nctp = 0;
    if (mode == 1 || mode == 2) {
      for (int i = mesh; i >= 2; --i)
        if (cf(i - 1) <= 0.0 && cf(i) > 0.0) {
          nctp = i;
          break;
        }
      if (nctp == 0) {
        e = 0.0;
        for (int i = 1; i <= mesh; ++i) u(i) = 0.0;
        nstop = 1;
        return;
      }
    } else {
      nctp = nin;
    }
    if (nctp > mesh || (nctp < 3 && mode >= 3)) {
      // The end point must lie on the grid, after the two points that the norm's end term
      // takes with it (a turning point at the second point goes on: its inward start lies
      // further out).
      for (int i = 1; i <= mesh; ++i) u(i) = 0.0;
      nstop = 1;
      return;
    }
    // 3. The power series at the origin.
    if (!meta) {
      for (int i = 1; i <= 4; ++i) {
        u(i) = std::pow(r(i), gamma);
        up(i) = gamma * dx * u(i);
      }
    } else {
      const double a = z / (l + 1.0), b = -l / (2.0 * (l + 1.0));
      double ex = 0.0;
      for (int i = 1; i <= 4; ++i) {
        const double w = 1.0 + 0.5 * vt[i];
        ex = i == 1 ? -a * r(1) / w : ex - a * (r(i) - r(i - 1)) / w;
        u(i) = std::pow(r(i), gamma) * std::exp(ex) * std::pow(w, b);
        up(i) = ((b - a) * r(i) / w + gamma) * dx * u(i);
      }
    }
    for (int i = 1; i <= 4; ++i) upp(i) = eq(i);
    // 4. Outward, counting nodes.
    int nodes = 0;
    for (int i = 4; i <= nctp - 1; ++i) {
      u(i + 1) = u(i) + aeo(up, i);
      up(i + 1) = up(i) + aeo(upp, i);
      for (int it = 0; it < 2; ++it) {
        upp(i + 1) = eq(i + 1);
        up(i + 1) = up(i) + aio(upp, i);
        u(i + 1) = u(i) + aio(up, i);
      }
      if (u(i) * u(i + 1) <= 0.0) ++nodes;
    }
    // 5. Node count.
    if (mode == 1 || mode == 2 || mode == 4) {
      if (nodes < nodes_wanted) {
        emin = e;
        e = 0.5 * (emax + e);
        continue;
      }
      if (nodes > nodes_wanted) {
        emax = e;
        e = 0.5 * (emin + e);
        continue;
      }
    }
    // 6. Inward from the practical infinity to the turning point.
    const double uout = u(nctp), upout = up(nctp);
    double upin = 0.0;
    if (mode == 1 || mode == 2) {
      nin = nctp + static_cast<int>(2.3 / dx);
      if (nin + 3 >= mesh) nin = mesh - 4;
      if (nin < nctp || nin < 3) {
        // The turning point lies in the last four points of the grid, where the inward start
        // would overwrite the outward solution: the energy is too high.
        emax = e;
        e = 0.5 * (emin + e);
        continue;
      }
      double kappa;
      const double vme = v(nin) - e, rn = r(nin);
      if (!meta) {
        kappa = std::sqrt(2.0 * vme + sls / (rn * rn));
      } else {
        const double s = 0.5 * dvt(nin), nn = 1.0 + 0.5 * vt[nin] * mass(nin);
        kappa =
            0.5 * (std::sqrt((s / nn) * (s / nn) + 4.0 * ((vme + s / rn) / nn + sls / (rn * rn))) -
                   s / nn);
      }
      for (int i = nin; i <= nin + 4; ++i) {
        u(i) = std::exp(-kappa * (r(i) - rn));
        up(i) = -dx * r(i) * kappa * u(i);
        upp(i) = eq(i);
      }
      for (int i = nin; i >= nctp + 1; --i) {
        u(i - 1) = u(i) + aei(up, i);
        up(i - 1) = up(i) + aei(upp, i);
        for (int it = 0; it < 2; ++it) {
          upp(i - 1) = eq(i - 1);
          up(i - 1) = up(i) + aii(upp, i);
          u(i - 1) = u(i) + aii(up, i);
        }
      }
      const double sc = uout / u(nctp);
      for (int i = nctp; i <= nin; ++i) {
        u(i) *= sc;
        up(i) *= sc;
      }
      upin = up(nctp);
    }
    // 7. Norm up to nin.
    double norm = 0.0;
    if (!meta) {
      norm = std::pow(r(1) * std::exp(-0.5 * dx), 2.0 * gamma + 1.0) / (2.0 * gamma + 1.0);
      for (int i = 1; i <= nin - 3; ++i) norm += dx * r(i) * u(i) * u(i);
    } else {
      std::vector<double> u2(static_cast<std::size_t>(mesh), 0.0);
      for (int i = 1; i <= nin; ++i) u2[i - 1] = u(i) * u(i);
      norm = int_0_inf_dr(fview<const double, 1>(u2.data(), mesh), grid, nin - 3, 2 * (l + 1));
    }
    norm += dx *
            (23.0 * r(nin - 2) * u(nin - 2) * u(nin - 2) +
             28.0 * r(nin - 1) * u(nin - 1) * u(nin - 1) + 9.0 * r(nin) * u(nin) * u(nin)) /
            24.0;
    const double fn = 1.0 / std::sqrt(norm);
    for (int i = 1; i <= nin; ++i) {
      u(i) *= fn;
      up(i) *= fn;
    }
    for (int i = nin + 1; i <= mesh; ++i) u(i) = 0.0;
    // 8. Fixed-energy integrations end here.
    if (mode == 3 || mode == 5) return;
    // 9. Energy correction from the jump of du/dr at the turning point.
    // (In mode 4 the point is nin and up_in = 0.)
    const double de = (upout - upin) * fn * u(nctp) / (dx * r(nctp));
    if (std::abs(de) < std::max(std::abs(e), 0.2) * eps) return;
    if (de > 0.0)
      emin = e;
    else
      emax = e;
    e = (e + de >= emin && e + de <= emax) ? e + de : 0.5 * (emin + emax);
  }
  for (int i = 1; i <= mesh; ++i) u(i) = 0.0;
  nstop = 1;
}

}  // namespace

double aeo(fview<const double, 1> f, int i) {
  return r24 * (55.0 * f(i) - 59.0 * f(i - 1) + 37.0 * f(i - 2) - 9.0 * f(i - 3));
}
double aio(fview<const double, 1> f, int i) {
  return r24 * (9.0 * f(i + 1) + 19.0 * f(i) - 5.0 * f(i - 1) + f(i - 2));
}
double aei(fview<const double, 1> f, int i) {
  return -r24 * (55.0 * f(i) - 59.0 * f(i + 1) + 37.0 * f(i + 2) - 9.0 * f(i + 3));
}
double aii(fview<const double, 1> f, int i) {
  return -r24 * (9.0 * f(i - 1) + 19.0 * f(i) - 5.0 * f(i + 1) + f(i + 2));
}

void derv(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> v,
          fview<double, 1> dv) {
  deriv5pt(mesh, dx, r, v, dv);
}

void lschps(int mode, double z, double eps, const radial_grids::radial_grid_type& grid, int& nin,
            int n, int l, double& e, fview<const double, 1> v, fview<double, 1> u, int& nstop) {
  if (mode < 1 || mode > 5) errore("lschps", "lschps: wrong mode", 1);
  solve(false, mode, z, eps, grid, nin, n, l, e, v, nullptr, u, nstop);
}

void lschps_meta(int mode, double z, double eps, const radial_grids::radial_grid_type& grid,
                 int& nin, int n, int l, double& e, fview<const double, 1> v,
                 fview<const double, 1> vtau, fview<double, 1> u, int& nstop) {
  if (mode < 1 || mode > 5) errore("lschps", "lschps: wrong mode", 1);
  solve(true, mode, z, eps, grid, nin, n, l, e, v, vtau.data(), u, nstop);
}

}  // namespace sorvane
