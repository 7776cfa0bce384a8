/*
 * Computes Clebsch-Gordan coefficients and Gaunt integrals from one routine, racah, which takes
 * twice the momenta so that half-integer values stay exact integers. clebschg and cgc convert
 * their arguments and call it; gaunt multiplies two cgc values by a prefactor, and gaunt4y sums
 * products of two gaunt values. Nothing is stored between calls, and forbidden combinations give 0
 * rather than an error.
 */
#include "xray/angular_coefficients.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace sorvane {

namespace {

// n! for the small n these coefficients need; exact in double up to 22!.
double factorial(int n) {
  // Any n below 2, negative ones included, gives 1, so callers must exclude negative arguments
  // themselves.
  double f = 1.0;
  for (int k = 2; k <= n; ++k) f *= k;
  return f;
}

// The nearest integer of a value known to be an integer up to rounding.
int whole(double x) { return static_cast<int>(std::lround(x)); }

// <j1 m1 j2 m2 | j m> from twice the momenta (all of the same parity as required), Racah's sum.
double racah(int tj1, int tj2, int tj, int tm1, int tm2, int tm) {
  if (tm1 + tm2 != tm) return 0.0;
  if (std::abs(tm1) > tj1 || std::abs(tm2) > tj2 || std::abs(tm) > tj) return 0.0;
  // These parity tests make the halvings below exact. An odd negative sum leaves remainder -1,
  // hence the comparison with 0 and not with 1.
  if ((tj1 + tm1) % 2 != 0 || (tj2 + tm2) % 2 != 0 || (tj + tm) % 2 != 0) return 0.0;
  if ((tj1 + tj2 + tj) % 2 != 0) return 0.0;
  // A negative value breaks the triangle rule: j1 = j2 = 1 with j = 3 gives a = (2 + 2 - 6)/2 =
  // -1.
  const int a = (tj1 + tj2 - tj) / 2, b = (tj1 - tj2 + tj) / 2, c = (-tj1 + tj2 + tj) / 2;
  if (a < 0 || b < 0 || c < 0) return 0.0;
  const int j1pm = (tj1 + tm1) / 2, j1mm = (tj1 - tm1) / 2;
  const int j2pm = (tj2 + tm2) / 2, j2mm = (tj2 - tm2) / 2;
  const int jpm = (tj + tm) / 2, jmm = (tj - tm) / 2;
  const double pre = std::sqrt((tj + 1) * factorial(a) * factorial(b) * factorial(c) /
                               factorial((tj1 + tj2 + tj) / 2 + 1)) *
                     std::sqrt(factorial(j1pm) * factorial(j1mm) * factorial(j2pm) *
                               factorial(j2mm) * factorial(jpm) * factorial(jmm));
  // k runs where every factorial argument is non-negative.
  const int kmin = std::max({0, (tj2 - tj - tm1) / 2, (tj1 - tj + tm2) / 2});
  const int kmax = std::min({a, j1mm, j2pm});
  // For spins 1/2 up and down coupled to j = 0, a = 1 and only k = 0 is allowed; the sum is 1 and
  // pre = sqrt(1/2), giving 0.7071.
  double sum = 0.0;
  for (int k = kmin; k <= kmax; ++k) {
    const int d4 = (tj - tj2 + tm1) / 2 + k, d5 = (tj - tj1 - tm2) / 2 + k;
    if (d4 < 0 || d5 < 0) continue;
    const double term = 1.0 / (factorial(k) * factorial(a - k) * factorial(j1mm - k) *
                               factorial(j2pm - k) * factorial(d4) * factorial(d5));
    sum += (k % 2 == 0) ? term : -term;
  }
  return pre * sum;
}

}  // namespace

double coef_cg::clebschg(double j1, double j2, double j, double m1, double m2, double m) {
  if (std::abs(m1 + m2 - m) > 0.01) return 0.0;
  // Rounding instead of truncation keeps a doubled momentum such as 2.9999999 at 3.
  return racah(whole(2 * j1), whole(2 * j2), whole(2 * j), whole(2 * m1), whole(2 * m2),
               whole(2 * m));
}

double coef_gaunt::cgc(int l, int m, int lp, int mp, int ll, int mm) {
  return racah(2 * l, 2 * lp, 2 * ll, 2 * m, 2 * mp, 2 * mm);
}

double coef_gaunt::gaunt(int l1, int m1, int l2, int m2, int l3, int m3) {
  if (m2 + m3 != m1) return 0.0;
  if ((l1 + l2 + l3) % 2 != 0) return 0.0;
  if (l1 < std::abs(l2 - l3) || l1 > l2 + l3) return 0.0;
  if (std::abs(m1) > l1 || std::abs(m2) > l2 || std::abs(m3) > l3) return 0.0;
  const double pre =
      std::sqrt((2.0 * l3 + 1.0) * (2.0 * l2 + 1.0) / (4.0 * std::numbers::pi * (2.0 * l1 + 1.0)));
  // The second factor has all m zero. For l1 = l2 = 1, l3 = 0 and all m = 0 both factors are 1,
  // leaving pre = 1/sqrt(4 pi) = 0.2821.
  return pre * cgc(l3, m3, l2, m2, l1, m1) * cgc(l3, 0, l2, 0, l1, 0);
}

double coef_gaunt::gaunt4y(int l1, int m1, int l2, int m2, int l3, int m3, int l4, int m4) {
  const int lo = std::max(std::abs(l1 - l2), std::abs(l3 - l4));
  const int hi = std::min(l1 + l2, l3 + l4);
  double sum = 0.0;
  // Steps of 2 lose nothing: when l1 + l2 and l3 + l4 differ in parity, one gaunt factor vanishes
  // in every term, otherwise the skipped L have the wrong parity for both.
  for (int ll = lo; ll <= hi; ll += 2)
    for (int mm = -ll; mm <= ll; ++mm)
      sum += gaunt(l2, m2, l1, m1, ll, mm) * gaunt(l4, m4, l3, m3, ll, mm);
  return sum;
}

}  // namespace sorvane
