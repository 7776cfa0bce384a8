// Derivatives of the Hubbard atomic wavefunctions of one k point with respect to q = k+G: of the
// radial part with respect to |q| (gen_at_dj) and of the real spherical harmonics along a
// direction (gen_at_dy). Columns in the order of the Hubbard states: atoms in order, those whose
// species has has_hubbard; per atom each wavefunction of positive occupation with l equal to the
// species' hubbard_l; per wavefunction m = 1..2l+1. Rows: the ngk(ik) plane waves igk_k(:, ik).
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// dwfcat(ig, c) = d phi_c / d|q| (|q| in bohr^-1); rows beyond ngk(ik) are not written. A column
// count other than natw prints "iatw =" ... "natw =" ... and stops ("gen_at_dj",
// "unexpected error").
void gen_at_dj(int ik, int natw, std::span<const bool> is_hubbard, std::span<const int> hubbard_l,
               fview<std::complex<double>, 2> dwfcat);

// dwfcat(ig, c) = sum_p u(p) d phi_c / d q(p) from the angular part alone, per bohr^-1; the natw
// columns are cleared first over all rows. Count check as gen_at_dj ("gen_at_dy").
void gen_at_dy(int ik, int natw, std::span<const bool> is_hubbard, std::span<const int> hubbard_l,
               std::span<const double, 3> u, fview<std::complex<double>, 2> dwfcat);

}  // namespace sorvane
