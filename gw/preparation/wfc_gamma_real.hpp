// The states of one spin as real functions on the smooth real-space grid, at the Gamma point:
// the per-process work file "real_whole" (record (s-1) nbnd + n holds band n of spin s on this
// process's grid points, dffts.nnr reals), two states per complex transform; and the plane-wave
// states saved whole for plotting ("wfc_mlwf").
#pragma once

#include <complex>
#include <span>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// With l_verbose "IBND:" and n; standard output is flushed in any case.
void trace_band(int n);

// The plane-wave states a and b (coefficients in the order of kpoint_basis::igk, at least npw of
// them; b empty for none) as the real and the imaginary part of psic on the smooth grid: psic is
// zeroed, filled at G and -G and transformed ("Wave"). Only the real parts are kept at G = 0, as
// a real state has a real G = 0 coefficient. With traced and l_verbose, "before" and "after"
// bracket the transform. Collective over the smooth layout.
void pair_to_smooth_grid(std::span<const std::complex<double>> a,
                         std::span<const std::complex<double>> b,
                         std::span<std::complex<double>> psic, bool traced = false);

// States first .. last on the smooth grid, two real states per complex transform: column(n) gives
// the coefficients of state n; after each transform sink(n, imaginary) takes state n from the real
// part of psic (imaginary false) or from its imaginary part. With traced and l_verbose, "IBND:"
// and n come before each transform.
template <class Column, class Sink>
void states_to_smooth_grid(int first, int last, Column&& column,
                           std::span<std::complex<double>> psic, Sink&& sink, bool traced = false) {
  for (int n = first; n <= last; n += 2) {
    if (traced) trace_band(n);
    const bool pair = n < last;
    pair_to_smooth_grid(column(n), pair ? column(n + 1) : std::span<const std::complex<double>>{},
                        psic, traced);
    sink(n, false);
    if (pair) sink(n + 1, true);
  }
}

// Writes the nbnd records of spin is from evc (its G = 0 coefficients made real first). Runs
// that are not Gamma-only are a fatal stop. Collective over the FFT layout.
void wfc_gamma_real(int mode, int is);

// evc as record 1 of "wfc_mlwf" (mode 0) or "wfc_ulwf" (any other mode).
void write_wfc_plot(int mode);

// Every record of "real_whole" (nbnd x nspin) on the grid twice as coarse in each direction, the
// points whose three coordinates are even, into the same record of the per-process file
// "real_whole-2": this process's coarse points in the order of its grid (first coordinate
// fastest, then the second, then its planes), coarse_grid_points() reals a record. Prints each
// record's number and its mean square over the whole coarse grid. Collective over the smooth
// layout.
void write_wfc_grid_2();

// The points of the coarse grid of write_wfc_grid_2 held by this process.
int coarse_grid_points();

// The record length of "real_whole", in reals: this process's smooth-grid array.
int real_whole_length();

// Opens "real_whole" on a free unit (records of real_whole_length reals) and returns the unit.
int open_real_whole();

// Record (is-1) nbnd + n of "real_whole" (open on unit) into psi (real_whole_length reals).
void read_real_state(int unit, int n, int is, fview<double, 1> psi);

// Calls f(n, c1, c2, c3) for every point of the grid held by this process: n its place in the
// local array (from 1), c1, c2, c3 its integer coordinates (c3 the global plane); the padding of
// the leading dimensions is skipped.
template <class F>
void walk_local_grid(const fft_types::fft_dlay_descriptor& d, F&& f) {
  const int plane = d.nr1x * d.nr2x;
  const int first = d.nprocs > 1 ? d.plane_offset(d.my_rank + 1) : 0;
  for (int k = 0; k < d.my_npp; ++k)
    for (int j = 0; j < d.nr2; ++j)
      for (int i = 0; i < d.nr1; ++i) f(1 + i + d.nr1x * j + plane * k, i, j, first + k);
}

}  // namespace sorvane::wannier_gw
