// The parallel 3-D FFT of a grid distributed by a layout: z transforms of this process's sticks,
// the stick-to-plane transpose, x-y transforms of its planes; and the task-group form, in which
// the ntg processes of a task group transform ntg bands at once.
//
// Direction isgn: +1 inverse of a whole grid (all sticks), +2 inverse of wave functions (wave
// sticks only), -1 and -2 the forward transforms (divided by the number of grid points).
//
// Array layouts (complex): sticks, stick j at (j-1)*nr3x + 1 ... + nr3 in the local stick order
// (wave sticks first); planes, local plane k at (k-1)*plane_size + 1 onward. With task groups the
// inverse input holds ntg bands, band i in the block at (i-1)*tg_nnr; the forward output holds
// them one after the other, band i at (i-1)*wsticks_proc(me)*nr3x; the real-space data are the
// tg_planes(me) planes of one band (the task group's planes). Arrays hold at least nnr values,
// ntg*tg_nnr with task groups.
#pragma once

#include <complex>
#include <span>
#include <vector>

#include "fft/fft_types.hpp"

namespace sorvane::fft_parallel {

using cplx = std::complex<double>;
using fft_types::fft_dlay_descriptor;

// One parallel 3-D transform of f in place; with_tg: the task-group form (|isgn| = 2 only, on a
// layout with task groups). Collective over the layout's communicator.
void tg_cft3s(std::span<cplx> f, const fft_dlay_descriptor& dfft, int isgn, bool with_tg = false);

// nb wave-function transforms (isgn +2 or -2) without task groups, grid b at f[b*stride]
// (stride >= nnr), with the transposes of all of them in one all-to-all; on one process, or
// with nb = 1, one tg_cft3s per grid. Each grid ends as tg_cft3s would leave it. Collective.
void cft3s_many(std::span<cplx> f, int nb, long stride, const fft_dlay_descriptor& dfft, int isgn);

// How many wave-function grids to transform per cft3s_many call, for `transforms` grids in all:
// enough that each message of the all-to-all carries about 32 KiB (larger messages measured
// slower on shared memory), at most 16 grids and 64 MiB of grids, and 1 on one process or with
// task groups.
int wave_batch(const fft_dlay_descriptor& dfft, int transforms);

// The stride of the grids of a batch: nnr rounded up to whole 64-byte lines, so that every grid
// has the alignment of the first.
long wave_batch_stride(const fft_dlay_descriptor& dfft);

// Grids for wave-function transforms, the first at a 64-byte boundary (so, with
// wave_batch_stride, every grid of a batch is): the transforms then run FFTW's aligned kernels.
// Grown, never shrunk.
class wave_grids {
 public:
  std::span<cplx> get(std::size_t len);

 private:
  std::vector<cplx> store_;
};

// Member i of each task group receives band i's wave sticks of every member, in member order.
void pack_group_sticks(std::span<const cplx> f, std::span<cplx> yf,
                       const fft_dlay_descriptor& dfft);
// The reverse regrouping; the bands land one after the other.
void unpack_group_sticks(std::span<const cplx> yf, std::span<cplx> f,
                         const fft_dlay_descriptor& dfft);

// The steps of the task-group transform, for callers that interleave them with their own work
// (they regroup with pack_group_sticks and unpack_group_sticks themselves). fw: G space to real
// space (isgn +2); bw: real space to G space (isgn -2).
void fw_tg_cft3_z(std::span<cplx> f, const fft_dlay_descriptor& dfft, std::span<cplx> aux);
void fw_tg_cft3_scatter(std::span<cplx> f, const fft_dlay_descriptor& dfft, std::span<cplx> aux);
void fw_tg_cft3_xy(std::span<cplx> f, const fft_dlay_descriptor& dfft);
void bw_tg_cft3_xy(std::span<cplx> f, const fft_dlay_descriptor& dfft);
void bw_tg_cft3_scatter(std::span<cplx> f, const fft_dlay_descriptor& dfft, std::span<cplx> aux);
void bw_tg_cft3_z(std::span<cplx> f, const fft_dlay_descriptor& dfft, std::span<cplx> aux);

// The real-space planes of the task group's members, in plane order, into tg_v (at least
// ntg*tg_nnr values; the rest of it is cleared). Collective over the task group.
void tg_gather(const fft_dlay_descriptor& dfft, std::span<const double> v, std::span<double> tg_v);
void tg_cgather(const fft_dlay_descriptor& dfft, std::span<const cplx> v, std::span<cplx> tg_v);

}  // namespace sorvane::fft_parallel
