// The Wigner-Seitz cell of a lattice: minimum-image vectors, their lengths (and a brute-force
// check) and the weight of a point on the cell's boundary. A record is filled by ws_init from the
// lattice vectors; every other operation stops on a record that is not initialised.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::ws_base {

struct ws_type {
  std::array<std::array<double, 3>, 3> avec{};         // avec[i] = lattice vector i + 1
  std::array<std::array<double, 3>, 3> avec_metric{};  // avec_metric[i][j] = a_i . a_j
  std::array<std::array<double, 3>, 3> avec_inv{};     // avec_inv[i] = row i + 1 of avec^-1
  std::array<double, 3> avec_inv_norms{};              // lengths of the rows of avec_inv
  bool initialized = false;
};

// Fills ws from the lattice vectors a(:, i) (column i = vector i).
void ws_init(fview<const double, 2> a, ws_type& ws);
// The minimum-image vector of the Cartesian vector r.
std::array<double, 3> ws_vect(const std::array<double, 3>& r, const ws_type& ws);
// Its length.
double ws_dist(const std::array<double, 3>& r, const ws_type& ws);
// The same length by brute force over the 343 lattice vectors of indices -3..3.
double ws_dist_stupid(const std::array<double, 3>& r, const ws_type& ws);
// 1 inside the cell, 1/m on a boundary shared by m images, 0 outside.
double ws_weight(const std::array<double, 3>& r, const ws_type& ws);
void ws_clean(ws_type& ws);
// Stops ("ws_test") when ws is not initialised.
void ws_test(const ws_type& ws);

}  // namespace sorvane::ws_base
