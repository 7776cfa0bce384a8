/*
 * Turns a row of a character table, written as text, into complex numbers. The row is cut at
 * blanks, each piece loses its optional minus sign and is matched against the known symbols, and
 * angles in e(a) are reduced to the first quadrant and rotated back. Pieces or angles that match
 * nothing are reported through errore.
 */
#include "structure/group_work.hpp"

#include <cstdlib>

#include "runtime/error_handler.hpp"

namespace sorvane::group_work {

namespace {

constexpr double half_sqrt2 = 0.7071067811865476;
constexpr double half_sqrt3 = 0.8660254037844386;
constexpr double sqrt2 = 1.4142135623730951;
constexpr double sqrt3 = 1.7320508075688772;

// cos a + i sin a for a multiple of 30 or 45 degrees, from the nearest doubles of the exact values.
cplx unit(int degrees) {
  // The remainder of a negative number is negative in C++, hence the second step: -30 becomes 330.
  int a = ((degrees % 360) + 360) % 360;
  double c = 0.0, s = 0.0;
  // Reduce to the first quadrant.
  int quadrant = a / 90;
  int r = a % 90;
  switch (r) {
    case 0:
      c = 1.0, s = 0.0;
      break;
    case 30:
      c = half_sqrt3, s = 0.5;
      break;
    case 45:
      c = half_sqrt2, s = half_sqrt2;
      break;
    case 60:
      c = 0.5, s = half_sqrt3;
      break;
    default:
      errore("parse_characters", "angle not in the character tables", a);
  }
  // Each pass turns the value by 90 degrees, (c, s) to (-s, c). For 120 degrees, one pass takes
  // (0.866, 0.5) to (-0.5, 0.866), the same value as w.
  for (; quadrant > 0; --quadrant) {
    const double t = c;
    c = -s;
    s = t;
  }
  return {c + 0.0, s + 0.0};
}

cplx value_of(std::string_view t) {
  double sign = 1.0;
  // This sign negates the whole value; a minus inside the parentheses of e(-30) belongs to the
  // angle.
  if (!t.empty() && t[0] == '-') {
    sign = -1.0;
    t.remove_prefix(1);
  }
  cplx v;
  if (t == "i") {
    v = {0.0, 1.0};
  } else if (t == "w") {
    v = {-0.5, half_sqrt3};
  } else if (t == "w*") {
    v = {-0.5, -half_sqrt3};
  } else if (t == "r2") {
    v = sqrt2;
  } else if (t == "r3") {
    v = sqrt3;
  } else if (t.size() > 3 && t.substr(0, 2) == "e(" && t.back() == ')') {
    v = unit(std::atoi(std::string(t.substr(2, t.size() - 3)).c_str()));
  } else if (!t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos) {
    v = std::atoi(std::string(t).c_str());
  } else {
    errore("parse_characters", "unknown character value " + std::string(t), 1);
  }
  // Adding zero turns the negative zeros of a negated value into positive ones.
  return {sign * v.real() + 0.0, sign * v.imag() + 0.0};
}

}  // namespace

std::vector<cplx> parse_characters(std::string_view row) {
  std::vector<cplx> out;
  std::size_t p = 0;
  while (p < row.size()) {
    const std::size_t b = row.find_first_not_of(' ', p);
    if (b == std::string_view::npos) break;
    std::size_t e = row.find(' ', b);
    // The last value of a row may have no blank after it.
    if (e == std::string_view::npos) e = row.size();
    out.push_back(value_of(row.substr(b, e - b)));
    p = e;
  }
  return out;
}

}  // namespace sorvane::group_work
