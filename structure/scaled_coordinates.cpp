/*
 * Converts positions between Cartesian and scaled coordinates and folds vectors to a periodic
 * image. The conversions are 3 x 3 products that differ in where the matrix comes from: an
 * argument, or the row or column vectors of a box. pbc chains the steps: to scaled, fold, shift,
 * back to Cartesian. No state is kept, and saw stands apart as a scalar profile.
 */
#include "structure/scaled_coordinates.hpp"

#include <cmath>

namespace sorvane::cell_base {

namespace {
double nearest(double x) { return static_cast<double>(std::lround(x)); }
}  // namespace

// Input and output must be different arrays: r(1, a) is stored before r(2, a) is computed from the
// same s(:, a).
void s_to_r3(fview<const double, 2> s, fview<double, 2> r, std::span<const int> na, int nsp,
             fview<const double, 2> h) {
  int a = 0;
  for (int is = 1; is <= nsp; ++is)
    for (int j = 1; j <= na[is - 1]; ++j) {
      ++a;
      for (int i = 1; i <= 3; ++i)
        r(i, a) = h(i, 1) * s(1, a) + h(i, 2) * s(2, a) + h(i, 3) * s(3, a);
    }
}

void r_to_s3(fview<const double, 2> r, fview<double, 2> s, std::span<const int> na, int nsp,
             fview<const double, 2> hinv) {
  s_to_r3(r, s, na, nsp, hinv);
}

void s_to_r1b(const std::array<double, 3>& s, std::array<double, 3>& r, fview<const double, 2> h) {
  for (int i = 1; i <= 3; ++i) r[i - 1] = h(i, 1) * s[0] + h(i, 2) * s[1] + h(i, 3) * s[2];
}

void r_to_s1b(const std::array<double, 3>& r, std::array<double, 3>& s,
              fview<const double, 2> hinv) {
  for (int i = 1; i <= 3; ++i) s[i - 1] = hinv(i, 1) * r[0] + hinv(i, 2) * r[1] + hinv(i, 3) * r[2];
}

void s_to_r1(const std::array<double, 3>& s, std::array<double, 3>& r, const boxdimensions& box) {
  for (int i = 0; i < 3; ++i)
    r[i] = s[0] * box.vec_rows[0][i] + s[1] * box.vec_rows[1][i] + s[2] * box.vec_rows[2][i];
}

void r_to_s1(const std::array<double, 3>& r, std::array<double, 3>& s, const boxdimensions& box) {
  for (int i = 0; i < 3; ++i)
    s[i] = r[0] * box.vec_rows_inv[0][i] + r[1] * box.vec_rows_inv[1][i] +
           r[2] * box.vec_rows_inv[2][i];
}

std::array<double, 3> pbc(const std::array<double, 3>& r, const boxdimensions& box,
                          std::optional<std::array<int, 3>> shift) {
  std::array<double, 3> s{};
  for (int i = 0; i < 3; ++i)
    s[i] = box.vec_cols_inv[i][0] * r[0] + box.vec_cols_inv[i][1] * r[1] +
           box.vec_cols_inv[i][2] * r[2];
  // Where periodic is 1, 1.7 becomes -0.3 and 0.5 becomes -0.5; a 0 leaves the component unfolded.
  for (int k = 0; k < 3; ++k) s[k] -= static_cast<double>(box.periodic[k] * std::lround(s[k]));
  // Added after the fold, because the rounding would otherwise remove these whole cells again.
  if (shift)
    for (int k = 0; k < 3; ++k) s[k] += static_cast<double>((*shift)[k]);
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i)
    out[i] = box.vec_cols[i][0] * s[0] + box.vec_cols[i][1] * s[1] + box.vec_cols[i][2] * s[2];
  return out;
}

void pbcs_vectors(const std::array<double, 3>& v, std::array<double, 3>& w, int m) {
  // With m = 2, 3.1 gives 3.1 - 2 * 2 = -0.9; m must not be 0.
  for (int i = 0; i < 3; ++i) w[i] = v[i] - m * nearest(v[i] / m);
}

void pbcs_components(double x1, double y1, double z1, double& x2, double& y2, double& z2, int m) {
  x2 = x1 - m * nearest(x1 / m);
  y2 = y1 - m * nearest(y1 / m);
  z2 = z1 - m * nearest(z1 / m);
}

double saw(double emaxpos, double eopreg, double x) {
  const double z = x - emaxpos;
  // floor also wraps negative offsets: z = -0.25 gives y = 0.75.
  const double y = z - std::floor(z);
  // For eopreg = 0.1 this branch runs from 0.45 at y = 0 to -0.45 at y = 0.1, where the other one
  // takes over, crossing 0 at y = 0.55. eopreg must be positive, being a divisor.
  if (y <= eopreg) return (0.5 - y / eopreg) * (1.0 - eopreg);
  return ((y - eopreg) / (1.0 - eopreg) - 0.5) * (1.0 - eopreg);
}

}  // namespace sorvane::cell_base
