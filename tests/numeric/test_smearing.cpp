/*
 * Checks the smeared step wgauss and its companion w1gauss by comparing their numerical
 * derivatives with independently written deltas, then tests limits, closed forms and the clamped
 * exponential. The integer n selects the kind of smearing throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "numeric/smearing.hpp"

using namespace sorvane;

namespace {

constexpr double pi = std::numbers::pi;

// The smeared deltas written from their textbook definitions.
double delta(double x, int n) {
  if (n == -99) {
    const double e = std::exp(-x);
    return e / ((1.0 + e) * (1.0 + e));
  }
  if (n == -1) {
    const double xp = x - 1.0 / std::sqrt(2.0);
    return std::exp(-xp * xp) * (2.0 - std::sqrt(2.0) * x) / std::sqrt(pi);
  }
  // Methfessel-Paxton of order N (N = 0: Gaussian): sum of A_i H_2i(x) exp(-x^2).
  const int order = n > 0 ? n : 0;
  // Other negative codes arrive here with order 0, so -2 gives the plain Gaussian.
  double sum = 0.0, factorial = 1.0;
  for (int i = 0; i <= order; ++i) {
    if (i > 0) factorial *= i;
    // The coefficients start at 1/sqrt(pi) for i = 0 and continue with -1/(4 sqrt(pi)) for i = 1.
    const double ai = std::pow(-1.0, i) / (factorial * std::pow(4.0, i) * std::sqrt(pi));
    sum += ai * std::hermite(2 * i, x);
  }
  return sum * std::exp(-x * x);
}

const std::vector<int> kinds = {-99, -1, 0, 1, 2, 3, 5, -2};
const std::vector<double> points = {-3.0, -1.3, -0.4, 0.0, 0.25, 0.9, 2.2, 4.0};

}  // namespace

// d wgauss / dx is the smeared delta, and d w1gauss / dx is x times it, for every kind.
TEST(Smearing, DerivativesAreTheDeltaAndItsFirstMoment) {
  // The central difference has an error of order h^2 = 1e-10 and rounding near 1e-16/h = 1e-11,
  // both well below the 1e-8 tolerance.
  const double h = 1e-5;
  for (int n : kinds)
    for (double x : points) {
      const double dw = (wgauss(x + h, n) - wgauss(x - h, n)) / (2 * h);
      const double dw1 = (w1gauss(x + h, n) - w1gauss(x - h, n)) / (2 * h);
      EXPECT_NEAR(dw, delta(x, n), 1e-8) << "n=" << n << " x=" << x;
      EXPECT_NEAR(dw1, x * delta(x, n), 1e-8) << "n=" << n << " x=" << x;
    }
}

TEST(Smearing, LimitsAndClosedForms) {
  for (int n : kinds) {  // the Fermi-Dirac tails decay as exp(-|x|)
    EXPECT_NEAR(wgauss(-35.0, n), 0.0, 1e-14) << n;
    EXPECT_NEAR(wgauss(35.0, n), 1.0, 1e-14) << n;
    EXPECT_NEAR(w1gauss(35.0, n), 0.0, 1e-13) << n;
    EXPECT_NEAR(w1gauss(-35.0, n), 0.0, 1e-13) << n;
  }
  for (double x : points) {
    EXPECT_NEAR(wgauss(x, 0), 0.5 * std::erfc(-x), 1e-15);
    EXPECT_NEAR(wgauss(x, -99), 1.0 / (1.0 + std::exp(-x)), 1e-15);
    EXPECT_EQ(wgauss(x, -2), wgauss(x, 0));
    EXPECT_EQ(w1gauss(x, -2), w1gauss(x, 0));
  }
  // A symmetric delta puts half its weight below 0. Kind -1 is not symmetric, so it has its own
  // closed form below.
  for (int n : {-99, 0, 1, 2, 7}) EXPECT_NEAR(wgauss(0.0, n), 0.5, 1e-15) << n;
  EXPECT_NEAR(wgauss(0.0, -1),
              0.5 + 0.5 * std::erf(-1.0 / std::sqrt(2.0)) + std::exp(-0.5) / std::sqrt(2 * pi),
              1e-15);
  EXPECT_EQ(wgauss(-250.0, -99), 0.0);
  EXPECT_EQ(wgauss(250.0, -99), 1.0);
  // The entropy term at 40 would be about -1.7e-16, so an exact zero requires a cut-off.
  EXPECT_EQ(w1gauss(40.0, -99), 0.0);
  EXPECT_NEAR(w1gauss(0.0, 0), -0.5 / std::sqrt(pi), 1e-16);
  EXPECT_NEAR(w1gauss(0.0, -99), std::log(0.5), 1e-15);
}

TEST(Smearing, GaussianFactorsStopAtExpMinus200) {
  EXPECT_NEAR(wgauss(30.0, 1), 1.0, 1e-15);
  // exp(-900) underflows to 0 in double precision; holding the exponent at -200 leaves about
  // -3.9e-88 instead.
  const double floor = -0.5 * std::exp(-200.0) / std::sqrt(pi);
  EXPECT_NEAR(w1gauss(30.0, 0) / floor, 1.0, 1e-12);
  EXPECT_LT(w1gauss(30.0, 0), -3.8e-88);
}
