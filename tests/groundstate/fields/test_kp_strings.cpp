// The k-point strings of a Berry-phase run: base points of the grid collapsed along gdir, each
// continued by nppstr points up to itself plus the reciprocal vector, and the refused settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "groundstate/fields/berry_phase.hpp"
#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

struct KpStrings : testing::Test {
  fatal_stop_handler previous;
  // A skewed cell: a1, a2 at 70 degrees in the plane, a3 tilted; bg = inverse transpose of at.
  farray<double, 2> at{3, 3}, bg{3, 3};
  farray<int, 3> s{3, 3, 1};  // the identity alone: only time reversal pairs points
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    const double a[3][3] = {{1.0, 0.0, 0.0}, {0.34, 0.94, 0.0}, {0.2, -0.1, 1.3}};
    for (int v = 1; v <= 3; ++v)
      for (int i = 1; i <= 3; ++i) at(i, v) = a[v - 1][i - 1];
    auto A = [&](int i, int j) { return at(i, j); };
    const double det = A(1, 1) * (A(2, 2) * A(3, 3) - A(3, 2) * A(2, 3)) -
                       A(1, 2) * (A(2, 1) * A(3, 3) - A(3, 1) * A(2, 3)) +
                       A(1, 3) * (A(2, 1) * A(3, 2) - A(3, 1) * A(2, 2));
    for (int j = 1; j <= 3; ++j) {
      const int k = j % 3 + 1, m = k % 3 + 1;
      bg(1, j) = (A(2, k) * A(3, m) - A(3, k) * A(2, m)) / det;
      bg(2, j) = (A(3, k) * A(1, m) - A(1, k) * A(3, m)) / det;
      bg(3, j) = (A(1, k) * A(2, m) - A(2, k) * A(1, m)) / det;
    }
    s.fill(0);
    for (int i = 1; i <= 3; ++i) s(i, i, 1) = 1;
  }
  void TearDown() override { set_fatal_stop_handler(previous); }

  double crystal(int i, const farray<double, 2>& xk, int p) const {
    return at(1, i) * xk(1, p) + at(2, i) * xk(2, p) + at(3, i) * xk(3, p);
  }
};

TEST_F(KpStrings, SevenPointsPerStringAlongB2EndingAtTheFirstPlusB2) {
  const int npk = 100, nppstr = 7;
  farray<double, 2> xk(3, npk);
  farray<double, 1> wk(npk);
  int nks = 0;
  // nk2 = 5 is replaced by 1: the base grid is (i/2, 0, l/3), whose time-reversal pairs leave
  // (0,0,0) and (1/2,0,0) alone and join (., 0, 1/3) with (., 0, 2/3).
  kp_strings(nppstr, 2, 1, s.view(), bg.view(), npk, 0, 0, 0, 2, 5, 3, nks, xk.view(), wk.view());
  ASSERT_EQ(nks, 4 * nppstr);

  std::map<std::pair<long, long>, double> base_weight;  // (2 k1, 3 |k3|) -> weight
  double total = 0.0;
  for (int str = 0; str < 4; ++str) {
    const int first = str * nppstr + 1, last = first + nppstr - 1;
    for (int j = 0; j < nppstr; ++j) {
      const int p = first + j;
      for (int c = 1; c <= 3; ++c)
        EXPECT_NEAR(xk(c, p) - xk(c, first), j * bg(c, 2) / (nppstr - 1), 1e-14);
      EXPECT_DOUBLE_EQ(wk(p), wk(first));
      total += wk(p);
    }
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(xk(c, last), xk(c, first) + bg(c, 2), 1e-15);
    // The base point lies on the collapsed grid: k2 = 0, k1 in halves, k3 in thirds.
    const double k1 = crystal(1, xk, first), k2 = crystal(2, xk, first);
    const double k3 = crystal(3, xk, first);
    EXPECT_NEAR(k2, 0.0, 1e-14);
    EXPECT_NEAR(2 * k1, std::round(2 * k1), 1e-12);
    EXPECT_NEAR(3 * k3, std::round(3 * k3), 1e-12);
    const long i1 = ((std::lround(2 * k1) % 2) + 2) % 2;
    const long i3 =
        std::min(((std::lround(3 * k3) % 3) + 3) % 3, (3 - std::lround(3 * k3) % 3) % 3);
    base_weight[{i1, i3}] = nppstr * wk(first);
  }
  EXPECT_NEAR(total, 1.0, 1e-14);
  ASSERT_EQ(base_weight.size(), 4u);
  EXPECT_NEAR((base_weight[{0, 0}]), 1.0 / 6, 1e-14);
  EXPECT_NEAR((base_weight[{1, 0}]), 1.0 / 6, 1e-14);
  EXPECT_NEAR((base_weight[{0, 1}]), 2.0 / 6, 1e-14);
  EXPECT_NEAR((base_weight[{1, 1}]), 2.0 / 6, 1e-14);
}

TEST_F(KpStrings, StringsAlongB3FromAShiftedGrid) {
  const int npk = 100;
  farray<double, 2> xk(3, npk);
  farray<double, 1> wk(npk);
  int nks = 0;
  // Offsets (1, 0, 1) still shift the collapsed direction by half its step: the base points
  // are (1/4 + i/2, 0, 1/2), and time reversal joins the two into one string of two points.
  kp_strings(2, 3, 1, s.view(), bg.view(), npk, 1, 0, 1, 2, 1, 4, nks, xk.view(), wk.view());
  ASSERT_EQ(nks, 2);
  EXPECT_NEAR(std::abs(crystal(1, xk, 1)), 0.25, 1e-14);
  EXPECT_NEAR(crystal(2, xk, 1), 0.0, 1e-14);
  EXPECT_NEAR(std::abs(crystal(3, xk, 1)), 0.5, 1e-14);
  for (int c = 1; c <= 3; ++c) EXPECT_NEAR(xk(c, 2), xk(c, 1) + bg(c, 3), 1e-15);
  EXPECT_DOUBLE_EQ(wk(1), 0.5);
  EXPECT_DOUBLE_EQ(wk(2), 0.5);
}

TEST_F(KpStrings, TimeReversalOnlyWhenItHolds) {
  // A 3 x 1 x 3 grid along b2: nine base points, pairs k, -k joined by time reversal except
  // the point 0 (five strings); without it (magnetic noncollinear runs) all nine, each of
  // weight 1/9.
  const int npk = 100;
  for (const bool tr : {true, false}) {
    SCOPED_TRACE(tr ? "time reversal" : "no time reversal");
    farray<double, 2> xk(3, npk);
    farray<double, 1> wk(npk);
    int nks = 0;
    kp_strings(3, 2, 1, s.view(), bg.view(), npk, 0, 0, 0, 3, 4, 3, nks, xk.view(), wk.view(), tr);
    const int nbase = tr ? 5 : 9;
    ASSERT_EQ(nks, 3 * nbase);
    double total = 0.0;
    for (int i = 1; i <= nks; ++i) total += wk(i);
    EXPECT_NEAR(total, 1.0, 1e-14);
    std::set<std::pair<long, long>> bases;
    for (int b = 0; b < nbase; ++b) {
      const int k = 3 * b + 1;
      bases.insert({std::lround(3 * crystal(1, xk, k)), std::lround(3 * crystal(3, xk, k))});
      if (!tr) EXPECT_NEAR(wk(k), 1.0 / 27, 1e-14);
    }
    EXPECT_EQ(bases.size(), static_cast<std::size_t>(nbase));
  }
}

TEST_F(KpStrings, RefusedSettings) {
  struct bad_case {
    const char* what;
    int nppstr, gdir, npk;
    const char* message;  // start of the message
  };
  const bad_case cases[] = {
      {"gdir 4", 7, 4, 100, "gdir different from 1, 2, or 3"},
      {"gdir 0", 7, 0, 100, "gdir different from 1, 2, or 3"},
      {"one point per string", 1, 2, 100, "nppstr must be at least 2"},
      {"no point per string", 0, 2, 100, "nppstr must be at least 2"},
      // Four strings of seven points do not fit into 27.
      {"capacity", 7, 2, 27, "nppstr * number of strings = 28 k points exceeds the capacity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    farray<double, 2> xk(3, c.npk);
    farray<double, 1> wk(c.npk);
    wk.fill(-1.0);
    int nks = -1;
    try {
      kp_strings(c.nppstr, c.gdir, 1, s.view(), bg.view(), c.npk, 0, 0, 0, 2, 5, 3, nks, xk.view(),
                 wk.view());
      ADD_FAILURE() << "no fatal stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "kp_strings");
      EXPECT_EQ(e.info.message.rfind(c.message, 0), 0u) << e.info.message;
      EXPECT_EQ(e.info.code, 1);
    }
    // Nothing was written before the stop.
    EXPECT_EQ(nks, -1);
    EXPECT_TRUE(std::all_of(wk.data(), wk.data() + c.npk, [](double w) { return w == -1.0; }));
  }
}

}  // namespace
