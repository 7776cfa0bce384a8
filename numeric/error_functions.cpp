/*
 * Computes erf and erfc by choosing a rational approximation from the size of |x|, and E_n by a
 * continued fraction above x = 1 or a power series up to it. sv_erf and sv_erfc share the work: up
 * to |x| = 0.47 the ratio is evaluated in sv_erf, above it in sv_erfc, and each calls the other
 * for the rest. The 0.47 in both must therefore stay the same, or a value between two thresholds
 * could recurse without end.
 */
#include "numeric/error_functions.hpp"

#include <cmath>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// Numerator p and denominator q in x^2 for |x| <= 0.47; p1 / q1 is about 1.128379, the slope
// 2/sqrt(pi) of erf at 0.
constexpr double p1 = 242.6679552305318, p2 = 21.97926161829415, p3 = 6.996383488619136,
                 p4 = -0.03560984370181538;
constexpr double q1 = 215.0588758698612, q2 = 91.1649054045149, q3 = 15.08279763040779;

constexpr double t1 = 300.4592610201616, t2 = 451.9189537118719, t3 = 339.3208167343437,
                 t4 = 152.9892850469404, t5 = 43.16222722205674, t6 = 7.211758250883094,
                 t7 = 0.564195517478974, t8 = -1.368648573827167e-07;
constexpr double u1 = 300.4592609569833, u2 = 790.950925327898, u3 = 931.3540948506096,
                 u4 = 638.9802644656312, u5 = 277.5854447439876, u6 = 77.00015293522947,
                 u7 = 12.78272731962942;

constexpr double r1 = -0.002996107077035422, r2 = -0.04947309106232507, r3 = -0.2269565935396869,
                 r4 = -0.2786613086096478, r5 = -0.02231924597341847;
constexpr double s1 = 0.01062092305284679, s2 = 0.1913089261078298, s3 = 1.051675107067932,
                 s4 = 1.987332018171353;

constexpr double one_over_sqrt_pi = 0.5641895835477563;
constexpr double one_over_sqrt2 = 0.7071067811865475;

constexpr double expint_eps = 1e-12;
constexpr int expint_maxit = 200;
constexpr double euler_gamma = 0.5772156649015329;
constexpr double expint_big = 1.7976931348623155e+296;  // largest double times 1e-12

}  // namespace

double sv_erf(double x) {
  if (std::isnan(x)) return x;  // else sv_erf and sv_erfc would call each other without end
  // Past 6, erfc is below 2.2e-17, less than half the spacing of doubles just under 1, so the
  // rounded result is exactly +-1.
  if (std::abs(x) > 6.0) return std::signbit(x) ? -1.0 : 1.0;
  if (std::abs(x) <= 0.47) {
    const double y = x * x;
    return x * (((p4 * y + p3) * y + p2) * y + p1) / (((y + q3) * y + q2) * y + q1);
  }
  return 1.0 - sv_erfc(x);
}

double sv_erfc(double x) {
  if (std::isnan(x)) return x;
  const double a = std::abs(x);
  double value;
  if (a > 26.0) {
    value = 0.0;
  } else if (a > 4.0) {
    const double z = 1.0 / (a * a);
    const double p = (((r5 * z + r4) * z + r3) * z + r2) * z + r1;
    const double q = (((z + s4) * z + s3) * z + s2) * z + s1;
    value = std::exp(-x * x) / a * (one_over_sqrt_pi + z * p / q);
  } else if (a > 0.47) {
    const double p = ((((((t8 * a + t7) * a + t6) * a + t5) * a + t4) * a + t3) * a + t2) * a + t1;
    const double q = ((((((a + u7) * a + u6) * a + u5) * a + u4) * a + u3) * a + u2) * a + u1;
    value = std::exp(-x * x) * p / q;
  } else {
    value = 1.0 - sv_erf(a);
  }
  // The branches worked with |x|; erfc(-x) = 2 - erfc(x) brings the sign back.
  return x < 0.0 ? 2.0 - value : value;
}

// Going through sv_erfc keeps the lower tail: x = -10 gives about 7.6e-24, where 0.5 * (1 + erf)
// would round to 0.
double gauss_freq(double x) { return 0.5 * sv_erfc(-x * one_over_sqrt2); }

double expint(int n, double x) {
  if (n < 0 || x < 0.0 || (x == 0.0 && n <= 1)) errore("expint", "bad arguments", 1);
  if (n == 0) return std::exp(-x) / x;
  const int nm1 = n - 1;
  if (x == 0.0) return 1.0 / nm1;
  if (x > 1.0) {
    // Continued fraction, modified Lentz.
    double b = x + n;
    // The huge start makes a / c negligible in the first step, so c becomes b there.
    double c = expint_big;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i <= expint_maxit; ++i) {
      const double a = -static_cast<double>(i) * (nm1 + i);
      b += 2.0;
      d = 1.0 / (a * d + b);
      c = b + a / c;
      const double del = c * d;
      h *= del;
      if (std::abs(del - 1.0) <= expint_eps) return h * std::exp(-x);
    }
    errore("expint", "continued fraction failed", 1);
    return 0.0;
  }
  // Power series.
  double sum = nm1 != 0 ? 1.0 / nm1 : -std::log(x) - euler_gamma;
  double fact = 1.0;
  for (int i = 1; i <= expint_maxit; ++i) {
    fact = -fact * x / i;
    double del;
    // The ordinary term divides by i - (n - 1), so at i = n - 1 a logarithmic term replaces it.
    // For n = 3 that is i = 2, with psi = -euler_gamma + 1 + 1/2.
    if (i != nm1) {
      del = -fact / (i - nm1);
    } else {
      double psi = -euler_gamma;
      for (int k = 1; k <= nm1; ++k) psi += 1.0 / k;
      del = fact * (-std::log(x) + psi);
    }
    sum += del;
    if (std::abs(del) < std::abs(sum) * expint_eps) return sum;
  }
  errore("expint", "series failed", 1);
  return 0.0;
}

}  // namespace sorvane
