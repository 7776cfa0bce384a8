/*
 * Evaluates a smeared step, its energy term, the smeared delta and the delta's derivative, with
 * the smearing code choosing the formula. Fermi-Dirac and cold smearing return early from closed
 * forms; the remaining codes start from a Gaussian and add Hermite corrections by recursion. The
 * functions are pure and must stay consistent with each other, since for a given code one is the
 * derivative or integral of another.
 */
#include "numeric/smearing.hpp"

#include <algorithm>
#include <cmath>

#include "numeric/error_functions.hpp"
#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

constexpr double inv_sqrt2 = 0.7071067811865475;
constexpr double inv_sqrt_tpi = 0.3989422804014327;
constexpr double inv_sqrt_pi = 0.5641895835477563;
constexpr double sqrt_pi = 1.7724538509055159;
constexpr double sqrt2 = 1.4142135623730951;

// exp(-y^2), held at exp(-200) for large |y| instead of underflowing.
double gauss_exp(double y) { return std::exp(-std::min(200.0, y * y)); }

}  // namespace

double wgauss(double x, int n) {
  if (n == -99) {
    if (x < -200.0) return 0.0;
    if (x > 200.0) return 1.0;
    return 1.0 / (1.0 + std::exp(-x));
  }
  if (n == -1) {
    const double xp = x - inv_sqrt2;
    // The cold occupation can exceed 1: at x = 1.4142, xp = 0.7071 and the sum is 0.3413 + 0.2420
    // + 0.5 = 1.083.
    return 0.5 * sv_erf(xp) + inv_sqrt_tpi * gauss_exp(xp) + 0.5;
  }
  double w = gauss_freq(x * sqrt2);
  if (n >= 1) {
    // hd, hp: Hermite polynomials H_{2i-1}, H_{2i} times exp(-x^2).
    double hd = 0.0, hp = gauss_exp(x), ni = 0.0, a = inv_sqrt_pi;
    // ni is the order of the polynomial last computed, as the recurrence H_{m+1} = 2 x H_m - 2 m
    // H_{m-1} needs. For n = 1 the loop adds x exp(-x^2) / (2 sqrt(pi)) to the Gaussian step.
    for (int i = 1; i <= n; ++i) {
      hd = 2.0 * x * hp - 2.0 * ni * hd;
      ni += 1.0;
      a = -a / (i * 4.0);
      w -= a * hd;
      hp = 2.0 * x * hd - 2.0 * ni * hp;
      ni += 1.0;
    }
  }
  return w;
}

double w1gauss(double x, int n) {
  if (n == -99) {
    // Past about 36.7, f rounds to 1 and onemf to 0, and 0 * log(0) would give NaN. The cut stays
    // short of that.
    if (std::abs(x) > 36.0) return 0.0;
    const double f = 1.0 / (1.0 + std::exp(-x));
    const double onemf = 1.0 - f;
    return f * std::log(f) + onemf * std::log(onemf);
  }
  if (n == -1) {
    const double xp = x - inv_sqrt2;
    return inv_sqrt_tpi * xp * gauss_exp(xp);
  }
  const double arg = gauss_exp(x);
  double w = -0.5 * arg / sqrt_pi;
  if (n >= 1) {
    double hd = 0.0, hp = arg, ni = 0.0, a = inv_sqrt_pi;
    for (int i = 1; i <= n; ++i) {
      hd = 2.0 * x * hp - 2.0 * ni * hd;
      ni += 1.0;
      // The sum below needs H_{2i-2}, which the next line overwrites. By then ni equals 2i.
      const double hpm1 = hp;
      hp = 2.0 * x * hd - 2.0 * ni * hp;
      ni += 1.0;
      a = -a / (i * 4.0);
      w -= a * (0.5 * hp + ni * hpm1);
    }
  }
  return w;
}

double w0gauss(double x, int n) {
  if (n == -99) {
    if (std::abs(x) > 36.0) return 0.0;
    return 1.0 / (2.0 + std::exp(-x) + std::exp(x));
  }
  if (n == -1) {
    const double xp = x - inv_sqrt2;
    const double a = xp * xp;
    // The last factor changes sign at x = sqrt(2), so this delta is negative beyond it.
    return std::exp(-std::min(200.0, a)) * inv_sqrt_pi * (2.0 - sqrt2 * x);
  }
  if (n < 0 || n > 10)
    errore("w0gauss", "higher order smearing is untested and unstable", std::abs(n));
  // Hermite recursion: hd holds H_{2i-1}, hp H_{2i}, both times exp(-x^2).
  const double arg = gauss_exp(x);
  double w = arg * inv_sqrt_pi;
  double hd = 0.0, hp = arg, ni = 0.0, a = inv_sqrt_pi;
  for (int i = 1; i <= n; ++i) {
    hd = 2.0 * x * hp - 2.0 * ni * hd;
    ni += 1.0;
    a = -a / (i * 4.0);
    hp = 2.0 * x * hd - 2.0 * ni * hp;
    ni += 1.0;
    w += a * hp;
  }
  return w;
}

double w_1gauss(double x, int n) {
  if (n == -99) {
    // (e^-x - e^x) / (e^x + 2 + e^-x)^2 written with y = e^-|x| so that nothing overflows.
    const double y = std::exp(-std::abs(x));
    const double d = (1.0 + y) * (1.0 + y);
    // For x = ln 2, y = 0.5 and v = -0.375 / 5.0625 = -0.0741. The function is odd, so negative x
    // flips the sign.
    const double v = (y * y * y - y) / (d * d);
    return x >= 0.0 ? v : -v;
  }
  if (n == -1) {
    const double xp = x - inv_sqrt2;
    return std::exp(-std::min(200.0, xp * xp)) * inv_sqrt_pi *
           (-2.0 * xp * (2.0 - sqrt2 * x) - sqrt2);
  }
  // -sum_i A_i H_{2i+1}(x) exp(-x^2): the recursion carries H_{2i} and H_{2i+1}. Any order
  // n >= 0; another negative code runs no term of the loop (the Gaussian's derivative).
  const double h0 = x * x < 200.0 ? std::exp(-x * x) : 1.3838965267367376e-87;
  double h_even = h0, h_odd = 2.0 * x * h0;
  double w = -h_odd * inv_sqrt_pi, a = inv_sqrt_pi;
  for (int i = 1; i <= n; ++i) {
    // ai is minus the series coefficient A_i, which is why the term is added although the sum
    // carries a minus sign.
    const double ai = a / (4.0 * i);
    h_even = 2.0 * x * h_odd - 2.0 * (2 * i - 1) * h_even;
    h_odd = 2.0 * x * h_even - 4.0 * i * h_odd;
    w += ai * h_odd;
    a = -ai;
  }
  return w;
}

}  // namespace sorvane
