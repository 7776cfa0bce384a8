// The height-dependent terms of the screening medium, written once for the energies and once more
// differentiated: every term is a template over its number type, evaluated with double for the
// potentials and energies and with the forward-mode dual number below for the forces, which
// applies the chain rule to every exp and exp-erfc product (derivatives in closed form, the same
// expressions as the energies).
#pragma once

#include <cmath>
#include <string_view>

#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/esm_internal.hpp"
#include "numeric/error_functions.hpp"

namespace sorvane::esm::detail {

// A value and its derivative with respect to one variable.
struct dual {
  double v = 0.0, d = 0.0;
  dual() = default;
  dual(double value) : v(value) {}  // a constant (implicit, so mixed expressions read plainly)
  dual(double value, double deriv) : v(value), d(deriv) {}
};
inline dual operator+(dual a, dual b) { return {a.v + b.v, a.d + b.d}; }
inline dual operator-(dual a, dual b) { return {a.v - b.v, a.d - b.d}; }
inline dual operator-(dual a) { return {-a.v, -a.d}; }
inline dual operator*(dual a, dual b) { return {a.v * b.v, a.d * b.v + a.v * b.d}; }
inline dual operator/(dual a, dual b) { return {a.v / b.v, (a.d * b.v - a.v * b.d) / (b.v * b.v)}; }
inline bool operator<(dual a, dual b) { return a.v < b.v; }
inline bool operator>=(dual a, dual b) { return a.v >= b.v; }

inline double value(double x) { return x; }
inline double value(dual x) { return x.v; }
inline double deriv(double) { return 0.0; }
inline double deriv(dual x) { return x.d; }

inline double exp_of(double x) { return std::exp(x); }
inline dual exp_of(dual x) {
  const double e = std::exp(x.v);
  return {e, e * x.d};
}
inline double erf_of(double x) { return sv_erf(x); }
inline dual erf_of(dual x) { return {sv_erf(x.v), 2.0 / sqrtpi * std::exp(-x.v * x.v) * x.d}; }
// E(p, q) = exp(p) erfc(q); dE = E dp - (2 / sqrt(pi)) exp(p - q^2) dq.
inline double eerfc(double p, double q) { return exp_erfc(p, q); }
inline dual eerfc(dual p, dual q) {
  const double e = exp_erfc(p.v, q.v);
  const double gauss = q.d == 0.0 ? 0.0 : 2.0 / sqrtpi * std::exp(p.v - q.v * q.v);
  return {e, e * p.d - gauss * q.d};
}

// Local potential: kernel K of an in-plane vector g > 0 at height z for an ion at height zi.
template <class T>
T local_kernel(std::string_view b, double g, double z, T zi, double z1) {
  const T x = z - zi;
  const T em = eerfc(-g * x, g / 2 - x), ep = eerfc(g * x, g / 2 + x);
  if (b == "bc1") return (em + ep) / (4 * g);
  if (b == "bc2")
    return (em + ep) / (4 * g) + (exp_of(g * (x - 4 * z1)) + exp_of(-g * (x + 4 * z1)) -
                                  exp_of(g * (z + zi - 2 * z1)) - exp_of(-g * (z + zi + 2 * z1))) /
                                     (2 * g * (1 - std::exp(-4 * g * z1)));
  if (b == "bc3") return (em + ep) / (4 * g) - exp_of(g * (z + zi - 2 * z1)) / (2 * g);
  const double a = esm_a, gm = std::sqrt(a * a + g * g), d = a + g + gm;
  const T w = z1 - zi;
  if (z < z1)
    return (ep - eerfc(g * x, w + g / 2) + em -
            ((a - g + gm) / d) * eerfc(g * (z + zi - 2 * z1), g / 2 - w)) /
               (4 * g) +
           eerfc(g * (z - z1) + (a + gm) * (a / 2 + w), w + (a + gm) / 2) / (2 * d);
  const T q1 = (a + gm) * (z1 - z) + (a - gm) * (a / 2 + w);
  const T q2 = (a - gm) * (z1 - z) + (a + gm) * (a / 2 + w);
  const T q3 = (a + gm) * (z1 - z + a / 2 + w);
  return (eerfc(q1, w + (a - gm) / 2) - eerfc(q1, x + (a - gm) / 2) + eerfc(q2, x + (a + gm) / 2) -
          ((a + g - gm) / d) * eerfc(q3, w + (a + gm) / 2)) /
             (4 * gm) +
         eerfc((a + gm) * (z1 - z) - g * w, g / 2 - w) / (2 * d);
}

// Local potential: profile of the in-plane G = 0 column per ion (without the factor c_I), value
// p and slope dp in z. For bc4 `outer` selects the form of z >= z1.
template <class T>
void local_profile0(std::string_view b, double z, T zi, double z1, bool outer, T& p, T& dp) {
  const T x = z - zi, erfx = erf_of(x);
  if (b == "bc4") {
    const double a = esm_a;
    const T w = z1 - zi;
    if (!outer) {
      p = eerfc(2 * a * w + a * a, a + w) / (2 * a) + (w + 1 / (2 * a)) * erf_of(w) - x * erfx +
          1 / (2 * a) - (z - z1) + (exp_of(-w * w) - exp_of(-x * x)) / sqrtpi;
      dp = -(erfx + 1);
    } else {
      const double e = std::exp(-2 * a * (z - z1));
      p = (eerfc(2 * a * w + a * a, a + x) - eerfc(T(-2 * a * (z - z1)), x)) / (2 * a) + e / a;
      dp = -e * (1 + erfx);
    }
    return;
  }
  p = -(x * erfx + exp_of(-x * x) / sqrtpi);
  dp = -erfx;
  if (b == "bc2") {
    p = p + z1 - zi * z / z1;
    dp = dp - zi / z1;
  } else if (b == "bc3") {
    p = p + 2 * z1 - z - zi;
    dp = dp - 1;
  }
}

// Ewald, smooth medium: g (A + B) of the reciprocal pair term at heights zi (first), zj; finite
// at g = 0, where the real-space kernels start their integrals.
template <class T>
T g_times_pair_term(double g, double a, double s, double z1, T zi, T zj) {
  const double alpha = s * s;
  const T z = zi - zj, u = zi - z1, w = z1 - zj;
  const double gm = std::sqrt(g * g + a * a), d = a + g + gm;
  if (value(zi) < z1) {
    const T aa = (eerfc(g * z, s * z + g / (2 * s)) - eerfc(g * z, s * w + g / (2 * s)) +
                  eerfc(-g * z, g / (2 * s) - s * z) -
                  ((a - g + gm) / d) * eerfc(g * (zi + zj - 2 * z1), g / (2 * s) - s * w)) /
                 4;
    const T bb =
        eerfc(a * (a + gm) / (2 * alpha) + g * u + (a + gm) * w, s * w + (a + gm) / (2 * s)) /
        (2 * d);
    return aa + g * bb;
  }
  const T q1 = a * (a - gm) / (2 * alpha) + (a - gm) * w - (a + gm) * u;
  const T q2 = a * (a + gm) / (2 * alpha) + (a + gm) * w - (a - gm) * u;
  const T q3 = a * (a + gm) / (2 * alpha) + (a + gm) * w - (a + gm) * u;
  const T aa = (eerfc(q1, s * w + (a - gm) / (2 * s)) - eerfc(q1, s * z + (a - gm) / (2 * s)) +
                eerfc(q2, s * z + (a + gm) / (2 * s)) -
                ((a + g - gm) / d) * eerfc(q3, s * w + (a + gm) / (2 * s))) /
               (4 * gm);
  const T bb = eerfc(-g * w - (a + gm) * u, g / (2 * s) - s * w) / (2 * d);
  return g * (aa + bb);
}

// Ewald: in-plane term T(k) of the pair at folded heights zi, zj (s = sqrt(alpha)).
template <class T>
T ewald_pair_term(std::string_view b, double g, double s, double z1, T zi, T zj) {
  const T z = zi - zj;
  if (b == "bc4") return g_times_pair_term(g, esm_a, s, z1, zi, zj) / g;
  const T k1 = (eerfc(-g * z, g / (2 * s) - s * z) + eerfc(g * z, g / (2 * s) + s * z)) / (4 * g);
  if (b == "bc1") return k1;
  if (b == "bc2")
    return k1 + (exp_of(g * (z - 4 * z1)) + exp_of(-g * (z + 4 * z1)) -
                 exp_of(g * (zi + zj - 2 * z1)) - exp_of(-g * (zi + zj + 2 * z1))) /
                    (2 * g * (1 - std::exp(-4 * g * z1)));
  return k1 - exp_of(g * (zi + zj - 2 * z1)) / (2 * g);
}

// Ewald: the in-plane G = 0 term T0 of the pair.
template <class T>
T ewald_pair_term0(std::string_view b, double s, double z1, T zi, T zj) {
  const double alpha = s * s;
  const T z = zi - zj;
  const T h0 = 0.5 * (-z * erf_of(s * z) - exp_of(-alpha * z * z) / (s * sqrtpi));
  if (b == "bc1") return h0;
  if (b == "bc2") return 0.5 * (z1 - zi * zj / z1) + h0;
  if (b == "bc3") return 0.5 * (2 * z1 - zi - zj) + h0;
  const double a = esm_a;
  const T u = zi - z1, w = z1 - zj;
  if (value(zi) < z1)
    return 0.5 * ((w + 1 / (2 * a)) * erf_of(s * w) - z * erf_of(s * z) +
                  eerfc(2 * a * w + a * a / alpha, s * w + a / s) / (2 * a)) +
           0.5 * (exp_of(-alpha * w * w) / (s * sqrtpi) + 1 / (2 * a) - u -
                  exp_of(-alpha * z * z) / (s * sqrtpi));
  return (eerfc(2 * a * w + a * a / alpha, s * z + a / s) - eerfc(-2 * a * u, s * z)) / (4 * a) +
         exp_of(-2 * a * u) / (2 * a);
}

// Smooth-medium real-space base kernels (digits: region of z, then of zp; 1 below z1).
template <class T>
T vl11_t(double g, double a, double s, double z1, T z, T zp) {
  const double gm = std::sqrt(g * g + a * a), d = a + g + gm;
  return -0.5 * exp_of(g * (z + zp - 2 * z1)) * ((a - g + gm) / d) -
         g_times_pair_term(g, a, s, z1, z, zp);
}
template <class T>
T vl12_t(double g, double a, double s, double z1, T z, T zp) {
  const double gm = std::sqrt(g * g + a * a), d = a + g + gm;
  return g * exp_of(g * (z - z1) - (a + gm) * (zp - z1)) / d -
         g_times_pair_term(g, a, s, z1, z, zp);
}
template <class T>
T vl21_t(double g, double a, double s, double z1, T z, T zp) {
  const double gm = std::sqrt(g * g + a * a), d = a + g + gm;
  return g * exp_of(g * (zp - z1) - (a + gm) * (z - z1)) / d -
         g_times_pair_term(g, a, s, z1, z, zp);
}
template <class T>
T vl22_t(double g, double a, double s, double z1, T z, T zp) {
  const double gm = std::sqrt(g * g + a * a), d = a + g + gm;
  return -g * exp_of(-(a + gm) * (z + zp - 2 * z1)) * ((a + g - gm) / (2 * gm * d)) -
         g_times_pair_term(g, a, s, z1, z, zp);
}

}  // namespace sorvane::esm::detail
