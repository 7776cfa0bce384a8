// The radial response kernels on the hydrogen atom, whose dipole response is known in closed
// form: the static Sternheimer solution (r + r^2/2) u_1s, alpha = 4.5, the discrete radial
// equation at imaginary frequencies, C6 = 6.499027 of two hydrogen atoms from a Casimir-Polder
// quadrature of the solutions, the dipole Hartree potential of a shell, and the bounded
// inversion of a density.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "atomic/allelectron/response_kernels.hpp"
#include "pseudo/radial_grids.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
using cplx = std::complex<double>;
using radial_grids::radial_grid_type;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double pi = 3.14159265358979323846;

struct hydrogen {
  radial_grid_type g;
  int mesh;
  farray<double, 1> y, v, dv;
  hydrogen() {
    double xmin = -7.0;
    radial_grids::do_mesh(60.0, 1.0, xmin, 0.0125, 0, g);
    mesh = g.mesh;
    y = farray<double, 1>(mesh);
    v = farray<double, 1>(mesh);
    dv = farray<double, 1>(mesh);
    for (int i = 1; i <= mesh; ++i) {
      const double r = g.r(i);
      y(i) = 2.0 * r * std::exp(-r) / g.sqr(i);  // u_1s / sqrt(r)
      v(i) = -2.0 / r + 1.0;                     // potential minus e_1s = -1 Ry
    }
    init_dpot(g.r.view(), mesh, dv.view());
  }
  void solve(double w, fview<cplx, 1> dy) const {
    sternheimer(w, 1, 0, mesh, g.dx, g.r.view(), g.sqr.view(), g.r2.view(), v.view(), 1.0, y.view(),
                dv.view(), dy);
  }
  // alpha(i w) (bohr^3) from the density change of the one electron.
  double alpha(double w) const {
    farray<cplx, 1> dy(mesh);
    farray<double, 1> drho(mesh), n(mesh), dvout(mesh), dvxc(mesh), work(mesh);
    solve(w, dy.view());
    drho_of_r(mesh, 1, g.r.view(), g.r2.view(), y.view(), dy.view(), drho.view());
    dv_of_drho(mesh, g.dx, g.r.view(), g.r2.view(), n.view(), drho.view(), dvout.view(),
               dvxc.view(), work.view(), false);
    return work(mesh);
  }
};

TEST(Sternheimer, StaticHydrogenResponseIsTheDalgarnoLewisFunction) {
  const hydrogen h;
  farray<cplx, 1> dy(h.mesh);
  h.solve(0.0, dy.view());
  for (int i = 1; i <= h.mesh; ++i) {
    const double r = h.g.r(i);
    if (r > 25.0) break;
    const double exact = (r + 0.5 * r * r) * h.y(i);
    EXPECT_NEAR(dy(i).real(), exact, 1e-6 * std::max(1.0, std::abs(exact))) << r;
    ASSERT_EQ(dy(i).imag(), 0.0);
  }
  EXPECT_NEAR(h.alpha(0.0), 4.5, 1e-5);
}

TEST(Sternheimer, SolutionsObeyTheDiscreteRadialEquation) {
  // y'' = (r^2 (v - i w) + (l + 1/2)^2) y + r^2 dv y_0 in x = ln r, in Numerov's form at every
  // inner point, for a p response of 1s and a d response of an arbitrary s-like function.
  const hydrogen h;
  const double hh = h.g.dx * h.g.dx / 12.0;
  for (const int l : {1, 2})
    for (const double w : {0.0, 0.3, 2.0, 15.0}) {
      farray<cplx, 1> dy(h.mesh);
      sternheimer(w, l, 0, h.mesh, h.g.dx, h.g.r.view(), h.g.sqr.view(), h.g.r2.view(), h.v.view(),
                  1.0, h.y.view(), h.dv.view(), dy.view());
      auto f = [&](int i) {
        return 1.0 - hh * (h.g.r2(i) * cplx(h.v(i), -w) + (l + 0.5) * (l + 0.5));
      };
      auto g = [&](int i) { return hh * h.g.r2(i) * h.dv(i) * h.y(i); };
      // Far out, where the decaying solution has fallen below 1e-12, the inward particular
      // solution restarts from zero: the equation holds there only to the size of the part
      // dropped (1e-5 of the largest terms at w = 15), inside 10 bohr to rounding.
      double worst = 0.0, worst_inside = 0.0, scale = 0.0;
      int at = 0;
      for (int i = 2; i <= h.mesh - 1; ++i) {
        const cplx res = f(i + 1) * dy(i + 1) - (12.0 - 10.0 * f(i)) * dy(i) +
                         f(i - 1) * dy(i - 1) - (g(i - 1) + 10.0 * g(i) + g(i + 1));
        if (std::abs(res) > worst) {
          worst = std::abs(res);
          at = i;
        }
        if (h.g.r(i) < 10.0) worst_inside = std::max(worst_inside, std::abs(res));
        // The residual relative to the size of the terms of the equation.
        scale = std::max(scale, std::abs((12.0 - 10.0 * f(i)) * dy(i)));
      }
      EXPECT_LT(worst_inside / scale, 1e-8) << "l " << l << " w " << w;
      EXPECT_LT(worst / scale, 1e-4)
          << "l " << l << " w " << w << " at r = " << h.g.r(at) << " dy " << std::abs(dy(at));
      EXPECT_GT(scale, 0.0);
      // The solution decays at the end of the grid.
      EXPECT_LT(std::abs(dy(h.mesh)), 1e-12 * scale);
      if (w > 0.0) {
        double im = 0.0;
        for (int i = 1; i <= h.mesh; ++i) im = std::max(im, std::abs(dy(i).imag()));
        EXPECT_GT(im, 1e-6 * scale);
      }
    }
}

TEST(Sternheimer, ZeroPerturbationGivesZero) {
  // Zero apart from rounding, measured against the response to the dipole.
  hydrogen h;
  farray<cplx, 1> dy(h.mesh), dy0(h.mesh);
  h.solve(0.7, dy.view());
  h.dv.fill(0.0);
  h.solve(0.7, dy0.view());
  double big = 0.0, small = 0.0;
  for (int i = 1; i <= h.mesh; ++i) {
    big = std::max(big, std::abs(dy(i)));
    small = std::max(small, std::abs(dy0(i)));
  }
  EXPECT_LT(small, 1e-10 * big);
}

TEST(Sternheimer, CasimirPolderIntegralOfHydrogen) {
  // C6 = (3/pi) int_0^inf alpha(i omega)^2 d omega (omega in Ha = w/2 in Ry), quadrature by
  // Simpson's rule in t with omega = t/(1 - t); the exact value is 6.499027.
  const hydrogen h;
  const int n = 160;
  double s = 0.0;
  for (int k = 0; k < n; ++k) {
    const double t = static_cast<double>(k) / n;
    const double omega = t / (1.0 - t);
    const double a = h.alpha(2.0 * omega);
    const double wgt = (k == 0) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
    s += wgt * a * a / ((1.0 - t) * (1.0 - t));
  }
  const double c6 = 3.0 / pi * s / (3.0 * n);
  EXPECT_NEAR(c6, 6.499027, 1e-4);
}

TEST(ResponseKernels, DipoleHartreePotentialOfAThinShell) {
  // A dipole density on one grid point a: the potential grows as r inside and falls as 1/r^2
  // outside (both running sums hold the point itself); the Thomas-Fermi and kernel terms add
  // at that point only.
  radial_grid_type g;
  double xmin = -7.0;
  radial_grids::do_mesh(30.0, 1.0, xmin, 0.01, 0, g);
  const int mesh = g.mesh;
  farray<double, 1> n(mesh), drho(mesh), dv(mesh), dvxc(mesh), work(mesh);
  int ia = 0;
  for (int i = 1; i <= mesh; ++i)
    if (g.r(i) < 2.0) ia = i;
  drho(ia) = 1.0;
  const double ra = g.r(ia);
  const double q = 4.0 * pi / 3.0 * g.dx;
  for (int i = 1; i <= mesh; ++i) {
    n(i) = 0.1;
    dvxc(i) = -0.5;
  }
  dv_of_drho(mesh, g.dx, g.r.view(), g.r2.view(), n.view(), drho.view(), dv.view(), dvxc.view(),
             work.view(), true);
  const double tf = 2.0 / 3.0 * std::pow(3.0 * pi * pi * 0.1, 2.0 / 3.0) / 0.1;
  for (int i = 1; i <= mesh; ++i) {
    const double r = g.r(i);
    const double hartree = i < ia    ? 2.0 * q * ra * r
                           : i == ia ? 4.0 * q * ra * ra
                                     : 2.0 * q * std::pow(ra, 4) / (r * r);
    const double want = hartree + (i == ia ? (tf - 0.5) : 0.0);
    EXPECT_NEAR(dv(i), want, 1e-12 * std::max(1.0, std::abs(want))) << i;
  }
  EXPECT_NEAR(work(mesh), q * std::pow(ra, 4), 1e-14);
}

TEST(ResponseKernels, DensityInversionGivesTheHydrogenPotential) {
  // n = e^{-2r}/pi is the 1s density: phi = sqrt(4 pi n r) and veff = -2/r + 1 up to the
  // discretization (the level is at zero relative to veff), away from the end of the grid.
  radial_grid_type g;
  double xmin = -7.0;
  radial_grids::do_mesh(20.0, 1.0, xmin, 0.0125, 0, g);
  const int mesh = g.mesh;
  farray<double, 1> n(mesh), phi(mesh), veff(mesh);
  for (int i = 1; i <= mesh; ++i) n(i) = std::exp(-2.0 * g.r(i)) / pi;
  veff_of_rho(mesh, g.dx, g.r.view(), g.r2.view(), n.view(), phi.view(), veff.view());
  for (int i = 2; i <= mesh - 1 && g.r(i) < 15.0; ++i) {
    const double r = g.r(i);
    EXPECT_NEAR(phi(i), std::sqrt(4.0 * r) * std::exp(-r), 1e-12);
    const double exact = -2.0 / r + 1.0;
    EXPECT_NEAR(veff(i), exact, 1e-5 * std::max(1.0, std::abs(exact))) << r;
  }
  // A density that vanishes on the grid cannot be inverted: the run stops, it never loops.
  n(mesh) = 0.0;
  const auto stop = stop_of(
      [&] { veff_of_rho(mesh, g.dx, g.r.view(), g.r2.view(), n.view(), phi.view(), veff.view()); });
  EXPECT_EQ(stop.routine, "veff_of_rho");
  EXPECT_NE(stop.message.find("mean change"), std::string::npos) << stop.message;
}

}  // namespace
