// Stages 2 and 3 of quasiel: the irreducible polarizability on imaginary frequency from the
// Lanczos chains of the conduction manifold,
//   P(iw) = sum_v f w_v Q_v R_v(w) Q_v^T (+ the partially occupied pairs with l_frac_occ),
// f = -4 with one spin channel and -2 per channel with two, R_v(w)(t', t) the real part of
// <t'|(H - e_v + iw)^-1|t> on the chain started from t. Stage 2 writes the compact matrix
// Q_v = sum_w Re U(v, w) V_w T_w^T of every valence state ("q_lanczos."); stage 3 sums the
// valence states in sets of n_set_pola into the polaw of each frequency 0..n (each process its
// own block of ceil((n + 1) / nproc) frequencies, every process applying its block of chains to
// the frequency of each process in turn), with checkpoints in "restart_polaw".
//
// "restart_polaw" holds two integers, one record each: the position of the frequency in each
// process's block and the first state of the last set in the checkpoint (-1, -1 once a channel
// is done). Channel 1 resumes from it; channel 2 never reads it.
#pragma once

#include <string>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/screening/polaw.hpp"

namespace sorvane::quasiel {

// Stage 2 for one spin channel (collective).
void calculate_compact_pola_lanczos(const input_options& o, int spin);
// Stage 3 for one spin channel (collective).
void do_polarization_lanczos(const times_freqs& tf, const input_options& o, int spin);

// The pairs i > j of the partially occupied states i = nums_occ_min+1..nums:
// P += c u u^T with u = ppp(:, j, i), c = -(2 / nspin) (f_j - f_i) / (e_i - e_j + Re x); a pair
// of equal energies (degenerate states) contributes nothing.
void add_partial_pola(polaw& p, const partial_occ& po, const wannier_u& wu, cplx x, int nspin,
                      int spin);

// The checkpoint of stage 3: two records of one integer each, the position in the frequency
// block and the set start.
struct pola_checkpoint {
  int position = -1, state = -1;  // -1, -1: the channel is done
};
std::string restart_polaw_name();
// The calling process writes the file.
void write_restart_polaw(const pola_checkpoint& c);
// The calling process reads the file: false when it does not exist; a read failure is fatal.
bool read_restart_polaw(pola_checkpoint& c);

}  // namespace sorvane::quasiel
