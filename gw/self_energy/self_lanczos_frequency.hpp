// Stage 6 of quasiel on imaginary frequency (l_self_time false): the correlation self-energy of
// the states i_min..i_max (spin channel 1) as a frequency convolution of the Lanczos propagator
//   G_s(j) = V_s T_s^T E(-mu - i w_j) T_s V_s^T,   E the resolvent of the chains,
// with the reducible polarizability P~_k of the polaw files 0..K_p (f_k their factors):
// - analytic (l_lanczos_conv), uniform grid 3:
//     Sigma(i w_m) = (1/2 pi) d sum_{j +- k = m} f_k <G_s(j), P~_k>,  d the grid spacing;
//   double grid 5: the target is the coarse point coarse_index(j) + coarse_index(+-k), each term
//   with weight(+-k) and the coarse factors of j and +-k;
// - numerical: Sigma(i w^fit_p) = (1/4 pi^2) sum_{j, k} w_j w_k f_|k| <G_s(j), P~_|k|>
//     sum_t w_t exp(i (w_j + w_k - w^fit_p) tau_t), the frequency weights those of the whole axis.
// <A, B> = sum_pq A_pq B_pq. The resolvents E(z_j), j = -n..n, are solved once, shared over the
// processes, and kept in the files "emat_lanczos." (one writer each); every state set reads them
// back. K_p = n div 2 (grid 5: c + (n - c) div 2, c = (2 second_grid_i + 1) second_grid_n).
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

// The number K_p of the P~ frequencies the convolution uses (labels 0..K_p, those above n
// skipped).
int convolution_pola_count(const times_freqs& tf);

// Collective: fills s anew with Sigma_c on the frequencies of the fit grid (ontime false, n and
// n_grid_fit both the fit grid's, nspin 1; diag_freq_fit a copy of diag; ene_remainder zero).
// Refused before any file is read: whole_s ("Whole s not implemented YET"), the analytic
// convolution on a frequency grid other than 3 and 5 or on grid 3 with n_grid_fit other than n,
// n_set, n_set_ii or n_set_self below 1, states outside 1..max_i.
void do_self_lanczos(self_storage& s, const times_freqs& tf, const input_options& o);

// Collective: the compact matrix V_i T_i^T of the self-energy Lanczos basis of every state
// 1..max_i (spin 1), written by the root to "q_lanczos." + five digits of the state, the names of
// the valence states' compact matrices of stage 2 (which it replaces). No stage calls it.
void calculate_compact_self_lanczos(const input_options& o);

}  // namespace sorvane::quasiel
