// The products of one state c with all states on the polarizability basis, built in memory in
// the layout of the ".vcprim." files (l_self_beta): each process holds its block of
// ceil(numpw / nproc) basis vectors of the Wannier-pair expansion (q_mat, ".wp_v" form) and of
// the primed pair terms (v_pot_prim), computes the rows of its block,
//   cpmat(s, k) = sum_l X(s, l) U(k, l),
// with X from the pairs holding c (and, for a conduction state, from the primed products), and
// the rows of all processes are gathered into a whole record, rows past numpw zero.
#pragma once

#include "gw/quasiel/basic_structures.hpp"

namespace sorvane::quasiel {

// The block of numpw basis vectors of process rank of nproc: first and count (<= 0: none).
struct basis_block {
  int width = 0, first = 1, count = 0;
};
basis_block basis_block_of(int numpw, int nproc, int rank);

// This process's block of the whole records (local).
void distribute_qmat(const q_mat& whole, q_mat& block);
void distribute_v_pot_prim(const v_pot_prim& whole, v_pot_prim& block);
// The block of products of state c (local).
void create_vcprim(cprim_prod& cp, int c, const wannier_u& u, const q_mat& block);
// For a conduction state, adds the primed pair products (local); a valence state is unchanged.
void add_vcprim_conduction(cprim_prod& cp, const wannier_u& u, const wannier_u_prim& up,
                           const v_pot_prim& block);
// Collective: the blocks of all processes in rank order, ceil(numpw / nproc) * nproc rows.
void collect_cprim_prod(cprim_prod& whole, const cprim_prod& block);

}  // namespace sorvane::quasiel
