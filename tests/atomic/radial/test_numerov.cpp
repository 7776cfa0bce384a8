// The Numerov radial solver against the hydrogen-like atom: eigenvalues -Z^2/n^2 Ry, the
// analytic 1s and 2p orbitals, node counts, normalization, and its failure codes; the
// fixed-energy integrators against the solver's solution and a recurrence with a known answer.
#include <gtest/gtest.h>

#include <cmath>

#include "atomic/radial/radial_solvers.hpp"
#include "pseudo/radial_grids.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
using radial_grids::radial_grid_type;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

radial_grid_type log_grid(double zed, double rmax, double xmin = -7.0, double dx = 0.008) {
  radial_grid_type g;
  radial_grids::do_mesh(rmax, zed, xmin, dx, 0, g);
  return g;
}

farray<double, 1> coulomb(const radial_grid_type& g, double zed) {
  farray<double, 1> v(g.mesh);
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

TEST(Ascheq, HydrogenLikeLevelsAreMinusZSquaredOverNSquared) {
  const double zed = 10.0;
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  struct level {
    int n, l;
  };
  for (const level s : {level{1, 0}, level{2, 0}, level{2, 1}, level{3, 0}, level{3, 2},
                        level{4, 1}, level{4, 3}, level{5, 2}}) {
    SCOPED_TRACE("n=" + std::to_string(s.n) + " l=" + std::to_string(s.l));
    farray<double, 1> y(g.mesh);
    double e = -1.0;  // a poor guess: the brackets and the node rescaling must find the level
    int nstop = -1;
    ascheq(s.n, s.l, e, g.mesh, g, v.view(), -2.0 * zed, 1e-10, y.view(), nstop);
    ASSERT_EQ(nstop, 0);
    const double exact = -zed * zed / (s.n * s.n);
    EXPECT_NEAR(e / exact, 1.0, 1e-7);
    int nodes = 0;
    // Sign changes where the function is not negligible (the far tail is exact zeros).
    nodeno(y.view(), 1, g.mesh, nodes);
    EXPECT_EQ(nodes, s.n - s.l - 1);
    farray<double, 1> u2(g.mesh);
    for (int i = 1; i <= g.mesh; ++i) u2(i) = y(i) * y(i);
    // Below the first point u^2 goes as r^(2l+2).
    const double inner = u2(1) * g.r(1) / (2 * s.l + 3);
    EXPECT_NEAR(integral(g, u2) + inner, 1.0, 1e-9);
  }
}

TEST(Ascheq, OrbitalsAreTheAnalyticOnes) {
  const double zed = 3.0;
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  farray<double, 1> y1(g.mesh), y2(g.mesh);
  double e1 = -8.0, e2 = -2.0;
  int nstop1 = -1, nstop2 = -1;
  ascheq(1, 0, e1, g.mesh, g, v.view(), -2.0 * zed, 1e-10, y1.view(), nstop1);
  ascheq(2, 1, e2, g.mesh, g, v.view(), -2.0 * zed, 1e-10, y2.view(), nstop2);
  ASSERT_EQ(nstop1, 0);
  ASSERT_EQ(nstop2, 0);
  const double z32 = std::pow(zed, 1.5);
  double err1 = 0.0, err2 = 0.0;
  for (int i = 1; i <= g.mesh; ++i) {
    const double r = g.r(i);
    const double u1 = 2.0 * z32 * r * std::exp(-zed * r);
    const double u2 = z32 / (2.0 * std::sqrt(6.0)) * zed * r * r * std::exp(-zed * r / 2.0);
    err1 = std::max(err1, std::abs(y1(i) - u1));
    err2 = std::max(err2, std::abs(y2(i) - u2));
  }
  EXPECT_LT(err1, 1e-6);
  EXPECT_LT(err2, 1e-6);
}

TEST(Ascheq, FailureCodes) {
  const radial_grid_type g = log_grid(1.0, 100.0);
  // No well: the effective potential falls all the way to the last point.
  farray<double, 1> flat(g.mesh), y(g.mesh);
  double e = -0.3;
  int nstop = -1;
  ascheq(1, 0, e, g.mesh, g, flat.view(), 0.0, 1e-10, y.view(), nstop);
  EXPECT_EQ(nstop, 200);
  EXPECT_EQ(e, -0.3);
  // A guess just under the top of the well of a short grid: the turning point is at its end.
  const radial_grid_type s = log_grid(1.0, 1.0);
  const farray<double, 1> v = coulomb(s, 1.0);
  farray<double, 1> ys(s.mesh);
  const double ulim = 0.25 / s.r2(s.mesh) + v(s.mesh);
  e = ulim - 1e-9;
  ascheq(1, 0, e, s.mesh, s, v.view(), -2.0, 1e-10, ys.view(), nstop);
  EXPECT_EQ(nstop, 302);
}

TEST(FixedEnergy, IntrefAtTheEigenvalueIsTheBoundState) {
  const double zed = 3.0;
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  farray<double, 1> y(g.mesh), chi(g.mesh);
  double e = -8.0;
  int nstop = -1;
  ascheq(2, 0, e, g.mesh, g, v.view(), -2.0 * zed, 1e-12, y.view(), nstop);
  ASSERT_EQ(nstop, 0);
  intref(0, e, g.mesh, g, v.view(), -2.0 * zed, chi.view());
  // Same shape inside the classical region (r below 4/Z for 2s), nodes included.
  const double scale = y(100) / chi(100);
  for (int i = 1; g.r(i) < 4.0 / zed; ++i) EXPECT_NEAR(chi(i) * scale, y(i), 1e-7) << i;
  const fatal_stop_info info =
      stop_of([&] { intref(0, e, g.mesh + 1, g, v.view(), 0.0, chi.view()); });
  EXPECT_EQ(info.message, "mesh dimension is too large");
}

TEST(FixedEnergy, OutwardAndInwardSolveTheRecurrenceWithASource) {
  const double zed = 1.0;
  const radial_grid_type g = log_grid(zed, 100.0);
  const farray<double, 1> v = coulomb(g, zed);
  const double e = -0.7;
  farray<double, 1> f(g.mesh), src(g.mesh), want(g.mesh), y(g.mesh);
  for (int i = 1; i <= g.mesh; ++i) {
    f(i) = 1.0 - g.dx * g.dx / 12.0 * (0.25 + g.r2(i) * (v(i) - e));
    want(i) = std::exp(-0.002 * i) * (1.0 + 0.5 * std::sin(0.01 * i));
  }
  for (int i = 2; i <= g.mesh - 1; ++i)
    src(i) = f(i - 1) * want(i - 1) + (10.0 * f(i) - 12.0) * want(i) + f(i + 1) * want(i + 1);
  y(1) = want(1);
  y(2) = want(2);
  int ncross = -1;
  outward(y.view(), f.view(), src.view(), g.mesh, 400, ncross);
  EXPECT_EQ(ncross, 0);
  for (int i = 1; i <= 400; ++i) EXPECT_NEAR(y(i) / want(i), 1.0, 1e-9) << i;
  // imatch 2: nothing to do.
  farray<double, 1> y2(g.mesh);
  y2(1) = 1.0;
  y2(2) = -1.0;
  outward(y2.view(), f.view(), src.view(), g.mesh, 2, ncross);
  EXPECT_EQ(ncross, 0);
  EXPECT_EQ(y2(3), 0.0);
  // Inward without a source, from a point of the 1s function: the decaying solution.
  farray<double, 1> u(g.mesh), zero(g.mesh), yin(g.mesh);
  double e1 = -1.0;
  int nstop = -1;
  ascheq(1, 0, e1, g.mesh, g, v.view(), -2.0, 1e-12, u.view(), nstop);
  ASSERT_EQ(nstop, 0);
  for (int i = 1; i <= g.mesh; ++i)
    f(i) = 1.0 - g.dx * g.dx / 12.0 * (0.25 + g.r2(i) * (v(i) - e1));
  const int imatch = 900;
  yin(imatch) = u(imatch) / g.sqr(imatch);
  inward(yin.view(), f.view(), zero.view(), g.mesh, imatch);
  for (int i = imatch; g.r(i) < 12.0; ++i) EXPECT_NEAR(yin(i) * g.sqr(i) / u(i), 1.0, 1e-6) << i;
  const fatal_stop_info info =
      stop_of([&] { inward(yin.view(), f.view(), zero.view(), 3501, imatch); });
  EXPECT_EQ(info.routine, "inward");
  EXPECT_EQ(info.code, 1);
}

}  // namespace
