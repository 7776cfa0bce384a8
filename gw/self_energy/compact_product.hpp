// The contracted products of the states with the polarizability basis (module compact_product).
// The prepared overlaps o = <P|w_a w_b> of every basis vector P with pairs of Wannier functions
// (q_mat) are summed once against the transformation U of the states:
//   contraction      C_i(P, a) = sum over the pairs of P holding a of o conj U(i, partner),
//                    states 1..max_i in one record and one file;
//   contraction_index + contraction_state: the same with Re U, one file per state;
//   contraction_pola (+ _state): the valence-conduction products on the basis.
// Each basis vector keeps the list l(1..numl(P), P) of the Wannier functions of its pairs, in
// the order they first appear, so the consumers sum over those only.
//
// Files: tmp_dir + prefix + "-" + "contraction", "contraction_index", "contraction" + five
// digits of the state, "contraction_pola" + five digits; unformatted, list-directed text with
// debug. Spin channel 2 (the second channel of a two-spin run) has its own files, the pieces
// followed by "_s2" ("contraction_s2", "contraction_index_s2", "contraction_s2_00007").
#pragma once

#include <string>

#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"

namespace sorvane::quasiel {

struct contraction {
  int numpw = 0, nums = 0, max_i = 0;
  record_array<int, 1> numl;   // (numpw)
  record_array<int, 2> l;      // (nums, numpw)
  record_array<cplx, 3> cmat;  // (numpw, nums, max_i); zero for k > numl(P)
};

struct contraction_index {
  int numpw = 0, nums = 0, max_i = 0;
  record_array<int, 1> numl;  // (numpw)
  record_array<int, 2> l;     // (nums, numpw)
};

struct contraction_state {
  int numpw = 0, nums = 0, max_i = 0, state = 0;
  record_array<double, 2> cmat;  // (numpw, nums)
};

struct contraction_pola {
  int numpw = 0, nums = 0, nums_occ = 0;
  record_array<cplx, 3> cmat;  // (numpw, nums_occ, nums - nums_occ)
};

struct contraction_pola_state {
  int numpw = 0, nums = 0, nums_occ = 0, state = 0;
  record_array<double, 2> cmat;  // (nums - nums_occ, numpw)
};

// The file names (spin 1 or 2).
std::string contraction_file_name(int spin = 1);
std::string contraction_index_file_name(int spin = 1);
std::string contraction_state_file_name(int state, int spin = 1);
std::string contraction_pola_state_file_name(int state);

// Whether this process builds and reads the contraction of state i of count states: the state
// blocks of the work distribution when count is max_i, blocks of count states otherwise.
bool owns_contracted_state(int i, int count);

// The contraction of states 1..max_i with U of spin channel spin (local).
void do_contraction(const q_mat& q, const wannier_u& u, contraction& c, int max_i, int spin = 1);
// The index record (written by the root) and the state file of every owned state 1..max_i.
// Collective.
void do_contraction_index_state(const q_mat& q, const wannier_u& u, int max_i,
                                const input_options& o, int spin = 1);
void do_contraction_pola(const q_mat& q, const wannier_u& u, contraction_pola& r);
void do_contraction_pola_state_single(int v, const q_mat& q, const wannier_u& u,
                                      contraction_pola_state& r);
// Valence state v to rank mod(v, P); then a barrier.
void do_contraction_pola_state(const q_mat& q, const wannier_u& u, const input_options& o);

// The root writes; the readers read on the root and broadcast (collective).
void write_contraction(const contraction& c, const input_options& o, int spin = 1);
void read_contraction(contraction& c, const input_options& o, int spin = 1);
void write_contraction_index(const contraction_index& c, const input_options& o, int spin = 1);
void read_contraction_index(contraction_index& c, const input_options& o, int spin = 1);
// The calling process, the state of cs.
void write_contraction_state(const contraction_index& ci, const contraction_state& cs,
                             const input_options& o, int spin = 1);
void read_contraction_state(const contraction_index& ci, contraction_state& cs,
                            const input_options& o, int spin = 1);
// The root reads the state of cs and every process gets it (collective).
void read_contraction_state_central(const contraction_index& ci, contraction_state& cs,
                                    const input_options& o, int spin = 1);
void write_contraction_pola_state(const contraction_pola_state& r, const input_options& o);
void read_contraction_pola_state(contraction_pola_state& r, const input_options& o);

void free_memory_contraction(contraction& c);
void free_memory_contraction_index(contraction_index& c);
void free_memory_contraction_state(contraction_state& c);
void free_memory_contraction_pola(contraction_pola& c);
void free_memory_contraction_pola_state(contraction_pola_state& c);

}  // namespace sorvane::quasiel
