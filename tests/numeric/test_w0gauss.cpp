#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "numeric/smearing.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {
const int kinds[] = {0, 1, 2, 5, 10, -1, -99};
}  // namespace

// The delta is the derivative of the occupation, integrates to 1 and has the closed values at 0.
TEST(W0gauss, DerivativeOfOccupationWithUnitWeight) {
  const double h = 1e-5;
  for (int n : kinds) {
    for (double x = -4.0; x <= 4.0; x += 0.37) {
      const double dw = (wgauss(x + h, n) - wgauss(x - h, n)) / (2 * h);
      EXPECT_NEAR(w0gauss(x, n), dw, 1e-8) << "n=" << n << " x=" << x;
    }
    // Simpson rule over [-40, 40]: every kind has decayed below 1e-16 there.
    const int m = 16000;
    const double a = -40.0, step = 80.0 / m;
    double s = w0gauss(a, n) + w0gauss(-a, n);
    for (int i = 1; i < m; ++i) s += (i % 2 ? 4.0 : 2.0) * w0gauss(a + i * step, n);
    EXPECT_NEAR(s * step / 3.0, 1.0, 1e-10) << "n=" << n;
  }
  EXPECT_NEAR(w0gauss(0.0, 0), 1.0 / std::sqrt(std::numbers::pi), 1e-16);
  EXPECT_NEAR(w0gauss(0.0, 0), 0.5641895835477563, 1e-16);
  EXPECT_DOUBLE_EQ(w0gauss(0.0, -99), 0.25);
  EXPECT_NEAR(w0gauss(0.0, -1), 2.0 * std::exp(-0.5) / std::sqrt(std::numbers::pi), 1e-15);
  EXPECT_NEAR(w0gauss(0.0, -1), 0.6843965606244331, 1e-15);
}

TEST(W0gauss, TailsAndFloors) {
  // Fermi-Dirac: |x| = 36 is still computed, beyond it the value is 0.
  EXPECT_NEAR(w0gauss(36.0, -99) / std::exp(-36.0), 1.0, 1e-12);
  EXPECT_NEAR(w0gauss(-36.0, -99) / std::exp(-36.0), 1.0, 1e-12);
  EXPECT_EQ(w0gauss(36.0000001, -99), 0.0);
  EXPECT_EQ(w0gauss(-36.0000001, -99), 0.0);
  // Gaussian and cold smearing hold the exponential at exp(-200).
  const double floor = std::exp(-200.0) / std::sqrt(std::numbers::pi);
  EXPECT_NEAR(w0gauss(20.0, 0) / 7.807800050927863e-88, 1.0, 1e-12);
  EXPECT_NEAR(w0gauss(-30.0, 0) / floor, 1.0, 1e-12);
  const double x = 30.0;
  EXPECT_NEAR(w0gauss(x, -1) / (floor * (2.0 - std::sqrt(2.0) * x)), 1.0, 1e-12);
}

TEST(W0gauss, UnsupportedKindsStop) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  for (int n : {11, -2, -98, 100}) {
    try {
      (void)w0gauss(0.3, n);
      ADD_FAILURE() << "no stop for n=" << n;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "w0gauss");
      EXPECT_EQ(e.info.message, "higher order smearing is untested and unstable");
      EXPECT_EQ(e.info.code, std::abs(n));
    }
  }
  set_fatal_stop_handler({});
}
