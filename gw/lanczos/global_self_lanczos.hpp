// The global self-energy Lanczos basis (global_self_lanczos). From the per-state vectors of
// "vw_lanczos_ss" (self_basis_lanczos) of the states first .. last (the states of the self-energy,
// or the one state given with l_big_system) it forms one orthonormal basis s_1 .. s_nums: the
// first state's vectors (vector 1 and, with l_ts_eigen, those with eigenvalue above
// s_self_lanczos; all without), then each further state through the projected (or, with
// l_pmatrix, ScaLAPACK) orthonormalization; directions the per-state step dropped (eigenvalue 0)
// never enter. Prints "TOTAL NUMBER OF GLOBAL S VECTORS: " nums; without l_big_system the basis
// is orthonormalized once more by Gram-Schmidt. Then:
//   - its chains (kind 1, ".s_iter_lanczos_" + four digits of the label: 1, or with l_big_system
//     state - first state of the self-energy + 1);
//   - with l_contour the contour terms (".s_contour", label 1 or the state);
//   - "s_vectors" (per process, direct access of 2 npw words, record i = s_i) and, with l_full,
//     "sreal2full" (record i = s_i on this process's points of the smooth grid);
//   - per state j ".st_mat_lanczos" (spin 2 ".st_mat_lanczos2") + four digits: nums; n_eff; j;
//     <s_i|u_k^(j)> (i = 1 .. nums) for k = 1 .. n_eff.
// Collective over mp_world::run_comm.
#pragma once

#include "gw/lanczos/lanczos_chains.hpp"

namespace sorvane::wannier_gw {

// With the chains' operator given (the program binds chain_hamiltonian(ispin)).
void global_self_lanczos(int n_self_lanczos, int n_self_lanczos_eff, double s_self_lanczos,
                         int& nums, int nsteps, int numw_prod, int ispin, bool l_ts_eigen,
                         int state, bool l_full, const block_operator& op);
void global_self_lanczos(int n_self_lanczos, int n_self_lanczos_eff, double s_self_lanczos,
                         int& nums, int nsteps, int numw_prod, int ispin, bool l_ts_eigen,
                         int state, bool l_full);

}  // namespace sorvane::wannier_gw
