// The state of a cubrix run: its input (namelist inputph, title and q), the set-up values every
// step shares (pairs of k and k+q, symmetry, patterns, the modes of this run), the third-order
// tensor with its partial tensors, and the units of the work files.
//
// The patterns of q, their representation sizes and count are the phonon library's modes::u,
// modes::npert and modes::nirr, its rtau modes::rtau, the pair positions qpoint::ikks/ikqs and
// the occupied bands control_lr::nbnd_occ, so that the library routines the electronic steps
// call find them where they look. Indices follow the Fortran convention (from 1): the tensor
// index of atom a and direction alpha is 3 (a - 1) + alpha.
#pragma once

#include <array>
#include <complex>
#include <string>

#include "platform/farray.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::d3com {

using cplx = std::complex<double>;

inline constexpr std::size_t name_len = 256;  // file names and directories
inline constexpr std::size_t title_len = 75;
inline constexpr int q0mode_size = 300;  // entries of q0mode_todo and q0mode (3 nat at most)

// Input, the same on every process after bcast_d3_input.
inline std::string title = fixed_text("", title_len);
inline double ethr_ph = 1.0e-5;
inline int iverbosity = 0;
inline std::string fildyn = fixed_text("d3dyn", name_len);
inline std::string fildrho = fixed_text("", name_len);
inline std::string fild0rho = fixed_text("", name_len);
inline farray<int, 1> q0mode_todo(q0mode_size);
inline bool wraux = false;
inline bool recv = false;
inline int istop = 0;
inline farray<bool, 1> testflag(50);
inline farray<int, 1> testint(50);
inline farray<double, 1> testreal(50);
inline std::array<double, 3> xq{};  // 2 pi / alat
inline bool lgamma = false;         // xq is exactly zero

// Set-up.
inline int nkpair = 0;   // (k, k+q) pairs of this pool
inline int nmodes = 0;   // 3 nat
inline int nsym_q = 0;   // small group of q: operations small_ops(1..nsym_q)
inline int nsym_q0 = 0;  // operations of the crystal
inline bool minus_q = false;
inline int irot_mq = 0;  // the operation sending q to -q + G (when minus_q)
inline farray<int, 1> small_ops(48);
inline farray<double, 2> g_ops(3, 48);  // S q - q of the small group
inline std::array<double, 3> g_mq{};    // of irot_mq
// Patterns of q = 0; when q is zero u_q0 and npert0 are modes::u and modes::npert themselves.
inline farray<cplx, 2> u_q0_own;
inline farray<int, 1> npert0_own;
inline farray<cplx, 2>* u_q0 = &u_q0_own;
inline farray<int, 1>* npert0 = &npert0_own;
inline int n_irr0 = 0;
inline int npert_max = 0;
// Matrices of the representations: of q under every operation, under irot_mq, and of q = 0
// (irr_mat itself when q is zero).
inline farray<cplx, 4> irr_mat;     // (npert_max, npert_max, 48, 3 nat)
inline farray<cplx, 3> irr_mat_mq;  // (npert_max, npert_max, 3 nat)
inline farray<cplx, 4> irr_mat0_own;
inline farray<cplx, 4>* irr_mat0 = &irr_mat0_own;
inline bool any_nlcc = false;  // some species has a core correction (nlcc_ph::drc allocated)
inline int mode_first = 1, mode_last = 0;  // the q = 0 modes of this pool
inline farray<bool, 1> q0mode(q0mode_size);
inline bool all_modes_gamma = false;
inline farray<bool, 1> cart_todo;  // (3 nat) rows listed in the tensor file

// Shared arrays (allocate_d3).
inline farray<cplx, 2> psidqvpsi;  // (nbnd, nbnd)
inline farray<cplx, 3> d3dyn;      // (3 nat, 3 nat, 3 nat): q = 0, q, -q
inline farray<double, 1> ef_sh;    // (3 nat) metals only
inline farray<cplx, 3> d3dyn_aux1, d3dyn_aux2, d3dyn_aux3, d3dyn_aux4, d3dyn_aux5, d3dyn_aux6,
    d3dyn_aux7, d3dyn_aux8, d3dyn_aux9;
// Local potential and projectors of q = 0; when q is zero they are eqv::vlocq and the shared vkb.
inline farray<double, 2> vloc_q0_own;
inline farray<cplx, 2> vkb_q0_own;
inline farray<double, 2>* vloc_q0 = &vloc_q0_own;
inline farray<cplx, 2>* vkb_q0 = &vkb_q0_own;
// Core-charge components at G (q = 0) of every species, with a core correction; when q is zero
// they are nlcc_ph::drc itself (d3_init).
inline farray<cplx, 2> drc_q0_own;
inline farray<cplx, 2>* drc_q0 = &drc_q0_own;

}  // namespace sorvane::d3com

// The work files of cubrix: fixed unit numbers (an alias unit names the file of another unit
// when q is zero) and record lengths in 8-byte words, set by openfild3.
namespace sorvane::units_d3 {
inline constexpr int iuwfc = 20, iubar = 21, iudwf = 22, iuigk = 24, tensor_unit = 26;
inline constexpr int iudrho = 25, iudrho_cc = 1025;
inline int iud0rho = 33, iud0rho_cc = 1033;
inline int iud0qwf = 34, iudqwf = 35;
inline constexpr int iupdqvp = 36;
inline int iupd0vp = 37;
inline constexpr int iudpdvp_1 = 38;
inline int iudpdvp_2 = 39, iudpdvp_3 = 40;
inline constexpr int iuef = 41, iunrec = 98;
inline int lrwfc = 0, lrbar = 0, lrdwf = 0, lrdrho = 0, lrpdqvp = 0, lrdpdvp = 0;
// The tensor file is open on this process (the I/O root); elsewhere the tensor goes to unit 6.
inline bool tensor_open = false;
}  // namespace sorvane::units_d3
