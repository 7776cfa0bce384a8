// Diagnostics of the Davidson state: the reduced matrices printed with dav_debug (check) and the
// orthonormality of the basis before each pass with if_check_orth (check_orth); and four checks
// for debugging that the program does not call.
#pragma once

#include <complex>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// name: "M_C", "M_D", "M", "right_M", "left_M" or "inner_matrix" (another name prints only the
// heading). Nothing without dav_debug. The first 10 columns of the num_basis rows.
void check(std::string_view name);
// inner_matrix(i, j) = <b_i|S|b_j>, the warnings of pairs off by more than 1e-9, the mean
// squared error, then check("inner_matrix").
void check_orth();

// Rebuilds M_C(j, i) = <b_j|S C|b_i> (vecwork = C b_i) and prints, for i < j, |C(j,i) - C(i,j)|
// with both elements, then the largest difference, its indices and its two elements.
void check_hermitian();
// For each occupied band b, (1/N) sum_r Re psi_b(r) revc0_b(r) over the whole smooth grid of N
// points, psi_b transformed alone: the norm of each orbital when revc0 is sound.
void check_revc0();
// The total overlap sum_i <x|b_i>^2 of the response vector x with the basis.
void check_overlap_basis(fview<const std::complex<double>, 3> x);
// sum_b Re <x|S|V_b>, V_b the response vector holding evc0(:, b, 1) in every band.
void check_overlap(fview<const std::complex<double>, 3> x);

}  // namespace sorvane
