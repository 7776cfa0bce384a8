// The G = 0 divergence terms of the screened interaction: the record gv_time with the G = 0 term
// of each state on the time points -n..n (column 2n + 2 a second value at time 0) and the
// G = 0,G = 0 element of eps^-1 - 1 on the same points, on imaginary frequency or time; the
// prepared file prefix + ".gv_time" (real terms) and the program's own work file "gv_time",
// the quadrature transform of the head between frequency and time, and the product of the terms
// with the head. The stages use the record only with w_divergence 2, which no run options give.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/prepared_readers.hpp"

namespace sorvane::quasiel {

struct gv_time {
  int n = 0;
  double omega = 0.0, tau = 0.0;
  int max_i = 0;
  record_array<cplx, 2> g0_terms;  // (max_i, 2n+2)
  bool ontime = false;
  record_array<cplx, 1> eps_head;  // (2n+1): point j - n - 1 at position j
};

// The record stage 5 carries through the driver's table.
inline gv_time divergence_terms;

void initialize_gv_time(gv_time& g);
void free_memory_gv_time(gv_time& g);
// Collective: the root reads outdir + prefix + ".gv_time"; every process gets max_i, n, tau
// and the terms, eps_head is zero; omega and ontime are not set.
void read_data_pw_gv_time(gv_time& g, const prepared_names& p);
// The root writes the work file "gv_time"; other processes do nothing.
void write_gv_time(const gv_time& g);
// Collective: the root reads "gv_time", every process gets every field.
void read_gv_time(gv_time& g);
// eps_head from frequency to time (ontime false) or back, by the quadrature of the grids,
// which must have the record's n, omega and tau.
void fft_gv_time(gv_time& g, const times_freqs& tf);
// g0_terms(:, c) *= eps_head at the point of column c; time 0 the mean of its two columns.
void setup_gv_time(gv_time& g);

}  // namespace sorvane::quasiel
