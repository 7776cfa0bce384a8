/*
 * Checks real spherical harmonics and their Cartesian derivatives against the standard library,
 * the sum rule over m, numerical quadrature and hand-worked directions. Test vectors go into
 * 1-based arrays together with their squared lengths, and harmonics returns one row per vector and
 * one column per (l, m). For each l, column l*l + 1 holds m = 0, and each m > 0 adds a cosine
 * column l*l + 2m followed by a sine column; the comparisons rely on this order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "numeric/ylmr2.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

constexpr double pi = 3.14159265358979323846;

// The throwing handler turns a fatal stop into an exception that can be inspected. A normal return
// from f counts as a failure, and exceptions of other types pass through.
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

// The declaration order matters: ng is initialised first because it sizes both arrays. gg must
// hold the squared lengths of the columns of g, as both are handed to the routines under test.
struct vectors {
  int ng = 0;
  farray<double, 2> g;
  farray<double, 1> gg;
  explicit vectors(const std::vector<std::array<double, 3>>& v)
      : ng(static_cast<int>(v.size())), g(3, ng), gg(ng) {
    for (int ig = 1; ig <= ng; ++ig) {
      for (int c = 1; c <= 3; ++c) g(c, ig) = v[ig - 1][c - 1];
      gg(ig) = g(1, ig) * g(1, ig) + g(2, ig) * g(2, ig) + g(3, ig) * g(3, ig);
    }
  }
};

farray<double, 2> harmonics(const vectors& v, int lmax) {
  const int lmax2 = (lmax + 1) * (lmax + 1);
  farray<double, 2> ylm(v.ng, lmax2);
  ylmr2(lmax2, v.ng, v.g.view(), v.gg.view(), ylm.view());
  return ylm;
}

// The same harmonic from std::sph_legendre (which carries the (-1)^m phase).
double y_ref(int l, int m, bool sine, double x, double y, double z) {
  const double r = std::sqrt(x * x + y * y + z * z);
  // Needs a non-zero vector, because z / r is undefined at the origin; the origin is therefore
  // tested separately with fixed values.
  const double theta = std::acos(z / r);
  const double phi = std::atan2(y, x);
  const double p = std::sph_legendre(l, m, theta);
  if (m == 0) return p;
  // The factor sqrt(2) keeps the cosine and sine combinations normalised to one; m = 0 has no such
  // pair and returns earlier without it.
  return std::sqrt(2.0) * p * (sine ? std::sin(m * phi) : std::cos(m * phi));
}

std::vector<std::array<double, 3>> random_directions(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> d(0.0, 1.0);
  std::vector<std::array<double, 3>> v(n);
  for (auto& x : v) x = {d(gen) * 3.0, d(gen) * 3.0, d(gen) * 3.0};
  return v;
}

// Gauss-Legendre nodes and weights on [-1, 1] by Newton's iteration on P_n.
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.resize(n);
  w.resize(n);
  for (int i = 0; i < n; ++i) {
    // Each start lies close to a different root, from the largest downwards: n = 8, i = 0 gives
    // about 0.962, near the root 0.960.
    double t = std::cos(pi * (i + 0.75) / (n + 0.5));
    double dp = 0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = t;
      // The three-term recurrence leaves P_n in p1 and P_(n-1) in p0, which is what the derivative
      // formula below needs.
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * t * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = n * (t * p1 - p0) / (t * t - 1);
      const double dt = p1 / dp;
      t -= dt;
      if (std::abs(dt) < 1e-16) break;
    }
    x[i] = t;
    w[i] = 2.0 / ((1 - t * t) * dp * dp);
  }
}

}  // namespace

TEST(Ylmr2, AgreesWithStdSphLegendre) {
  const int lmax = 25;
  vectors v(random_directions(40, 3));
  const auto ylm = harmonics(v, lmax);
  for (int ig = 1; ig <= v.ng; ++ig) {
    const double x = v.g(1, ig), y = v.g(2, ig), z = v.g(3, ig);
    for (int l = 0; l <= lmax; ++l) {
      // For l = 2 the columns are 5 for m = 0, 6 and 7 for m = 1, and 8 and 9 for m = 2.
      EXPECT_NEAR(ylm(ig, l * l + 1), y_ref(l, 0, false, x, y, z), 1e-12) << l;
      for (int m = 1; m <= l; ++m) {
        EXPECT_NEAR(ylm(ig, l * l + 2 * m), y_ref(l, m, false, x, y, z), 1e-12) << l << m;
        EXPECT_NEAR(ylm(ig, l * l + 2 * m + 1), y_ref(l, m, true, x, y, z), 1e-12) << l << m;
      }
    }
  }
}

TEST(Ylmr2, SumRuleOverM) {
  const int lmax = 25;
  vectors v(random_directions(30, 11));
  const auto ylm = harmonics(v, lmax);
  for (int ig = 1; ig <= v.ng; ++ig)
    for (int l = 0; l <= lmax; ++l) {
      double s = 0;
      for (int lm = l * l + 1; lm <= (l + 1) * (l + 1); ++lm) s += ylm(ig, lm) * ylm(ig, lm);
      EXPECT_NEAR(s, (2 * l + 1) / (4 * pi), 1e-12) << l;
    }
}

// Gauss-Legendre in cos(theta) times a uniform phi grid integrates products up to l = 12
// exactly.
TEST(Ylmr2, OrthonormalByQuadrature) {
  // Eight Gauss nodes are exact up to degree 15 in cos(theta), and sixteen phi points up to order
  // 15, both above the 12 that products of two l = 6 harmonics reach.
  const int lmax = 6, nth = 8, nph = 16;
  std::vector<double> ct, wt;
  gauss_legendre(nth, ct, wt);
  std::vector<std::array<double, 3>> pts;
  std::vector<double> w;
  for (int i = 0; i < nth; ++i)
    for (int k = 0; k < nph; ++k) {
      const double st = std::sqrt(1 - ct[i] * ct[i]), ph = 2 * pi * (k + 0.3) / nph;
      // The points have length 2, so the harmonics must depend on direction alone. The weights
      // cover only the angles and add up to 4 pi.
      pts.push_back({2.0 * st * std::cos(ph), 2.0 * st * std::sin(ph), 2.0 * ct[i]});
      w.push_back(wt[i] * 2 * pi / nph);
    }
  vectors v(pts);
  const auto ylm = harmonics(v, lmax);
  const int n = (lmax + 1) * (lmax + 1);
  for (int a = 1; a <= n; ++a)
    for (int b = 1; b <= n; ++b) {
      double s = 0;
      for (int ig = 1; ig <= v.ng; ++ig) s += w[ig - 1] * ylm(ig, a) * ylm(ig, b);
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-13) << a << " " << b;
    }
}

TEST(Ylmr2, SpecialDirections) {
  const double y00 = 1 / std::sqrt(4 * pi), y1 = std::sqrt(3 / (4 * pi));
  vectors v({{0, 0, 1}, {1, 0, 0}, {0, 0, 0}});
  farray<double, 2> one(3, 1);
  ylmr2(1, 3, v.g.view(), v.gg.view(), one.view());
  for (int ig = 1; ig <= 3; ++ig) EXPECT_DOUBLE_EQ(one(ig, 1), y00);
  const auto ylm = harmonics(v, 1);
  EXPECT_NEAR(ylm(1, 1), y00, 1e-15);
  EXPECT_NEAR(ylm(1, 2), y1, 1e-15);
  EXPECT_NEAR(ylm(1, 3), 0.0, 1e-15);
  EXPECT_NEAR(ylm(1, 4), 0.0, 1e-15);
  EXPECT_NEAR(ylm(2, 2), 0.0, 1e-15);
  // The (-1)^m phase makes the m = 1 columns -y1 * x / r and -y1 * y / r, hence the minus sign
  // along +x.
  EXPECT_NEAR(ylm(2, 3), -y1, 1e-15);
  EXPECT_NEAR(ylm(2, 4), 0.0, 1e-15);
  // g = 0 is taken as theta = phi = pi/2.
  EXPECT_NEAR(ylm(3, 2), 0.0, 1e-15);
  EXPECT_NEAR(ylm(3, 3), 0.0, 1e-15);
  EXPECT_NEAR(ylm(3, 4), -y1, 1e-15);
}

TEST(Ylmr2, WrongCountsAreFatal) {
  vectors v({{0, 0, 1}});
  // 5 is not a square, and 677 is one more than 26 * 26, the count for l = 25. The array has 677
  // columns so that it matches even the larger request.
  farray<double, 2> ylm(1, 677);
  for (int lmax2 : {5, 677})
    expect_fatal([&] { ylmr2(lmax2, 1, v.g.view(), v.gg.view(), ylm.view()); }, " ylmr",
                 "l > 25 or wrong number of Ylm required", lmax2);
  ylm = -3.0;
  ylmr2(5, 0, v.g.view(), v.gg.view(), ylm.view());  // nothing to do, nothing checked
  EXPECT_EQ(ylm(1, 1), -3.0);
}

// Against a five-point derivative of the reference harmonics.
TEST(Dylmr2, MatchesDerivativeOfReference) {
  const int lmax = 4, lmax2 = 25;
  auto pts = random_directions(12, 5);
  vectors v(pts);
  farray<double, 2> dylm(v.ng, lmax2);
  for (int ipol = 1; ipol <= 3; ++ipol) {
    dylmr2(lmax2, v.ng, v.g.view(), v.gg.view(), dylm.view(), ipol);
    for (int ig = 1; ig <= v.ng; ++ig) {
      // The step scales with the vector's length, so the relative displacement is the same for
      // short and long vectors.
      const double h = 1e-3 * std::sqrt(v.gg(ig));
      for (int l = 0; l <= lmax; ++l)
        for (int m = 0; m <= l; ++m)
          for (bool sine : {false, true}) {
            if (m == 0 && sine) continue;
            auto f = [&](double d) {
              auto p = pts[ig - 1];
              p[ipol - 1] += d;
              return y_ref(l, m, sine, p[0], p[1], p[2]);
            };
            // The weights cancel the lower-order errors, leaving one of order h^4. For f(d) = d
            // the sum is (-2h + 8h + 8h - 2h) / 12h = 1.
            const double ref = (f(-2 * h) - 8 * f(-h) + 8 * f(h) - f(2 * h)) / (12 * h);
            const int lm = m == 0 ? l * l + 1 : l * l + 2 * m + (sine ? 1 : 0);
            EXPECT_NEAR(dylm(ig, lm), ref, 1e-7 * (1 + std::abs(ref))) << l << m << ipol;
          }
    }
  }
}

TEST(Dylmr2, OriginAndAxis) {
  vectors v({{0, 0, 0}, {0, 0, 1}});
  farray<double, 2> dylm(2, 4);
  dylmr2(4, 2, v.g.view(), v.gg.view(), dylm.view(), 1);
  for (int lm = 1; lm <= 4; ++lm) EXPECT_EQ(dylm(1, lm), 0.0);
  // Column 3 is -y1 * x / r, whose x derivative at (0, 0, 1) is -y1; column 2, y1 * z / r, is
  // stationary there.
  EXPECT_NEAR(dylm(2, 3), -std::sqrt(3 / (4 * pi)), 1e-9);
  EXPECT_NEAR(dylm(2, 2), 0.0, 1e-9);
}
