// The analytic continuation of Sigma_c (module expansion): for every state and spin a sum of
// poles fitted to Sigma_c on the imaginary frequency axis, and on request the same for a block
// of off-diagonal elements, with the evaluations at real and complex frequencies; the file
// "self_expansion" that carries the fit from one stage to the next, and the text files
// "re_on_im" / "im_on_im" that show each fit next to its data.
//
// The model of one element is f(z) = a_0 + sum_k a_k / (z - b_k); the evaluations return
// S(z) = f(z) for Re z >= 0 and conj(f(conj z)) for Re z < 0. Energies in Rydberg.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

struct self_expansion {
  int max_i = 0;             // states 1..max_i
  int i_min = 0, i_max = 0;  // the fitted states
  int n_multipoles = 0;
  int nspin = 0;
  record_array<cplx, 2> a_0;               // (max_i, nspin)
  record_array<cplx, 3> a, b;              // (n_multipoles, max_i, nspin)
  bool whole_s = false;                    // the block below is present
  int i_min_whole = 0, i_max_whole = 0;    // its rows
  record_array<cplx, 3> block_a_0;         // (i_min_whole:i_max_whole, max_i, nspin)
  record_array<cplx, 4> block_a, block_b;  // (n_multipoles, i_min_whole:i_max_whole, max_i, nspin)
};

// The program's record, kept between the routines of the stage table.
inline self_expansion sigma_expansion;

void initialize_self_expansion(self_expansion& se);
void free_memory_self_expansion(self_expansion& se);

// Collective: fits Sigma_c of the states i_min..i_max of the options that this process owns
// (and, with whole_s, the block columns it owns) on the points z_k = i w(k - 1 + offset_fit),
// k = 1..n_fit, each with cyc_minpack cycles of steepest descent and (n_max_minpack > 0) MINPACK
// refinement keeping the best residual; the sums over the processes leave the whole record on
// every process. The data are the fit-grid values of the storage (grid_fit > 0) or its frequency
// values (grid_fit 0, which needs Sigma on imaginary frequency). sr and on_real are unused: every
// caller passes false. se is rebuilt from empty.
void create_self_energy_fit(const times_freqs& tf, self_expansion& se, const self_storage& ss,
                            const input_options& o, const self_on_real& sr, bool on_real);

// S of state i, spin ispin, at a real frequency w and at a complex frequency z; dS/dw at w. A
// state outside 1..max_i is fatal ("Routine value_on_frequency is too large").
void value_on_frequency(const self_expansion& se, int i, double w, cplx& value, int ispin);
void value_on_frequency_complex(const self_expansion& se, int i, cplx z, cplx& value, int ispin);
void derivative_on_frequency(const self_expansion& se, int i, double w, cplx& value, int ispin);
// S of the block element (row i, column j).
void value_on_frequency_off(const self_expansion& se, int i, int j, double w, cplx& value,
                            int ispin);
void value_on_frequency_complex_off(const self_expansion& se, int i, int j, cplx z, cplx& value,
                                    int ispin);
// f(z) of state i in spin 1, always the unreflected form.
void func_fit(const self_expansion& se, cplx z, int i, cplx& value);

// tmp_dir + prefix + "-self_expansion".
std::string self_expansion_name();
// The root writes "self_expansion": eight header records, a_0, a, b and, with whole_s, the three
// block arrays; the other processes return at once.
void write_self_expansion(const self_expansion& se);
// Collective: the root reads the file, every process gets the whole record (block arrays only
// with whole_s). A file the root cannot read, or one whose records do not fit its header, stops
// every process.
void read_self_expansion(self_expansion& se);

// Every process writes the fit files of the states it owns, for every spin: "re_on_im" /
// "im_on_im" (spin 2: "re_on_im2" / "im_on_im2") + five digits of the state, one "(4f14.8)" line
// per fit-grid point j = -m..m: w_j, the fit at i w_j, the data point, the fit at the real w_j
// (real parts, then imaginary parts in the second file); with whole_s "off_re_on_im" /
// "off_im_on_im" + row + "_" + column in "(4f12.6)".
void print_fit_onfile(const times_freqs& tf, const self_expansion& se, const self_storage& ss);

}  // namespace sorvane::quasiel
