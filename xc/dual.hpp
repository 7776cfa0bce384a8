// Forward-mode derivatives for the long kernels (screened exchange, meta-GGA): a value with its
// partial derivatives along N independent inputs, carried through the arithmetic. The
// derivatives are those of the formulas as written, exact up to rounding.
#pragma once

#include <array>
#include <cmath>

namespace sorvane {

template <int N>
struct dual {
  double v = 0.0;
  std::array<double, N> d{};

  dual() = default;
  dual(double x) : v(x) {}  // a constant
  // Input number k with value x.
  static dual var(double x, int k) {
    dual r(x);
    r.d[k] = 1.0;
    return r;
  }
  // f(u) from its value f and derivative df at u.
  static dual chain(const dual& u, double f, double df) {
    dual r(f);
    for (int k = 0; k < N; ++k) r.d[k] = df * u.d[k];
    return r;
  }
  // f(a, b) from its value and its two partial derivatives.
  static dual chain(const dual& a, const dual& b, double f, double fa, double fb) {
    dual r(f);
    for (int k = 0; k < N; ++k) r.d[k] = fa * a.d[k] + fb * b.d[k];
    return r;
  }
};

template <int N>
dual<N> operator-(const dual<N>& a) {
  dual<N> r(-a.v);
  for (int k = 0; k < N; ++k) r.d[k] = -a.d[k];
  return r;
}
template <int N>
dual<N> operator+(const dual<N>& a, const dual<N>& b) {
  dual<N> r(a.v + b.v);
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] + b.d[k];
  return r;
}
template <int N>
dual<N> operator-(const dual<N>& a, const dual<N>& b) {
  dual<N> r(a.v - b.v);
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] - b.d[k];
  return r;
}
template <int N>
dual<N> operator*(const dual<N>& a, const dual<N>& b) {
  dual<N> r(a.v * b.v);
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * b.v + a.v * b.d[k];
  return r;
}
template <int N>
dual<N> operator/(const dual<N>& a, const dual<N>& b) {
  dual<N> r(a.v / b.v);
  for (int k = 0; k < N; ++k) r.d[k] = (a.d[k] - r.v * b.d[k]) / b.v;
  return r;
}
template <int N>
dual<N> operator+(const dual<N>& a, double b) {
  dual<N> r = a;
  r.v += b;
  return r;
}
template <int N>
dual<N> operator+(double a, const dual<N>& b) {
  return b + a;
}
template <int N>
dual<N> operator-(const dual<N>& a, double b) {
  return a + (-b);
}
template <int N>
dual<N> operator-(double a, const dual<N>& b) {
  return (-b) + a;
}
template <int N>
dual<N> operator*(const dual<N>& a, double b) {
  dual<N> r(a.v * b);
  for (int k = 0; k < N; ++k) r.d[k] = a.d[k] * b;
  return r;
}
template <int N>
dual<N> operator*(double a, const dual<N>& b) {
  return b * a;
}
template <int N>
dual<N> operator/(const dual<N>& a, double b) {
  return a * (1.0 / b);
}
template <int N>
dual<N> operator/(double a, const dual<N>& b) {
  const double f = a / b.v;
  return dual<N>::chain(b, f, -f / b.v);
}

template <int N>
dual<N> sqrt(const dual<N>& a) {
  const double f = std::sqrt(a.v);
  return dual<N>::chain(a, f, 0.5 / f);
}
template <int N>
dual<N> exp(const dual<N>& a) {
  const double f = std::exp(a.v);
  return dual<N>::chain(a, f, f);
}
template <int N>
dual<N> log(const dual<N>& a) {
  return dual<N>::chain(a, std::log(a.v), 1.0 / a.v);
}
template <int N>
dual<N> pow(const dual<N>& a, double p) {
  return dual<N>::chain(a, std::pow(a.v, p), p * std::pow(a.v, p - 1.0));
}
template <int N>
dual<N> abs(const dual<N>& a) {
  return a.v < 0.0 ? -a : a;
}

}  // namespace sorvane
