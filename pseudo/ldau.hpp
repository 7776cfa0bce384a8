// DFT+U (Hubbard) data of a run: the switches and parameters the input transfer sets, and what
// the Hubbard set-up (init_lda_plus_u) derives from them: which species carry the correction and
// on which l shell, where each atom's Hubbard states sit among the atomic wavefunctions and the
// Hubbard projectors, the overlaps of the "pseudo" projection and the spin rotations of the
// symmetry operations. The occupation matrices live in the density records (ns, ns_nc); the
// projectors of the current k point in basis::wfcU. Energies in Ry.
#pragma once

#include <array>
#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::ldaU {
inline constexpr int ntypx = 10;  // species slots
inline constexpr int ldmx = 7;    // states of the largest shell (l = 3)
inline bool lda_plus_u = false;
inline int lda_plus_u_kind = 0;                          // 0 simplified, 1 full interaction matrix
inline std::string u_projection = std::string(30, ' ');  // "atomic", "ortho-atomic", ...
// (state, spin, species) requested eigenvalues of the starting occupations; < 0: keep.
inline farray<double, 3> starting_ns(ldmx, 2, ntypx);
inline std::array<double, ntypx> hubbard_u{}, hubbard_j0{}, hubbard_alpha{}, hubbard_beta{};  // Ry
inline farray<double, 2> hubbard_j(3, ntypx);                                                 // Ry
inline std::array<int, ntypx> hubbard_l{};     // angular momentum of each species' Hubbard shell
inline int hubbard_lmax = 0;                   // largest hubbard_l; 0 without DFT+U
inline std::array<bool, ntypx> has_hubbard{};  // the species carries the correction
inline farray<int, 1> atwfc_offset;   // (nat) states before the atom's Hubbard states; -99: none
inline farray<int, 1> hubwfc_offset;  // (nat) the same within the Hubbard projectors
inline int nwfc_hub = 0;              // columns of the Hubbard projectors
// (nwfc_hub, nh_max, nat) overlaps of the partial waves with the Hubbard state ("pseudo").
inline farray<double, 3> q_ae, q_ps;
inline farray<std::complex<double>, 3> d_spin_ldau;  // (2, 2, 48) spin rotation of each operation
}  // namespace sorvane::ldaU
