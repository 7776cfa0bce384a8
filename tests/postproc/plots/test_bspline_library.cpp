// The B-spline library: knots, exact reproduction of polynomials below the order in one to
// three variables, derivatives, grid evaluation, the failure statuses, and an outside
// interpolating spline with the same knots as the oracle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "postproc/plots/bspline.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/plot_reader.hpp"

using namespace sorvane;
using namespace sorvane::bspline;

namespace {
using vec = std::vector<double>;

// Uneven increasing sites on [a, b].
vec sites(int n, double a, double b) {
  // Needs n of at least 2, because the spacing divides by n - 1.
  vec s(n);
  for (int i = 0; i < n; ++i) {
    const double u = double(i) / (n - 1);
    // The sine term vanishes at u = 0 and u = 1, so the ends stay at a and b, and its slope is too
    // small to reverse the order. At u = 0.5 it adds about 0.037, which moves the middle site
    // right by 3.7 % of the interval.
    s[i] = a + (b - a) * (u + 0.15 * std::sin(3.0 * u) * u * (1 - u));
  }
  return s;
}

// n sites and order k take n + k knots. A refused call is recorded by EXPECT and the helper still
// returns, so the caller goes on with whatever t holds.
vec knots_of(const vec& s, int k) {
  vec t(s.size() + k);
  int st = -1;
  dbsnak(static_cast<int>(s.size()), s, k, t, st);
  EXPECT_EQ(st, 0);
  return t;
}

// A polynomial of the given degree in each variable, with its derivatives.
double poly(int degree, double x, int der = 0) {
  double s = 0;
  // Powers below der vanish on differentiation, so the sum starts there; a der above the degree
  // leaves it empty and gives 0.
  for (int p = der; p <= degree; ++p) {
    double c = std::cos(1.0 + p), f = 1;  // coefficient of x^p
    // Builds p (p - 1) ... (p - der + 1). For p = 4 and der = 2 it is 4 * 3 = 12, the factor of
    // x^2.
    for (int q = 0; q < der; ++q) f *= p - q;
    s += c * f * std::pow(x, p - der);
  }
  return s;
}

// The message's values: the numbers after the text.
vec message_values(const std::string& message, const std::string& text) {
  // The prefix is compared first, so a wrong message fails here even in tests that ignore the
  // numbers.
  EXPECT_EQ(message.substr(0, text.size()), text) << message;
  // Reading stops at the first thing that is no number, or at the end of the blanks that pad the
  // message; a message without numbers gives an empty vector.
  std::istringstream ss(message.substr(text.size()));
  vec v;
  double d;
  while (ss >> d) v.push_back(d);
  return v;
}

// The stored name can carry trailing blanks, which would spoil a comparison with a plain literal.
std::string routine() { return std::string(trim_trailing(get_error_routine())); }
}  // namespace

TEST(BsplineLibrary, NotAKnotKnots) {
  const vec s10 = sites(10, -1.0, 2.5), s6 = sites(6, 0.5, 3.0);
  // The spacing of doubles just above 1, used below to rebuild the factor on the last knots
  // exactly.
  const double eps = std::ldexp(1.0, -52);
  const vec t5 = knots_of(s10, 5);
  // The first k knots all sit on the first site.
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(t5[i - 1], s10[0]);
  // For an odd order the interior knots lie midway between neighbouring sites. Knot 6 is the mean
  // of s10[2] and s10[3], knot 10 that of s10[6] and s10[7].
  for (int i = 6; i <= 10; ++i) EXPECT_EQ(t5[i - 1], (s10[i - 3] + s10[i - 4]) / 2) << i;
  // The last k knots lie just above the last site, which keeps that site inside the half-open
  // interval knot(i) <= x < knot(i+1).
  for (int i = 11; i <= 15; ++i) EXPECT_EQ(t5[i - 1], s10[9] * (1 + eps));
  const vec t4 = knots_of(s6, 4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(t4[i - 1], s6[0]);
  // For an even order the interior knots are sites themselves. With 6 sites and order 4 only s6[2]
  // and s6[3] are used; s6[1] and s6[4], next to the ends, are left out.
  EXPECT_EQ(t4[4], s6[2]);
  EXPECT_EQ(t4[5], s6[3]);
  for (int i = 7; i <= 10; ++i) EXPECT_EQ(t4[i - 1], s6[5] * (1 + eps));
  EXPECT_GT(t4[9], s6[5]);
  // Order 0: the knots are the sites.
  EXPECT_EQ(knots_of(s6, 0), s6);
  // Order nx + 1: refused, knots untouched.
  vec t(8, 42.0);
  int st = 0;
  dbsnak(6, s6, 7, t, st);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(routine(), "dbsnak");
  // The order comes before the number of sites in the message, hence 7 and then 6.
  EXPECT_EQ(message_values(get_error_message(), "0 <= kxord <= nx is required: kxord,nx="),
            (vec{7, 6}));
  // The message keeps its fixed length of 256 characters, padding included.
  EXPECT_EQ(get_error_message().size(), 256u);
  EXPECT_EQ(t, vec(8, 42.0));
}

// A spline of order k is piecewise of degree k - 1, so a product of polynomials of that degree
// lies in the spline space and its interpolant must equal it everywhere, not only at the sites.
TEST(BsplineLibrary, PolynomialsBelowTheOrderAreReproduced) {
  // The fixed seed keeps the sequence of test points the same from run to run.
  std::mt19937 gen(7);
  struct row {
    int dim, k;
  };
  for (const row r :
       {row{1, 1}, row{1, 4}, row{1, 5}, row{2, 3}, row{2, 5}, row{3, 4}, row{3, 5}}) {
    SCOPED_TRACE(testing::Message() << r.dim << "-D, order " << r.k);
    // Counts and ranges differ between the directions, so swapped arguments change the result.
    const int n[3] = {9, 8, 7};
    const double lo[3] = {-1.0, 0.2, -0.5}, hi[3] = {1.5, 2.0, 0.7};
    vec s[3], t[3];
    for (int a = 0; a < r.dim; ++a) {
      s[a] = sites(n[a], lo[a], hi[a]);
      t[a] = knots_of(s[a], r.k);
    }
    const int deg = r.k - 1;
    auto f = [&](const double* x) {
      double v = 1;
      for (int a = 0; a < r.dim; ++a) v *= poly(deg, x[a]);
      return v;
    };
    int st = -1;
    vec c;
    if (r.dim == 1) {
      vec data(n[0]);
      for (int i = 0; i < n[0]; ++i) data[i] = poly(deg, s[0][i]);
      c.resize(n[0]);
      dbsint(n[0], s[0], data, r.k, t[0], c, st);
    } else if (r.dim == 2) {
      const int ld = n[0] + 2;  // a leading dimension larger than the sites
      // The padding holds 99, so reading with the wrong stride pulls in values that ruin the
      // interpolant.
      vec data(std::size_t(ld) * n[1], 99.0);
      for (int j = 0; j < n[1]; ++j)
        for (int i = 0; i < n[0]; ++i) data[i + ld * j] = poly(deg, s[0][i]) * poly(deg, s[1][j]);
      c.resize(std::size_t(n[0]) * n[1]);
      dbs2in(n[0], s[0], n[1], s[1], data, ld, r.k, r.k, t[0], t[1], c, st);
    } else {
      const int ld = n[0] + 1, md = n[1] + 2;
      // Both inner dimensions are padded here: element (i, j, l) sits at i + ld * (j + md * l),
      // with ld = 10 for 9 sites and md = 10 for 8.
      vec data(std::size_t(ld) * md * n[2], 99.0);
      for (int l = 0; l < n[2]; ++l)
        for (int j = 0; j < n[1]; ++j)
          for (int i = 0; i < n[0]; ++i)
            data[i + ld * (j + md * l)] =
                poly(deg, s[0][i]) * poly(deg, s[1][j]) * poly(deg, s[2][l]);
      // The coefficients are packed without padding, unlike the data.
      c.resize(std::size_t(n[0]) * n[1] * n[2]);
      dbs3in(n[0], s[0], n[1], s[1], n[2], s[2], data, ld, md, r.k, r.k, r.k, t[0], t[1], t[2], c,
             st);
    }
    ASSERT_EQ(st, 0) << get_error_message();
    double scale = 0;
    // Points are drawn from [lo, hi), since the point evaluations refuse the last knot.
    for (int p = 0; p < 200; ++p) {
      double x[3];
      for (int a = 0; a < r.dim; ++a)
        x[a] = std::uniform_real_distribution<double>(lo[a], hi[a])(gen);
      double v = 0;
      if (r.dim == 1) v = dbsval(x[0], r.k, t[0], n[0], c, st);
      if (r.dim == 2) v = dbs2vl(x[0], x[1], r.k, r.k, t[0], t[1], n[0], n[1], c, st);
      if (r.dim == 3)
        v = dbs3vl(x[0], x[1], x[2], r.k, r.k, r.k, t[0], t[1], t[2], n[0], n[1], n[2], c, st);
      ASSERT_EQ(st, 0);
      // The largest value met so far sets the tolerance, with 1e-12 as its floor, so rounding in
      // large values is not taken for an error.
      scale = std::max(scale, std::abs(f(x)));
      EXPECT_NEAR(v, f(x), 1e-12 * std::max(1.0, scale));
    }
    if (r.dim == 3) {
      // The routine name is set without any failure, too: after a successful dbs3vl it reads
      // dbsval.
      EXPECT_EQ(routine(), "dbsval");
    }
  }
}

TEST(BsplineLibrary, DerivativesAndGrids) {
  const int n = 11, k = 5;
  const vec s = sites(n, -0.7, 1.9), t = knots_of(s, k);
  vec data(n), c(n);
  // A polynomial of degree 4 = k - 1: every derivative is exact, the 4th is the constant 24 c4.
  for (int i = 0; i < n; ++i) data[i] = poly(4, s[i]);
  int st = 0;
  dbsint(n, s, data, k, t, c, st);
  ASSERT_EQ(st, 0);
  // The points stop short of 1.9, the upper end, which the point evaluations may refuse.
  for (double x : {-0.7, -0.31, 0.0, 0.42, 1.3, 1.89}) {
    // Derivative order 0 is the value itself.
    EXPECT_DOUBLE_EQ(dbsder(0, x, k, t, n, c, st), dbsval(x, k, t, n, c, st));
    for (int m = 1; m <= 3; ++m)
      EXPECT_NEAR(dbsder(m, x, k, t, n, c, st), poly(4, x, m), 1e-9) << m;
    // The coefficient of x^4 in poly is cos(1 + 4), and four differentiations multiply it by 4! =
    // 24.
    EXPECT_NEAR(dbsder(4, x, k, t, n, c, st), 24 * std::cos(5.0), 1e-8);
    // Orders of k or more give zero, as do negative ones.
    EXPECT_EQ(dbsder(5, x, k, t, n, c, st), 0.0);
    EXPECT_EQ(dbsder(-1, x, k, t, n, c, st), 0.0);
  }
  // For data that are no polynomial, the (k-1)-th derivative is constant on each knot interval.
  for (int i = 0; i < n; ++i) data[i] = std::exp(s[i]) * std::sin(4 * s[i]);
  // Overwrites c. The one-dimensional grid checks further down use these new coefficients, not
  // those of the polynomial.
  dbsint(n, s, data, k, t, c, st);
  // Runs over the intervals from t[k - 1] to t[n], which leaves out the repeated knots at both
  // ends.
  for (int l = k; l <= n; ++l) {
    const double a = t[l - 1], b = t[l];
    // An interval of zero length has no inside to sample.
    if (b <= a) continue;
    // Compares points at 20 % and 90 % of the interval. The tolerance follows the size of the
    // derivative at its middle, because a fourth derivative amplifies rounding.
    EXPECT_NEAR(dbsder(k - 1, a + 0.2 * (b - a), k, t, n, c, st),
                dbsder(k - 1, a + 0.9 * (b - a), k, t, n, c, st),
                1e-8 * std::abs(dbsder(k - 1, a + 0.5 * (b - a), k, t, n, c, st)) + 1e-10);
  }
  // Grids against point evaluations, values and mixed derivatives.
  const int ny = 8, nz = 7, ky = 4, kz = 3;
  const vec sy = sites(ny, 0.0, 1.0), sz = sites(nz, -2.0, 0.0);
  const vec ty = knots_of(sy, ky), tz = knots_of(sz, kz);
  vec d3(std::size_t(n) * ny * nz), c3(d3.size()), c2(std::size_t(n) * ny);
  for (std::size_t i = 0; i < d3.size(); ++i) d3[i] = std::sin(0.37 * i) + 0.01 * i;
  dbs3in(n, s, ny, sy, nz, sz, d3, n, ny, k, ky, kz, t, ty, tz, c3, st);
  ASSERT_EQ(st, 0);
  // Only the first n * ny values of d3, the layer of the first z site, serve as the
  // two-dimensional data.
  dbs2in(n, s, ny, sy, d3, n, k, ky, t, ty, c2, st);
  ASSERT_EQ(st, 0);
  // The upper points test the closed end of the grids. The factor 1 + 1e-16 rounds to 1, so x is
  // 1.9; the last y is the last knot itself, and so is z = 0, because scaling a last site of 0
  // leaves it at 0.
  const vec px = {-0.7, -0.2, 0.05, 0.9, 1.9 * (1 + 1e-16)}, py = {0.0, 0.33, 0.8, ty.back()},
            pz = {-1.7, -0.4, 0.0};
  // The mixed orders reach the highest derivative that is not identically zero: 2 along z with kz
  // = 3, and 3 along y with ky = 4.
  for (const auto& ord :
       {std::array<int, 3>{0, 0, 0}, std::array<int, 3>{1, 0, 2}, std::array<int, 3>{2, 3, 1}}) {
    SCOPED_TRACE(testing::Message() << ord[0] << ord[1] << ord[2]);
    // Both are one more than the number of points, 5 and 4, so the results must be stored with
    // these strides.
    const int ld = 6, md = 5;
    vec g1(px.size()), g2(std::size_t(ld) * py.size()), g3(std::size_t(ld) * md * pz.size());
    dbs1gd(ord[0], int(px.size()), px, k, t, n, c, g1, st);
    ASSERT_EQ(st, 0);
    dbs2gd(ord[0], ord[1], int(px.size()), px, int(py.size()), py, k, ky, t, ty, n, ny, c2, g2, ld,
           st);
    ASSERT_EQ(st, 0);
    dbs3gd(ord[0], ord[1], ord[2], int(px.size()), px, int(py.size()), py, int(pz.size()), pz, k,
           ky, kz, t, ty, tz, n, ny, nz, c3, g3, ld, md, st);
    ASSERT_EQ(st, 0);
    for (std::size_t i = 0; i < px.size(); ++i) {
      const double x = std::min(px[i], 1.9);  // points at the last knot exist for grids only
      EXPECT_NEAR(g1[i], dbsder(ord[0], x, k, t, n, c, st), 1e-9);
      for (std::size_t j = 0; j < py.size(); ++j) {
        // Brings the last knot, just above 1, back to the last site, which the point evaluation
        // accepts.
        const double y = std::min(py[j], 1.0);
        EXPECT_NEAR(g2[i + ld * j], dbs2dr(ord[0], ord[1], x, y, k, ky, t, ty, n, ny, c2, st),
                    1e-8);
        for (std::size_t l = 0; l < pz.size(); ++l) {
          // Moves z = 0 just below the last knot; the shift of 1e-15 disappears in the tolerance.
          const double z = std::min(pz[l], -1e-15);
          EXPECT_NEAR(
              g3[i + ld * (j + md * l)],
              dbs3dr(ord[0], ord[1], ord[2], x, y, z, k, ky, kz, t, ty, tz, n, ny, nz, c3, st),
              1e-7 * (1 + std::abs(g3[i + ld * (j + md * l)])));
        }
      }
    }
  }
  // huntn: from a cold start a bisection, from the right guess at once.
  for (double x : {-0.65, 0.3, 1.2}) {
    // The index is both the guess going in and the result coming out. It counts from 1, so the
    // interval found is t[cold - 1] <= x < t[cold].
    int cold = 0;
    huntn(t, n + k, k, x, cold);
    EXPECT_LE(t[cold - 1], x);
    EXPECT_LT(x, t[cold]);
    int warm = cold;
    huntn(t, n + k, k, x, warm);
    EXPECT_EQ(warm, cold);
    // A guess elsewhere in the knots must lead to the same interval; the guess may change the
    // work, not the answer.
    int far = k + 1;
    huntn(t, n + k, k, x, far);
    EXPECT_EQ(far, cold);
  }
}

TEST(BsplineLibrary, FailureStatusesAndMessages) {
  const int n = 6, k = 4;
  const vec s = sites(n, 0.0, 1.0), t = knots_of(s, k);
  // Data of ones make the interpolant the constant 1, which the last check of this test relies on.
  vec data(n, 1.0), c(n, 0.0);
  int st = 0;
  dbsint(n, s, data, k, t, c, st);
  ASSERT_EQ(st, 0);
  vec bad_t = t;
  std::swap(bad_t[7], bad_t[8]);  // far from the points below; equal values: make one decrease
  // With 6 sites and order 4 the knots 7 to 10 are equal, so the swap alone changes nothing.
  // Lowering knot 9 by 0.5 makes knot 8 the first one larger than its successor, which is the
  // index 8 expected in the messages. Evaluation at 0.05 must still report it, so the whole knot
  // vector is checked, not just the part near x.
  bad_t[8] = bad_t[7] - 0.5;
  vec c2(std::size_t(n) * n, 0.0), c3(std::size_t(n) * n * n, 0.0), d3(c3.size(), 1.0);
  dbs3in(n, s, n, s, n, s, d3, n, n, k, k, k, t, t, t, c3, st);
  ASSERT_EQ(st, 0);
  dbs2in(n, s, n, s, d3, n, k, k, t, t, c2, st);
  struct row {
    const char* what;
    // Gets the status by reference and returns the value. Calls that yield no value return 0.0 to
    // satisfy the common check for zero.
    std::function<double(int&)> call;
    // The numbers depend on the routine: z out of range is 6 from dbs3gd but 2 from dbs3vl, while
    // y out of range in dbs3vl comes back as the 4 of dbs2vl.
    int status;
    // The routine that found the failure, which can be an inner one: dbs2in reports spli2d.
    const char* routine;
    std::string text;
    vec values;  // checked when given
  };
  const double tend = t.back();
  const vec neg = sites(n, -3.0, -1.0);
  const vec nt = knots_of(neg, k);
  // Two equal sites give two equal rows. With these knots both linear B-splines are 0.5 at 0.5, so
  // elimination leaves 0.5 - 0.5 = 0 as the second pivot.
  const vec twin = {0.5, 0.5}, tk = {0.0, 0.0, 1.0, 1.0};
  // The knots of s end just above 1, so the site 2.0 lies in no knot interval.
  const vec refused_y = {0.0, 0.1, 0.2, 0.3, 0.4, 2.0};  // last y site beyond the knots
  const vec one(1, 0.3);
  const std::vector<row> rows = {
      {"dbsint: zero pivot",
       [&](int& f) {
         vec cc(2);
         dbsint(2, twin, vec{1, 2}, 2, tk, cc, f);
         return 0.0;
       },
       1,
       "dbsint",
       "no solution of linear equation system",
       {}},
      {"dbs2in: zero pivot along x",
       [&](int& f) {
         vec cc(4);
         dbs2in(2, twin, 2, vec{0.2, 0.7}, vec{1, 2, 3, 4}, 2, 2, 2, tk, tk, cc, f);
         return 0.0;
       },
       1,
       "spli2d",
       "no solution of linear equation system",
       {}},
      {"dbs3in: zero pivot along z",
       [&](int& f) {
         vec cc(8);
         // The x and y sites are distinct and solvable, so the zero pivot can only come from the z
         // direction.
         dbs3in(2, vec{0.2, 0.7}, 2, vec{0.2, 0.7}, 2, twin, vec(8, 1.0), 2, 2, 2, 2, 2, tk, tk, tk,
                cc, f);
         return 0.0;
       },
       1,
       "spli3d",
       "no solution of linear equation system",
       {}},
      {"dbsder: knots out of order",
       [&](int& f) { return dbsder(2, 0.05, k, bad_t, n, c, f); },
       1,
       "dbsder",
       "xknot(ix) <= xknot(ix+1) required: ix,xknot(ix),xknot(ix+1)=",
       {8, bad_t[7], bad_t[8]}},
      {"dbs2gd: x knots",
       [&](int& f) {
         vec v(1);
         dbs2gd(0, 0, 1, one, 1, one, k, k, bad_t, t, n, n, c2, v, 1, f);
         return 0.0;
       },
       1,
       "dbs2gd",
       "xknot(i) <= xknot(i+1) required: i,xknot(i),xknot(i+1)=",
       {8, bad_t[7], bad_t[8]}},
      {"dbs2gd: y range",
       [&](int& f) {
         vec v(1);
         // x = 0.3 is in range, so the y check is what stops the call.
         dbs2gd(1, 1, 1, one, 1, vec{1.5}, k, k, t, t, n, n, c2, v, 1, f);
         return 0.0;
       },
       4,
       "dbs2gd",
       "iy with yknot(iy) <= y < yknot(iy+1) required: y=",
       {1.5}},
      {"dbsint: negative last site",
       [&](int& f) {
         vec cc(n);
         // Multiplying by 1 + eps moves a negative last knot down: the last site is -1 and the
         // last knots are just below it, so the site falls outside and the status is 2.
         dbsint(n, neg, data, k, nt, cc, f);
         return 0.0;
       },
       2,
       "dbsint",
       "xknot(ix) <= xknot(ix+1) required: ix,xknot(ix),xknot(ix+1)=",
       {}},
      {"dbs2in: refused y site",
       [&](int& f) {
         // The shared c2 is the output here. The rows after this one pass it only to calls that
         // are expected to fail, so its contents no longer matter; the same holds for c3 in the
         // next row.
         dbs2in(n, s, n, refused_y, d3, n, k, k, t, t, c2, f);
         return 0.0;
       },
       2,
       "spli2d",
       "i with knot(i) <= x/y < knot(i+1) required: knot(1),knot(n+k)=",
       {t.front(), t.back()}},
      {"dbs3in: refused z site",
       [&](int& f) {
         dbs3in(n, s, n, s, n, refused_y, d3, n, n, k, k, k, t, t, t, c3, f);
         return 0.0;
       },
       2,
       "spli3d",
       "i with knot(i) <= x/y/z < knot(i+1) required: xyzknot(1),xyzknot(n+k)=",
       {t.front(), t.back()}},
      {"dbsval: knots out of order far away",
       [&](int& f) { return dbsval(0.05, k, bad_t, n, c, f); },
       1,
       "dbsval",
       "xknot(ix) <= xknot(ix+1) required: ix,xknot(ix),xknot(ix+1)=",
       {8, bad_t[7], bad_t[8]}},
      {"dbsval: the last knot",
       [&](int& f) { return dbsval(tend, k, t, n, c, f); },
       2,
       "dbsval",
       "ix with xknot(ix) <= x < xknot(ix+1) required: x=",
       {tend}},
      {"dbsder: below the range",
       [&](int& f) { return dbsder(1, -0.1, k, t, n, c, f); },
       2,
       "dbsder",
       "ix with xknot(ix) <= x < xknot(ix+1) required: x=",
       {-0.1}},
      {"dbs2vl: x knots",
       [&](int& f) { return dbs2vl(0.5, 0.5, k, k, bad_t, t, n, n, c2, f); },
       1,
       "dbs2vl",
       "xknot(ix) <= xknot(ix+1) required: ix,xknot(ix),xknot(ix+1)=",
       {}},
      {"dbs2vl: x range",
       [&](int& f) { return dbs2vl(1.5, 0.5, k, k, t, t, n, n, c2, f); },
       2,
       "dbs2vl",
       "ix with xknot(ix) <= x < xknot(ix+1) required: x=",
       {1.5}},
      {"dbs2dr: y knots",
       [&](int& f) { return dbs2dr(1, 0, 0.5, 0.5, k, k, t, bad_t, n, n, c2, f); },
       3,
       "dbs2dr",
       "yknot(iy) <= yknot(iy+1) required: iy,yknot(iy),yknot(iy+1)=",
       {}},
      {"dbs2vl: y range",
       [&](int& f) { return dbs2vl(0.5, -2.0, k, k, t, t, n, n, c2, f); },
       4,
       "dbs2vl",
       "iy with yknot(iy) <= y < yknot(iy+1) required: y=",
       {-2.0}},
      {"dbs3vl: y range",
       [&](int& f) { return dbs3vl(0.5, 3.0, 0.5, k, k, k, t, t, t, n, n, n, c3, f); },
       4,
       "dbs2vl",
       "iy with yknot(iy) <= y < yknot(iy+1) required: y=",
       {3.0}},
      {"dbs3vl: z range",
       [&](int& f) { return dbs3vl(0.5, 0.5, 7.0, k, k, k, t, t, t, n, n, n, c3, f); },
       2,
       "dbs3vl",
       "iz with zknot(iz) <= z < zknot(iz+1) required: zknot(iz),z,zknot(iz+1)=",
       {t.front(), 7.0, t.back()}},
      {"dbs3dr: y range with no x-y derivative",
       [&](int& f) { return dbs3dr(0, 0, 1, 0.5, 3.0, 0.5, k, k, k, t, t, t, n, n, n, c3, f); },
       4,
       "dbs2dr",
       "iy with yknot(iy) <= y < yknot(iy+1) required: y=",
       {3.0}},
      {"dbs3dr: z knots",
       [&](int& f) { return dbs3dr(0, 0, 1, 0.5, 0.5, 0.5, k, k, k, t, t, bad_t, n, n, n, c3, f); },
       1,
       "dbs3dr",
       "zknot(iz) <= zknot(iz+1) required: iz,zknot(iz),zknot(iz+1)=",
       {}},
      {"dbs1gd: x range",
       [&](int& f) {
         vec v(1);
         // The grids include the last knot, but 2.0 is well beyond it.
         dbs1gd(0, 1, vec{2.0}, k, t, n, c, v, f);
         return 0.0;
       },
       2,
       "dbs1gd",
       "ix with xknot(ix) <= x < xknot(ix+1) required: x=",
       {2.0}},
      {"dbs1gd: x knots",
       [&](int& f) {
         vec v(1);
         dbs1gd(0, 1, one, k, bad_t, n, c, v, f);
         return 0.0;
       },
       1,
       "dbs1gd",
       "xknot(ix) <= xknot(ix+1) required: ix,xknot(ix),xknot(ix+1)=",
       {}},
      {"dbs2gd: y knots",
       [&](int& f) {
         vec v(1);
         dbs2gd(0, 0, 1, one, 1, one, k, k, t, bad_t, n, n, c2, v, 1, f);
         return 0.0;
       },
       3,
       "dbs2gd",
       "yknot(i) <= yknot(i+1) required: i,yknot(i),yknot(i+1)=",
       {}},
      {"dbs2gd: x range",
       [&](int& f) {
         vec v(1);
         dbs2gd(0, 0, 1, vec{-1.0}, 1, one, k, k, t, t, n, n, c2, v, 1, f);
         return 0.0;
       },
       2,
       "dbs2gd",
       "ix with xknot(ix) <= x < xknot(ix+1) required: x=",
       {-1.0}},
      {"dbs3gd: z knots",
       [&](int& f) {
         vec v(1);
         // One point per direction makes a 1 x 1 x 1 result, hence the leading dimensions of 1.
         // The x and y knots are in order, so the check gets as far as z.
         dbs3gd(0, 0, 0, 1, one, 1, one, 1, one, k, k, k, t, t, bad_t, n, n, n, c3, v, 1, 1, f);
         return 0.0;
       },
       5,
       "dbs3gd",
       "zknot(i) <= zknot(i+1) required: i,zknot(i),zknot(i+1)=",
       {}},
      {"dbs3gd: z range",
       [&](int& f) {
         vec v(1);
         dbs3gd(0, 0, 0, 1, one, 1, one, 1, vec{9.0}, k, k, k, t, t, t, n, n, n, c3, v, 1, 1, f);
         return 0.0;
       },
       6,
       "dbs3gd",
       "iz with zknot(iz) <= z < zknot(iz+1) required: z=",
       {9.0}},
      {"dbs3gd: y range",
       [&](int& f) {
         vec v(1);
         dbs3gd(0, 0, 0, 1, one, 1, vec{9.0}, 1, one, k, k, k, t, t, t, n, n, n, c3, v, 1, 1, f);
         return 0.0;
       },
       4,
       "dbs3gd",
       "iy with yknot(iy) <= y < yknot(iy+1) required: y=",
       {9.0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // Starts at 0, so a call that leaves the status alone fails its row.
    int f = 0;
    const double v = r.call(f);
    EXPECT_EQ(f, r.status);
    // A failed evaluation returns exactly zero rather than a partial sum.
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(routine(), r.routine);
    // Called even for rows without values, since it also checks the text.
    const vec got = message_values(get_error_message(), r.text);
    if (!r.values.empty()) {
      // The comparison is exact, so the message must print enough digits to read back the same
      // double.
      EXPECT_EQ(got, r.values);
    }
  }
  // The last knot is inside the range of the grid operations.
  vec v(1);
  // The same point and coefficients as in the dbsval row above, which refuses it with status 2.
  dbs1gd(0, 1, vec{tend}, k, t, n, c, v, st);
  EXPECT_EQ(st, 0);
  EXPECT_NEAR(v[0], 1.0, 1e-12);
}

TEST(BsplineLibrary, TheSameInterpolantAsAnOutsideLibrary) {
  std::mt19937 gen(11);
  for (int dim : {1, 3}) {
    SCOPED_TRACE(dim);
    const int k = 5;
    // One dimension uses 17 sites, three use 9 * 8 * 10 = 720.
    const int n[3] = {dim == 1 ? 17 : 9, 8, 10};
    const double lo[3] = {-1.0, 0.3, -2.0}, hi[3] = {2.0, 1.1, 1.0};
    vec s[3], t[3];
    for (int a = 0; a < dim; ++a) {
      s[a] = sites(n[a], lo[a], hi[a]);
      t[a] = knots_of(s[a], k);
    }
    std::size_t total = 1;
    for (int a = 0; a < dim; ++a) total *= n[a];
    vec data(total), c(total);
    // Irregular data follow no low-degree polynomial, so agreement with the oracle tests the
    // spline itself and not mere polynomial reproduction.
    for (std::size_t i = 0; i < total; ++i) data[i] = std::sin(1.7 * i) + std::cos(0.3 * i * i);
    int st = 0;
    if (dim == 1)
      dbsint(n[0], s[0], data, k, t[0], c, st);
    else
      dbs3in(n[0], s[0], n[1], s[1], n[2], s[2], data, n[0], n[1], k, k, k, t[0], t[1], t[2], c,
             st);
    ASSERT_EQ(st, 0);
    const int npts = 1000;
    std::vector<std::array<double, 3>> pts(npts);
    for (auto& p : pts)
      for (int a = 0; a < dim; ++a)
        p[a] = std::uniform_real_distribution<double>(lo[a], hi[a])(gen);
    {
      // The inner block closes the stream, and so writes out its buffer, before the oracle reads
      // the file.
      std::ofstream in("oracle.in");
      // Seventeen significant digits bring each double back unchanged, so both sides interpolate
      // the same numbers.
      in.precision(17);
      in << dim << " " << k - 1 << "\n";
      for (int a = 0; a < dim; ++a) {
        in << n[a] << "\n";
        for (double v : s[a]) in << v << " ";
        in << "\n";
        // The knots are handed over as well; an oracle with its own choice of knots would build a
        // different spline from the same data. The line before the sites gives the degree, k - 1 =
        // 4, not the order.
        for (double v : t[a]) in << v << " ";
        in << "\n";
      }
      // The first index runs fastest, as in the arrays passed to dbs3in.
      for (double v : data) in << v << "\n";
      in << npts << "\n";
      for (const auto& p : pts) {
        for (int a = 0; a < dim; ++a) in << p[a] << " ";
        in << "\n";
      }
    }
    const std::string cmd = test_python() + " '" + std::string(SORVANE_TEST_DATA) +
                            "/../support/bspline_oracle.py' oracle.in oracle.out";
    // Waits for the script and stops the test on a nonzero exit, before an absent or incomplete
    // result is read.
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out("oracle.out");
    double worst = 0;
    for (const auto& p : pts) {
      double truth = 0;
      // The answers are read in the order in which the points were written; too few of them fail
      // here.
      ASSERT_TRUE(out >> truth);
      const double v =
          dim == 1 ? dbsval(p[0], k, t[0], n[0], c, st)
                   : dbs3vl(p[0], p[1], p[2], k, k, k, t[0], t[1], t[2], n[0], n[1], n[2], c, st);
      ASSERT_EQ(st, 0);
      worst = std::max(worst, std::abs(v - truth));
    }
    // One check on the largest deviation over all 1000 points, instead of one message per point.
    EXPECT_LT(worst, 1e-11);
  }
}
