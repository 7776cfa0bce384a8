// The Lanczos route of stages 5 and 6 of quasiel. Stage 5 (do_reducible_pola) rewrites the W(iw)
// of every polaw file of this process as the reducible polarizability P~ = V^-1 W V^-1 and marks
// the files as P~(iw); files that already hold P~ are refused, so stage 5 is never applied twice.
// Stage 6 (do_self_lanczos_time) computes the correlation self-energy of the states i_min..i_max
// on imaginary time from P~ and the Lanczos chains of the self-energy basis of each state:
//   P~(tau) = (1/pi) sum_w w_w cos(w~_w tau) P~(iw_w),
//   g_i(j) = T_i^T E(sh - i w^g_j) T_i, E the resolvent of the chains (lanczos_resolvent.hpp),
//   A(tau) = (1/pi) sum_j w^g_j cos(w~^g_j tau) Re g_i(j),
//   B(tau) = -(1/pi) sum_j w^g_j sin(w~^g_j tau) Im g_i(j),
//   a = <V_i A V_i^T, P~(tau)>, b = <V_i B V_i^T, P~(tau)> (element-wise sums),
//   Sigma_c(i, +tau) = i (a + b), Sigma_c(i, -tau) = i (a - b),
// sh the chemical-potential shift (mid-gap, or minus a given real energy). Times and the G
// frequencies are shared in blocks of ceil((count) / nproc); each sum over frequencies reaches
// the owner of the time, which forms the products there.
#pragma once

#include <array>
#include <vector>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

// Stage 5 (collective): prints "Transform W to P", reads V (".vpot_no", or ".vpot_no_zero" with
// w_divergence 2), and for each frequency label 0..n this process owns replaces W by
// V^-1 W V^-1 under the same label, time and factor; prints "Done".
void do_reducible_pola(const times_freqs& tf, const input_options& o);

// Stage 6 (collective): fills s anew with Sigma_c on imaginary time (diag, ontime true;
// diag_freq_fit and ene_remainder allocated and zero). With real_axis the shift is -energy.
// The chain sets of l_big_system (one per state) and l_list ("list_1.dat", "list_2.dat") and the
// semicore term are taken into account. With whole_s the rows i_min_whole..i_max_whole of the
// whole matrix are filled as well (V_k A V_i^T for each partner k, resolvents in double
// precision, no semicore term), and whole_freq_fit is allocated and zero.
void do_self_lanczos_time(self_storage& s, const times_freqs& tf, const input_options& o,
                          bool real_axis, double energy);

// The state lists of l_list ("list_1.dat", and "list_2.dat" with two spins: a count, then the
// states), read by the I/O process and shared with every process; empty without l_list. Stops
// name routine.
std::array<std::vector<int>, 2> read_self_state_lists(const char* routine, bool l_list, int nspin);

// s made anew for Sigma on imaginary time of max_i states: ontime, the options' ranges and tau,
// diag and diag_freq_fit, with whole also whole and whole_freq_fit on the rows w_lo..w_hi, and
// ene_remainder, all zero.
void start_self_storage_ontime(self_storage& s, const times_freqs& tf, const input_options& o,
                               int nspin, bool whole, int w_lo, int w_hi);

}  // namespace sorvane::quasiel
