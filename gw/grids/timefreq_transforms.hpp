// Stage 5 off the Lanczos route: W of the polaw files of labels 0..n carried from imaginary
// frequency to imaginary time. A transform needs every grid point of a matrix element, a polaw
// holds one point, so the rows are regrouped into blocks of at most num_rows rows over all points
// (fft_data), transformed (timefreq_blocks.hpp) and written back.
//
// go_fft_para2 is the stage: each block is spread over all processes, ceil(rows / nproc) rows
// each, the labels read and written ceil((n+1) / nproc) per process, regrouped by one all-to-all
// per exchange step. go_fft_para (whole blocks per process) and go_fft (the root alone, through
// the "fftdata" files) are the serial forms.
//
// The transformed rows go to a staging copy of each label's matrix file (polaw_matrix_name +
// ".new"), so that the files of a label never mix transformed and untransformed rows. When every
// block is saved, each label is committed: its old header is removed, the staging copy renamed
// over the matrix file, and the header written anew with W(tau), the time of the label and the
// transformed factor. An interrupted stage leaves W(iw) (or, inside a commit, a label without a
// header, which every reader refuses).
#pragma once

#include <string>
#include <vector>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/grids/timefreq_blocks.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/screening/polaw.hpp"

namespace sorvane::quasiel {

// The rows first..last of one block.
struct row_block {
  int first = 0, last = 0;
};
// The blocks of num_rows rows (the last one shorter) that cover 1..numpw. A num_rows below 1 or
// above numpw stops ("Routine go_fft: num_rows too big").
std::vector<row_block> fft_row_blocks(int numpw, int num_rows);

// The time (ontime) or frequency of label l: on the uniform grid of l_fft_timefreq l tau / n or
// l 2 pi / T (T = 2 tau + 2 tau / n); otherwise the grid values of tf.
double label_grid_value(const times_freqs& tf, int l, bool ontime);

// The staging copy of the matrix file of label l.
std::string staged_matrix_name(int label);

// Collective: this process's share of the block first..last of the labels 0..n (d.ontime,
// d.numpw, d.factor and d.kind set by the caller).
void create_fft_data2(const times_freqs& tf, int first, int last, double tau, int n, fft_data& d,
                      bool debug);
// Collective: the block back to the staging copies of the labels 0..n.
void save_fft_data2(const times_freqs& tf, const fft_data& d, bool debug);

// Serial: the whole block first..last from the polaw files of labels 0..n, read as expected;
// numpw, ontime and factor from the header of label n, kind from expected.
void create_fft_data(const times_freqs& tf, int first, int last, double tau, int n, int block,
                     fft_data& d, bool debug, polaw_content expected);
// Serial: the whole block to the staging copies of the labels 0..n, label (rank + k) mod (n+1)
// at step k; with barriers one barrier of the run after each label.
void save_fft_data(const times_freqs& tf, const fft_data& d, bool debug, bool barriers = true);
// The "fftdata" file of the record's label (factor and kind are not stored).
void write_fft_data(const fft_data& d, bool debug);
void read_fft_data(int label, fft_data& d, bool debug);
std::string fft_data_name(int label);

// The drivers, called by every process. W(iw) in the polaw files of labels 0..tf.n becomes
// W(tau) (the headers are taken as they stand). The blocks have num_rows rows; a num_rows below
// 1 or above the basis stops before any file is touched.
void go_fft_para2(const times_freqs& tf, const input_options& o);
void go_fft_para(const times_freqs& tf, const input_options& o);
// The root does the work, the other processes wait for it.
void go_fft(const times_freqs& tf, const input_options& o);

}  // namespace sorvane::quasiel
