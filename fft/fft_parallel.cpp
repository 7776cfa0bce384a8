/*
 * Runs the distributed 3-D transform as z transforms on sticks, a scatter between sticks and
 * planes, and x-y transforms on planes, in that order towards real space and reversed towards G
 * space. tg_cft3s chooses the plain or the task-group path; cft3s_many runs the plain steps on
 * several grids around one common scatter. The task-group path adds a regrouping of sticks within
 * ogrp_comm before the first step or after the last. The transforms share two file-level buffers
 * that the next call overwrites, so nothing in them may be relied on after a call returns.
 */
#include "fft/fft_parallel.hpp"

#include <fftw3.h>
#include <mpi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "fft/fft_error.hpp"
#include "fft/fft_scalar.hpp"
#include "fft/scatter_mod.hpp"
#include "runtime/clocks.hpp"

namespace sorvane::fft_parallel {

namespace {

// Work space of the transforms, kept between calls and grown when a layout needs more: a fresh
// allocation of a large grid costs more page faults than the copies it serves. SIMD-aligned,
// so that the cached plans of the serial kernels, made for one alignment, fit every call; not
// cleared, since every value read is written first.
struct work_space {
  cplx* p = nullptr;
  std::size_t n = 0;
  // Growing drops the old contents and invalidates earlier spans, so a transform asks once for its
  // full length. n is zeroed before the allocation so that, if it fails, p is null and n is 0,
  // which suits both a later call and the destructor. A count of 0 or less yields one element.
  std::span<cplx> get(long count) {
    const auto want = static_cast<std::size_t>(std::max(count, 1L));
    if (want > n) {
      fftw_free(p);
      n = 0;
      p = static_cast<cplx*>(fftw_malloc(want * sizeof(cplx)));
      // Out of memory ends the run with the run-time's own report.
      if (!p) throw std::bad_alloc();
      n = want;
    }
    return {p, want};
  }
  ~work_space() { fftw_free(p); }
};
// aux_space holds the stick side of the scatter, yf_space the regrouped sticks of the task-group
// path. They are separate because the task-group z step reads one while it writes the other.
work_space aux_space, yf_space;

// The shortfall becomes the error code, capped at 2^30 to fit an int; it is positive here, so
// fftx_error does stop the run.
void need(std::size_t have, long long want, const char* routine, const char* message) {
  if (want > static_cast<long long>(have))
    fftx_error(routine, message, static_cast<int>(std::min<long long>(want - have, 1LL << 30)));
}

// The x columns that carry sticks, read in place (no copy per transform).
std::span<const int> column_map(const fft_types::layout_array<>& m) { return m.span(); }

// Repeated in each task-group step, because callers may run the steps one by one without passing
// through tg_cft3s.
void check_tg(const fft_dlay_descriptor& d, const char* routine) {
  if (d.ogrp_comm == MPI_COMM_NULL || d.pgrp_comm == MPI_COMM_NULL || !d.tg_wsticks.held() ||
      !d.tg_planes.held() || !d.tg_count_own.held())
    fftx_error(routine, " task groups not set up ", 1);
}

// The x-y transforms of n local planes; a process without planes has nothing to do. Wave
// planes (isgn +-2) hold data only on the x columns of wave sticks: the y transforms of the
// other columns are skipped.
void xy_step(std::span<cplx> f, const fft_dlay_descriptor& d, int n, int isgn,
             std::span<const int> map) {
  if (n <= 0) return;
  if (std::abs(isgn) == 2)
    fft_scalar::cft_2xy_columns(f, n, d.nr1, d.nr2, d.nr1x, d.nr2x, isgn, map);
  else
    fft_scalar::cft_2xy(f, n, d.nr1, d.nr2, d.nr1x, d.nr2x, isgn, map);
}

// The z transforms of n sticks from c into cout.
void z_step(std::span<cplx> c, const fft_dlay_descriptor& d, int n, int isgn,
            std::span<cplx> cout) {
  if (n > 0) fft_scalar::cft_1z(c, n, d.nr3, d.nr3x, isgn, cout);
}

// Ranks count from 0, the per-process arrays of the layout from 1.
int me_of(const fft_dlay_descriptor& d) { return d.my_rank + 1; }

// The leading 1L makes the product a long before it can overflow an int.
long tg_length(const fft_dlay_descriptor& d) { return 1L * d.ntg * d.tg_nnr; }

template <class T>
void gather_over_task_group(const fft_dlay_descriptor& d, std::span<const T> v, std::span<T> tg_v,
                            const char* routine) {
  // Counts are in doubles, so a complex value counts twice. With planes of 100 points and two
  // members holding 3 and 2 planes, a complex gather has counts 600 and 400, displacements 0 and
  // 600, and fills total / r = 500 values of tg_v.
  constexpr int r = std::is_same_v<T, cplx> ? 2 : 1;
  if (d.ogrp_comm == MPI_COMM_NULL || d.ogrp_ranks.size() < d.ntg)
    fftx_error(routine, " task groups not set up ", 1);
  const long plane = 1L * d.nr1x * d.nr2x;
  std::vector<int> count(d.ntg), displ(d.ntg);
  long long total = 0;
  for (int i = 1; i <= d.ntg; ++i) {
    count[i - 1] = static_cast<int>(plane * d.npp(d.ogrp_ranks(i) + 1) * r);
    displ[i - 1] = static_cast<int>(total);
    total += count[i - 1];
  }
  need(tg_v.size(), tg_length(d), routine, " tg_v too small ");
  const long mine = plane * d.npp(me_of(d));
  need(v.size(), mine, routine, " v too small ");
  // The gathered planes may also not run past tg_v.
  need(tg_v.size() * r, total, routine, " tg_v too small ");
  std::fill(tg_v.begin() + total / r, tg_v.end(), T{});
  const int ierr = MPI_Allgatherv(v.data(), static_cast<int>(mine * r), MPI_DOUBLE, tg_v.data(),
                                  count.data(), displ.data(), MPI_DOUBLE, d.ogrp_comm);
  if (ierr != MPI_SUCCESS) fftx_error(routine, " MPI_Allgatherv ", std::abs(ierr));
}

}  // namespace

void tg_cft3s(std::span<cplx> f, const fft_dlay_descriptor& d, int isgn, bool with_tg) {
  const char* routine = " tg_cft3s ";
  const int me = me_of(d);
  if (isgn != 1 && isgn != 2 && isgn != -1 && isgn != -2)
    fftx_error(routine, " wrong direction ", 1);
  if (!d.npp.held() || me < 1 || me > d.nprocs || d.nr1 < 1 || d.nr2 < 1 || d.nr3 < 1)
    fftx_error(routine, " layout not set ", 1);

  if (!with_tg) {
    const bool wave = std::abs(isgn) == 2;
    const auto& counts = wave ? d.wsticks_proc : d.sticks_proc;
    // Wave sticks come first in the local order, so the smaller count alone limits the z step to
    // them.
    const int n = counts(me);
    const int planes = d.npp(me);
    need(f.size(), d.nnr, routine, " f too small ");
    const std::span<cplx> aux = aux_space.get(d.nnr);
    const std::span<const int> map = column_map(wave ? d.ipl_wave : d.ipl_dense);
    if (isgn > 0) {
      // Towards real space the sticks go from f through the z step into aux, and the scatter
      // brings them back to f as planes, where the x-y step works in place.
      z_step(f, d, n, isgn, aux);
      scatter_mod::fft_scatter(d, aux, d.nr3x, d.nnr, f, counts.span(), d.npp.span(), isgn);
      xy_step(f, d, planes, isgn, map);
    } else {
      xy_step(f, d, planes, isgn, map);
      // The arguments are the same as in the other direction; the sign of isgn makes f the source
      // and aux the target. The z step then writes the sticks back to f.
      scatter_mod::fft_scatter(d, aux, d.nr3x, d.nnr, f, counts.span(), d.npp.span(), isgn);
      z_step(aux, d, n, isgn, f);
    }
    return;
  }

  if (!d.use_tg)
    fftx_error(routine, " call requiring task groups for a descriptor without task groups ", 1);
  if (std::abs(isgn) != 2) fftx_error(routine, " task groups on large mesh not implemented ", 1);
  check_tg(d, routine);
  need(f.size(), tg_length(d), routine, " f too small ");
  // Towards real space the data go f, yf, aux, f; towards G space f, aux, yf, f. Each step hands
  // its result to the next through these buffers, so the order is fixed.
  const std::span<cplx> yf = yf_space.get(tg_length(d)), aux = aux_space.get(tg_length(d));
  if (isgn > 0) {
    pack_group_sticks(f, yf, d);
    fw_tg_cft3_z(yf, d, aux);
    fw_tg_cft3_scatter(f, d, aux);
    fw_tg_cft3_xy(f, d);
  } else {
    bw_tg_cft3_xy(f, d);
    bw_tg_cft3_scatter(f, d, aux);
    bw_tg_cft3_z(yf, d, aux);
    unpack_group_sticks(yf, f, d);
  }
}

void cft3s_many(std::span<cplx> f, int nb, long stride, const fft_dlay_descriptor& d, int isgn) {
  const char* routine = " cft3s_many ";
  if (std::abs(isgn) != 2) fftx_error(routine, " wrong direction ", 1);
  if (nb < 1 || stride < d.nnr) fftx_error(routine, " wrong dimensions ", 1);
  // The last grid needs only nnr values, not a full stride: 4 grids with stride 104 and nnr 101
  // need 3 * 104 + 101 = 413.
  need(f.size(), (nb - 1) * stride + d.nnr, routine, " f too small ");
  if (nb == 1 || d.nprocs == 1) {
    for (int b = 0; b < nb; ++b) tg_cft3s(f.subspan(b * stride, d.nnr), d, isgn);
    return;
  }
  const int me = me_of(d);
  if (!d.npp.held() || me < 1 || me > d.nprocs || d.nr1 < 1 || d.nr2 < 1 || d.nr3 < 1)
    fftx_error(routine, " layout not set ", 1);
  const int n = d.wsticks_proc(me);
  const int planes = d.npp(me);
  const std::span<cplx> aux = aux_space.get((nb - 1) * stride + d.nnr);
  const std::span<const int> map = column_map(d.ipl_wave);
  auto grid = [&](std::span<cplx> a, int b) { return a.subspan(b * stride, d.nnr); };
  if (isgn > 0) {
    // Every grid must finish its z step before the scatter, which sends all of them together. aux
    // uses the same stride as f, so grid b sits at the same offset in both.
    for (int b = 0; b < nb; ++b) z_step(grid(f, b), d, n, isgn, grid(aux, b));
    scatter_mod::fft_scatter_many(d, aux, f, stride, nb, isgn);
    for (int b = 0; b < nb; ++b) xy_step(grid(f, b), d, planes, isgn, map);
  } else {
    for (int b = 0; b < nb; ++b) xy_step(grid(f, b), d, planes, isgn, map);
    scatter_mod::fft_scatter_many(d, aux, f, stride, nb, isgn);
    for (int b = 0; b < nb; ++b) z_step(grid(aux, b), d, n, isgn, grid(f, b));
  }
}

int wave_batch(const fft_dlay_descriptor& d, int transforms) {
  if (d.nprocs <= 1 || d.use_tg || transforms <= 1) return 1;
  long ncpx = 0, nppx = 0;
  for (int p = 1; p <= d.nprocs; ++p) {
    ncpx = std::max<long>(ncpx, d.wsticks_proc(p));
    nppx = std::max<long>(nppx, d.npp(p));
  }
  // The largest stick and plane counts of any process set the message size. With 20 sticks and 10
  // planes it is 20 * 10 * 16 = 3200 bytes, and 32 KiB rounded up gives 11 grids. The lower bound
  // of 1 avoids a division by zero when there are no wave sticks.
  const long message = std::max(1L, ncpx * nppx * long(sizeof(cplx)));
  const long by_message = (32L * 1024 + message - 1) / message;
  const long by_memory = std::max(1L, (64L << 20) / (wave_batch_stride(d) * long(sizeof(cplx))));
  return static_cast<int>(std::clamp<long>(std::min({by_message, by_memory, 16L}), 1, transforms));
}

long wave_batch_stride(const fft_dlay_descriptor& d) {
  // A line holds 4 complex values, so nnr = 1001 gives a stride of 1004.
  constexpr long line = 64 / sizeof(cplx);
  return (std::max(d.nnr, 1) + line - 1) / line * line;
}

std::span<cplx> wave_grids::get(std::size_t len) {
  constexpr std::size_t line = 64, slack = line / sizeof(cplx);
  len = std::max<std::size_t>(len, 1);
  // The slack leaves room to move the start up to a line boundary: storage that begins 16 bytes
  // past one skips 48 bytes, or 3 values. Growth may move the storage, so spans from earlier calls
  // must not be used afterwards.
  if (store_.size() < len + slack) store_.resize(len + slack);
  void* p = store_.data();
  std::size_t space = store_.size() * sizeof(cplx);
  std::align(line, len * sizeof(cplx), p, space);
  return {static_cast<cplx*>(p), len};
}

void pack_group_sticks(std::span<const cplx> f, std::span<cplx> yf, const fft_dlay_descriptor& d) {
  check_tg(d, "pack_group_sticks");
  const int ntg = d.ntg;
  // The arrays are 1-based, so the displacement plus count of entry ntg gives the end of the last
  // block. The codes 1 to 4 here and in unpack_group_sticks tell which buffer was too short.
  if (yf.size() < std::size_t(d.tg_displ_member(ntg) + d.tg_count_member(ntg)))
    fftx_error("pack_group_sticks", " inconsistent size ", 1);
  if (f.size() < std::size_t(d.tg_displ_band(ntg) + d.tg_count_own(ntg)))
    fftx_error("pack_group_sticks", " inconsistent size ", 2);
  start_clock("ALLTOALL");
  const int ierr = MPI_Alltoallv(f.data(), d.tg_count_own.data(), d.tg_displ_band.data(),
                                 MPI_C_DOUBLE_COMPLEX, yf.data(), d.tg_count_member.data(),
                                 d.tg_displ_member.data(), MPI_C_DOUBLE_COMPLEX, d.ogrp_comm);
  stop_clock("ALLTOALL");
  if (ierr != MPI_SUCCESS) fftx_error("pack_group_sticks", " alltoall error 1 ", std::abs(ierr));
}

void unpack_group_sticks(std::span<const cplx> yf, std::span<cplx> f,
                         const fft_dlay_descriptor& d) {
  check_tg(d, "unpack_group_sticks");
  const int ntg = d.ntg;
  if (f.size() < std::size_t(d.tg_displ_own(ntg) + d.tg_count_own(ntg)))
    fftx_error("unpack_group_sticks", " inconsistent size ", 3);
  if (yf.size() < std::size_t(d.tg_displ_member(ntg) + d.tg_count_member(ntg)))
    fftx_error("unpack_group_sticks", " inconsistent size ", 4);
  start_clock("ALLTOALL");
  // The counts are those of pack_group_sticks with the two sides swapped, but the target offsets
  // are tg_displ_own, not tg_displ_band. The result is therefore not spaced like the input of
  // pack_group_sticks.
  const int ierr = MPI_Alltoallv(yf.data(), d.tg_count_member.data(), d.tg_displ_member.data(),
                                 MPI_C_DOUBLE_COMPLEX, f.data(), d.tg_count_own.data(),
                                 d.tg_displ_own.data(), MPI_C_DOUBLE_COMPLEX, d.ogrp_comm);
  stop_clock("ALLTOALL");
  if (ierr != MPI_SUCCESS) fftx_error("unpack_group_sticks", " alltoall error 2 ", std::abs(ierr));
}

void fw_tg_cft3_z(std::span<cplx> f, const fft_dlay_descriptor& d, std::span<cplx> aux) {
  check_tg(d, " fw_tg_cft3_z ");
  // The result is left in aux, so fw_tg_cft3_scatter must be given the same buffer next.
  z_step(f, d, d.tg_wsticks(me_of(d)), 2, aux);
}

void fw_tg_cft3_scatter(std::span<cplx> f, const fft_dlay_descriptor& d, std::span<cplx> aux) {
  check_tg(d, " fw_tg_cft3_scatter ");
  // Uses the stick and plane counts of the task groups, not those of single processes, and the
  // full ntg * tg_nnr length.
  scatter_mod::fft_scatter(d, aux, d.nr3x, static_cast<int>(tg_length(d)), f, d.tg_wsticks.span(),
                           d.tg_planes.span(), 2, true);
}

void fw_tg_cft3_xy(std::span<cplx> f, const fft_dlay_descriptor& d) {
  check_tg(d, " fw_tg_cft3_xy ");
  xy_step(f, d, d.tg_planes(me_of(d)), 2, column_map(d.ipl_wave));
}

void bw_tg_cft3_xy(std::span<cplx> f, const fft_dlay_descriptor& d) {
  check_tg(d, " bw_tg_cft3_xy ");
  xy_step(f, d, d.tg_planes(me_of(d)), -2, column_map(d.ipl_wave));
}

void bw_tg_cft3_scatter(std::span<cplx> f, const fft_dlay_descriptor& d, std::span<cplx> aux) {
  check_tg(d, " bw_tg_cft3_scatter ");
  scatter_mod::fft_scatter(d, aux, d.nr3x, static_cast<int>(tg_length(d)), f, d.tg_wsticks.span(),
                           d.tg_planes.span(), -2, true);
}

void bw_tg_cft3_z(std::span<cplx> f, const fft_dlay_descriptor& d, std::span<cplx> aux) {
  check_tg(d, " bw_tg_cft3_z ");
  // Here aux is the input and f receives the sticks, the reverse of fw_tg_cft3_z; aux must still
  // hold what bw_tg_cft3_scatter put there.
  z_step(aux, d, d.tg_wsticks(me_of(d)), -2, f);
}

void tg_gather(const fft_dlay_descriptor& d, std::span<const double> v, std::span<double> tg_v) {
  gather_over_task_group(d, v, tg_v, " tg_gather ");
}

void tg_cgather(const fft_dlay_descriptor& d, std::span<const cplx> v, std::span<cplx> tg_v) {
  gather_over_task_group(d, v, tg_v, " tg_cgather ");
}

}  // namespace sorvane::fft_parallel
