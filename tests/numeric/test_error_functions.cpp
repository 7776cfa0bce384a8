#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "numeric/error_functions.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;

namespace {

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

// Arguments over every branch of the approximations, and both sides of each branch point.
std::vector<double> arguments() {
  std::vector<double> x;
  for (int i = -300; i <= 300; ++i) x.push_back(i * 0.1 + 0.0137);
  for (double b : {0.47, 4.0, 6.0, 26.0}) {
    for (double s : {-1.0, 1.0}) {
      x.push_back(s * b);
      x.push_back(std::nextafter(s * b, 0.0));
      x.push_back(std::nextafter(s * b, s * 100.0));
    }
  }
  return x;
}

double rel(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

}  // namespace

TEST(ErrorFunctions, AgreeWithStdLibrary) {
  for (double x : arguments()) {
    EXPECT_LE(rel(sv_erf(x), std::erf(x)), 4e-15) << "erf at " << x;
    // exp(-x^2) carries the rounding of x^2, a relative error of order x^2 eps.
    const double tol = 4e-15 + 4e-16 * x * x;
    // Past 26 the complementary function is set to its limit; std::erfc is still positive.
    if (std::abs(x) <= 26.0) {
      EXPECT_LE(rel(sv_erfc(x), std::erfc(x)), tol) << "erfc at " << x;
    }
    const double t = -x * 0.7071067811865475;
    EXPECT_LE(rel(gauss_freq(x), 0.5 * std::erfc(t)), 4e-15 + 4e-16 * t * t) << x;
  }
}

TEST(ErrorFunctions, LimitsAndSymmetry) {
  EXPECT_EQ(sv_erf(0.0), 0.0);
  EXPECT_TRUE(std::signbit(sv_erf(-0.0)));
  EXPECT_EQ(sv_erf(-7.0), -1.0);
  EXPECT_EQ(sv_erf(7.0), 1.0);
  EXPECT_EQ(sv_erfc(26.5), 0.0);
  EXPECT_EQ(sv_erfc(-26.5), 2.0);
  EXPECT_EQ(gauss_freq(0.0), 0.5);
  for (double x : {0.1, 0.9, 2.5, 5.0, 9.0}) {
    EXPECT_NEAR(gauss_freq(x) + gauss_freq(-x), 1.0, 1e-15);
    EXPECT_EQ(sv_erf(-x), -sv_erf(x));
  }
}

// A NaN comes back as NaN (it once sent sv_erf and sv_erfc into each other until the stack
// overflowed); the infinities give the limits.
TEST(ErrorFunctions, NanAndInfinities) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {nan, -nan}) {
    EXPECT_TRUE(std::isnan(sv_erf(x)));
    EXPECT_TRUE(std::isnan(sv_erfc(x)));
    EXPECT_TRUE(std::isnan(gauss_freq(x)));
  }
  EXPECT_EQ(sv_erf(inf), 1.0);
  EXPECT_EQ(sv_erf(-inf), -1.0);
  EXPECT_EQ(sv_erfc(inf), 0.0);
  EXPECT_EQ(sv_erfc(-inf), 2.0);
  EXPECT_EQ(gauss_freq(inf), 1.0);
  EXPECT_EQ(gauss_freq(-inf), 0.0);
}

// The expansions stop at a relative step of 1e-12, leaving errors of a few 1e-12.
// E_1(x) = -Ei(-x); higher orders by E_{n+1}(x) = (exp(-x) - x E_n(x)) / n in long double.
TEST(ExponentialIntegral, AgreesWithStdLibraryAndRecurrence) {
  for (long double x : {0.01L, 0.2L, 0.5L, 0.999L, 1.0L, 1.001L, 2.0L, 5.0L, 20.0L, 60.0L}) {
    long double en = -std::expint(-x);
    for (int n = 1; n <= 5; ++n) {
      EXPECT_LE(rel(expint(n, static_cast<double>(x)), static_cast<double>(en)), 1e-11)
          << "n = " << n << ", x = " << static_cast<double>(x);
      en = (std::exp(-x) - x * en) / n;
    }
  }
  EXPECT_DOUBLE_EQ(expint(0, 2.0), std::exp(-2.0) / 2.0);
  EXPECT_EQ(expint(3, 0.0), 0.5);
  EXPECT_EQ(expint(2, 0.0), 1.0);
}

TEST(ExponentialIntegral, BadArgumentsAreFatal) {
  expect_fatal([] { expint(1, 0.0); }, "expint", "bad arguments", 1);
  expect_fatal([] { expint(0, 0.0); }, "expint", "bad arguments", 1);
  expect_fatal([] { expint(-1, 1.0); }, "expint", "bad arguments", 1);
  expect_fatal([] { expint(2, -0.5); }, "expint", "bad arguments", 1);
}
