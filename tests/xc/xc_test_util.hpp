// Shared helpers of the gradient and meta-GGA tests: density/gradient grids, tolerances,
// finite differences and fatal-stop capture.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "runtime/fatal_stop.hpp"

namespace xc_test {

constexpr double pi = 3.14159265358979323846;

// |grad n|^2 for the reduced gradient s = |grad n| / (2 kF n).
inline double grho_of(double n, double s) {
  const double g = s * 2.0 * std::cbrt(3.0 * pi * pi * n) * n;
  return g * g;
}

// The uniform-gas kinetic-energy density (3/10)(3 pi^2)^(2/3) n^(5/3).
inline double tau_unif(double n) {
  return 0.3 * std::pow(3.0 * pi * pi, 2.0 / 3.0) * std::pow(n, 5.0 / 3.0);
}

struct point {
  double n, s;
};
inline std::vector<point> grid(std::vector<double> ns = {1e-3, 0.03, 1.0, 10.0},
                               std::vector<double> ss = {0.05, 0.3, 1.0, 2.5, 5.0}) {
  std::vector<point> p;
  for (double n : ns)
    for (double s : ss) p.push_back({n, s});
  return p;
}

// |a - b| <= tol * max(|b|, scale).
inline ::testing::AssertionResult close(double a, double b, double tol, double scale = 0.0) {
  const double lim = tol * std::max(std::abs(b), scale);
  if (std::isfinite(a) && std::abs(a - b) <= lim) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << a << " vs " << b << " (diff " << a - b << ", limit " << lim << ")";
}

// Central difference of f at x with relative step h.
inline double derivative(const std::function<double(double)>& f, double x, double h = 1e-4) {
  const double dx = h * std::abs(x);
  return (f(x + dx) - f(x - dx)) / (2.0 * dx);
}

inline sorvane::fatal_stop_info fatal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const sorvane::fatal_stop_error& e) {
    return e.info;
  }
  ADD_FAILURE() << "no fatal stop";
  return {};
}

// Installs the throwing fatal-stop handler for the lifetime of a test.
struct throwing_stops {
  sorvane::fatal_stop_handler previous;
  throwing_stops()
      : previous(sorvane::set_fatal_stop_handler(sorvane::throwing_fatal_stop_handler)) {}
  ~throwing_stops() { sorvane::set_fatal_stop_handler(previous); }
};

}  // namespace xc_test
