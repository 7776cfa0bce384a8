/*
 * Checks cubic spline interpolation: spline fills the second derivatives, splint and splint_deriv
 * evaluate from them, and locate finds the interval. dosplineint is checked as a one-step
 * interpolation onto a new mesh, for a single function or for several stored as matrix rows.
 * Tables may ascend or descend, and data may be strided. Mismatched sizes must end in a fatal
 * stop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "numeric/splinelib.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using namespace sorvane::splinelib;

namespace {

// Expects f to end in a fatal stop with exactly this routine, message and code; a normal return
// counts as a failure.
void expect_fatal(const std::function<void()>& f, const std::string& routine,
                  const std::string& message, int code) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  try {
    f();
    ADD_FAILURE() << "no fatal stop for " << message;
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, routine);
    EXPECT_EQ(e.info.message, message);
    EXPECT_EQ(e.info.code, code);
  }
}

// A non-uniform mesh on [0, 2], ascending or reversed.
std::vector<double> mesh(bool ascending) {
  std::vector<double> x;
  // The power 1.3 crowds points towards 0: the first step is about 0.08 and the last about 0.21,
  // while the ends stay exactly 0 and 2.
  for (int i = 0; i <= 12; ++i) x.push_back(2.0 * std::pow(i / 12.0, 1.3));
  if (!ascending) std::reverse(x.begin(), x.end());
  return x;
}

}  // namespace

TEST(Spline, SmallNaturalSpline) {
  const std::vector<double> x = {0, 1, 2}, y = {0, 1, 0};
  std::vector<double> d2(3);
  spline(x, y, 0.0, 0.0, d2);
  EXPECT_DOUBLE_EQ(d2[0], 0.0);
  // With unit steps and zero end curvature, the middle equation is (2/3) d = (0 - 1) - (1 - 0) =
  // -2, so d = -3.
  EXPECT_DOUBLE_EQ(d2[1], -3.0);
  EXPECT_DOUBLE_EQ(d2[2], 0.0);
  // Halfway along the first interval the line gives 0.5 and the curvature term adds (0.125 - 0.5)
  // * (-3) / 6 = 0.1875. For the slope, 1 gains (0.75 - 1) * (-3) / 6 = 0.125.
  EXPECT_DOUBLE_EQ(splint(x, y, d2, 0.5), 0.6875);
  EXPECT_DOUBLE_EQ(splint_deriv(x, y, d2, 0.5), 1.125);
}

// A cubic with a vanishing second derivative at the last abscissa (the natural end) and the
// exact slope imposed at the first one (startd = -1/2 with the matching startu) is reproduced
// exactly, in value and slope, on either orientation of the table.
TEST(Spline, ReproducesCubicWithMatchingEnds) {
  for (bool ascending : {true, false}) {
    const auto x = mesh(ascending);
    const double xn = x.back();
    // The second derivative is 6 (t - xn), which vanishes at the last abscissa whichever way the
    // table runs.
    auto f = [&](double t) { return std::pow(t - xn, 3) + 2.0 * t - 1.0; };
    auto fp = [&](double t) { return 3.0 * std::pow(t - xn, 2) + 2.0; };
    std::vector<double> y;
    for (double t : x) y.push_back(f(t));
    const double h = x[1] - x[0];
    // The slope condition at the start reads d2[0] = -d2[1]/2 + startu, hence the pair of
    // arguments. On a reversed table h is negative, and the same formula still holds.
    const double startu = 3.0 / h * ((y[1] - y[0]) / h - fp(x[0]));
    std::vector<double> d2(x.size());
    spline(x, y, startu, -0.5, d2);
    for (double t : {0.0, 0.013, 0.37, 1.0, 1.41, 1.999, 2.0}) {
      EXPECT_NEAR(splint(x, y, d2, t), f(t), 1e-12) << t;
      EXPECT_NEAR(splint_deriv(x, y, d2, t), fp(t), 1e-11) << t;
    }
  }
}

TEST(Spline, LineIsExactAlsoBeyondTheTable) {
  const auto x = mesh(true);
  std::vector<double> y, d2(x.size());
  for (double t : x) y.push_back(3.0 - 0.5 * t);
  spline(x, y, 0.0, 0.0, d2);
  for (double v : d2) EXPECT_NEAR(v, 0.0, 1e-13);
  // The points -1.5 and 4.0 lie outside [0, 2] and are evaluated by continuing the end intervals.
  for (double t : {-1.5, 0.3, 1.7, 4.0}) {
    // Rounding in d2y is amplified by the cubic terms far outside the table.
    EXPECT_NEAR(splint(x, y, d2, t), 3.0 - 0.5 * t, 1e-11);
    EXPECT_NEAR(splint_deriv(x, y, d2, t), -0.5, 1e-11);
  }
}

TEST(Spline, LocateBothOrientations) {
  const std::vector<double> up = {1, 2, 3, 4, 5};
  const std::vector<double> down = {5, 4, 3, 2, 1};
  struct c {
    double x;
    long up, down;
  };
  // The result is the 1-based k whose interval runs from entry k to k + 1, with 0 before the table
  // and n = 5 after it. For 1.5, the ascending table gives 1 and the descending one 4, between its
  // entries 2 and 1. Both end abscissas count as inside, so 5.0 gives 4 ascending and 1
  // descending.
  for (const c& k : std::vector<c>{{0.5, 0, 5},
                                   {1.0, 1, 4},
                                   {1.5, 1, 4},
                                   {3.0, 3, 2},
                                   {4.9, 4, 1},
                                   {5.0, 4, 1},
                                   {6.0, 5, 0}}) {
    EXPECT_EQ(locate(up, k.x), k.up) << k.x;
    EXPECT_EQ(locate(down, k.x), k.down) << k.x;
  }
}

TEST(Spline, StridedRowOfAMatrix) {
  // Row 2 of a 3 x 5 matrix holds the same function as a contiguous copy.
  farray<double, 2> m(3, 5);
  std::vector<double> x = {0, 0.5, 1.2, 2.0, 3.1}, y;
  for (int j = 1; j <= 5; ++j) {
    m(2, j) = std::sin(x[j - 1]);
    // The neighbouring rows hold 99 so that reading with a wrong stride changes the result.
    m(1, j) = m(3, j) = 99.0;
    y.push_back(m(2, j));
  }
  std::vector<double> d2a(5), d2b(5);
  spline(x, y, 0, 0, d2a);
  // Elements of one row lie 3 apart in memory, the number of rows, so the view takes 5 values with
  // stride 3.
  spline(x, in_vec(&m(2, 1), 5, 3), 0, 0, d2b);
  EXPECT_EQ(d2a, d2b);
  EXPECT_EQ(splint(x, y, d2a, 1.7), splint(x, in_vec(&m(2, 1), 5, 3), d2b, 1.7));
}

TEST(Dosplineint, OneAndTwoDimensionsAgree) {
  const auto old_mesh = mesh(true);
  const std::vector<double> new_mesh = {0.05, 0.5, 1.0, 1.5, 1.95};
  // Each row is one function and the columns follow the mesh, so the second extent must equal the
  // mesh length.
  farray<double, 2> old_vec(2, static_cast<long>(old_mesh.size()));
  for (long j = 1; j <= old_vec.extent(2); ++j) {
    old_vec(1, j) = std::exp(-old_mesh[j - 1]);
    old_vec(2, j) = 1.0 + old_mesh[j - 1] - 0.25 * old_mesh[j - 1] * old_mesh[j - 1];
  }
  farray<double, 2> new_vec(2, 5);
  dosplineint(old_mesh, old_vec.view(), new_mesh, new_vec.view());
  for (int row = 1; row <= 2; ++row) {
    std::vector<double> f, g(5);
    for (long j = 1; j <= old_vec.extent(2); ++j) f.push_back(old_vec(row, j));
    dosplineint(old_mesh, f, new_mesh, g);
    // Equality is exact because a row must go through the same arithmetic as a separate vector.
    for (int j = 1; j <= 5; ++j) EXPECT_EQ(new_vec(row, j), g[j - 1]);
  }
  // Smooth functions come out close to the truth on a 13-point mesh.
  for (int j = 1; j <= 5; ++j) EXPECT_NEAR(new_vec(1, j), std::exp(-new_mesh[j - 1]), 2e-3);
}

TEST(Dosplineint, DimensionChecks) {
  const std::vector<double> m3 = {0, 1, 2}, m2 = {0, 1};
  std::vector<double> v3(3), v2(2);
  // Each call in this test breaks a single size rule, so the message identifies the check that
  // fired.
  expect_fatal([&] { dosplineint(m3, v2, m3, v3); }, "dosplineint",
               "dimensions of old_mesh and old_vec do not match", 1);
  expect_fatal([&] { dosplineint(m3, v3, m2, v3); }, "dosplineint",
               "dimensions of new_mesh and new_vec do not match", 1);
  farray<double, 2> o3(3, 3), n2(2, 2), n3(3, 2);
  // Both meshes match their column counts here; only the row counts, 3 against 2, differ.
  expect_fatal([&] { dosplineint(m3, o3.view(), m2, n2.view()); }, "dosplineint",
               "dimensions of old_vec and new_vec do not match", 1);
  expect_fatal([&] { dosplineint(m2, o3.view(), m2, n3.view()); }, "dosplineint",
               "dimensions of old_mesh and old_vec do not match", 1);
  expect_fatal([&] { dosplineint(m3, o3.view(), m3, n3.view()); }, "dosplineint",
               "dimensions of new_mesh and new_vec do not match", 1);
}

TEST(Spline, RefusesTablesItCannotRead) {
  const std::vector<double> one = {1.0}, three = {0, 1, 2};
  std::vector<double> d1(1), d3(3);
  // One point leaves no interval to interpolate over, even though all the lengths agree.
  expect_fatal([&] { spline(one, one, 0, 0, d1); }, "spline", "a spline needs at least two points",
               1);
  expect_fatal([&] { (void)splint(three, one, d3, 0.5); }, "splint",
               "dimensions of xdata, ydata and d2y do not match", 1);
}
