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
#include "gw/quasiel/basic_structures.hpp"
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
// whole matrix are filled as well (V_k A V_i^T for each partner k, no semicore term), and
// whole_freq_fit is allocated and zero: E itself is carried to time once per chain set, E T_i and
// P~ V_i once per state, and the V and T of each partner come from the block of states its owner
// read before the set. The resolvents are held in single precision until a call of the process
// asks for the whole matrix, in double precision from then on.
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

// The pieces the Lanczos routes of Sigma on imaginary time share.

// Points 0..count-1 in blocks of ceil(count / nproc): the block width, this process's first
// point and the owner of a point.
struct point_blocks {
  int width = 1, first = 0, count = 0;
  int owner(int p) const { return p / width; }
  bool mine(int p) const { return p >= first && p < first + width && p < count; }
};
point_blocks blocks_of(int count, int nproc, int rank);

// sum_k a[k] b[k].
double sum_of_products(const double* a, const double* b, long count);

// Stops of routine: with whole, rows w_lo..w_hi not within 1..max_i; the states i_min..i_max not
// within 1..max_i (check_self_states alone); v occupied states of spin is not within 1..nums;
// max_i beyond the nums states of the data.
void check_self_rows(const char* routine, const input_options& o, bool whole, int w_lo, int w_hi);
void check_self_states(const char* routine, const input_options& o);
void check_occupied(const char* routine, int v, int is, int nums);
void check_max_i(const char* routine, int max_i, int nums);

// The chemical-potential shift of spin is with v occupied states: -energy on the real axis,
// otherwise minus mid-gap (minus the highest occupied energy when no state is empty).
double chemical_shift(const wannier_u& wu, int v, int is, bool real_axis, double energy);

// P~ on the times of block tb (collective): P~(iw) of the own frequencies read from the polaw
// files, then P~(tau) = (1/pi) sum_w w_w cos(w~_w tau) P~(iw_w) on the owner of each time. np is
// the order of P~; the semicore products sc (with l_semicore) must match it and reach i_max.
std::vector<farray<double, 2>> pgreek_on_times(const char* routine, const times_freqs& tf,
                                               const input_options& o, const point_blocks& tb,
                                               const semicore& sc, int& np);

// The chain sets of a spin: (chain file index, first state, last state); with l_big_system one
// per state, state i_min + ii - 1 reading file ii (or, with l_list, state and file the entries
// of list); with l_list alone the files of list for i_min..i_max; else file 1 for i_min..i_max.
struct self_chain_set {
  int file, first, last;
};
std::vector<self_chain_set> self_chain_sets(const input_options& o, const std::vector<int>& list);

// The semicore term of state i at time t of spin is taken from s.diag: for each semicore state c,
// exp((e_c + sh) tau_t) g_c^T P~(tau_t) g_c (y: np scratch).
void subtract_semicore(self_storage& s, const semicore& sc, const farray<double, 2>& pt, int i,
                       int t, int is, double sh, double tau_t, std::vector<double>& y);

// The parts of Sigma of state i (partner kp) summed over the processes: the diagonal row when
// kp = i, the whole-matrix row with whole_s (collective).
void sum_self_rows(self_storage& s, int i, int kp, int is);

// Sigma of spin is times i: the diagonal and, with whole_s, the whole matrix.
void times_i(self_storage& s, int is);

}  // namespace sorvane::quasiel
