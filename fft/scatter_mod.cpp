#include "fft/scatter_mod.hpp"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <tuple>
#include <utility>
#include <vector>

#include "fft/fft_error.hpp"
#include "runtime/clocks.hpp"

namespace sorvane::scatter_mod {

namespace {

// Shortfall of an array against the values an operation touches: fatal, with the missing
// number as the code.
void need(std::size_t have, long long want, const char* routine, const char* message) {
  if (want > static_cast<long long>(have))
    fftx_error(routine, message, static_cast<int>(std::min<long long>(want - have, 1LL << 30)));
}

// The sticks the blocks of an exchange carry: their plane positions (1-based), block after
// block in slot order; block i holds entries start[i] ... start[i+1] - 1.
struct carried_sticks {
  std::vector<int> pos;
  std::vector<int> start;
};

carried_sticks sticks_of_blocks(const fft_dlay_descriptor& d, int nblocks, bool wave, bool tg) {
  carried_sticks c;
  c.start.push_back(0);
  auto add_process = [&](int p) {
    const int n = wave ? d.wsticks_proc(p) : d.sticks_proc(p);
    for (int s = 1; s <= n; ++s) c.pos.push_back(d.stick_pos(d.stick_offset(p) + s));
  };
  for (int i = 1; i <= nblocks; ++i) {
    if (tg) {
      for (int q = (i - 1) * d.ntg + 1; q <= i * d.ntg; ++q) add_process(q);
    } else {
      add_process(i);
    }
    c.start.push_back(static_cast<int>(c.pos.size()));
  }
  return c;
}

// Copies between the stick slots of the carried sticks and their points in np local planes.
// Planes are visited in tiles so that the scattered plane points of a tile and the slots of a
// stick both stay in cache. Into planes, the first `clear` plane values are zeroed tile by
// tile just before the tile is filled.
template <bool to_planes>
void move_slots(cplx* planes, long plane_size, int np, cplx* slots, long slot_stride,
                long block_stride, const carried_sticks& c, long clear = 0) {
  constexpr int tile = 4;
  const int nblocks = static_cast<int>(c.start.size()) - 1;
  for (int k0 = 0; k0 < np; k0 += tile) {
    const int k1 = std::min(np, k0 + tile);
    if constexpr (to_planes) {
      const long lo = std::min(clear, k0 * plane_size), hi = std::min(clear, k1 * plane_size);
      std::fill(planes + lo, planes + hi, cplx{});
    }
    for (int i = 0; i < nblocks; ++i) {
      cplx* block = slots + i * block_stride;
      for (int t = c.start[i]; t < c.start[i + 1]; ++t) {
        cplx* slot = block + (t - c.start[i]) * slot_stride;
        cplx* point = planes + (c.pos[t] - 1);
        for (int k = k0; k < k1; ++k) {
          if constexpr (to_planes)
            point[k * plane_size] = slot[k];
          else
            slot[k] = point[k * plane_size];
        }
      }
    }
  }
}

// The largest stick and plane counts of the nprocs processes: the block of each pair of
// processes in the exchange holds ncpx * nppx values.
std::pair<long, long> largest_counts(std::span<const int> ncp, std::span<const int> npp,
                                     int nprocs) {
  long ncpx = 0, nppx = 0;
  for (int p = 0; p < nprocs; ++p) {
    ncpx = std::max<long>(ncpx, ncp[p]);
    nppx = std::max<long>(nppx, npp[p]);
  }
  return {ncpx, nppx};
}

// Copies between this process's sticks (nr3x apart in col) and the exchange blocks: the planes
// of block i (planes_of(i), 1-based, in order along z) go to or come from the block at
// blocks + (i - 1) * block_stride, one stick every nppx values.
template <bool to_blocks, class Planes>
void sticks_and_blocks(cplx* col, int my_sticks, int nr3x, cplx* blocks, long block_stride,
                       long nppx, int nblocks, Planes planes_of) {
  long first = 0;  // 0-based first plane of block i
  for (int i = 1; i <= nblocks; ++i) {
    const int np = planes_of(i);
    cplx* block = blocks + (i - 1) * block_stride;
    for (int j = 0; j < my_sticks; ++j) {
      if constexpr (to_blocks)
        std::copy_n(col + j * long(nr3x) + first, np, block + j * nppx);
      else
        std::copy_n(block + j * nppx, np, col + j * long(nr3x) + first);
    }
    first += np;
  }
}

}  // namespace

void fft_scatter(const fft_dlay_descriptor& d, std::span<cplx> f_in, int nr3x, int nxx_,
                 std::span<cplx> f_aux, std::span<const int> ncp_, std::span<const int> npp_,
                 int isgn, bool with_tg) {
  const char* routine = " fft_scatter ";
  start_clock("fft_scatter");
  const int me = d.my_rank + 1;
  const int nprocs = d.nprocs;
  if (nprocs < 1 || me < 1 || me > nprocs || ncp_.size() < std::size_t(nprocs) ||
      npp_.size() < std::size_t(nprocs) || nr3x < d.nr3)
    fftx_error(routine, " wrong dimensions ", 1);
  if (isgn == 0) fftx_error(routine, " wrong direction ", 1);
  if (with_tg && (d.pgrp_comm == MPI_COMM_NULL || d.pgrp_ranks.size() < d.pgrp_size ||
                  d.pgrp_size * d.ntg != nprocs))
    fftx_error(routine, " task groups not set up ", 1);

  const MPI_Comm comm = with_tg ? d.pgrp_comm : d.layout_comm;
  const int nprocp = with_tg ? d.pgrp_size : nprocs;
  // Plane count of the process of block i (1-based).
  auto block_planes = [&](int i) { return with_tg ? npp_[d.pgrp_ranks(i)] : npp_[i - 1]; };

  long ncpx = 0, nppx = 0;
  if (with_tg) {
    ncpx = d.tg_max_wsticks;
    nppx = d.tg_max_planes;
  } else {
    std::tie(ncpx, nppx) = largest_counts(ncp_, npp_, nprocs);
    if (nprocs == 1) nppx = nr3x;
  }
  const long blk = ncpx * nppx;
  const int my_sticks = ncp_[me - 1];
  const int my_planes = npp_[me - 1];
  const long plane_size = d.plane_size;

  const carried_sticks c = sticks_of_blocks(d, nprocp, std::abs(isgn) == 2 || with_tg, with_tg);
  for (int i = 0; i < nprocp; ++i)
    if (nprocp > 1 && c.start[i + 1] - c.start[i] > ncpx)
      fftx_error(routine, " inconsistent stick counts ", i + 1);
  long planes_used = 0;
  for (int i = 1; i <= nprocp; ++i) planes_used += block_planes(i);
  if (planes_used > d.nr3 || my_planes > nppx)
    fftx_error(routine, " inconsistent plane counts ", 1);

  // With one process of the exchange the column array itself is the buffer, slots nr3x apart.
  const bool exchange = nprocp > 1;
  const long slot_stride = exchange ? nppx : nr3x;
  const long buffer = exchange ? nprocp * blk : 1L * (c.start[1] - c.start[0]) * nr3x;
  need(f_in.size(), std::max<long long>(buffer, 1LL * my_sticks * nr3x), routine,
       " column array too small ");
  need(f_aux.size(),
       std::max<long long>({exchange ? buffer : 0L, 1LL * nxx_, my_planes * plane_size}), routine,
       " plane array too small ");

  cplx* col = f_in.data();
  cplx* pl = f_aux.data();
  auto alltoall = [&](cplx* send, cplx* recv) {
    const int ierr = MPI_Alltoall(send, static_cast<int>(blk), MPI_C_DOUBLE_COMPLEX, recv,
                                  static_cast<int>(blk), MPI_C_DOUBLE_COMPLEX, comm);
    if (ierr != MPI_SUCCESS) fftx_error("fft_scatter", "info<>0", std::abs(ierr));
  };

  if (isgn > 0) {
    if (exchange) {
      sticks_and_blocks<true>(col, my_sticks, nr3x, pl, blk, nppx, nprocp, block_planes);
      alltoall(pl, col);
    }
    // The first nxx_ values are cleared: beyond the planes now, inside them tile by tile.
    const long filled = my_planes * plane_size, clear = std::max(nxx_, 0);
    if (clear > filled) std::fill(pl + filled, pl + clear, cplx{});
    move_slots<true>(pl, plane_size, my_planes, col, slot_stride, blk, c, clear);
  } else {
    move_slots<false>(pl, plane_size, my_planes, col, slot_stride, blk, c);
    if (exchange) {
      alltoall(col, pl);
      sticks_and_blocks<false>(col, my_sticks, nr3x, pl, blk, nppx, nprocp, block_planes);
    }
  }
  stop_clock("fft_scatter");
}

void fft_scatter_many(const fft_dlay_descriptor& d, std::span<cplx> cols, std::span<cplx> planes,
                      long stride, int nb, int isgn) {
  const char* routine = " fft_scatter_many ";
  start_clock("fft_scatter");
  const int me = d.my_rank + 1;
  const int nprocs = d.nprocs;
  if (nprocs < 1 || me < 1 || me > nprocs || d.nr3x < d.nr3 || nb < 1 || stride < d.nnr)
    fftx_error(routine, " wrong dimensions ", 1);
  if (std::abs(isgn) != 2) fftx_error(routine, " wrong direction ", 1);
  const auto ncp = d.wsticks_proc.span();
  const auto npp = d.npp.span();
  auto [ncpx, nppx] = largest_counts(ncp, npp, nprocs);
  if (nprocs == 1) nppx = d.nr3x;
  const long blk = ncpx * nppx;
  const int my_sticks = ncp[me - 1];
  const int my_planes = npp[me - 1];
  const long plane_size = d.plane_size;
  const int nr3x = d.nr3x;
  const carried_sticks c = sticks_of_blocks(d, nprocs, true, false);
  for (int i = 0; i < nprocs; ++i)
    if (c.start[i + 1] - c.start[i] > ncpx)
      fftx_error(routine, " inconsistent stick counts ", i + 1);
  long planes_used = 0;
  for (int i = 0; i < nprocs; ++i) planes_used += npp[i];
  if (planes_used > d.nr3 || my_planes > nppx)
    fftx_error(routine, " inconsistent plane counts ", 1);
  need(cols.size(), (nb - 1) * stride + std::max<long>(1L * my_sticks * nr3x, d.nnr), routine,
       " column array too small ");
  need(planes.size(), (nb - 1) * stride + std::max<long>(my_planes * plane_size, d.nnr), routine,
       " plane array too small ");

  // Block of grid b for process i (0-based) at ((i * nb) + b) * blk of the exchange buffers.
  static std::vector<cplx> send, recv;
  const std::size_t total = static_cast<std::size_t>(nprocs) * nb * blk;
  if (send.size() < total) {
    send.resize(total);
    recv.resize(total);
  }
  auto exchange = [&] {
    const long count = nb * blk;
    if (count > INT_MAX) fftx_error(routine, " exchange too large ", 1);
    const int ierr =
        MPI_Alltoall(send.data(), static_cast<int>(count), MPI_C_DOUBLE_COMPLEX, recv.data(),
                     static_cast<int>(count), MPI_C_DOUBLE_COMPLEX, d.layout_comm);
    if (ierr != MPI_SUCCESS) fftx_error("fft_scatter", "info<>0", std::abs(ierr));
  };
  const long nnr = d.nnr, filled = my_planes * plane_size;
  auto planes_of = [&](int i) { return npp[i - 1]; };
  if (isgn > 0) {
    for (int b = 0; b < nb; ++b)
      sticks_and_blocks<true>(cols.data() + b * stride, my_sticks, nr3x, send.data() + b * blk,
                              nb * blk, nppx, nprocs, planes_of);
    exchange();
    for (int b = 0; b < nb; ++b) {
      cplx* pl = planes.data() + b * stride;
      if (nnr > filled) std::fill(pl + filled, pl + nnr, cplx{});
      move_slots<true>(pl, plane_size, my_planes, recv.data() + b * blk, nppx, nb * blk, c, nnr);
    }
  } else {
    for (int b = 0; b < nb; ++b)
      move_slots<false>(planes.data() + b * stride, plane_size, my_planes, send.data() + b * blk,
                        nppx, nb * blk, c);
    exchange();
    for (int b = 0; b < nb; ++b)
      sticks_and_blocks<false>(cols.data() + b * stride, my_sticks, nr3x, recv.data() + b * blk,
                               nb * blk, nppx, nprocs, planes_of);
  }
  stop_clock("fft_scatter");
  // Every grid of the batch counts as one call, as one fft_scatter per grid would count it.
  for (int b = 1; b < nb; ++b) {
    start_clock("fft_scatter");
    stop_clock("fft_scatter");
  }
}

void fftsort(int n, farray<int, 2>& kv) {
  if (n < 2) return;
  if (kv.extent(1) < 2 || static_cast<long>(kv.extent(2)) < n)
    fftx_error(" fftsort ", " wrong dimensions ", 1);
  std::vector<std::pair<int, int>> pairs(n);
  const long lo = kv.lbound(2), k1 = kv.lbound(1);
  for (int i = 0; i < n; ++i) pairs[i] = {kv(k1, lo + i), kv(k1 + 1, lo + i)};
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::make_heap(pairs.begin(), pairs.end(), by_key);
  std::sort_heap(pairs.begin(), pairs.end(), by_key);
  for (int i = 0; i < n; ++i) {
    kv(k1, lo + i) = pairs[i].first;
    kv(k1 + 1, lo + i) = pairs[i].second;
  }
}

void maps_sticks_to_3d(const fft_dlay_descriptor& d, std::span<const cplx> f_in, int nxx_,
                       std::span<cplx> f_out, int isgn) {
  const char* routine = " maps_sticks_to_3d ";
  need(f_out.size(), nxx_, routine, " f_out too small ");
  std::fill_n(f_out.begin(), std::max(nxx_, 0), cplx{});
  if (isgn != 2) fftx_error(routine, " isgn .ne. 2  not implemented ", 999);
  const int me = d.my_rank + 1;
  if (!d.tg_planes.held() || d.pgrp_size * d.ntg != d.nprocs)
    fftx_error(routine, " task groups not set up ", 1);
  const long blk = 1L * d.tg_max_wsticks * d.tg_max_planes;
  const int np = d.tg_planes(me);
  need(f_in.size(), d.pgrp_size * blk, routine, " f_in too small ");
  need(f_out.size(), 1LL * np * d.plane_size, routine, " f_out too small ");
  for (int j = 1; j <= d.pgrp_size; ++j) {
    long s = 0;  // slot within block j, numbered on through the task group
    for (int q = (j - 1) * d.ntg + 1; q <= j * d.ntg; ++q)
      for (int t = 1; t <= d.wsticks_proc(q); ++t, ++s) {
        if (s >= d.tg_max_wsticks) fftx_error(routine, " inconsistent stick counts ", j);
        const cplx* slot = f_in.data() + (j - 1) * blk + s * d.tg_max_planes;
        cplx* point = f_out.data() + (d.stick_pos(d.stick_offset(q) + t) - 1);
        for (int l = 0; l < np; ++l) point[l * long(d.plane_size)] = slot[l];
      }
  }
}

}  // namespace sorvane::scatter_mod
