// Operations on the polarizability basis: the Coulomb matrix V of a v_pot and the P or W matrix
// of a polaw carried between the prepared basis and the orthonormal one with the matrix O of an
// ortho_polaw (O M O^T, or O^T M O for the inverse direction), the inverses of V and O by LU
// factorisation, and the blocks of ceil(n / nproc) consecutive columns of V and O that each
// process holds in the stages that share a matrix product, with their collection.
#pragma once

#include "gw/quasiel/basic_structures.hpp"
#include "gw/screening/polaw.hpp"

namespace sorvane::quasiel {

// P := O P O^T and P := O^T P O.
void orthonormalize(const ortho_polaw& o, polaw& p);
void orthonormalize_inverse(const ortho_polaw& o, polaw& p);
// V := O V O^T and V := O^T V O.
void orthonormalize_vpot(const ortho_polaw& o, v_pot& v);
void orthonormalize_vpot_inverse(const ortho_polaw& o, v_pot& v);
// The same with the columns shared among the processes of the run (collective); every process
// holds the full V and O and ends with the full result.
void orthonormalize_vpot_para(const ortho_polaw& o, v_pot& v);
void orthonormalize_vpot_inverse_para(const ortho_polaw& o, v_pot& v);

// out := V^-1 (out may be in).
void invert_v_pot(const v_pot& in, v_pot& out);
// out := O^-1 with the inversion flag negated (out may be in).
void invert_ortho_polaw(const ortho_polaw& in, ortho_polaw& out);

// The columns of this process: block width ceil(n / nproc); process r owns columns
// r * width + 1 .. min((r + 1) * width, n).
struct column_block {
  int width = 0, first = 1, last = 0;
};
column_block column_block_of(int n, int nproc, int rank);

// This process's block of columns, in an n x width matrix (no communication).
void distribute_v_pot(const v_pot& full, v_pot& distributed);
void distribute_ortho_polaw(const ortho_polaw& full, ortho_polaw& distributed);
// The blocks of all processes in rank order, n x (width * nproc), on every process
// (collective); the columns past n carry no meaning.
void collect_v_pot(v_pot& full, const v_pot& distributed);
void collect_ortho_polaw(ortho_polaw& full, const ortho_polaw& distributed);

}  // namespace sorvane::quasiel
