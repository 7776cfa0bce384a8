// Moving distributed grid data: the stick-to-plane transpose of the parallel FFT, and the
// gathers and scatters of whole real-space grids.
//
// Sticks: stick j of this process at positions (j-1)*nr3x + 1 ... (j-1)*nr3x + nr3 (element
// index minus one of the span). Planes: local plane k at (k-1)*plane_size + 1 onward, the point
// of stick s of process p at stick_pos(stick_offset(p) + s) + (k-1)*plane_size. A whole grid:
// plane k at (k-1)*plane_size + 1 onward, plane_size*nr3 values.
#pragma once

#include <complex>
#include <span>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane::scatter_mod {

using cplx = std::complex<double>;
using fft_types::fft_dlay_descriptor;

// Sticks to planes (isgn > 0) or planes to sticks (isgn < 0) with one all-to-all over the
// layout's communicator, or over its plane group (pgrp_comm) with with_tg. |isgn| = 2 moves only
// the wave sticks (with task groups: those of every member of each plane-group member's task
// group). f_in is the column array, f_aux the plane array; with more than one process both are
// overwritten, each serving as the other's scratch. ncp_ and npp_ are the stick and plane counts
// by rank (sticks_proc / wsticks_proc / tg_wsticks, npp / tg_planes); the first nxx_ values of
// f_aux are cleared before the planes are filled. Collective.
void fft_scatter(const fft_dlay_descriptor& dfft, std::span<cplx> f_in, int nr3x, int nxx_,
                 std::span<cplx> f_aux, std::span<const int> ncp_, std::span<const int> npp_,
                 int isgn, bool with_tg = false);

// The wave-stick transposes of nb grids (isgn = +2 sticks to planes, -2 planes to sticks; no task
// groups) in one all-to-all over the layout's communicator: grid b's column array at
// cols[b*stride] and its plane array at planes[b*stride], each as the f_in and f_aux of
// fft_scatter with nxx_ = nnr, the wave stick counts and npp. The other arrays are left as they
// were (the exchange runs through work space of its own). Collective.
void fft_scatter_many(const fft_dlay_descriptor& dfft, std::span<cplx> cols, std::span<cplx> planes,
                      long stride, int nb, int isgn);

// Sorts the pairs (kv(1, i), kv(2, i)), i = 1 ... n, by ascending key kv(1, i) (heap sort; the
// order of equal keys is unspecified).
void fftsort(int n, farray<int, 2>& kv);

// The planes of every process into the whole grid on the layout's root. The local array holds
// at least nnr values; the whole-grid array at least plane_size*nr3 on every process.
void gather_real_grid(const fft_dlay_descriptor& dfft, std::span<const double> f_in,
                      std::span<double> f_out);
void gather_complex_grid(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in,
                         std::span<cplx> f_out);

// The root's whole grid spread into the planes of every process; local values after the planes,
// up to nnr, become zero.
void scatter_real_grid(const fft_dlay_descriptor& dfft, std::span<const double> f_in,
                       std::span<double> f_out);
void scatter_complex_grid(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in,
                          std::span<cplx> f_out);

// The whole grid on every process.
void cgather_sym(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in,
                 std::span<cplx> f_out);

// Bands in blocks: process p owns bands first_band(p) ... first_band(p) + band_count(p) - 1 and
// keeps their whole grids in its slots 1, 2, ... (leading dimension plane_size*nr3x); local
// planes of band b are column b of f_in (leading dimension nnr). Each band is gathered whole on
// its owner.
void cgather_sym_many(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in,
                      std::span<cplx> f_out, std::span<const int> band_count,
                      std::span<const int> first_band);

// The whole grid of band target_ibnd, spread from its owner's slot into the planes of every
// process (f_out, whose first nnr values are cleared first).
void cscatter_sym_many(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in,
                       std::span<cplx> f_out, int target_ibnd, std::span<const int> band_count,
                       std::span<const int> first_band);

// Clears the first nxx_ values of f_out, then (isgn = 2 only) places a task-group exchange
// buffer (block j of tg_max_wsticks*tg_max_planes values for plane-group member j, stick slots of
// tg_max_planes values) into the tg_planes(me) planes of f_out.
void maps_sticks_to_3d(const fft_dlay_descriptor& dfft, std::span<const cplx> f_in, int nxx_,
                       std::span<cplx> f_out, int isgn);

}  // namespace sorvane::scatter_mod
