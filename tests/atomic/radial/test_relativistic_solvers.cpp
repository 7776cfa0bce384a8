// The relativistic radial solvers against analytic truths: Dirac's formula for hydrogen-like
// levels and the non-relativistic limit of a very fast light; the scalar-relativistic levels
// against Dirac's to first order in (Z alpha)^2; a free particle in a box and an atom with a
// constant inverse mass for the fixed-point and meta-GGA modes; the Adams integrator on a
// rotation with a known answer; and the failure paths of each solver.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "atomic/radial/radial_solvers.hpp"
#include "atomic/radial/relativistic_solvers.hpp"
#include "atomic/state/atomic_state.hpp"
#include "pseudo/radial_grids.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using radial_grids::radial_grid_type;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double c_default = 137.0359996584245;

double cube_of(double x) { return x * x * x; }

radial_grid_type log_grid(double zed, double rmax, double xmin = -8.0, double dx = 0.008) {
  radial_grid_type g;
  radial_grids::do_mesh(rmax, zed, xmin, dx, 0, g);
  return g;
}

farray<double, 1> coulomb(const radial_grid_type& g, double zed) {
  farray<double, 1> v(as::ndmx);
  for (int i = 1; i <= g.mesh; ++i) v(i) = -2.0 * zed / g.r(i);
  return v;
}

// Simpson's rule of f over the grid, in x.
double integral(const radial_grid_type& g, const farray<double, 1>& f) {
  double s = 0.0;
  for (int i = 2; i <= g.mesh - 1; i += 2)
    s += f(i - 1) * g.rab(i - 1) + 4.0 * f(i) * g.rab(i) + f(i + 1) * g.rab(i + 1);
  return s / 3.0;
}

// Dirac's hydrogen-like level (Ry) of n and kappa; c in Hartree units.
double dirac_level(double zed, int n, int kappa, double c) {
  const double za = zed / c;
  const double d = n - std::abs(kappa) + std::sqrt(kappa * kappa - za * za);
  return 2.0 * c * c * (1.0 / std::sqrt(1.0 + (za / d) * (za / d)) - 1.0);
}

struct dirac_state {
  int n, l;
  double j;
  int kappa() const { return j > l ? -(l + 1) : l; }
  std::string label() const {
    return "n=" + std::to_string(n) + " l=" + std::to_string(l) + " j=" + std::to_string(j);
  }
};

void set_light(double zed, double c) {
  as::zed = zed;
  as::cau_fact = c;
}

TEST(Dirsol, HydrogenLikeLevelsFollowDiracsFormula) {
  for (const double zed : {1.0, 50.0, 80.0}) {
    set_light(zed, c_default);
    const radial_grid_type g = log_grid(zed, 100.0);
    const farray<double, 1> v = coulomb(g, zed);
    for (const dirac_state s :
         {dirac_state{1, 0, 0.5}, dirac_state{2, 0, 0.5}, dirac_state{2, 1, 0.5},
          dirac_state{2, 1, 1.5}, dirac_state{3, 2, 1.5}, dirac_state{3, 2, 2.5},
          dirac_state{4, 3, 3.5}}) {
      SCOPED_TRACE("zed=" + std::to_string(zed) + " " + s.label());
      farray<double, 2> psi(as::ndmx, 2);
      double e = -0.5 * zed * zed / (s.n * s.n);  // a guess away from the level
      int nstop = -1;
      dirsol(as::ndmx, g.mesh, s.n, s.l, s.j, 1, e, 1e-10, g, psi.view(), v.view(), nstop);
      ASSERT_EQ(nstop, 0);
      EXPECT_NEAR(e / dirac_level(zed, s.n, s.kappa(), c_default), 1.0, 1e-7);
      // Large and small components together are normalized; the large one has n - l - 1 nodes.
      farray<double, 1> d(as::ndmx), large(as::ndmx);
      for (int i = 1; i <= g.mesh; ++i) {
        d(i) = psi(i, 1) * psi(i, 1) + psi(i, 2) * psi(i, 2);
        large(i) = std::abs(psi(i, 1)) > 1e-10 ? psi(i, 1) : 0.0;
      }
      EXPECT_NEAR(integral(g, d), 1.0, 1e-8);
      int nodes = 0;
      nodeno(large.view(), 1, g.mesh, nodes);
      EXPECT_EQ(nodes, s.n - s.l - 1);
    }
  }
}

TEST(Dirsol, AVeryFastLightGivesTheSchroedingerLevels) {
  const double zed = 10.0;
  set_light(zed, 1e8);
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  for (const dirac_state s : {dirac_state{1, 0, 0.5}, dirac_state{2, 1, 0.5},
                              dirac_state{2, 1, 1.5}, dirac_state{3, 2, 2.5}}) {
    SCOPED_TRACE(s.label());
    farray<double, 2> psi(as::ndmx, 2);
    double e = -1.0;
    int nstop = -1;
    dirsol(as::ndmx, g.mesh, s.n, s.l, s.j, 1, e, 1e-10, g, psi.view(), v.view(), nstop);
    ASSERT_EQ(nstop, 0);
    EXPECT_NEAR(e / (-zed * zed / (s.n * s.n)), 1.0, 1e-8);
    double small = 0.0;
    for (int i = 1; i <= g.mesh; ++i) small = std::max(small, std::abs(psi(i, 2)));
    EXPECT_LT(small, 1e-6);
  }
  set_light(zed, c_default);
}

TEST(Dirsol, FailuresReturnAZeroFunction) {
  const double zed = 10.0;
  set_light(zed, c_default);
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  farray<double, 2> psi(as::ndmx, 2);
  // Above the potential at the last point: the turning point is the end of the grid.
  psi.fill(1.0);
  double e = 0.5;
  int nstop = 0;
  {
    capture_unit6 report("dirsol_fail.txt");
    dirsol(as::ndmx, g.mesh, 1, 0, 0.5, 1, e, 1e-10, g, psi.view(), v.view(), nstop);
    EXPECT_NE(report.text().find("classical turning point too close to mesh"), std::string::npos);
  }
  EXPECT_EQ(nstop, 1);
  EXPECT_DOUBLE_EQ(e, 0.3);
  for (int i = 1; i <= as::ndmx; ++i) ASSERT_EQ(psi(i, 1) * psi(i, 1) + psi(i, 2) * psi(i, 2), 0.0);
  // A threshold below the rounding of the correction: 100 passes, then the failure with the
  // energy given.
  psi.fill(1.0);
  e = -90.0;
  {
    capture_unit6 report("dirsol_fail.txt");
    dirsol(as::ndmx, g.mesh, 1, 0, 0.5, 1, e, 1e-25, g, psi.view(), v.view(), nstop);
    EXPECT_NE(report.text().find("state nlj  1  0  0.5 not converged"), std::string::npos)
        << report.text();
  }
  EXPECT_EQ(nstop, 1);
  EXPECT_EQ(e, -90.0);
  for (int i = 1; i <= as::ndmx; ++i) ASSERT_EQ(psi(i, 1) * psi(i, 1) + psi(i, 2) * psi(i, 2), 0.0);
  const fatal_stop_info f = stop_of([&] {
    dirsol(as::ndmx, g.mesh - 1, 1, 0, 0.5, 1, e, 1e-10, g, psi.view(), v.view(), nstop);
  });
  EXPECT_EQ(f.routine, "dirsol");
  EXPECT_EQ(f.message, "mesh dimension is not as expected");
}

TEST(DirOutward, AtAnEigenvalueItIsTheBoundStateUnnormalized) {
  const double zed = 50.0;
  set_light(zed, c_default);
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  for (const dirac_state s : {dirac_state{2, 1, 0.5}, dirac_state{3, 2, 2.5}}) {
    SCOPED_TRACE(s.label());
    farray<double, 2> psi(as::ndmx, 2), w(as::ndmx, 2);
    double e = -600.0;
    int nstop = -1;
    dirsol(as::ndmx, g.mesh, s.n, s.l, s.j, 1, e, 1e-12, g, psi.view(), v.view(), nstop);
    ASSERT_EQ(nstop, 0);
    w.fill(7.0);
    dir_outward(as::ndmx, g.mesh, s.l, s.j, e, g.dx, w.view(), g.r.view(), g.rab.view(), v.view());
    // Inside the classical region the two agree up to one factor, in both components.
    int ref = 1;
    while (g.r(ref) < 0.5 * s.n * s.n / zed) ++ref;
    const double scale = psi(ref, 1) / w(ref, 1);
    for (int i = 1; g.r(i) < 1.5 * s.n * s.n / zed; ++i) {
      ASSERT_NEAR(scale * w(i, 1), psi(i, 1), 1e-6 * std::abs(psi(ref, 1))) << i;
      ASSERT_NEAR(scale * w(i, 2), psi(i, 2), 1e-6 * std::abs(psi(ref, 1))) << i;
    }
    for (int i = g.mesh + 1; i <= as::ndmx; ++i) ASSERT_EQ(w(i, 1) + w(i, 2), 0.0);
  }
}

// The largest error of y1 over n steps of dy/di = [[0, w], [-w, 0]] y, whose solution is
// (cos w i, -sin w i), outward from the exact first five points or inward from the last five.
double rotation_error(double w, int n, bool inward) {
  farray<double, 3> z(n, 2, 2);
  for (int k = 1; k <= n; ++k) {
    z(k, 1, 1) = z(k, 2, 2) = 0.0;
    z(k, 1, 2) = w;
    z(k, 2, 1) = -w;
  }
  farray<double, 2> y(n, 2);
  const int k0 = inward ? n - 4 : 1;
  for (int k = k0; k <= k0 + 4; ++k) y(k, 1) = std::cos(w * k), y(k, 2) = -std::sin(w * k);
  if (inward)
    cfdsol(z.view(), y.view(), n - 5, 1, n);
  else
    cfdsol(z.view(), y.view(), 6, n, n);
  double err = 0.0;
  for (int k = 1; k <= n; ++k)
    err = std::max({err, std::abs(y(k, 1) - std::cos(w * k)), std::abs(y(k, 2) + std::sin(w * k))});
  return err;
}

TEST(Cfdsol, FifthOrderBothWays) {
  // The same arc in twice the steps: the error falls by 2^5.
  for (const bool inward : {false, true}) {
    SCOPED_TRACE(inward ? "inward" : "outward");
    const double coarse = rotation_error(0.1, 200, inward),
                 fine = rotation_error(0.05, 400, inward);
    EXPECT_LT(coarse, 1e-5);
    EXPECT_GT(coarse / fine, 24.0);
    EXPECT_LT(coarse / fine, 40.0);
  }
  farray<double, 3> z(50, 2, 2);
  farray<double, 2> y(50, 2);
  const fatal_stop_info out = stop_of([&] { cfdsol(z.view(), y.view(), 5, 50, 50); });
  EXPECT_EQ(out.routine, "cfdsol");
  EXPECT_EQ(out.message, "stopping jj1 to small or jj2 to large");
  const fatal_stop_info in = stop_of([&] { cfdsol(z.view(), y.view(), 46, 1, 50); });
  EXPECT_EQ(in.message, "stopping jj1 to large or jj2 too small");
}

// Mode 2 is the Schroedinger equation; mode 1 shifts each level by the first-order Dirac shift
// averaged over j with weights 2j + 1 (for s states: the 1s1/2 shift), to (Z alpha)^4.
TEST(Lschps, NonRelativisticAndScalarRelativisticHydrogenLikeLevels) {
  const double zed = 10.0;
  set_light(zed, c_default);
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  for (const dirac_state s :
       {dirac_state{1, 0, 0}, dirac_state{2, 0, 0}, dirac_state{2, 1, 0}, dirac_state{3, 2, 0}}) {
    SCOPED_TRACE(s.label());
    farray<double, 1> u(as::ndmx);
    const double enr = -zed * zed / (s.n * s.n);
    double e = -1.0;
    int nin = 0, nstop = -1;
    lschps(2, zed, 1e-12, g, nin, s.n, s.l, e, v.view(), u.view(), nstop);
    ASSERT_EQ(nstop, 0);
    EXPECT_NEAR(e / enr, 1.0, 2e-6);
    farray<double, 1> u2(as::ndmx);
    for (int i = 1; i <= g.mesh; ++i) u2(i) = u(i) * u(i);
    EXPECT_NEAR(integral(g, u2), 1.0, 1e-6);
    for (int i = nin + 1; i <= g.mesh; ++i) ASSERT_EQ(u(i), 0.0);
    int nodes = 0;
    nodeno(u.view(), 1, nin, nodes);
    EXPECT_EQ(nodes, s.n - s.l - 1);

    // The guess of the all-electron run: bisecting from far above can reach energies where the
    // mass factor M changes sign.
    double esr = 0.9 * enr;
    lschps(1, zed, 1e-10, g, nin, s.n, s.l, esr, v.view(), u.view(), nstop);
    ASSERT_EQ(nstop, 0);
    double dirac = 0.0;
    if (s.l == 0) {
      dirac = dirac_level(zed, s.n, -1, c_default);
    } else {
      dirac = (2.0 * s.l * dirac_level(zed, s.n, s.l, c_default) +
               (2.0 * s.l + 2.0) * dirac_level(zed, s.n, -(s.l + 1), c_default)) /
              (4.0 * s.l + 2.0);
    }
    EXPECT_LT(esr, e);
    // The shift agrees with Dirac's to a few per cent, (Z alpha)^2 ~ 0.5 per cent of it.
    EXPECT_NEAR((esr - e) / (dirac - enr), 1.0, 0.03);
  }
}

TEST(Lschps, AFreeParticleWithZeroSlopeAtTheWall) {
  // Mode 4: the energy at which du/dr vanishes at r(nin), V = 0: sin(k r) with k R = pi / 2.
  set_light(1.0, c_default);
  const radial_grid_type g = log_grid(1.0, 20.0);
  farray<double, 1> v(as::ndmx), u(as::ndmx);
  v.fill(0.0);
  int nin = 1;
  while (g.r(nin) < 5.0) ++nin;
  double e = 0.05;
  int nstop = -1;
  lschps(4, 1.0, 1e-12, g, nin, 1, 0, e, v.view(), u.view(), nstop);
  ASSERT_EQ(nstop, 0);
  const double k = std::numbers::pi / (2.0 * g.r(nin));
  EXPECT_NEAR(e / (k * k), 1.0, 1e-6);
  // Mode 5 at that energy gives the normalized sine up to nin and zeros beyond.
  int nin5 = nin;
  lschps(5, 1.0, 1e-12, g, nin5, 1, 0, e, v.view(), u.view(), nstop);
  ASSERT_EQ(nstop, 0);
  const double amp = std::sqrt(2.0 / g.r(nin));
  for (int i = 1; i <= nin; i += 50)
    ASSERT_NEAR(std::abs(u(i)), amp * std::sin(k * g.r(i)), 1e-5) << i;
  for (int i = nin + 1; i <= g.mesh; ++i) ASSERT_EQ(u(i), 0.0);
}

TEST(Lschps, ModeThreeIsNormalizedUpToNin) {
  // A scattering state (positive energy, no growing tail) integrated to the point before the
  // last: normalized over 1..nin by Simpson's rule too, zero beyond.
  const double zed = 10.0;
  set_light(zed, c_default);
  const radial_grid_type g = log_grid(zed, 30.0);
  const farray<double, 1> v = coulomb(g, zed);
  farray<double, 1> u(as::ndmx), u2(as::ndmx);
  u.fill(5.0);
  int nin = g.mesh - 1, nstop = -1;
  double e = 0.5;
  lschps(3, zed, 1e-12, g, nin, 0, 1, e, v.view(), u.view(), nstop);
  ASSERT_EQ(nstop, 0);
  EXPECT_EQ(e, 0.5);
  EXPECT_EQ(nin, g.mesh - 1);
  EXPECT_EQ(u(g.mesh), 0.0);
  for (int i = 1; i <= g.mesh; ++i) u2(i) = u(i) * u(i);
  EXPECT_NEAR(integral(g, u2), 1.0, 1e-4);
}

TEST(Lschps, ATurningPointFourPointsFromTheEndIsMatchedThere) {
  // A spherical well V = 0 inside, V0 on the last five points: the turning point is mesh - 4,
  // where the inward start already lies (nin = nctp). The decaying start exp(-kappa (r - R))
  // with kappa = sqrt(2 (V0 - E)) meets sin(k r), k = sqrt(E): k cot(k R) = -kappa, with the
  // step of V between r(mesh - 5) and r(mesh - 4).
  set_light(1.0, c_default);
  const radial_grid_type g = log_grid(1.0, 10.0);
  const int mesh = g.mesh;
  const double v0 = 1.0;
  farray<double, 1> v(as::ndmx), u(as::ndmx);
  v.fill(0.0);
  for (int i = mesh - 4; i <= mesh; ++i) v(i) = v0;
  double e = 0.05;
  int nin = 0, nstop = -1;
  lschps(2, 1.0, 1e-12, g, nin, 1, 0, e, v.view(), u.view(), nstop);
  ASSERT_EQ(nstop, 0);
  EXPECT_EQ(nin, mesh - 4);
  auto level = [&](double radius) {
    auto f = [&](double x) {
      return std::sqrt(x) / std::tan(std::sqrt(x) * radius) + std::sqrt(2.0 * (v0 - x));
    };
    const double pi = std::numbers::pi;
    double a = 1.0001 * (pi / (2.0 * radius)) * (pi / (2.0 * radius)),
           b = 0.9999 * (pi / radius) * (pi / radius);
    for (int it = 0; it < 200; ++it) {
      const double m = 0.5 * (a + b);
      (f(a) * f(m) <= 0.0 ? b : a) = m;
    }
    return 0.5 * (a + b);
  };
  EXPECT_LE(e, level(g.r(mesh - 5)));
  EXPECT_GE(e, level(g.r(mesh - 4)));
}

TEST(Lschps, AFixedEnergyIntegrationToTheThirdPointIsTheSeriesNormalized) {
  // Mode 5 to nin = 3 takes no outward step: u = r^(l+1) (the series at the origin, V = 0),
  // divided by the root of the norm (r(1) e^(-dx/2))^3 / 3 + dx (23 r u^2 (1) + 28 r u^2 (2) +
  // 9 r u^2 (3)) / 24; zero beyond. The second point is too near the origin for the norm's end.
  set_light(1.0, c_default);
  const radial_grid_type g = log_grid(1.0, 20.0);
  farray<double, 1> v(as::ndmx), u(as::ndmx);
  v.fill(0.0);
  u.fill(3.0);
  double e = 0.05;
  int nin = 3, nstop = -1;
  lschps(5, 1.0, 1e-12, g, nin, 1, 0, e, v.view(), u.view(), nstop);
  ASSERT_EQ(nstop, 0);
  const auto& r = g.r;
  const double dx = g.dx, cube = cube_of(r(1) * std::exp(-0.5 * dx));
  const double norm =
      cube / 3.0 + dx * (23.0 * cube_of(r(1)) + 28.0 * cube_of(r(2)) + 9.0 * cube_of(r(3))) / 24.0;
  for (int i = 1; i <= 3; ++i) EXPECT_NEAR(u(i), r(i) / std::sqrt(norm), 1e-12 * u(i)) << i;
  for (int i = 4; i <= g.mesh; ++i) ASSERT_EQ(u(i), 0.0);
  nin = 2;
  lschps(5, 1.0, 1e-12, g, nin, 1, 0, e, v.view(), u.view(), nstop);
  EXPECT_EQ(nstop, 1);
}

TEST(Lschps, NoTurningPointIsAFailure) {
  set_light(1.0, c_default);
  const radial_grid_type g = log_grid(1.0, 50.0);
  farray<double, 1> v(as::ndmx), u(as::ndmx);
  v.fill(1.0);
  u.fill(3.0);
  double e = 0.5;
  int nin = 0, nstop = 0;
  lschps(2, 1.0, 1e-10, g, nin, 1, 0, e, v.view(), u.view(), nstop);
  EXPECT_EQ(nstop, 1);
  EXPECT_EQ(e, 0.0);
  for (int i = 1; i <= g.mesh; ++i) ASSERT_EQ(u(i), 0.0);
}

TEST(LschpsMeta, WithoutVtauItIsTheScalarRelativisticSolver) {
  const double zed = 26.0;
  set_light(zed, c_default);
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  farray<double, 1> vtau(as::ndmx), u(as::ndmx), um(as::ndmx);
  vtau.fill(0.0);
  for (const int mode : {1, 2})
    for (const dirac_state s : {dirac_state{1, 0, 0}, dirac_state{3, 2, 0}}) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " " + s.label());
      double e = -0.9 * zed * zed / (s.n * s.n), em = e;
      int nin = 0, ninm = 0, nstop = -1, nstopm = -1;
      lschps(mode, zed, 1e-10, g, nin, s.n, s.l, e, v.view(), u.view(), nstop);
      lschps_meta(mode, zed, 1e-10, g, ninm, s.n, s.l, em, v.view(), vtau.view(), um.view(),
                  nstopm);
      ASSERT_EQ(nstop, 0);
      ASSERT_EQ(nstopm, 0);
      // The same equation; the starts differ (the meta start carries exp(-Z r)).
      EXPECT_NEAR(em / e, 1.0, 1e-6);
      if (mode == 2) EXPECT_NEAR(em / (-zed * zed / (s.n * s.n)), 1.0, 1e-7);
    }
}

TEST(LschpsMeta, AConstantVtauScalesTheMass) {
  // -(1 + t/2) u'' - 2Z/r u = E u for s states: E = -Z^2 / (n^2 (1 + t/2)).
  const double zed = 4.0, t = 0.6;
  set_light(zed, c_default);
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  farray<double, 1> vtau(as::ndmx), u(as::ndmx);
  vtau.fill(t);
  for (const int n : {1, 2}) {
    double e = -1.0;
    int nin = 0, nstop = -1;
    lschps_meta(2, zed, 1e-12, g, nin, n, 0, e, v.view(), vtau.view(), u.view(), nstop);
    ASSERT_EQ(nstop, 0);
    EXPECT_NEAR(e / (-zed * zed / (n * n * (1.0 + 0.5 * t))), 1.0, 2e-6) << n;
  }
  int nin = 0, nstop = 0;
  double e = -1.0;
  const fatal_stop_info f = stop_of(
      [&] { lschps_meta(6, zed, 1e-12, g, nin, 1, 0, e, v.view(), vtau.view(), u.view(), nstop); });
  EXPECT_EQ(f.message, "lschps: wrong mode");
}

}  // namespace
