/*
 * Computes spherical Bessel functions and two derivative combinations point by point, switching
 * between power series and closed trigonometric forms according to |x| and the order. The series
 * cover small arguments, where the closed forms subtract nearly equal large terms. Array lengths
 * are checked before use, and the loops then run on pointers shifted to count from 1. The second
 * derivative routine builds on the function itself through recurrence relations, so it inherits
 * that routine's limits on the order.
 */
#include "numeric/sph_bes.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

constexpr double xseries = 0.05;

// n!! in double precision: exact up to far beyond the 32-bit range.
double double_factorial(int n) {
  double f = 1.0;
  for (int k = n; k >= 2; k -= 2) f *= k;
  return f;
}

// Leading term and four corrections of the power series of j_l, l >= 0.
double jl_series4(int l, double x) {
  const double y = 0.5 * x * x;
  const double xl = l == 0 ? 1.0 : std::pow(x, l);
  // Nested form of the series: each bracket multiplies in the ratio of one term to the one before,
  // so no high power of x is formed.
  return xl / double_factorial(2 * l + 1) *
         (1.0 - y / (1.0 * (2 * l + 3)) *
                    (1.0 - y / (2.0 * (2 * l + 5)) *
                               (1.0 - y / (3.0 * (2 * l + 7)) * (1.0 - y / (4.0 * (2 * l + 9))))));
}

// The whole power series of j_l, l >= 0, summed to convergence.
double jl_series(int l, double x) {
  const double y = 0.5 * x * x;
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k < 200; ++k) {
    // Ratio of term k to term k - 1, with y = x^2 / 2; for l = 0 and k = 1 it is -x^2 / 6.
    term *= -y / (k * (2.0 * l + 2.0 * k + 1.0));
    sum += term;
    if (std::abs(term) < 1e-17 * std::abs(sum)) break;
  }
  const double xl = l == 0 ? 1.0 : std::pow(x, l);
  return xl / double_factorial(2 * l + 1) * sum;
}

// Below this |x| the closed forms of order l lose digits to cancellation, and the series is used.
double closed_form_start(int l) { return l < 1 ? 0.0 : 1.0 + 0.5 * l; }

// Divides by x, so x must not be 0, and l must be 0 to 6 because larger orders would fall into the
// last case. The caller's series branches and order check ensure both.
double jl_closed(int l, double x) {
  const double s = std::sin(x), c = std::cos(x);
  switch (l) {
    case 0:
      return s / x;
    case 1:
      return (s / x - c) / x;
    case 2:
      return ((3.0 / x - x) * s - 3.0 * c) / (x * x);
    case 3:
      return ((15.0 / x - 6.0 * x) * s + (x * x - 15.0) * c) / (x * x * x);
    case 4:
      return ((x * x * x * x - 45.0 * x * x + 105.0) * s + (10.0 * x * x * x - 105.0 * x) * c) /
             std::pow(x, 5);
    case 5:
      return ((945.0 / std::pow(x, 5) - 420.0 / std::pow(x, 3) + 15.0 / x) * s -
              (945.0 / std::pow(x, 4) - 105.0 / (x * x) + 1.0) * c) /
             x;
    default:  // 6
      return ((10395.0 / std::pow(x, 6) - 4725.0 / std::pow(x, 4) + 210.0 / (x * x) - 1.0) * s -
              (10395.0 / std::pow(x, 5) - 1260.0 / std::pow(x, 3) + 21.0 / x) * c) /
             x;
  }
}

// Closed form of x j_l - (l - 1) j_{l-1}, for l from 1 to 5. For l = 1 the second term vanishes
// and x j_1 = sin(x)/x - cos(x) remains.
double dj_closed(int l, double x) {
  const double s = std::sin(x), c = std::cos(x);
  const double x2 = x * x, x4 = x2 * x2;
  switch (l) {
    case 1:
      return s / x - c;
    case 2:
      return 2.0 * (s / x - c) / x - s;
    case 3:
      return ((9.0 / x2 - 4.0) * s - 9.0 * c / x) / x + c;
    case 4:
      return (60.0 / x4 - 27.0 / x2 + 1.0) * s - (60.0 / x2 - 7.0) * c / x;
    default:  // 5
      return (525.0 / x4 - 240.0 / x2 + 11.0) * s / x - (525.0 / x4 - 65.0 / x2 + 1.0) * c;
  }
}

const double* checked_in(const char* routine, fview<const double, 1> a, int nm) {
  if (static_cast<long>(a.size()) < nm) errore(routine, "arrays shorter than the mesh", 1);
  // Shifted back by one so that a[i] is point i, counted from 1; index 0 must not be read.
  return a.data() - 1;
}
double* checked_out(const char* routine, fview<double, 1> a, int nm) {
  if (static_cast<long>(a.size()) < nm) errore(routine, "arrays shorter than the mesh", 1);
  return a.data() - 1;
}

}  // namespace

int semifact(int n) {
  // Unsigned, because overflow then wraps, while signed overflow would be undefined.
  std::uint32_t f = 1;
  for (int k = n; k >= 1; k -= 2) f *= static_cast<std::uint32_t>(k);
  return static_cast<int>(f);
}

void sph_bes(int nm, fview<const double, 1> r_v, double q, int l, fview<double, 1> jl_v) {
  if (nm < 1) return;
  const double* r = checked_in("sph_bes", r_v, nm);
  double* jl = checked_out("sph_bes", jl_v, nm);

  if (std::abs(q) < 1e-14) {
    if (l == -1) errore("sph_bes", "j_{-1}(0) ?!?", 1);
    for (int i = 1; i <= nm; ++i) jl[i] = l == 0 ? 1.0 : 0.0;
    return;
  }
  if (l == -1) {
    // The whole mesh is tested first, so the error is raised before any output is written.
    for (int i = 1; i <= nm; ++i)
      if (std::abs(q * r[i]) < 1e-14) errore("sph_bes", "j_{-1}(0) ?!?", 1);
    for (int i = 1; i <= nm; ++i) {
      const double x = q * r[i];
      jl[i] = std::cos(x) / x;
    }
    return;
  }
  if (l < -1) errore("sph_bes", "not implemented", std::abs(l));
  if (l > 6) {
    // Only the series is available: every point must be small.
    for (int i = 1; i <= nm; ++i)
      if (std::abs(q * r[i]) > xseries) errore("sph_bes", "not implemented", l);
  }
  // For l = 2 this is 2: |x| = 0.03 takes the short series, 1.0 the full series and 3.0 the closed
  // form. For l = 0 it is 0, so the closed form follows the short series directly.
  const double xclosed = closed_form_start(l);
  for (int i = 1; i <= nm; ++i) {
    const double x = q * r[i];
    const double ax = std::abs(x);
    if (ax <= xseries)
      jl[i] = jl_series4(l, x);
    else if (ax < xclosed)
      jl[i] = jl_series(l, x);
    else
      jl[i] = jl_closed(l, x);
  }
}

void sph_dbes(int nm, fview<const double, 1> r_v, double q, int l, fview<double, 1> dj_v) {
  if (l > 5) errore("sph_dbes", " L NOT PROGRAMMED, L= ", l);
  if (l < 1) errore("sph_dbes", " L NOT PROGRAMMED, L= ", 1);
  if (nm < 1) return;
  const double* r = checked_in("sph_dbes", r_v, nm);
  double* dj = checked_out("sph_dbes", dj_v, nm);
  // The test is on the signed value, so a negative q also gives zeros.
  if (q < 1e-8) {
    for (int i = 1; i <= nm; ++i) dj[i] = 0.0;
    return;
  }
  const double xclosed = closed_form_start(l);
  // Point 1 is set to 0 without reading r(1). This is the exact value at x = 0 for the orders
  // accepted here.
  dj[1] = 0.0;
  for (int i = 2; i <= nm; ++i) {
    const double x = q * r[i];
    if (std::abs(x) < xclosed)
      dj[i] = x * jl_series(l, x) - (l - 1) * jl_series(l - 1, x);
    else
      dj[i] = dj_closed(l, x);
  }
}

void sph_dbes1(int nm, fview<const double, 1> r_v, double q, int l, fview<const double, 1> jl_v,
               fview<double, 1> djl_v) {
  if (nm < 1) {
    // An empty mesh still reports a negative order, unless q is below the threshold, as for a
    // filled mesh.
    if (!(q < 1e-8) && l < 0) errore("sph_dbes", "l < 0 not implemented", -l);
    return;
  }
  const double* r = checked_in("sph_dbes1", r_v, nm);
  const double* jl = checked_in("sph_dbes1", jl_v, nm);
  double* djl = checked_out("sph_dbes1", djl_v, nm);
  if (q < 1e-8) {
    for (int i = 1; i <= nm; ++i) djl[i] = 0.0;
    return;
  }
  if (l < 0) errore("sph_dbes", "l < 0 not implemented", -l);
  if (l > 0) {
    // djl first receives j_{l-1} as scratch, then x j_l' = x j_{l-1} - (l + 1) j_l is formed in
    // place. jl must therefore not share storage with djl, or it would be overwritten before it is
    // read. Away from small x, l can go up to 7, since order l - 1 is requested.
    sph_bes(nm, r_v, q, l - 1, djl_v);
    for (int i = 1; i <= nm; ++i) djl[i] = q * r[i] * djl[i] - (l + 1) * jl[i];
  } else {
    // j_0' = -j_1, so the values of jl are not used here, though its length was checked.
    sph_bes(nm, r_v, q, 1, djl_v);
    for (int i = 1; i <= nm; ++i) djl[i] = -q * r[i] * djl[i];
  }
}

}  // namespace sorvane
