// The path analysis of dispdraw (high-symmetry points, path coordinate, lines) on made-up paths,
// and its spline against functions it must reproduce exactly.
#include <gtest/gtest.h>

#include <cmath>

#include "postproc/utilities/band_plot.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::dispdraw;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

band_plot_state path(const std::vector<std::array<float, 3>>& pts) {
  band_plot_state s;
  s.nks = static_cast<int>(pts.size());
  s.nbnd = 1;
  s.k = farray<float, 2>(3, s.nks);
  s.e = farray<float, 2>(1, s.nks);
  for (int n = 1; n <= s.nks; ++n)
    for (int i = 1; i <= 3; ++i) s.k(i, n) = pts[n - 1][i - 1];
  s.high_symmetry.assign(s.nks, false);
  return s;
}

std::vector<std::array<float, 3>> line(std::array<float, 3> a, std::array<float, 3> b, int steps,
                                       bool first = true) {
  std::vector<std::array<float, 3>> v;
  for (int i = first ? 0 : 1; i <= steps; ++i) {
    const float t = static_cast<float>(i) / steps;
    v.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])});
  }
  return v;
}

std::vector<int> high_points(const band_plot_state& s) {
  std::vector<int> v;
  for (int n = 1; n <= s.nks; ++n)
    if (s.high_symmetry[n - 1]) v.push_back(n);
  return v;
}
}  // namespace

// Which points end the lines of a path, and how many lines it makes.
TEST(BandPlot, HighSymmetryPointsAndLines) {
  struct case_t {
    const char* name;
    std::vector<std::array<float, 3>> pts;
    std::vector<int> high;
  };
  auto turn = line({0, 0, 0}, {0, 1, 0}, 8);
  for (auto p : line({0, 1, 0}, {0.5f, 1, 0}, 4, false)) turn.push_back(p);
  const case_t cases[] = {
      {"collinear", line({0.1f, 0.1f, 0}, {1, 1, 0}, 9), {1, 10}},
      {"Gamma inside a straight line", line({-0.5f, 0, 0}, {0.5f, 0, 0}, 10), {1, 6, 11}},
      {"turn", turn, {1, 9, 13}},
  };
  for (const case_t& c : cases) {
    band_plot_state s = path(c.pts);
    classify_path(s);
    capture_unit6 out;
    path_lines(s);
    EXPECT_EQ(high_points(s), c.high) << c.name;
    ASSERT_EQ(s.nlines, static_cast<int>(c.high.size()) - 1) << c.name;
    for (int l = 1; l <= s.nlines; ++l) {
      EXPECT_EQ(s.point[l], c.high[l - 1]) << c.name;
      EXPECT_EQ(s.npoints[l], c.high[l] - c.high[l - 1] + 1) << c.name;
    }
    EXPECT_EQ(s.point[s.nlines + 1], s.nks);
    // The path coordinate is the length walked.
    double len = 0;
    for (int n = 2; n <= s.nks; ++n) {
      double d2 = 0;
      for (int i = 1; i <= 3; ++i) d2 += std::pow(s.k(i, n) - s.k(i, n - 1), 2);
      len += std::sqrt(d2);
      EXPECT_NEAR(s.kx[n - 1], len, 1e-5) << c.name << " " << n;
    }
    // One printed line per high-symmetry point, the first at x 0.
    const std::string text = out.text();
    std::size_t count = 0;
    for (std::size_t p = text.find("high-symmetry point: "); p != std::string::npos;
         p = text.find("high-symmetry point: ", p + 1))
      ++count;
    EXPECT_EQ(count, c.high.size()) << text;
    EXPECT_NE(text.find("   x coordinate   0.0000\n"), std::string::npos) << text;
  }
}

// A step more than five times the last gives equal coordinates and no new line; flags set
// before (those of a ".rap" file) stay.
TEST(BandPlot, JumpAndFlagsFromTheRapFile) {
  std::vector<std::array<float, 3>> pts = line({0, 0, 0.2f}, {0.3f, 0, 0.2f}, 3);
  for (auto p : line({1.3f, 0, 0.2f}, {1.5f, 0, 0.2f}, 2)) pts.push_back(p);
  band_plot_state s = path(pts);
  s.high_symmetry[2] = true;  // the third point, flagged by the ".rap" file
  classify_path(s);
  EXPECT_FLOAT_EQ(s.kx[4], s.kx[3]);
  EXPECT_NEAR(s.kx[6], 0.5f, 1e-6);
  EXPECT_EQ(high_points(s), (std::vector<int>{1, 3, 7}));
  capture_unit6 out;
  path_lines(s);
  EXPECT_EQ(s.nlines, 2);
}

// More than 99 lines is fatal.
TEST(BandPlot, TooManyLines) {
  std::vector<std::array<float, 3>> pts;
  for (int i = 0; i <= 101; ++i) pts.push_back({0.1f * i, 0.1f * (i % 2) + 0.05f, 0.3f});
  band_plot_state s = path(pts);
  classify_path(s);
  capture_unit6 out;
  try {
    path_lines(s);
    FAIL() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "dispdraw");
    EXPECT_EQ(e.info.message, "too many lines");
  }
}

// A clamped spline reproduces a quadratic with the matching end slopes (second derivative 2
// everywhere) on uneven knots; beyond the last knot it warns and goes on, out of order it stops.
TEST(BandPlot, SplineOfAQuadratic) {
  const std::vector<float> x{0.0f, 0.3f, 0.5f, 1.1f, 1.4f, 2.0f};
  std::vector<float> y(x.size()), y2;
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = x[i] * x[i] - 0.5f * x[i];
  spline(x, y, -0.5f, 3.5f, y2);
  for (float v : y2) EXPECT_NEAR(v, 2.0f, 1e-4f);
  const std::vector<float> xf{-0.1f, 0.05f, 0.7f, 1.9f, 2.05f};
  std::vector<float> yf;
  capture_unit6 out;
  splint(x, y, y2, xf, yf);
  for (std::size_t i = 0; i < xf.size(); ++i)
    EXPECT_NEAR(yf[i], xf[i] * xf[i] - 0.5f * xf[i], 1e-4f) << xf[i];
  const std::string text = out.text();
  EXPECT_NE(text.find("  SPLINT WARNING: xfit(i) < xspline(1)"), std::string::npos) << text;
  EXPECT_NE(text.find("  SPLINT WARNING: xfit(i) > xspline(nspline)"), std::string::npos) << text;
  try {
    splint(x, y, y2, {1.5f, 0.7f}, yf);
    FAIL() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, "  SPLINT ERROR: xfit not properly ordered");
  }
}
