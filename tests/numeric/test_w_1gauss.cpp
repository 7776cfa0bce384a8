#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/smearing.hpp"

using namespace sorvane;

// The second derivative of the occupation is the central difference of the delta, for every
// kind, cold smearing included (its own delta, not the Gaussian one).
TEST(W1gauss, CentralDifferenceOfDelta) {
  const double h = 1e-5;
  for (int n : {0, 1, 2, 5, -1, -99}) {
    for (double x = -5.0; x <= 5.0; x += 0.173) {
      const double d = (w0gauss(x + h, n) - w0gauss(x - h, n)) / (2 * h);
      EXPECT_NEAR(w_1gauss(x, n), d, 1e-8) << "n=" << n << " x=" << x;
    }
  }
  // Closed forms: Gaussian -2x e^{-x^2}/sqrt(pi); Fermi-Dirac at x = 1.
  EXPECT_NEAR(w_1gauss(0.7, 0), -1.4 * std::exp(-0.49) / std::sqrt(std::numbers::pi), 1e-15);
  const double e = std::exp(1.0);
  EXPECT_NEAR(w_1gauss(1.0, -99), (1.0 / e - e) / std::pow(e + 2.0 + 1.0 / e, 2), 1e-15);
  // Cold smearing is not odd and differs from the Gaussian form.
  EXPECT_GT(std::abs(w_1gauss(0.0, -1)), 0.1);
}

TEST(W1gauss, OddAndTails) {
  for (int n : {0, 1, 2, 3, 10, -99}) {
    EXPECT_EQ(w_1gauss(0.0, n), 0.0) << "n=" << n;
    for (double x : {0.01, 0.3, 1.1, 2.7, 6.0, 15.0, 40.0})
      EXPECT_NEAR(w_1gauss(-x, n), -w_1gauss(x, n), 1e-14 * (1.0 + std::abs(w_1gauss(x, n))))
          << "n=" << n << " x=" << x;
  }
  EXPECT_EQ(w_1gauss(1000.0, -99), 0.0);
  EXPECT_EQ(w_1gauss(-1000.0, -99), 0.0);
  EXPECT_TRUE(std::isfinite(w_1gauss(710.0, -99)));
  // Beyond x^2 = 200 the Gaussian factor is held at e^{-200}: -2x e^{-200}/sqrt(pi) for n = 0.
  EXPECT_DOUBLE_EQ(w_1gauss(20.0, 0), -40.0 * 1.3838965267367376e-87 * 0.5641895835477563);
}

// Orders beyond those of w0gauss: the series -sum_{i=0..n} (-1)^i / (i! 4^i sqrt(pi))
// H_{2i+1}(x) e^{-x^2}, the Hermite polynomials by their three-term recurrence; another negative
// code gives the Gaussian's derivative.
TEST(W1gauss, HighOrdersAndOtherCodes) {
  for (int n : {11, 14}) {
    for (double x : {-2.3, -0.4, 0.15, 0.9, 1.7, 3.2}) {
      std::vector<double> h(2 * n + 2);
      h[0] = 1.0, h[1] = 2.0 * x;
      for (int k = 1; k + 1 < static_cast<int>(h.size()); ++k)
        h[k + 1] = 2.0 * x * h[k] - 2.0 * k * h[k - 1];
      double s = 0.0, c = 1.0 / std::sqrt(std::numbers::pi);
      for (int i = 0; i <= n; ++i) {
        s += c * h[2 * i + 1];
        c *= -1.0 / (4.0 * (i + 1));
      }
      const double want = -s * std::exp(-x * x);
      EXPECT_NEAR(w_1gauss(x, n), want, 1e-12 * (1.0 + std::abs(want))) << "n=" << n << " x=" << x;
    }
  }
  for (int n : {-2, -50}) EXPECT_DOUBLE_EQ(w_1gauss(0.7, n), w_1gauss(0.7, 0)) << "n=" << n;
}
