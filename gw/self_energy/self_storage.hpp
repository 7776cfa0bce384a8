// The correlation self-energy Sigma of the states of a run and its files. self_storage holds
// Sigma on the imaginary-time or imaginary-frequency grid (diagonal and, with whole_s, the whole
// matrix) and on the frequencies of the fit grid; it passes from the self-energy stage to the fit
// in the file "storage", which records which of the four arrays it holds and the row range of the
// whole matrices, so that a producer that fills only the whole matrix is saved as it is.
// self_on_real holds the diagonal of Sigma on a grid of real frequencies, in "self_on_realA"
// (as computed) or "self_on_realB" (after the contour correction) and in one text file per
// state, "self_on_real" + five digits; self_on_real_value interpolates it linearly.
//
// Grid position j of the arrays over 2n+1 points holds grid point j - n - 1.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/quasiel_options.hpp"

namespace sorvane::quasiel {

struct self_storage {
  bool ontime = false;   // diag and whole on imaginary time (else on imaginary frequency)
  bool whole_s = false;  // the whole matrix is computed
  int n = 0;             // positive grid points: 2n+1 positions
  int n_grid_fit = 0;    // positive fit points: 2 n_grid_fit + 1 positions
  int max_i = 0;         // states 1..max_i
  int i_min = 0, i_max = 0;
  int nspin = 0;
  double tau = 0.0;                       // largest imaginary time
  record_array<cplx, 3> diag;             // (max_i, 2n+1, nspin)
  record_array<cplx, 4> whole;            // (i_min_whole..i_max_whole, max_i, 2n+1, nspin)
  record_array<cplx, 3> diag_freq_fit;    // (max_i, 2 n_grid_fit + 1, nspin)
  record_array<cplx, 4> whole_freq_fit;   // (i_min_whole..i_max_whole, max_i, 2n_fit+1, nspin)
  record_array<double, 2> ene_remainder;  // (max_i, nspin)
  int i_min_whole = 0, i_max_whole = 0;   // rows of the whole matrices
};

struct self_on_real {
  int n = 0;  // real frequencies
  int max_i = 0, i_min = 0, i_max = 0, nspin = 0;
  record_array<cplx, 1> grid;  // (n), increasing, imaginary parts 0
  record_array<cplx, 3> diag;  // (n, max_i, nspin)
};

std::string self_storage_name();
// false: "self_on_realA"; true: "self_on_realB".
std::string self_on_real_name(bool which);
std::string self_on_real_state_name(int state);

void initialize_self_storage(self_storage& s);
void free_memory_self_storage(self_storage& s);
void initialize_self_on_real(self_on_real& r);
void free_memory_self_on_real(self_on_real& r);

// The root writes "storage" with the arrays that are present; every process ends at a barrier.
void write_self_storage_ondisk(const self_storage& s, const input_options& o);
// Collective: the root reads "storage", every process receives the arrays it holds (the others
// stay absent); ene_remainder is allocated and zero. A max_i other than the option's is refused.
void read_self_storage_ondisk(self_storage& s, const input_options& o);

// The root writes the selected file; the other processes return at once.
void write_self_on_real(const self_on_real& r, bool which);
// Collective: the root reads the selected file and every process receives the record.
void read_self_on_real(self_on_real& r, bool which);
// The root writes one text file per state of i_min..i_max: lines "Re grid, Re Sigma, Im Sigma".
void self_on_real_print(const self_on_real& r);
// Collective: the record from the text files of the states i_min..i_max of the options
// (n_real_axis lines each, values as they stand); the other states stay zero.
void create_self_on_real(const input_options& o, self_on_real& r);
// Sigma_ii of spin s at the real part of energy by linear interpolation: flag 0 inside the grid,
// flag 1 (value untouched) outside it.
void self_on_real_value(const self_on_real& r, int i, int s, cplx energy, cplx& value, int& flag);

// Copies ene_remainder(:, 1) of the storage into the remainder energies of qp, allocated
// (states, 1) when absent; no stage calls it. A storage without remainder energies, or a qp
// array of another number of states, is refused.
void set_remainder(const self_storage& s, quasi_particles& qp);

// The root prints Sigma of spin 1 on unit 6 (debug print).
void write_storage(const times_freqs& tf, const self_storage& s);

}  // namespace sorvane::quasiel
