// The continued-fraction kernels of absorbix against independent truths: a random Hermitian
// matrix and its Lanczos chain made by numpy (resolvent and eigen-sum), the normalization and
// first moment of the spectrum, the semicircle of a constant chain closed by the terminator, the
// empty-state spectrum of the occupied-state cut against the Lorentzians of the states above the
// Fermi level, and the closed forms of the innermost level, the terminator and the cubic.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/continued_fraction.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::absorbix;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// numpy: a random 40 x 40 complex Hermitian matrix, its Lanczos chain from e_1 (full
// reorthogonalization), its eigenvalues and the weights |<1|n>|^2, and the (1,1) element of its
// resolvent inv(H - z) at a few z.
const char* numpy_table = R"PY(
import numpy as np
rng = np.random.default_rng(11)
n = 40
h = rng.standard_normal((n, n)) + 1j * rng.standard_normal((n, n))
h = 0.1 * (h + h.conj().T)
v = np.zeros((n, n), dtype=complex); v[0, 0] = 1
a = np.zeros(n); b = np.zeros(n)
for k in range(n):
    w = h @ v[:, k]
    a[k] = np.vdot(v[:, k], w).real
    w -= v[:, :k + 1] @ (v[:, :k + 1].conj().T @ w)
    w -= v[:, :k + 1] @ (v[:, :k + 1].conj().T @ w)
    if k + 1 < n:
        b[k] = np.linalg.norm(w); v[:, k + 1] = w / b[k]
eps, u = np.linalg.eigh(h)
wt = np.abs(u[0, :]) ** 2
print("chain", " ".join(repr(x) for x in a), "|", " ".join(repr(x) for x in b))
print("eig", " ".join(repr(x) for x in eps), "|", " ".join(repr(x) for x in wt))
for z in (complex(-0.7, 0.05), complex(0.03, 0.02), complex(1.1, 0.2), complex(2.5, 0.01)):
    g = np.linalg.inv(h - z * np.eye(n))[0, 0]
    print("res", repr(z.real), repr(z.imag), repr(g.real), repr(g.imag))
)PY";

struct table {
  std::vector<double> a, b, eps, wt;
  struct point {
    cplx z, g;
  };
  std::vector<point> res;
};

std::vector<double> numbers(std::istringstream& in) {
  std::vector<double> v;
  std::string w;
  while (in >> w && w != "|") v.push_back(std::stod(w));
  return v;
}

const table& numpy_chain() {
  static table t = [] {
    table t;
    FILE* p = popen(("/usr/bin/python3 -c '" + std::string(numpy_table) + "'").c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return t;
    char buf[1 << 16];
    std::string text;
    while (std::size_t k = std::fread(buf, 1, sizeof buf, p)) text.append(buf, k);
    EXPECT_EQ(pclose(p), 0) << "python3 with numpy is needed for the reference";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string tag;
      in >> tag;
      if (tag == "chain") {
        t.a = numbers(in);
        t.b = numbers(in);
      } else if (tag == "eig") {
        t.eps = numbers(in);
        t.wt = numbers(in);
      } else if (tag == "res") {
        double zr, zi, gr, gi;
        in >> zr >> zi >> gr >> gi;
        t.res.push_back({{zr, zi}, {gr, gi}});
      }
    }
    return t;
  }();
  return t;
}

// The complete chain as the kernels take it: b(40) = 0 ends the fraction at level 40, so the
// level 41 that m = 41 adds is never seen.
struct complete_chain {
  std::vector<double> a, b;
  int m = 0;
};
complete_chain complete(const table& t) {
  complete_chain c{t.a, t.b, static_cast<int>(t.a.size()) + 1};
  c.a.push_back(0.0);
  c.b.back() = 0.0;
  c.b.push_back(0.0);
  return c;
}

cplx eigen_sum(const table& t, cplx z) {
  cplx s = 0.0;
  for (std::size_t n = 0; n < t.eps.size(); ++n) s += t.wt[n] / (t.eps[n] - z);
  return s;
}

TEST(ContinuedFraction, CompleteChainEqualsResolventAndEigenSum) {
  const table& t = numpy_chain();
  ASSERT_EQ(t.a.size(), 40u);
  ASSERT_EQ(t.res.size(), 4u);
  const complete_chain c = complete(t);
  for (const auto& r : t.res) {
    const cplx g = green(c.a, c.b, r.z, c.m, false);
    const double scale = std::max(1.0, std::abs(r.g));
    EXPECT_NEAR(g.real(), r.g.real(), 1e-12 * scale) << "z = " << r.z;
    EXPECT_NEAR(g.imag(), r.g.imag(), 1e-12 * scale) << "z = " << r.z;
    const cplx s = eigen_sum(t, r.z);
    EXPECT_NEAR(std::abs(g - s), 0.0, 1e-12 * scale) << "z = " << r.z;
    EXPECT_DOUBLE_EQ(continued_fraction(c.a, c.b, r.z.real(), r.z.imag(), c.m, false), g.imag());
  }
}

TEST(ContinuedFraction, NormalizationAndFirstMoment) {
  const table& t = numpy_chain();
  const complete_chain c = complete(t);
  // (1/pi) int CF dE = sum_n w_n = 1 and (1/pi) int E CF dE = <1|H|1> = a(1), over [-L, L]:
  // the Lorentzian tails beyond the window carry about 2 gamma / (pi L) of the weight.
  const double gamma = 0.05, L = 400.0, h = 0.002;
  double norm = 0.0, moment = 0.0;
  const int steps = static_cast<int>(2 * L / h);
  for (int k = 0; k <= steps; ++k) {
    const double e = -L + k * h, w = (k == 0 || k == steps) ? 0.5 * h : h;
    const double v = continued_fraction(c.a, c.b, e, gamma, c.m, false);
    norm += w * v;
    moment += w * e * v;
  }
  norm /= std::numbers::pi;
  moment /= std::numbers::pi;
  const double tail = 2.0 * gamma / (std::numbers::pi * (L - 5.0));
  EXPECT_NEAR(norm, 1.0, 2.0 * tail);
  EXPECT_NEAR(moment, t.a[0], 5.0 * tail + 1e-6);
}

TEST(ContinuedFraction, ConstantChainWithTerminatorIsSemicircle) {
  const double a0 = 0.3, b0 = 0.2;
  const std::vector<double> a(20, a0), b(20, b0);
  xcheck_conv = 4;  // the tail averages p = 2 levels
  for (double e = a0 - 0.6; e <= a0 + 0.6; e += 0.01) {
    const double v = continued_fraction(a, b, e, 1e-10, 20, true);
    const double d = 4 * b0 * b0 - (e - a0) * (e - a0);
    const double want = d > 0 ? std::sqrt(d) / (2 * b0 * b0) : 0.0;
    // Near the band edges the square root turns with the broadening: 1e-10 moves it by ~1e-5.
    const double tol = std::abs(std::abs(e - a0) - 2 * b0) < 1e-3 ? 1e-3 : 1e-6;
    EXPECT_NEAR(v, want, tol) << "e = " << e;
  }
  xcheck_conv = 5;
}

TEST(ContinuedFraction, PasteFermiKeepsTheStatesAboveTheFermiLevel) {
  const table& t = numpy_chain();
  const complete_chain c = complete(t);
  // A Fermi level half-way between two eigenvalues near the middle.
  const double ef = 0.5 * (t.eps[19] + t.eps[20]), gamma = 0.02;
  cut_parameters p;
  cut_cache cache(p);
  bool first = true;
  for (double e = ef - 0.6; e <= ef + 0.6; e += 0.0523) {
    double empty = 0.0;
    for (std::size_t n = 0; n < t.eps.size(); ++n)
      if (t.eps[n] > ef)
        empty += t.wt[n] * gamma / ((t.eps[n] - e) * (t.eps[n] - e) + gamma * gamma);
    const double pf = paste_fermi(e, ef, c.a, c.b, gamma, c.m, false, first, p, cache);
    const double got = e < ef ? pf : pf + continued_fraction(c.a, c.b, e, gamma, c.m, false);
    EXPECT_NEAR(got, empty, 1e-5) << "e - ef = " << e - ef;
    EXPECT_FALSE(first);
  }
  // A second pass from the cache equals a fresh call.
  bool fresh = true;
  cut_cache other(p);
  const double e = ef + 0.1;
  bool again = false;
  EXPECT_DOUBLE_EQ(paste_fermi(e, ef, c.a, c.b, gamma, c.m, false, again, p, cache),
                   paste_fermi(e, ef, c.a, c.b, gamma, c.m, false, fresh, p, other));
  EXPECT_GT(cache.last_u, 0);
  EXPECT_GT(cache.last_l, 0);
}

TEST(ContinuedFraction, ClosedForms) {
  // One level without terminator: the innermost level alone, with its plus sign.
  const struct { double a, e, g; } one[] = {{0.4, 0.1, 0.05}, {-1.0, 2.0, 0.3}, {0.0, 0.0, 1e-3}};
  for (const auto& c : one) {
    const std::vector<double> a{c.a}, b{0.7};
    const double want = -c.g / ((c.a - c.e) * (c.a - c.e) + c.g * c.g);
    EXPECT_NEAR(continued_fraction(a, b, c.e, c.g, 1, false), want,
                1e-15 * std::abs(want) + 1e-300);
  }
  // The terminator is a root of its quadratic, on the side below -gamma/2 (gamma >= 0).
  const struct {
    double x, b2, g;
  } tails[] = {
      {0.0, 0.04, 0.1}, {0.3, 0.04, 0.01}, {-0.5, 0.09, 0.2}, {1.0, 0.01, 0.0}, {0.2, 0.04, -0.1}};
  for (const auto& c : tails) {
    const cplx t = lastterm(c.x, c.b2, c.g);
    const cplx q = t * t - cplx(c.x, -c.g) * t + c.b2;
    EXPECT_NEAR(std::abs(q), 0.0, 1e-14) << c.x << " " << c.g;
    if (c.g >= 0) {
      EXPECT_LE(t.imag(), -c.g / 2 + 1e-15);
    }
  }
  EXPECT_FALSE(std::signbit(2.0 * 0.0 * 0.1));  // x = 0, gamma > 0: d = +0, sigma = +1
  // The cubic through two values and slopes; the zero data give the zero polynomial.
  const auto z = determine_polycut(-0.3, 0.4, 0, 0, 0, 0);
  for (double v : z) EXPECT_EQ(v, 0.0);
  const double x1 = -0.2, x2 = 0.5, y1 = 1.3, y2 = -0.4, d1 = 2.0, d2 = -1.5;
  const auto c = determine_polycut(x1, x2, y1, y2, d1, d2);
  auto p = [&](double x) { return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x; };
  auto dp = [&](double x) { return c[1] + 2 * c[2] * x + 3 * c[3] * x * x; };
  EXPECT_NEAR(p(x1), y1, 1e-13);
  EXPECT_NEAR(p(x2), y2, 1e-13);
  EXPECT_NEAR(dp(x1), d1, 1e-12);
  EXPECT_NEAR(dp(x2), d2, 1e-12);
}

TEST(ContinuedFraction, RefusesWhatWouldDivideByZero) {
  const std::vector<double> a(6, 0.2), b(6, 0.1);
  EXPECT_EQ(stop_of([&] { green(a, b, cplx(0.1, 0.1), 0, false); }).routine, "green");
  xcheck_conv = 1;  // p = 0: no level to average
  EXPECT_EQ(stop_of([&] { green(a, b, cplx(0.1, 0.1), 4, true); }).routine, "green");
  xcheck_conv = 5;  // p = 2: a chain of 2 levels is too short
  EXPECT_EQ(stop_of([&] { green(a, b, cplx(0.1, 0.1), 2, true); }).routine, "green");
  EXPECT_NO_THROW(green(a, b, cplx(0.1, 0.1), 3, true));
  EXPECT_EQ(stop_of([&] { green(a, b, cplx(0.1, 0.1), 7, false); }).routine, "green");
  EXPECT_EQ(stop_of([] { determine_polycut(0.2, 0.2, 0, 1, 0, 0); }).routine, "determine_polycut");
  // Contours that would never end.
  cut_parameters bad[4];
  bad[0].stepl = 1.0;
  bad[1].stepu = 0.0;
  bad[2].startt = 0.0;
  bad[3].tinf = 0.0;
  for (const auto& p : bad) {
    cut_cache cache(p);
    bool first = true;
    EXPECT_EQ(stop_of([&] { paste_fermi(0.1, 0.0, a, b, 0.1, 4, false, first, p, cache); }).routine,
              "paste_fermi");
  }
}

}  // namespace
