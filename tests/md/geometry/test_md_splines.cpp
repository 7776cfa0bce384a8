// Cubic-spline tables against independent truths: a dense Gaussian-elimination solve of the
// spline equations, polynomials a cubic spline reproduces exactly, the h^4 law on sin(x), analytic
// integrals; and the fatal messages of bad tables and bad abscissae.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "md/geometry/spline_tables.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using splines::spline_data;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Second derivatives M of the cubic spline through (x, y) from the full linear system, solved by
// Gaussian elimination with partial pivoting; an absent slope makes that end natural.
std::vector<double> reference_m(const std::vector<double>& x, const std::vector<double>& y,
                                const double* left, const double* right) {
  const int n = static_cast<int>(x.size());
  std::vector<std::vector<double>> a(n, std::vector<double>(n + 1, 0.0));
  for (int i = 1; i < n - 1; ++i) {
    const double h0 = x[i] - x[i - 1], h1 = x[i + 1] - x[i];
    a[i][i - 1] = h0 / 6;
    a[i][i] = (h0 + h1) / 3;
    a[i][i + 1] = h1 / 6;
    a[i][n] = (y[i + 1] - y[i]) / h1 - (y[i] - y[i - 1]) / h0;
  }
  const double hl = x[1] - x[0], hr = x[n - 1] - x[n - 2];
  if (left) {  // S'(x0) = slope
    a[0][0] = hl / 3;
    a[0][1] = hl / 6;
    a[0][n] = (y[1] - y[0]) / hl - *left;
  } else {
    a[0][0] = 1;
  }
  if (right) {
    a[n - 1][n - 2] = hr / 6;
    a[n - 1][n - 1] = hr / 3;
    a[n - 1][n] = *right - (y[n - 1] - y[n - 2]) / hr;
  } else {
    a[n - 1][n - 1] = 1;
  }
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(a[r][c]) > std::abs(a[p][c])) p = r;
    std::swap(a[c], a[p]);
    for (int r = c + 1; r < n; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k <= n; ++k) a[r][k] -= f * a[c][k];
    }
  }
  std::vector<double> m(n);
  for (int r = n - 1; r >= 0; --r) {
    double s = a[r][n];
    for (int k = r + 1; k < n; ++k) s -= a[r][k] * m[k];
    m[r] = s / a[r][r];
  }
  return m;
}

// The spline of (x, y, m) at t.
double reference_value(const std::vector<double>& x, const std::vector<double>& y,
                       const std::vector<double>& m, double t) {
  std::size_t k = 0;
  while (k + 2 < x.size() && t >= x[k + 1]) ++k;
  const double h = x[k + 1] - x[k], a = (x[k + 1] - t) / h, b = 1 - a;
  return a * y[k] + b * y[k + 1] +
         ((a * a * a - a) * m[k] + (b * b * b - b) * m[k + 1]) * h * h / 6;
}

// An abscissa table of f at the nodes x.
spline_data table_of(const std::vector<double>& x, const std::function<double(double)>& f) {
  spline_data s;
  splines::nullify_spline(s);
  splines::allocate_spline(s, static_cast<int>(x.size()));
  for (std::size_t i = 0; i < x.size(); ++i) {
    s.x(i + 1) = x[i];
    s.y(i + 1) = f(x[i]);
  }
  return s;
}

// An implicit grid of n nodes of f on [a, b].
spline_data grid_of(int n, double a, double b, const std::function<double(double)>& f) {
  spline_data s;
  splines::nullify_spline(s);
  splines::allocate_spline(s, n, a, b);
  for (int k = 1; k <= n; ++k) s.y(k) = f(a + (k - 1) * s.h);
  splines::init_spline(s);
  return s;
}

std::vector<double> uniform(int n, double a, double b) {
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = a + i * (b - a) / (n - 1);
  return x;
}

// Largest |spline - f| on 997 points of [a, b].
template <class E>
double max_error(E&& eval, double a, double b, const std::function<double(double)>& f) {
  double e = 0;
  for (int i = 0; i <= 996; ++i) {
    const double t = a + (b - a) * i / 996.0;
    e = std::max(e, std::abs(eval(t) - f(t)));
  }
  return e;
}

}  // namespace

// y = x^2 on [0, 1] with zero end slopes: the nodes come back exactly (a binary spacing makes the
// node abscissae exact), and between nodes the table is the clamped spline of the dense solve.
TEST(MdSplines, ImplicitGridReproducesNodesAndMatchesTheDenseSolve) {
  auto sq = [](double t) { return t * t; };
  for (int n : {9, 17}) {
    auto s = grid_of(n, 0.0, 1.0, sq);
    for (int k = 1; k < n; ++k) EXPECT_EQ(splines::spline(s, (k - 1) * s.h), sq((k - 1) * s.h));
    // The last node opens no interval of an implicit grid.
    EXPECT_EQ(stop_of([&] { splines::spline(s, 1.0); }).message, " khi grether than N ");
    const auto x = uniform(n, 0.0, 1.0);
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) y[i] = sq(x[i]);
    const double zero = 0.0;
    const auto m = reference_m(x, y, &zero, &zero);
    for (int k = 1; k <= n; ++k) EXPECT_NEAR(s.y2(k), m[k - 1], 1e-11);
    // x = h/2 lies in the first interval: nodes 1 and 2.
    const double half = 0.5 * s.h;
    EXPECT_NEAR(splines::spline(s, half), reference_value(x, y, m, half), 1e-14);
    for (double t : {0.013, 0.37, 0.5, 0.81, 0.999})
      EXPECT_NEAR(splines::spline(s, t), reference_value(x, y, m, t), 1e-14);
  }
}

// The interpolation error of sin falls as h^4: on an implicit grid over [-pi/2, pi/2] (zero
// slopes are the true ones there), and on abscissa tables over [0, 2] with the true end slopes,
// uniform ("s") and not.
TEST(MdSplines, ErrorFallsAsTheFourthPowerOfTheSpacing) {
  const double hp = std::numbers::pi / 2;
  auto f = [](double t) { return std::sin(t); };
  std::vector<double> implicit_err, table_err, skew_err;
  for (int n : {9, 17, 33, 65}) {
    auto g = grid_of(n, -hp, hp, f);
    implicit_err.push_back(
        max_error([&](double t) { return splines::spline(g, t); }, -hp, hp * (1 - 1e-12), f));
    auto u = table_of(uniform(n, 0.0, 2.0), f);
    splines::init_spline(u, "bs", std::cos(0.0), std::cos(2.0));
    table_err.push_back(max_error([&](double t) { return splines::spline(u, t); }, 0.0, 2.0, f));
    // Nodes bunched towards the left: x = 2 (i/(n-1))^1.5.
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = 2.0 * std::pow(double(i) / (n - 1), 1.5);
    auto w = table_of(x, f);
    splines::init_spline(w, "B", 1.0, std::cos(2.0));
    skew_err.push_back(max_error([&](double t) { return splines::spline(w, t); }, 0.0, 2.0, f));
  }
  for (const auto* e : {&implicit_err, &table_err, &skew_err})
    for (std::size_t i = 1; i < e->size(); ++i) {
      const double order = std::log2((*e)[i - 1] / (*e)[i]);
      EXPECT_GT(order, 3.7) << "refinement " << i;
      EXPECT_LT(order, 4.4) << "refinement " << i;
    }
}

// With the true end slopes a cubic spline is the cubic itself: value, derivative (spline with dy,
// spline_1, splineh) and integrals are the polynomial's, on any spacing.
TEST(MdSplines, CubicWithTrueSlopesIsReproducedWithItsIntegrals) {
  auto p = [](double t) { return 0.5 * t * t * t - 2 * t * t + t - 3; };
  auto dp = [](double t) { return 1.5 * t * t - 4 * t + 1; };
  auto ip = [](double t) {
    return 0.125 * t * t * t * t - 2.0 / 3 * t * t * t + 0.5 * t * t - 3 * t;
  };
  const std::vector<double> skew = {-1.0, -0.7, -0.2, 0.1, 0.15, 0.6, 1.3, 1.4, 2.2, 3.0};
  for (bool uni : {true, false}) {
    SCOPED_TRACE(uni ? "uniform" : "non-uniform");
    auto s = table_of(uni ? uniform(11, -1.0, 3.0) : skew, p);
    splines::init_spline(s, uni ? "b s" : "lr", dp(-1.0), dp(3.0));
    for (double t : {-1.0, -0.95, -0.2, 0.12, 0.5, 1.35, 2.9, 3.0}) {
      double dy = 0;
      EXPECT_NEAR(splines::spline(s, t, &dy), p(t), 1e-12) << t;
      EXPECT_NEAR(dy, dp(t), 1e-11) << t;
      EXPECT_NEAR(splines::spline_1(s, t), dp(t), 1e-11) << t;
      if (uni) {
        double dh = 0;
        EXPECT_NEAR(splines::splineh(s, t, dh), p(t), 1e-12) << t;
        EXPECT_NEAR(dh, dp(t), 1e-11) << t;
      }
    }
    for (auto [a, b] : std::vector<std::pair<double, double>>{
             {-1.0, 3.0}, {-0.9, 2.5}, {0.11, 0.14}, {0.2, 1.2}, {1.3, 1.4}}) {
      const double exact = ip(b) - ip(a);
      EXPECT_NEAR(splines::spline_int(s, a, b), exact, 1e-12) << a << " " << b;
      EXPECT_EQ(splines::spline_int(s, b, a), -splines::spline_int(s, a, b));
    }
  }
}

// spline_int of sin against cos(a) - cos(b) (to the interpolation error); over one interval it is
// the difference of the primitives.
TEST(MdSplines, IntegralOfSineAndOneInterval) {
  auto s = table_of(uniform(41, 0.0, 2.0), [](double t) { return std::sin(t); });
  splines::init_spline(s, "b", 1.0, std::cos(2.0));
  // The clamped spline is within (5/384) h^4 max|f''''| of sin everywhere: integrated over [a, b]
  // at most (5/384) h^4 (b - a).
  const double h = 0.05, bound = 5.0 / 384 * std::pow(h, 4) * 2.0;
  EXPECT_NEAR(splines::spline_int(s, 0.0, 2.0), 1 - std::cos(2.0), bound);
  EXPECT_NEAR(splines::spline_int(s, 0.33, 1.77), std::cos(0.33) - std::cos(1.77), bound);
  EXPECT_EQ(splines::spline_int(s, 1.77, 0.33), -splines::spline_int(s, 0.33, 1.77));
  const int k = splines::interv(s, 0.51);
  EXPECT_EQ(k, splines::interv(s, 0.54));
  EXPECT_NEAR(splines::spline_int(s, 0.51, 0.54),
              splines::stamm(s, k, 0.54) - splines::stamm(s, k, 0.51), 1e-16);
}

// End texts: "r" with one value clamps the right end with it, the left natural; "l" the left end;
// nothing natural at both ends. Each against the dense solve.
TEST(MdSplines, EndConditionsFollowTheText) {
  const std::vector<double> x = {0.0, 0.4, 0.5, 1.1, 1.6, 2.0, 2.9};
  auto f = [](double t) { return std::exp(-t) * std::cos(2 * t); };
  std::vector<double> y;
  for (double t : x) y.push_back(f(t));
  const double slope = -0.8;
  struct end_case {
    const char* text;
    const double* left;
    const double* right;
  };
  for (const end_case& c : {end_case{"r", nullptr, &slope}, end_case{"L", &slope, nullptr},
                            end_case{"", nullptr, nullptr}, end_case{"xyz", nullptr, nullptr}}) {
    SCOPED_TRACE(c.text);
    auto s = table_of(x, f);
    splines::init_spline(s, c.text, slope);
    const auto m = reference_m(x, y, c.left, c.right);
    for (int k = 1; k <= static_cast<int>(x.size()); ++k) EXPECT_NEAR(s.y2(k), m[k - 1], 1e-12);
    EXPECT_EQ(s.h, 0.0);
    for (double t : {0.0, 0.45, 1.0, 2.2, 2.9})
      EXPECT_NEAR(splines::spline(s, t), reference_value(x, y, m, t), 1e-14);
  }
}

// A search never returns the last node as an interval: x(n) itself is the end of interval
// n - 1 (value y(n)), anything beyond is refused, on uniform and non-uniform tables alike, and
// splineh checks its argument as well.
TEST(MdSplines, EndOfTheTableIsReadWithinIt) {
  for (bool uni : {true, false}) {
    SCOPED_TRACE(uni ? "uniform" : "non-uniform");
    auto s = table_of(uni ? uniform(5, 0.0, 1.0) : std::vector<double>{0.0, 0.1, 0.5, 0.6, 1.0},
                      [](double t) { return 1 + t * t; });
    splines::init_spline(s, uni ? "s" : "");
    EXPECT_EQ(splines::interv(s, 1.0), 4);
    splines::spline(s, 0.8);  // the search then starts next to the last node
    EXPECT_EQ(splines::interv(s, 1.0), 4);
    EXPECT_DOUBLE_EQ(splines::spline(s, 1.0), 2.0);
    const auto past = stop_of([&] { splines::spline(s, 1.0 + 1e-9); });
    EXPECT_EQ(past.routine, "interv");
    EXPECT_EQ(past.message,
              uni ? "illegal x-value passed to interv" : "xx value out of spline-range");
    if (uni) {
      double dy = 0;
      EXPECT_DOUBLE_EQ(splines::splineh(s, 1.0, dy), 2.0);
      EXPECT_NEAR(dy, splines::spline_1(s, 1.0), 1e-13);
      for (double bad : {1.0 + 1e-9, 1.3, -0.01, std::nan("")}) {
        const auto e = stop_of([&] { splines::splineh(s, bad, dy); });
        EXPECT_EQ(e.routine, "splineh");
        EXPECT_EQ(e.message, "illegal x-value passed to splineh");
      }
      EXPECT_EQ(stop_of([&] { splines::interv(s, -0.3); }).message,
                "illegal x-value passed to interv");
    } else {
      EXPECT_EQ(stop_of([&] { splines::interv(s, -0.3); }).message, "xx value out of spline-range");
      // A table not declared uniform has no fast path.
      double dy = 0;
      EXPECT_EQ(stop_of([&] { splines::splineh(s, 0.5, dy); }).routine, "splineh");
    }
  }
}

// The fatal messages, routine and message as printed.
TEST(MdSplines, MessageTable) {
  auto sq = [](double t) { return t * t; };
  struct stop_case {
    const char* name;
    std::function<void()> call;
    const char* routine;
    const char* message;
    int code;
  };
  const std::vector<stop_case> cases = {
      {"implicit grid at xmax",
       [&] {
         auto s = grid_of(5, 0.0, 1.0, sq);
         splines::spline(s, 1.0);
       },
       " splintdx ", " khi grether than N ", 6},
      {"implicit grid below xmin",
       [&] {
         auto s = grid_of(5, 0.0, 1.0, sq);
         splines::spline(s, -0.1);
       },
       " splintdx ", " x below the first node ", 1},
      {"derivative on an implicit grid",
       [&] {
         auto s = grid_of(5, 0.0, 1.0, sq);
         double dy = 0;
         splines::spline(s, 0.5, &dy);
       },
       " spline ", " y1 without x table not implemented ", 1},
      {"both slopes asked, one given",
       [&] {
         auto s = table_of(uniform(5, 0.0, 1.0), sq);
         splines::init_spline(s, "b", 0.0);
       },
       "init_spline", "first deriv. at end-point missing", 1},
      {"left slope asked, none given",
       [&] {
         auto s = table_of(uniform(5, 0.0, 1.0), sq);
         splines::init_spline(s, "l");
       },
       "init_spline", "first deriv. at end-point missing", 1},
      {"abscissae not increasing",
       [&] {
         auto s = table_of({0.0, 0.5, 0.5, 1.0}, sq);
         splines::init_spline(s);
       },
       "init_spline", "abscissae not increasing", 1},
      {"xmin without xmax",
       [&] {
         spline_data s;
         splines::allocate_spline(s, 5, 0.0, std::nullopt);
       },
       " allocate_spline ", " wrong number of arguments ", 1},
      {"empty interval",
       [&] {
         spline_data s;
         splines::allocate_spline(s, 5, 1.0, 1.0);
       },
       " allocate_spline ", " wrong interval ", 1},
      {"one node",
       [&] {
         spline_data s;
         splines::allocate_spline(s, 1);
       },
       " allocate_spline ", " wrong number of points ", 1},
      {"integration past the table",
       [&] {
         auto s = table_of(uniform(5, 0.0, 1.0), sq);
         splines::init_spline(s);
         splines::spline_int(s, 0.2, 1.2);
       },
       "spline_int", "illegal integration range", 1},
      {"integral of an implicit grid",
       [&] {
         auto s = grid_of(5, 0.0, 1.0, sq);
         splines::spline_int(s, 0.2, 0.4);
       },
       "spline_int", "spline without abscissa table", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto e = stop_of(c.call);
    EXPECT_EQ(e.source, "errore");
    EXPECT_EQ(e.routine, c.routine);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.code, c.code);
  }
}

// A descending table is taken: its natural spline has, node by node, the second derivatives of
// the same points in ascending order.
TEST(MdSplines, DescendingAbscissaeGiveTheReversedSpline) {
  const std::vector<double> up = {0.0, 0.3, 0.7, 1.2, 1.6, 2.0};
  std::vector<double> down(up.rbegin(), up.rend());
  const auto f = [](double x) { return std::sin(2.0 * x) + x * x; };
  auto a = table_of(up, f);
  auto d = table_of(down, f);
  splines::init_spline(a);
  splines::init_spline(d);
  const int n = static_cast<int>(up.size());
  for (int i = 1; i <= n; ++i) EXPECT_NEAR(d.y2(i), a.y2(n + 1 - i), 1e-12) << i;
  // A point equal to the next but one would divide by zero.
  auto z = table_of({0.0, 1.0, 0.0, 2.0}, f);
  EXPECT_EQ(stop_of([&] { splines::init_spline(z); }).message, "abscissae not increasing");
}

// kill_spline frees by the first letter; re-allocation switches the mode.
TEST(MdSplines, KillAndReallocate) {
  struct kill_case {
    const char* what;
    bool x, y, y2;
  };
  for (const kill_case& c :
       {kill_case{"2", true, true, false}, kill_case{"d", false, false, true},
        kill_case{"Data", false, false, true}, kill_case{"all", false, false, false},
        kill_case{"A", false, false, false}, kill_case{"q", true, true, true}}) {
    SCOPED_TRACE(c.what);
    auto s = table_of(uniform(4, 0.0, 1.0), [](double t) { return t; });
    splines::kill_spline(s, c.what);
    EXPECT_EQ(s.x.allocated(), c.x);
    EXPECT_EQ(s.y.allocated(), c.y);
    EXPECT_EQ(s.y2.allocated(), c.y2);
  }
  auto s = table_of(uniform(4, 0.0, 1.0), [](double t) { return t; });
  splines::kill_spline(s);
  EXPECT_FALSE(s.x.allocated() || s.y.allocated() || s.y2.allocated());
  splines::allocate_spline(s, 6, 0.0, 2.5);
  EXPECT_FALSE(s.x.allocated());
  EXPECT_EQ(s.n, 6);
  EXPECT_EQ(s.h, 0.5);
  EXPECT_EQ(s.invh, 2.0);
  EXPECT_EQ(s.y.size(), 6u);
  splines::nullify_spline(s);
  EXPECT_EQ(s.n, 0);
  EXPECT_FALSE(s.y.allocated());
  EXPECT_EQ(s.xmax, 0.0);
}
