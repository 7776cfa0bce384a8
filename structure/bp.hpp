// The part of the finite electric-field state that the electric-field k grid fills: the strings
// of k points along each reciprocal direction and the field in lattice components.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::bp {

// nx_el(m, d): the grid point that comes m-th when the grid is walked along direction d first;
// rows nks * nspin (nks when noncollinear), 3 columns.
inline farray<int, 2> nx_el;
inline std::array<int, 3> string_points{};         // points of a string along each direction
inline bool strings_3d = false;                    // strings along all three directions
inline farray<double, 2> efield_metric_inv(3, 3);  // inverse metric of the normalized a_i
inline std::array<double, 3> efield_crys{};        // field projected on the normalized a_i
inline std::array<double, 3> efield_cart{};        // applied field, Cartesian

}  // namespace sorvane::bp
