// One simulation cell of the molecular-dynamics program: a fixed-size record with the lattice
// vectors as rows and as columns, their inverses and determinant, the metric and the
// velocities; copied as a whole. Whoever changes vec_rows or vec_cols calls gethinv (and
// recomputes the metric) to keep the record consistent.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::cell_base {

struct boxdimensions {
  double vec_rows[3][3] = {};         // row i = a_i (bohr); vec_rows[i-1][j-1] = entry (i, j)
  double vec_rows_inv[3][3] = {};     // inverse of vec_rows
  double vec_rows_det = 0.0;          // signed volume
  double cell_metric[3][3] = {};      // a_i . a_j
  double cell_metric_vel[3][3] = {};  // its time derivative
  double work1[3][3] = {};
  double work2[3][3] = {};
  double vec_cols[3][3] = {};      // column j = a_j: the transpose of vec_rows
  double vec_cols_vel[3][3] = {};  // time derivative of vec_cols
  double vec_cols_inv[3][3] = {};  // inverse of vec_cols
  double vec_cols_det = 0.0;
  int periodic[3] = {};  // 1 for each periodic direction (not set here)
};

// From the lattice vectors (columns of at, units of alat).
void cell_init_a(boxdimensions& box, double alat, fview<const double, 2> at);
// From a cell matrix: what "t"/"T" means m has the vectors as rows, anything else as columns.
void cell_init_ht(char what, boxdimensions& box, fview<const double, 2> m);
// Inverses and determinants from vec_rows.
void gethinv(boxdimensions& box);
// Signed determinant by cofactors along the first row.
double get_volume(fview<const double, 2> m);
// Cell velocities by centred differences: velh = (new - old) / (2 dt) on vec_cols, the metric
// velocity of new likewise, and vec_cols_vel of current = velh.
void cell_update_vel(boxdimensions& htp, boxdimensions& ht0, const boxdimensions& htm, double delt,
                     fview<double, 2> velh);
// Lengths of the lattice vectors (the columns of vec_cols, bohr) and, when ang is given, the
// angles between vectors 1-2, 1-3 and 2-3 in radians.
void get_cell_param(const boxdimensions& box, std::array<double, 3>& cell,
                    std::array<double, 3>* ang = nullptr);

}  // namespace sorvane::cell_base
