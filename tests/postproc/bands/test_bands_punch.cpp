// The plottable band file: the path coordinate with a jump between segments, high-symmetry
// points from turns and Gamma, the back-and-forth order of the bands, one and two points, and
// the notices that leave it empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "postproc/bands/bands_punch.hpp"
#include "pseudo/uspp.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
using cplx = std::complex<double>;

struct path_run {
  std::string report;
  std::vector<std::pair<double, double>> lines;  // the plottable file
  bool file = false;
};

// The path points (Cartesian) and energies e(b, n) = b + 0.01 n (Ry).
path_run plot(const std::vector<std::array<double, 3>>& pts, int nbnd, int first = 1,
              int last = -1) {
  const int n = static_cast<int>(pts.size());
  if (last < 0) last = n;
  farray<double, 2> xk(3, std::max(n, 1)), et(nbnd, std::max(n, 1));
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= 3; ++i) xk(i, k) = pts[k - 1][i - 1];
    for (int b = 1; b <= nbnd; ++b) et(b, k) = b + 0.01 * k;
  }
  const std::string stem = "plot_" + std::to_string(getpid());
  std::filesystem::remove(stem + ".gnu");
  path_run r;
  {
    capture_unit6 cap;
    punch_plottable_bands(stem, first, last, n, nbnd, xk.view(), et.view());
    r.report = cap.text();
  }
  r.file = std::filesystem::exists(stem + ".gnu");
  std::ifstream in(stem + ".gnu");
  double a, b;
  while (in >> a >> b) r.lines.push_back({a, b});
  return r;
}

// The x coordinates printed for the high-symmetry points.
std::vector<double> listed(const std::string& report) {
  std::vector<double> x;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line))
    if (line.find("high-symmetry point:") != std::string::npos)
      x.push_back(std::stod(line.substr(line.find("x coordinate") + 12)));
  return x;
}
}  // namespace

TEST(PlottableBands, PathCoordinateJumpsAndBandOrder) {
  // Segment 1 along x, a jump of length sqrt(2.44), segment 2 along z.
  const std::vector<std::array<double, 3>> pts = {{0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0},
                                                  {1, 1, 1}, {1, 1, 1.1}, {1, 1, 1.2}};
  const auto r = plot(pts, 3);
  const std::vector<double> kx = {0.0, 0.1, 0.2, 0.2, 0.3, 0.4};
  ASSERT_EQ(r.lines.size(), 18u);
  for (int b = 1; b <= 3; ++b)
    for (int i = 0; i < 6; ++i) {
      // Odd bands forwards, even bands backwards.
      const int n = b % 2 ? i + 1 : 6 - i;
      const auto [x, e] = r.lines[(b - 1) * 6 + i];
      EXPECT_NEAR(x, kx[n - 1], 1e-4) << "band " << b << " line " << i;
      EXPECT_NEAR(e, b + 0.01 * n, 1e-4);
    }
  // First, the two ends of the jump (turns), last.
  const auto x = listed(r.report);
  ASSERT_EQ(x.size(), 4u) << r.report;
  EXPECT_NEAR(x[1], 0.2, 1e-4);
  EXPECT_NEAR(x[2], 0.2, 1e-4);
  EXPECT_NEAR(x[3], 0.4, 1e-4);
  EXPECT_NE(
      r.report.find("     high-symmetry point:  0.2000 0.0000 0.0000   x coordinate   0.2000"),
      std::string::npos)
      << r.report;
  EXPECT_NE(r.report.find("Plottable bands written to file plot_"), std::string::npos);
}

TEST(PlottableBands, GammaOnAStraightLineAndShortPaths) {
  const auto g = plot({{-0.2, 0, 0}, {-0.1, 0, 0}, {0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0}}, 1);
  const auto x = listed(g.report);
  ASSERT_EQ(x.size(), 3u) << g.report;
  EXPECT_NEAR(x[1], 0.2, 1e-4);
  // One point: one line per band at x = 0.
  const auto one = plot({{0.3, 0.2, 0.1}}, 2);
  ASSERT_EQ(one.lines.size(), 2u);
  EXPECT_EQ(one.lines[0].first, 0.0);
  EXPECT_EQ(one.lines[1].first, 0.0);
  // Two points continue the path.
  const auto two = plot({{0, 0, 0}, {0, 0.3, 0.4}}, 1);
  ASSERT_EQ(two.lines.size(), 2u);
  EXPECT_NEAR(two.lines[1].first, 0.5, 1e-4);
  // A sub-range of the points: the coordinate starts at its first point.
  const auto sub = plot({{0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0}, {0.3, 0, 0}}, 1, 2, 4);
  ASSERT_EQ(sub.lines.size(), 3u);
  EXPECT_EQ(sub.lines[0].first, 0.0);
  EXPECT_NEAR(sub.lines[2].first, 0.2, 1e-4);
  EXPECT_NEAR(sub.lines[0].second, 1.02, 1e-4);
}

TEST(PlottableBands, NoticesLeaveNoDataAndDoNotStop) {
  struct row {
    const char* what;
    std::vector<std::array<double, 3>> pts;
    int first;
    const char* notice;
    bool file;
  };
  std::vector<std::array<double, 3>> zigzag;
  for (int n = 0; n < 104; ++n) zigzag.push_back({0.1 * n, n % 2 ? 0.1 : 0.0, 0.0});
  const row rows[] = {
      {"repeated point",
       {{0, 0, 0}, {0.1, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0}},
       1,
       "two consecutive same k, exiting",
       true},
      {"first point 0", {{0, 0, 0}, {0.1, 0, 0}}, 0, "incorrect input data, exiting", false},
      {"a turn at every point", zigzag, 1, "too many lines, exiting", true},
  };
  for (const auto& r : rows) {
    const auto p = plot(r.pts, 2, r.first);
    EXPECT_NE(p.report.find(r.notice), std::string::npos) << r.what << ":\n" << p.report;
    EXPECT_EQ(p.file, r.file) << r.what;
    EXPECT_TRUE(p.lines.empty()) << r.what;
  }
  // 100 segments are still written.
  zigzag.resize(101);
  EXPECT_EQ(plot(zigzag, 1).lines.size(), 101u);
}
