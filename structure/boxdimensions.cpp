#include "structure/boxdimensions.hpp"

#include <algorithm>
#include <cmath>

#include "numeric/matrix_inversion.hpp"

namespace sorvane::cell_base {

namespace {

void finish(boxdimensions& box) {
  gethinv(box);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += box.vec_rows[i][k] * box.vec_cols[k][j];
      box.cell_metric[i][j] = s;
      box.cell_metric_vel[i][j] = 0.0;
      box.vec_cols_vel[i][j] = 0.0;
      box.work1[i][j] = 0.0;
      box.work2[i][j] = 0.0;
    }
}

}  // namespace

void cell_init_a(boxdimensions& box, double alat, fview<const double, 2> at) {
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) {
      box.vec_rows[i - 1][k - 1] = alat * at(k, i);
      box.vec_cols[k - 1][i - 1] = alat * at(k, i);
    }
  finish(box);
}

void cell_init_ht(char what, boxdimensions& box, fview<const double, 2> m) {
  const bool rows = (what & ~0x20) == 'T';
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      box.vec_rows[i - 1][j - 1] = rows ? m(i, j) : m(j, i);
      box.vec_cols[i - 1][j - 1] = rows ? m(j, i) : m(i, j);
    }
  finish(box);
}

void gethinv(boxdimensions& box) {
  farray<double, 2> a(3, 3), ainv(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a(i, j) = box.vec_rows[i - 1][j - 1];
  double det = 0.0;
  matrix_inversion::invmat_r(3, a.view(), ainv.view(), &det);
  box.vec_rows_det = det;
  box.vec_cols_det = det;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      box.vec_rows_inv[i - 1][j - 1] = ainv(i, j);
      box.vec_cols_inv[j - 1][i - 1] = ainv(i, j);
    }
}

double get_volume(fview<const double, 2> m) {
  return m(1, 1) * (m(2, 2) * m(3, 3) - m(3, 2) * m(2, 3)) +
         m(1, 2) * (m(2, 3) * m(3, 1) - m(3, 3) * m(2, 1)) +
         m(1, 3) * (m(3, 2) * m(2, 1) - m(2, 2) * m(3, 1));
}

void cell_update_vel(boxdimensions& htp, boxdimensions& ht0, const boxdimensions& htm, double delt,
                     fview<double, 2> velh) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      velh(i + 1, j + 1) = (htp.vec_cols[i][j] - htm.vec_cols[i][j]) / (2.0 * delt);
      htp.cell_metric_vel[i][j] = (htp.cell_metric[i][j] - htm.cell_metric[i][j]) / (2.0 * delt);
      ht0.vec_cols_vel[i][j] = velh(i + 1, j + 1);
    }
}

void get_cell_param(const boxdimensions& box, std::array<double, 3>& cell,
                    std::array<double, 3>* ang) {
  auto dot = [&](int a, int b) {
    double s = 0.0;
    for (int k = 0; k < 3; ++k) s += box.vec_cols[k][a] * box.vec_cols[k][b];
    return s;
  };
  for (int i = 0; i < 3; ++i) cell[i] = std::sqrt(dot(i, i));
  if (ang == nullptr) return;
  // Rounding can take the normalised product a hair past 1 for (anti)parallel vectors.
  auto angle = [&](int a, int b) {
    return std::acos(std::clamp(dot(a, b) / (cell[a] * cell[b]), -1.0, 1.0));
  };
  (*ang)[0] = angle(0, 1);
  (*ang)[1] = angle(0, 2);
  (*ang)[2] = angle(1, 2);
}

}  // namespace sorvane::cell_base
