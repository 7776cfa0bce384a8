// The constant-density STM image: heights of the isovalue per column, scan directions, the
// single-plane range, saturation, the true grid only, the start values 10 and 0 of the running
// minimum and maximum, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "postproc/plots/isostm.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// A 2 x 2 x 10 grid in arrays of 3 x 2 x 12; the padding holds 1000 (it must never be seen).
// Column (1,1): 5 on planes 2..4 and 8, else 1; (2,1): decreasing 10 - iz; (1,2): 1 everywhere;
// (2,2): 6 on plane 10 only.
struct grid {
  int nr1x = 3, nr2x = 2, nr3x = 12, nr1 = 2, nr2 = 2, nr3 = 10;
  std::vector<double> rho = std::vector<double>(3 * 2 * 12, 1000.0);
  double& at(int i, int j, int k) { return rho[(i - 1) + nr1x * (j - 1) + nr1x * nr2x * (k - 1)]; }
  grid() {
    for (int k = 1; k <= nr3; ++k) {
      at(1, 1, k) = (k >= 2 && k <= 4) || k == 8 ? 5.0 : 1.0;
      at(2, 1, k) = 10.0 - k;
      at(1, 2, k) = 1.0;
      at(2, 2, k) = k == 10 ? 6.0 : 0.5;
    }
  }
};

// The number printed after a label of the report.
double found(const std::string& out, const std::string& label) {
  const auto p = out.find(label);
  if (p == std::string::npos) return -1.0;
  return std::stod(out.substr(p + label.size()));
}
}  // namespace

TEST(IsostmPlot, HeightsPerColumnAndDirection) {
  struct row {
    const char* what;
    double hmin, hmax;
    int direction;
    double iso;
    double h11, h21, h12, h22;
    bool saturated;
  };
  // Planes are nint(h * 10). Saturated: a column reaches the isovalue on the last plane scanned.
  const row rows[] = {
      {"whole range, upwards: the highest plane reaching", 0.0, 1.0, 1, 4.5, 8, 5, 0, 10, true},
      {"whole range, downwards: the lowest plane reaching", 0.0, 1.0, -1, 4.5, 2, 1, 0, 10, true},
      {"planes 3..6 upwards", 0.3, 0.6, 1, 4.5, 4, 5, 0, 0, false},
      {"planes 5..9 downwards", 0.5, 0.9, -1, 4.5, 8, 5, 0, 0, true},
      {"planes 6..7, only the falling column reaches 3.5", 0.6, 0.7, 1, 3.5, 0, 6, 0, 0, false},
      {"one plane (3): every reaching column there, saturated", 0.3, 0.3, 1, 4.5, 3, 3, 0, 0, true},
      {"through the top: planes 9, 10, 1, 2, heights 9..12", 0.9, 0.2, 1, 4.5, 12, 12, 0, 10, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    grid g;
    capture_unit6 cap;
    isostm_plot(g.rho, g.nr1x, g.nr2x, g.nr3x, g.nr1, g.nr2, g.nr3, r.iso, r.hmin, r.hmax,
                r.direction);
    for (int k = 1; k <= g.nr3x; ++k) {
      EXPECT_EQ(g.at(1, 1, k), r.h11) << k;
      EXPECT_EQ(g.at(2, 1, k), r.h21) << k;
      EXPECT_EQ(g.at(1, 2, k), r.h12) << k;
      EXPECT_EQ(g.at(2, 2, k), r.h22) << k;
    }
    const std::string out = cap.text();
    EXPECT_NE(out.find("    image of z coordinates of the constant isovalue"), std::string::npos);
    EXPECT_EQ(out.find("!! WARNING: possibly saturated image, change heights or isovalue") !=
                  std::string::npos,
              r.saturated);
  }
}

TEST(IsostmPlot, ExtremesAreThoseOfTheTrueGrid) {
  capture_unit6 cap;
  // One plane of values 3: the minimum and maximum are both 3, so 3 is a valid isovalue.
  grid g;
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) g.at(i, j, 5) = 3.0;
  isostm_plot(g.rho, g.nr1x, g.nr2x, g.nr3x, g.nr1, g.nr2, g.nr3, 3.0, 0.5, 0.5, 1);
  EXPECT_EQ(g.at(2, 2, 1), 5);
  const std::string out = cap.text();
  EXPECT_NE(out.find("max density found:    3.0"), std::string::npos) << out;
  EXPECT_NE(out.find("min density found:    3.0"), std::string::npos) << out;
  // The padding (1000) is never part of the scan: 50 is too high for the true grid.
  grid h;
  const auto s = stop_of(
      [&] { isostm_plot(h.rho, h.nr1x, h.nr2x, h.nr3x, h.nr1, h.nr2, h.nr3, 50.0, 0.0, 1.0, 1); });
  EXPECT_EQ(s.routine, "isostm");
  EXPECT_EQ(s.message, "too high isovalue");
}

TEST(IsostmPlot, RunningExtremesStartAtTenAndZero) {
  // Values all above 10: the running minimum keeps its start value 10, so 9.5 is too low.
  grid k;
  for (double& v : k.rho) v = 11.0 + (&v - k.rho.data()) % 5;
  {
    capture_unit6 low;
    const auto t = stop_of(
        [&] { isostm_plot(k.rho, k.nr1x, k.nr2x, k.nr3x, k.nr1, k.nr2, k.nr3, 9.5, 0.0, 1.0, 1); });
    EXPECT_EQ(t.message, "too low isovalue");
    EXPECT_EQ(found(low.text(), "min density found:"), 10.0);
    EXPECT_EQ(found(low.text(), "max density found:"), 15.0);
  }
  // A single scanned value between 0 and 10 lowers the minimum and leaves the maximum at its
  // start value 0, so an isovalue at or above that value (not too low) is too high.
  std::vector<double> one{4.0};
  {
    capture_unit6 high;
    const auto u = stop_of([&] { isostm_plot(one, 1, 1, 1, 1, 1, 1, 5.0, 1.0, 1.0, 1); });
    EXPECT_EQ(u.message, "too high isovalue");
    EXPECT_EQ(found(high.text(), "min density found:"), 4.0);
    EXPECT_EQ(found(high.text(), "max density found:"), 0.0);
  }
}

TEST(IsostmPlot, AnIzmaxOfZeroScansNothing) {
  // heightmax below half a plane: izmax = 0 while izmin 0 becomes 1, so no plane is scanned and
  // the extremes keep their start values 0 and 10.
  for (const double iso : {4.5, 10.5}) {
    grid g;
    capture_unit6 cap;
    const auto s = stop_of([&] {
      isostm_plot(g.rho, g.nr1x, g.nr2x, g.nr3x, g.nr1, g.nr2, g.nr3, iso, 0.0, 0.04, 1);
    });
    EXPECT_EQ(s.routine, "isostm");
    EXPECT_EQ(s.message, iso < 10.0 ? "too low isovalue" : "too high isovalue");
    EXPECT_EQ(found(cap.text(), "max density found:"), 0.0);
    EXPECT_EQ(found(cap.text(), "min density found:"), 10.0);
  }
}

TEST(IsostmPlot, Refusals) {
  capture_unit6 cap;
  struct row {
    double hmin, hmax;
    int direction;
    const char* message;
  };
  for (const row r : {row{-0.1, 0.5, 1, "problem with heightmax/min"},
                      row{0.1, 1.5, 1, "problem with heightmax/min"},
                      row{0.1, 0.5, 0, "direction not equal to +- 1"}}) {
    grid g;
    const auto s = stop_of([&] {
      isostm_plot(g.rho, g.nr1x, g.nr2x, g.nr3x, g.nr1, g.nr2, g.nr3, 4.5, r.hmin, r.hmax,
                  r.direction);
    });
    EXPECT_EQ(s.routine, "isostm");
    EXPECT_EQ(s.message, r.message);
    EXPECT_EQ(s.code, 1);
  }
}
