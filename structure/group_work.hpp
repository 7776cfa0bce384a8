// Small fixed matrices and text helpers shared by the point-group and double-group routines.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::group_work {

// Tolerance of the class and table tests on operation geometry.
inline constexpr double eps = 1.0e-7;

inline bool near(double a, double b) { return std::abs(a - b) < eps; }

inline bool one_of(int c, std::initializer_list<int> set) {
  for (int v : set)
    if (c == v) return true;
  return false;
}

// The group part of the class-count messages, by group code 1..32.
inline constexpr const char* count_name[32] = {"C_1",
                                               "C_i, C_s or C_2",
                                               "C_i, C_s or C_2",
                                               "C_i, C_s or C_2",
                                               "C_3",
                                               "C_4",
                                               "C_6",
                                               "D_2",
                                               "D_3",
                                               "D_4",
                                               "D_6",
                                               "C_2v",
                                               "C_3v",
                                               "C_4v",
                                               "C_6v",
                                               "C_2h",
                                               "C_3h",
                                               "C_4h",
                                               "C_6h",
                                               "D_2h",
                                               "D_3h",
                                               "D_4h",
                                               "D_6h",
                                               "D_2d",
                                               "D_3d",
                                               "S_4",
                                               "S_6",
                                               "T",
                                               "T_h",
                                               "T_d",
                                               "O",
                                               "O_h"};

using cplx = std::complex<double>;

// A 3x3 real matrix by columns, 1-based, viewable as the routines' fview arguments.
struct mat3 {
  double a[9] = {};
  double& operator()(int i, int j) { return a[(i - 1) + 3 * (j - 1)]; }
  double operator()(int i, int j) const { return a[(i - 1) + 3 * (j - 1)]; }
  fview<const double, 2> view() const { return fview<const double, 2>(a, 3, 3); }
  fview<double, 2> view() { return fview<double, 2>(a, 3, 3); }
};

// A 2x2 complex matrix by columns, 1-based.
struct mat2c {
  cplx a[4] = {};
  cplx& operator()(int i, int j) { return a[(i - 1) + 2 * (j - 1)]; }
  cplx operator()(int i, int j) const { return a[(i - 1) + 2 * (j - 1)]; }
  fview<const cplx, 2> view() const { return fview<const cplx, 2>(a, 2, 2); }
  fview<cplx, 2> view() { return fview<cplx, 2>(a, 2, 2); }
};

inline mat3 copy3(fview<const double, 2> s) {
  mat3 m;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) m(i, j) = s(i, j);
  return m;
}

inline mat2c copy2(fview<const cplx, 2> u) {
  mat2c m;
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) m(i, j) = u(i, j);
  return m;
}

// Cofactor expansion along the first row.
inline double det3(const mat3& s) {
  return s(1, 1) * (s(2, 2) * s(3, 3) - s(2, 3) * s(3, 2)) -
         s(1, 2) * (s(2, 1) * s(3, 3) - s(2, 3) * s(3, 1)) +
         s(1, 3) * (s(2, 1) * s(3, 2) - s(2, 2) * s(3, 1));
}

// The pieces of a text between the separators (kept as they are, blanks included).
inline std::vector<std::string> split(std::string_view text, std::string_view sep) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (true) {
    const std::size_t e = text.find(sep, p);
    out.emplace_back(text.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    if (e == std::string_view::npos) break;
    p = e + sep.size();
  }
  return out;
}

// -z without negative zeros (which would print as -0.00).
inline cplx negate(cplx z) { return {-z.real() + 0.0, -z.imag() + 0.0}; }

// The characters of a table row written as blank-separated values: integers, i, -i,
// w = e(120), w*, -w, -w*, r2 = sqrt 2, r3 = sqrt 3 (with optional sign), and e(a) = cos a + i sin
// a for a in degrees, a multiple of 30 or 45. Irrational parts are the doubles nearest their
// values.
std::vector<cplx> parse_characters(std::string_view row);

}  // namespace sorvane::group_work
