// Rotation of real spherical harmonics of l = 1, 2, 3 by the crystal operations.
//
// D_l(k) is the (2l+1) x (2l+1) matrix with Y_lm(S_k r) = sum_m' D_l(m, m') Y_lm'(r), rows and
// columns in the harmonic order of ylmr2 within block l; so D_l(S1 S2) = D_l(S1) D_l(S2).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// dy1 (3,3,48), dy2 (5,5,48), dy3 (7,7,48): slices 1..nsym for the Cartesian operations
// symm_base::s_cart; later slices are untouched. Draws 21 numbers from randy (no reseeding).
// A result that is not orthogonal is fatal ("d_matrix", code: the operation).
void d_matrix(fview<double, 3> dy1, fview<double, 3> dy2, fview<double, 3> dy3);

}  // namespace sorvane
