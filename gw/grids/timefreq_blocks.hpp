// A block of rows of the P or W matrices over all grid points 0..n (the record fft_data), and its
// two transforms between imaginary frequency and imaginary time, element by element:
//   to time:      Y(t_l) = (1 / 2 pi) sum_{j=-n..n} wf_j exp(+i om_j t_l) X(|j|)
//   to frequency: Y(om_l) = sum_{j=-n..n} wt_j exp(-i om_l t_j) X(|j|)
// The data are even in time and in frequency, so the block holds the points 0..n only and the
// point -j is the point j. The stored values carry no factor i: the record's factor is multiplied
// by i going to time and by -i going back, and ontime flips.
//
// transform_fft_data_grid is the quadrature on the run's grids, with optional fits of the tails
// beyond the grids; transform_fft_data is the FFT on the uniform grid of N = 2n + 2 points
// (dt = tau / n, T = N dt, dom = 2 pi / T), each sample counted once, which equals the quadrature
// on that grid. Both are local to the calling process.
#pragma once

#include <complex>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/screening/polaw.hpp"

namespace sorvane::quasiel {

struct fft_data {
  int label = 0;        // block number, names the "fftdata" file; 0 in the parallel form
  bool ontime = false;  // imaginary time (true) or imaginary frequency
  int numpw = 0;        // basis dimension, the length of a row
  int numrows = 0;      // rows held (this process's share in the parallel form)
  int first_row = 0;    // first row of the block (record of the polaw matrix files)
  int last_row = 0;     // last row of the block
  double tau = 0.0;     // largest imaginary time
  int n = 0;            // the block holds the grid points 0..n
  record_array<cplx, 3>
      vals;  // (numpw, numrows, n+1): element k of row j at point l is (k, j, l+1)
  std::complex<float> factor{0.0f, 0.0f};  // the polaw factor carried with the data
  polaw_kind kind = polaw_kind::none;      // what the rows are (P or W), kept for the polaw files
};

void free_memory_fft_data(fft_data& d);

// The weight of frequency point j in a sum over the whole axis -n..n. The uniform grid 3 keeps
// d/2 at 0, right for a half-axis sum that is doubled; over the whole axis the point 0 is counted
// once with the full weight d.
double whole_axis_frequency_weight(const times_freqs& tf, int j);

// Quadrature transform of every element on the grids tf (whose n must be the record's), with
// the tail fits of tf.l_fourier_fit_freq (to time) or tf.l_fourier_fit_time (to frequency).
void transform_fft_data_grid(const times_freqs& tf, fft_data& d);

// FFT transform on the uniform grid of 2n + 2 points.
void transform_fft_data(fft_data& d);

}  // namespace sorvane::quasiel
