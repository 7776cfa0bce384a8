// Sigma of a self_storage carried from imaginary time to imaginary frequency (and back):
// fft_storage on the uniform grids (l_fft_timefreq) by one FFT of 2n + 2 points per state,
// fft_storage_grid by quadrature on the run's own grids, fft_storage_grid_fit by quadrature from
// the time grid to the frequencies of the fit grid; test_fft is a self-check of fft_storage on a
// Gaussian; do_self_on_real gives Sigma on a grid of real energies. With t_k, w_k the times and
// their weights and omega_m the frequencies:
//   Sigma(i omega_m) = -i sum_k w_k exp(-i omega_m t_k) Sigma(i t_k)
//   Sigma(i t_m) = (i / 2 pi) sum_k v_k exp(+i omega_k t_m) Sigma(i omega_k)
// (on the uniform grids w_k = dt, each sample counted once). The transforms are local to the
// calling process.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

// Uniform grids, every spin: diag between time and frequency (direction from ontime), ontime
// flipped; the frequency (n + 1) domega of the 2n + 2 outputs is dropped and printed as
// "REMOVED:". The whole matrix is not transformed on this route: a storage with whole_s stops.
void fft_storage(self_storage& s);
// Quadrature on the run's grids, every spin: diag, or whole with whole_s; ontime flipped. With
// l_fourier_fit_time the tail beyond tau is analysed and printed ("RP", "COR2"), not added.
void fft_storage_grid(const times_freqs& tf, self_storage& s);
// From time to the fit grid into diag_freq_fit (and whole_freq_fit with whole_s), every spin;
// diag, whole and ontime unchanged. The storage must hold Sigma on imaginary time.
void fft_storage_grid_fit(const times_freqs& tf, self_storage& s);
// The Gaussian exp(-(12.5 j / n)^2) through fft_storage and back, printed at each step (root).
void test_fft(const times_freqs& tf);

// Collective: r on the energies e_min + (k - 1)(e_max - e_min) / n_real_axis, k = 1..n_real_axis
// (real_energy_min, real_energy_max): for each, Sigma_c on imaginary time with the shift -E
// (do_self_lanczos_time), carried to the fit grid, its value at fit frequency 0 for the states
// i_min..i_max (the others zero). Then s is left holding the ordinary Sigma on the fit grid.
void do_self_on_real(const input_options& o, const times_freqs& tf, self_storage& s,
                     self_on_real& r);

// The program's records of Sigma, kept between the routines of the stage table.
inline self_storage sigma_storage;
inline self_on_real sigma_on_real;

}  // namespace sorvane::quasiel
