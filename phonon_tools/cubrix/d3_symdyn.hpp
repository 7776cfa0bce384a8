// Symmetry of the third-order tensor of cubrix: the representation matrices of the patterns of q
// and of q = 0, the symmetrization of the q = 0 Fermi-energy shifts, the symmetrization of the
// tensor over the small group of q (with the operation sending q to -q), and the tensor of every
// vector of the star of q.
//
// The work tensor phi(3, 3, 3, nat, nat, nat) holds (alpha, beta, gamma, a, b, c): direction of
// the displacement of zero wave vector on atom a, of q on atom b, of -q on atom c. d3dyn(3 nat,
// 3 nat, 3 nat) holds the same numbers with index 3 (atom - 1) + direction. s(3, 3, 48) crystal
// rotations, invs(48) inverse indices, irt(48, nat) atom maps, rtau(3, 48, nat) (alat) the lattice
// vectors of the rotated atoms; xq in 2 pi/alat; at, bg by columns.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// One 3x3x3 block: iflag > 0 crystal to Cartesian (T_ijk = sum bg(i,a) bg(j,b) bg(k,c) T_abc),
// iflag <= 0 Cartesian to crystal (T_ijk = sum at(a,i) at(b,j) at(c,k) T_abc).
void trntnsc_3(fview<std::complex<double>, 3> phi, fview<const double, 2> at,
               fview<const double, 2> bg, int iflag);
// Every block of phi(3, 3, 3, nat, nat, nat) transformed as trntnsc_3.
void trntnsc_3_all(fview<std::complex<double>, 6> phi, int nat, fview<const double, 2> at,
                   fview<const double, 2> bg, int iflag);

// phi2 += R(isym, sxq) phi (crystal axes): the block of (a, b, c) rotated with invs(isym) onto
// (irt(isym, a), irt(isym, b), irt(isym, c)) with the phase exp(-i 2 pi sxq.(rtau(b) - rtau(c))).
void rotate_and_add_d3(fview<const std::complex<double>, 6> phi,
                       fview<std::complex<double>, 6> phi2, int nat, int isym,
                       fview<const int, 3> s, fview<const int, 1> invs, fview<const int, 2> irt,
                       fview<const double, 3> rtau, std::span<const double, 3> sxq);

// The small group of xq among operations 1..nsym (small_ops(1..nsymq), g_ops(3, 48)) and, with
// minus_q true on entry, the operation irot_mq sending q to -q + G (g_mq); minus_q tells on exit
// whether one exists. irr_mat(npert_max, npert_max, 48, 3 nat)(j, i, S, irr) =
// <u_j | S u_i> of the patterns u(3 nat, 3 nat) of each representation (npert(1..nirr)) under
// S = small_ops(isym) (isym = 1..nsymq); irr_mat_mq(npert_max, npert_max, 3 nat) =
// conj(<conj u_j | S u_i>) for irot_mq. Computed on the image root and broadcast.
void set_sym_irr(int nat, fview<const double, 2> at, fview<const double, 2> bg,
                 std::span<const double, 3> xq, fview<const int, 3> s, fview<const int, 1> invs,
                 int nsym, fview<const double, 3> rtau, fview<const int, 2> irt,
                 fview<int, 1> small_ops, int& nsymq, bool& minus_q, int& irot_mq,
                 fview<std::complex<double>, 4> irr_mat, fview<std::complex<double>, 3> irr_mat_mq,
                 int npert_max, fview<std::complex<double>, 2> u, fview<const int, 1> npert,
                 int nirr, fview<double, 2> g_ops, std::span<double, 3> g_mq, int iverbosity);

// The representation matrices irr_mat0 of the q = 0 patterns u_q0 (npert0(1..nirr0)) under the
// nsym_q0 crystal operations; small_ops(1..nsym_q0) gets their list. Below two operations
// irr_mat0 is the identity of the identity operation.
void set_d3irr(int nat, fview<const double, 2> at, fview<const double, 2> bg, fview<const int, 3> s,
               fview<const int, 1> invs, int nsym_q0, fview<const double, 3> rtau,
               fview<const int, 2> irt, fview<int, 1> small_ops,
               fview<std::complex<double>, 4> irr_mat0, int npert_max,
               fview<std::complex<double>, 2> u_q0, fview<const int, 1> npert0, int nirr0,
               int iverbosity);

// Symmetrizes the Fermi-energy shifts def(1..npert_max) of q = 0 representation irr: imaginary
// parts dropped, then averaged over the nsym_q0 operations small_ops(1..nsym_q0) with irr_mat0.
void sym_def1(std::span<std::complex<double>> def, int irr, int npert_max,
              fview<const int, 1> npert0, int nsym_q0, fview<const int, 1> small_ops,
              fview<const std::complex<double>, 4> irr_mat0);

// out(i, j, k) = sum_abc conj(u_q0(i, a)) u(j, b) conj(u(k, c)) d3(a, b, c) for first-index rows
// i = first..last (other rows zero): the pattern basis of d3 (rows of q = 0, columns of q and
// -q) to Cartesian axes. All arrays (3 nat)^3 and (3 nat)^2.
void d3_pattern_to_cart(fview<const std::complex<double>, 3> d3,
                        fview<const std::complex<double>, 2> u,
                        fview<const std::complex<double>, 2> u_q0, int first, int last,
                        fview<std::complex<double>, 3> out);

// d3dyn from the pattern basis (rows of u_q0 on this pool's block mode_first..mode_last, summed
// over the pools; columns u of q and conj u of -q) to Cartesian axes, symmetrized with
// d3_symdynph. On return d3dyn is Cartesian.
void d3_symdyn(fview<std::complex<double>, 3> d3dyn, fview<const std::complex<double>, 2> u,
               fview<const std::complex<double>, 2> u_q0, std::span<const double, 3> xq,
               fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
               fview<const int, 2> irt, fview<const int, 1> small_ops, fview<const double, 2> at,
               fview<const double, 2> bg, int nsym_q, int nat, int irot_mq, bool minus_q,
               int mode_first, int mode_last);

// Symmetrizes phi (crystal axes) in place: the exchange of q and -q, the operation irot_mq
// (with minus_q) and the average over the nsym_q operations small_ops(1..nsym_q).
void d3_symdynph(std::span<const double, 3> xq, fview<std::complex<double>, 6> phi,
                 fview<const int, 3> s, fview<const int, 1> invs, fview<const double, 3> rtau,
                 fview<const int, 2> irt, fview<const int, 1> small_ops, int nsym_q, int nat,
                 int irot_mq, bool minus_q);

// Writes (write_d3dyn, on tensor_unit) the Cartesian d3dyn rotated to every vector of the star
// star_vecs(3, 1..n_star) (star_index(1..nsym) from star_q) and, when -q is not in the star
// (minus_q_index 0), the conjugate for each negated vector. Fatal ("qstar_d3", "wrong
// degeneracy", 1) when nsym is not a multiple of n_star.
void qstar_d3(fview<const std::complex<double>, 3> d3dyn, fview<const double, 2> at,
              fview<const double, 2> bg, int nat, int nsym, fview<const int, 3> s,
              fview<const int, 1> invs, fview<const int, 2> irt, fview<const double, 3> rtau,
              int n_star, fview<const double, 2> star_vecs, fview<const int, 1> star_index,
              int minus_q_index, int tensor_unit, fview<const bool, 1> cart_todo);

}  // namespace sorvane
