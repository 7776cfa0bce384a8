// The SU(2) matrix of a symmetry operation acting on two-component spinors.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// u (2, 2) for the Cartesian operation rot (3, 3): exp(-i theta/2 n.sigma) for the proper part
// (an improper operation acts as minus itself: inversion is the identity on spinors) with the
// axis n and angle theta of versor and angle_rot, taken with cos(theta/2) >= 0, and negated once
// more for a two-fold axis with n_x n_z < 0. Identity and inversion give the identity.
void find_u(fview<const double, 2> rot, fview<std::complex<double>, 2> u);

// Diagnostic: writes "problem, i,j" i j on the report unit for every pair of the n elements
// (rot_spin(2, 2, n), rot_cart(3, 3, n)) whose product is not exactly one element of the list.
void check_tgroup(int n, fview<const std::complex<double>, 3> rot_spin,
                  fview<const double, 3> rot_cart);

}  // namespace sorvane
