#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "numeric/smearing.hpp"
#include "runtime/fatal_stop.hpp"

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

TEST(W1gauss, UnsupportedKindsStop) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  for (int n : {11, -2}) {
    try {
      (void)w_1gauss(0.3, n);
      ADD_FAILURE() << "no stop for n=" << n;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "w_1gauss");
      EXPECT_EQ(e.info.code, std::abs(n));
    }
  }
  set_fatal_stop_handler({});
}
