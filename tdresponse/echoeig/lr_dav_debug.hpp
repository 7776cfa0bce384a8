// Diagnostics of the Davidson state: the reduced matrices printed with dav_debug (check) and the
// orthonormality of the basis before each pass with if_check_orth (check_orth).
#pragma once

#include <string_view>

namespace sorvane {

// name: "M_C", "M_D", "M", "right_M", "left_M" or "inner_matrix" (another name prints only the
// heading). Nothing without dav_debug. The first 10 columns of the num_basis rows.
void check(std::string_view name);
// inner_matrix(i, j) = <b_i|S|b_j>, the warnings of pairs off by more than 1e-9, the mean
// squared error, then check("inner_matrix").
void check_orth();

}  // namespace sorvane
