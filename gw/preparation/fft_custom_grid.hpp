// The preparation program's custom grid: a plane-wave grid of its own cutoff and cutoff ratio,
// with its own copy of the cell, its own Gamma-point sticks balanced over the pool and its own
// G vectors in the global |G|^2 order of the run's list (a G vector inside both spheres has the
// same global index in both). The record is fft_custom::fft_cus (numeric/fft_custom.hpp, where
// its field names are mapped). Every operation is collective over the pool.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "numeric/fft_custom.hpp"

namespace sorvane::fft_custom_quasiel {

using fft_custom::fft_cus;

// Sets up fc for the run's cell from fc.ecut_custom and fc.dual_custom: copies the cell, then
// set_custom_grid, data_structure_custom and ggent. Gamma-only runs only.
void initialize_fft_custom(fft_cus& fc);

// As initialize_fft_custom, with the grid sizes of model (a grid of the same sphere), so that
// both grids share one real-space layout.
void initialize_fft_custom_like(fft_cus& fc, const fft_cus& model);

// The length of a work array for cft3t on fc: its local part, or its wave columns when longer.
long work_length(const fft_cus& fc);

// As initialize_fft_custom, for the cell already stored in fc's cell fields.
void initialize_fft_custom_cell(fft_cus& fc);

// The same with the grid sizes given (products of 2, 3 and 5), e.g. multiples of another grid's
// so that the points of that grid are points of this one.
void initialize_fft_custom_cell(fft_cus& fc, const std::array<int, 3>& sizes);

// The grid sizes from the cutoff and the cell; with dual exactly 4 those of the dense grid.
void set_custom_grid(fft_cus& fc);

// The sticks, the layout and the counts (ldx*, nlocal, ngm_custom, ngm_custom_g).
void data_structure_custom(fft_cus& fc);

// The G vectors, their global indices and their places (+G and -G) on the layout.
void ggent(fft_cus& fc);

// Transforms f (at least nlocal values) in place on fc's layout: +1 to real space, -1 back; +2
// and -2 the same on the columns of the wave sphere only. The sizes are accepted and ignored.
void cft3t(fft_cus& fc, std::span<std::complex<double>> f, int nr1, int nr2, int nr3, int nrx1,
           int nrx2, int nrx3, int sign);

// Releases the maps and the layout; fatal for a record that is not set up.
void deallocate_fft_custom(fft_cus& fc);

// True when fc's layout distributes the grid points and the wave columns exactly as d does, so
// that arrays of one can be used on the other.
bool same_layout(const fft_cus& fc, const fft_types::fft_dlay_descriptor& d);

}  // namespace sorvane::fft_custom_quasiel
