// The k-point input of a run, kept unchanged for programs that later need another grid.
#pragma once

#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::start_k {

inline int nk1 = 0, nk2 = 0, nk3 = 0;  // Monkhorst-Pack sizes; 0 when no grid was given
inline int k1 = 0, k2 = 0, k3 = 0;     // offsets, 0 or 1 (half a step)
inline int start_nks = 0;              // points of the input list (1 for "gamma")
inline farray<double, 2> start_xk;     // (3, >= start_nks) Cartesian, 2 pi/alat
inline farray<double, 1> start_wk;     // (>= start_nks) input weights

// Keeps the grid values and the list xk, wk (nkstot points) as read; k_points is the input's
// choice ("automatic", "gamma", "crystal", ...). With "crystal" the caller's xk is converted to
// Cartesian in place, with cell_base::bg.
void init_start_k(int nk1_, int nk2_, int nk3_, int k1_, int k2_, int k3_,
                  std::string_view k_points, int nkstot, fview<double, 2> xk,
                  fview<const double, 1> wk);

// Replaces each stored grid value by the matching argument when that is positive; true when
// the three size arguments have a positive product.
bool reset_grid(int nk1_, int nk2_, int nk3_, int k1_, int k2_, int k3_);

}  // namespace sorvane::start_k
