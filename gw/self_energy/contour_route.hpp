// The contour route of quasiel (module contour): Sigma_c on the real axis as the integral along
// the imaginary axis plus the residue terms of W at the states between the highest occupied
// energy and the real frequency. Stage 6 (with n_real_axis > 0) writes the expectation values of
// W on the products of pairs of states at the imaginary frequencies ("wexpectation"), stage 9
// fits each curve by a pole sum ("wpoles"), stage 10 adds the residue terms to the real-axis
// Sigma. Both files are sequential unformatted under tmp_dir + prefix + "-", written and read by
// the root of the run only; the readers give every process the whole record.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel::contour {

struct w_expectation {
  int n = 0;  // imaginary frequencies 0..n-1 of the run (its n + 1)
  int max_i = 0, i_min = 0, i_max = 0, nspin = 0;
  record_array<cplx, 1> freq_nodes;  // (n): (0, w_k)
  record_array<cplx, 4> w_exp;  // (n, max_i, max_i, nspin): <ji|W(i w_k)|ji>, 0 if not computed
};

struct w_poles {
  int max_i = 0, i_min = 0, i_max = 0, nspin = 0, n_multipoles = 0;
  record_array<cplx, 3> a_0;   // (max_i, max_i, nspin)
  record_array<cplx, 4> a, b;  // (n_multipoles, max_i, max_i, nspin)
};

// The program's records, kept between the routines of the stage table.
inline w_expectation w_expectation_record;
inline w_poles w_poles_record;

void initialize_w_expectation(w_expectation& we);
void free_memory_w_expectation(w_expectation& we);
void initialize_w_poles(w_poles& wp);
void free_memory_w_poles(w_poles& wp);

// Collective: for each spin and each state j (1..i_max, or i_min..i_max with l_big_system, which
// reads the contour terms of each state instead of those of state 1), B = c^T T V^T from the
// contour terms c and the self-energy Lanczos matrices T, V of j; at each frequency this process
// owns, w_exp(k + 1, j, l, s) = (B W(i w_k) B^T)(l, l) for the partner states l = 1..min(m,
// max_i); the sum over the processes leaves the whole record on every one.
void create_w_expectation(w_expectation& we, const times_freqs& tf, const input_options& o);

// tmp_dir + prefix + "-wexpectation" and "-wpoles".
std::string w_expectation_name();
std::string w_poles_name();

// The root writes the file; the other processes return at once.
void write_w_expectation(const w_expectation& we);
void write_w_poles(const w_poles& wp);
// Collective: the root reads the file (a missing one, or records that do not fit the header,
// stop every process), every process gets the record.
void read_w_expectation(w_expectation& we);
void read_w_poles(w_poles& wp);

// Collective: for each spin, state i and pair partner j of i_min..i_max that this process owns,
// the fit of w_exp(:, j, i, s) by n_multipoles poles (steepest descent, then MINPACK), printed
// as "FIT pole :" and its parameters; summed over the processes.
void create_w_poles(const w_expectation& we, w_poles& wp, const input_options& o);

// The pole sum of the pair (j, i), spin s at z: a_0 + sum_p a_p / (z - b_p) for Re z >= 0,
// conj(a_0) + sum_p conj(a_p) / (z - conj(b_p)) below.
cplx w_poles_value(cplx z, const w_poles& wp, int j, int i, int s);

// The residue terms added to the real-axis Sigma: at a frequency w above the highest occupied
// energy e(o), + W_mi(e_m - w) for the empty states m of sr with e_m <= Re w; at or below it,
// - W_mi(e_m - w) for the occupied states m of sr with e_m >= Re w (the highest occupied state
// included when Re w = e(o)). Energies of ".wannier".
void do_contour(self_on_real& sr, const w_poles& wp, const input_options& o);

}  // namespace sorvane::quasiel::contour
