// The atomic orbitals of a noncollinear run as two-component spinors, and the matrices by which
// the crystal operations mix the spinor orbitals of one shell (noncollinear orbitcast).
//
// Spin index 1 is up, 2 is down. The spin matrix of an operation is an element of SU(2), fixed
// up to the sign of the double group; the identity carries -1.
#pragma once

#include <complex>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// The 2 x 2 spin matrix of the operation named `name` (45 characters, blank-padded, as
// symm_base::op_name holds them): first index the spin of the result, second of the argument.
// found is false (and u zero) for a name outside the 64 of the table.
void spin_table_entry(std::string_view name, std::complex<double> u[2][2], bool& found);
// Number of table entries and the name of entry k (1..64), for tests.
inline constexpr int spin_table_size = 64;
std::string spin_table_name(int k);

// u(1:2, 1:2, isym) for the operations 1..nsym of symm_base (op_name); slices of names outside
// the table stay zero, the rest of the 48 slices are cleared.
void spinsym(fview<std::complex<double>, 3> u);

// Rotations of the spin-orbital products of l = 0..3 (dy0 (2,2,48) .. dy3 (14,14,48)): index
// p = m + (2l+1)(s-1), m the real harmonic of ylmr2, s the spin: D_l(m, m') U(s, s') (D_0 = 1).
// Every block is a representation of the double group: D(S1 S2) = +-D(S1) D(S2). The rotated
// projection of state p is sum_p' D(p', p) <phi_p'|psi>. Slices 1..nsym are set.
// A matrix that is not unitary (1e-9; an operation outside the spin table) is fatal, routine
// "d_matrix_nc", code the operation.
void d_matrix_nc(fview<std::complex<double>, 3> dy0, fview<std::complex<double>, 3> dy1,
                 fview<std::complex<double>, 3> dy2, fview<std::complex<double>, 3> dy3);

// Rotations of the total-angular-momentum states j = 1/2, 3/2, 5/2, 7/2 (dj1 (2,2,48), dj3
// (4,4,48), dj5 (6,6,48), dj7 (8,8,48)), states by increasing m_j: the blocks of C K C^-1, C the
// spinor coefficients, K the complex-harmonic rotation times U. Needs spin_orbit::rot_ylm.
// A matrix that is not unitary (1e-9) is fatal, routine "d_matrix_so", code the operation.
void d_matrix_so(fview<std::complex<double>, 3> dj1, fview<std::complex<double>, 3> dj3,
                 fview<std::complex<double>, 3> dj5, fview<std::complex<double>, 3> dj7);

// wfcatom (npwx, 2, natomwfc): the spinor orbitals of k point ik in the order of
// projections::fill_nlmchi, on the ngk(ik) plane waves of igk_k(:, ik); other rows untouched.
// Without spin-orbit each real-harmonic orbital as pure up, then pure down (no i^l factor); with
// spin-orbit the j states i^l f_s Y_c chi. Fatal "internal error: too many wfcs" (routines
// "atomic_wfc_nc_z", "atomic_wfc_so", "atomic_wfc_so2") and "internal error: some wfcs were lost "
// (routine "atomic_wfc_nc_proj").
void atomic_wfc_nc_proj(int ik, fview<std::complex<double>, 3> wfcatom);

}  // namespace sorvane
