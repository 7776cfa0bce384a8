#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    if (code > 0) {
      EXPECT_EQ(e.info.code, code);
    }
  }
}

fview<double, 1> view(std::vector<double>& v) {
  return fview<double, 1>(v.data(), static_cast<long>(v.size()));
}
fview<const double, 1> cview(const std::vector<double>& v) {
  return fview<const double, 1>(v.data(), static_cast<long>(v.size()));
}

}  // namespace

TEST(Simpson, SmallMeshes) {
  std::vector<double> one(4, 1.0);
  double s = -1;
  simpson(3, cview(one), cview(one), s);
  EXPECT_DOUBLE_EQ(s, 2.0);
  simpson(4, cview(one), cview(one), s);
  EXPECT_DOUBLE_EQ(s, 2.0);
  simpson(2, cview(one), cview(one), s);
  EXPECT_EQ(s, 0.0);
  std::vector<double> f = {0.0, 0.25, 1.0}, h(3, 0.5);
  simpson(3, cview(f), cview(h), s);
  EXPECT_DOUBLE_EQ(s, 1.0 / 3.0);
}

// r = x^2 on a uniform x mesh: rab = 2 x h. With func = r the integrand in x is the cubic
// 2 x^3 h, integrated exactly: the integral of r dr from 0 to r_max is r_max^2 / 2.
TEST(Simpson, ExactOnCubicsThroughTheMeshDerivative) {
  const int mesh = 41;
  const double h = 0.05;
  std::vector<double> r(mesh), rab(mesh), f(mesh);
  for (int i = 0; i < mesh; ++i) {
    const double x = i * h;
    r[i] = x * x;
    rab[i] = 2.0 * x * h;
    f[i] = r[i];
  }
  double s;
  simpson(mesh, cview(f), cview(rab), s);
  EXPECT_NEAR(s, r.back() * r.back() / 2.0, 1e-13);
}

// On unit spacing the end-corrected rule integrates cubics exactly over [0, mesh + 1].
TEST(SimpsonSwirl90, ExactOnCubicsOverTheWidenedSpan) {
  std::vector<double> ones(20, 1.0);
  double s;
  simpson_swirl90(8, cview(ones), cview(ones), s);
  EXPECT_DOUBLE_EQ(s, 9.0);
  for (int mesh : {8, 9, 15, 20}) {
    std::vector<double> f(mesh);
    for (int i = 1; i <= mesh; ++i) f[i - 1] = 2.0 - 0.5 * i + 0.3 * i * i - 0.01 * i * i * i;
    simpson_swirl90(mesh, cview(f), cview(ones), s);
    const double b = mesh + 1.0;
    EXPECT_NEAR(s, 2.0 * b - 0.25 * b * b + 0.1 * b * b * b - 0.0025 * b * b * b * b, 1e-11);
  }
  expect_fatal([&] { simpson_swirl90(7, cview(ones), cview(ones), s); }, "simpson_swirl90",
               "few mesh points", 8);
}

// Steps of 0.01 for the first block and 0.02 for the second; func = r^2 has the running
// integral r^3 / 3 at every point of the two blocks.
TEST(HermanSkillman, RunningIntegralOverBlocks) {
  const int mesh = 81;
  std::vector<double> r(mesh), step(mesh), f(mesh);
  for (int i = 1; i <= mesh; ++i) {
    r[i - 1] = i <= 41 ? (i - 1) * 0.01 : 0.4 + (i - 41) * 0.02;
    step[i - 1] = i <= 41 ? 0.01 : 0.02;
    f[i - 1] = r[i - 1] * r[i - 1];
  }
  double s;
  herman_skillman_int(mesh, view(f), cview(step), s);
  for (int i = 1; i <= mesh; ++i) EXPECT_NEAR(f[i - 1], std::pow(r[i - 1], 3) / 3.0, 1e-15) << i;
  EXPECT_NEAR(s, std::pow(1.2, 3) / 3.0, 1e-15);
}

// A mesh of 40 nb points holds only nb - 1 whole blocks; nothing past the mesh is touched.
TEST(HermanSkillman, NothingWrittenPastTheMesh) {
  for (int mesh : {40, 80, 100}) {
    std::vector<double> buf(mesh + 5, -1.0), step(mesh + 5, 0.01);
    for (int i = 1; i <= mesh; ++i) buf[i - 1] = std::pow((i - 1) * 0.01, 2);
    const auto f0 = buf;
    double s = -1;
    herman_skillman_int(mesh, fview<double, 1>(buf.data(), mesh), cview(step), s);
    for (int i = mesh; i < mesh + 5; ++i) EXPECT_EQ(buf[i], -1.0) << mesh;
    const int last = 40 * ((mesh - 1) / 40) + 1;  // the last point integrated to
    EXPECT_NEAR(s, std::pow((last - 1) * 0.01, 3) / 3.0, 1e-15) << mesh;
    for (int i = last + 1; i <= mesh; ++i) EXPECT_EQ(buf[i - 1], f0[i - 1]);
  }
  std::vector<double> f(10, 3.0), step(10, 0.1);
  double s = -1;
  herman_skillman_int(10, view(f), cview(step), s);
  EXPECT_EQ(s, 0.0);
  EXPECT_EQ(f[0], 0.0);
}

TEST(RadialGradient, ThreePointRuleOnUnevenMesh) {
  std::vector<double> r = {0.05, 0.1, 0.22, 0.3, 0.47, 0.6, 0.81, 1.0, 1.3};
  const int mesh = static_cast<int>(r.size());
  std::vector<double> f(mesh), gf(mesh, -9.0);
  for (int i = 0; i < mesh; ++i) f[i] = r[i] * r[i];
  radial_gradient(cview(f), view(gf), cview(r), mesh, 0);
  for (int i = 1; i < mesh - 1; ++i) EXPECT_NEAR(gf[i], 2.0 * r[i], 1e-13) << i;
  EXPECT_EQ(gf[mesh - 1], 0.0);
  // Linear extrapolation of an exactly linear gradient.
  EXPECT_NEAR(gf[0], 2.0 * r[0], 1e-13);
}

TEST(RadialGradient, RepeatedPointsAndCubicFitNearOrigin) {
  // Distinct radii: only gf(1) comes from the fit of the gradients at points 2 to 6.
  std::vector<double> r = {0.0, 0.1, 0.2, 0.35, 0.5, 0.7, 0.9, 1.2, 1.5};
  const int mesh = static_cast<int>(r.size());
  std::vector<double> f(mesh), g0(mesh), g1(mesh);
  for (int i = 0; i < mesh; ++i) f[i] = 1.0 + r[i] * r[i];
  radial_gradient(cview(f), view(g0), cview(r), mesh, 0);
  radial_gradient(cview(f), view(g1), cview(r), mesh, 1);
  EXPECT_NEAR(g1[0], 0.0, 1e-12);
  for (int i = 1; i < mesh; ++i) EXPECT_NEAR(g1[i], g0[i], 1e-14) << i;

  // First three radii coincide, and so do the last two.
  std::vector<double> rr = {0.2, 0.2, 0.2, 0.3, 0.45, 0.6, 0.8, 1.0, 1.25, 1.5, 1.5};
  const int m2 = static_cast<int>(rr.size());
  std::vector<double> ff(m2), gg(m2, -9.0);
  for (int i = 0; i < m2; ++i) ff[i] = rr[i] * rr[i];
  radial_gradient(cview(ff), view(gg), cview(rr), m2, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(gg[i], 0.4, 1e-11) << i;
  for (int i = 3; i < m2 - 2; ++i) EXPECT_NEAR(gg[i], 2.0 * rr[i], 1e-12) << i;
  EXPECT_EQ(gg[m2 - 2], 0.0);  // followed only by a coincident point
  EXPECT_EQ(gg[m2 - 1], 0.0);
}

TEST(FitPol, RecoversPolynomialAndRefusesSingularSystems) {
  std::vector<double> x = {-1.0, -0.3, 0.2, 0.7, 1.1, 1.9}, y(6), c(4);
  for (int i = 0; i < 6; ++i)
    y[i] = 0.5 - 2.0 * x[i] + 0.25 * x[i] * x[i] + 3.0 * std::pow(x[i], 3);
  fit_pol(cview(x), cview(y), 6, 3, view(c));
  EXPECT_NEAR(c[0], 0.5, 1e-12);
  EXPECT_NEAR(c[1], -2.0, 1e-12);
  EXPECT_NEAR(c[2], 0.25, 1e-12);
  EXPECT_NEAR(c[3], 3.0, 1e-12);
  // Two coefficients from points that all share one abscissa.
  std::vector<double> xs(3, 0.0), ys = {1.0, 2.0, 3.0};
  expect_fatal([&] { fit_pol(cview(xs), cview(ys), 3, 1, view(c)); }, "pol_fit",
               "problems with the linear system", 2);
}
