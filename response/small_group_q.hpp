// The small group of a phonon wave vector q, the vectors that bring rotated atoms back onto
// their images (rtau), and the star of q.
//
// Units: xq and G vectors Cartesian in 2 pi/a; tau and rtau Cartesian in a; at and bg the lattice
// and reciprocal vectors by columns. s(3, 3, 48) are the crystal-axis rotations of symm_base,
// irt(48, nat) the atom maps, invs(48) the inverse indices. Wave vectors are equal when their
// crystal components differ by integers within 1e-5 (eqvect).
#pragma once

#include <span>

#include "platform/farray.hpp"
#include "structure/symm_base.hpp"

namespace sorvane {

using sym_flags = std::span<bool, symm_base::max_sym>;

// Reorders the crystal operations of symm_base so that the small group of xq comes first: nsymq
// operations S with S q = q + G (and, with modenum != 0, S q = q exactly and the single mode kept
// invariant). minus_q: some operation of the group sends q to -q + G (false when time_reversal is
// false); inversion_in_q: the group holds the inversion. Recomputes inv_op and s_cart, and with
// okpaw the harmonic rotations d1, d2, d3. tau(3, nat) in a.
void set_small_group_of_q(std::span<const double, 3> xq, int modenum, int nat,
                          fview<const double, 2> tau, fview<const double, 2> at,
                          fview<const double, 2> bg, bool time_reversal, bool okpaw, int& nsymq,
                          bool& inversion_in_q, bool& minus_q);

// Clears sym(irot), irot = 1..nrot, for the flagged operations outside the small group of xq;
// minus_q as set_small_group_of_q, always false for a single mode (modenum != 0). At q = 0
// everything stays and minus_q is true unless modenum != 0.
void smallg_q(std::span<const double, 3> xq, int modenum, fview<const double, 2> at,
              fview<const double, 2> bg, int nrot, fview<const int, 3> s, sym_flags sym,
              bool& minus_q);

// Further clears the operations that do not send the displacement of mode modenum (atom
// (modenum - 1)/3 + 1, direction mod(modenum - 1, 3) + 1) into itself. Fatal ("mode_group",
// "wrong modenum", 1) outside 1..3 nat. rtau(3, 48, nat) for the current operation order.
void mode_group(int modenum, std::span<const double, 3> xq, fview<const double, 2> at,
                fview<const double, 2> bg, int nat, int nrot, fview<const int, 3> s,
                fview<const int, 2> irt, bool minus_q, fview<const double, 3> rtau, sym_flags sym);

// rtau(:, isym, na) = S tau(na) - tau(irt(isym, na)) for isym = 1..nsym; zero beyond nsym.
void sgam_ph_new(fview<const double, 2> at, fview<const double, 2> bg, int nsym,
                 fview<const int, 3> s, fview<const int, 2> irt, fview<const double, 2> tau,
                 fview<double, 3> rtau, int nat);
// The same for the operations with sym(isym) set only (the others keep zero).
void sgam_ph(fview<const double, 2> at, fview<const double, 2> bg, int nsym, fview<const int, 3> s,
             fview<const int, 2> irt, fview<const double, 2> tau, fview<double, 3> rtau, int nat,
             std::span<const bool> sym);

// The star of xq under operations 1..nsym: nqs members q_star(3, 48) (Cartesian), star_index(48)
// the member equal to S(isym)^-1 q, minus_q_index the member equal to -q (0: -q is not in the
// star). With verbose the star is printed on unit 6. Fatal ("star_q", "wrong degeneracy", member)
// when some member is the image of a number of operations other than nsym/nqs.
void star_q(std::span<const double, 3> xq, fview<const double, 2> at, fview<const double, 2> bg,
            int nsym, fview<const int, 3> s, fview<const int, 1> invs, int& nqs,
            fview<double, 2> q_star, fview<int, 1> star_index, int& minus_q_index, bool verbose);

// True when operations 1..nsymq have no fractional translation (ft_grid(3, 48)), or else when no
// operation needs a G (every component of g_sym_q(3, 48) below 1e-8): the mode-symmetry labels
// may then be used.
bool symmorphic_or_nzb(int nsymq, fview<const int, 2> ft_grid, fview<const double, 2> g_sym_q);

// Index-list form of the small group: operations small_group_ops(1..nsymq) of s(:, :, 1..nsym)
// (none reordered) with their G vectors g_sym_q(3, 48). With minus_q true on entry the first
// operation with S q = -q + G becomes minus_q_op (g_minus_q its G); at q = 0 minus_q is true and
// minus_q_op = 1 whatever was asked.
void smallgq(std::span<const double, 3> xq, fview<const double, 2> at, fview<const double, 2> bg,
             fview<const int, 3> s, int nsym, fview<int, 1> small_group_ops, int& nsymq,
             int& minus_q_op, bool& minus_q, fview<double, 2> g_sym_q,
             std::span<double, 3> g_minus_q);

}  // namespace sorvane
