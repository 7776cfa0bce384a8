// Serial FFT kernels on data held by one process (FFTW 3, estimate-only plans, so that two runs
// of one input transform alike to the last bit), each with a cache of three plan slots replaced
// first in, first out.
//
// Direction isgn: < 0 forward (exponent -i, result divided by the number of transformed points),
// > 0 backward (exponent +i, no scaling); 0 makes or finds the plans and transforms nothing
// (cfft3ds treats 0 as forward). Arrays are column-major, first index fastest.
#pragma once

#include <array>
#include <complex>
#include <optional>
#include <span>

struct fftw_plan_s;  // FFTW 3's plan record

namespace sorvane::fft_scalar {

using cplx = std::complex<double>;
using plan_handle = fftw_plan_s*;

// Three slots, each a key of K values and P forward and P backward plans. A key holds every
// value the plans depend on (lengths, counts, leading dimensions, in-place or not, alignment),
// so a hit never applies a plan made for another array layout. Empty keys are -1.
template <int K, int P>
struct plan_cache {
  std::array<std::array<long, K>, 3> keys;
  std::array<std::array<plan_handle, P>, 3> fw{};
  std::array<std::array<plan_handle, P>, 3> bw{};
  int next = 1;  // slot filled on the next miss, 1 to 3
  plan_cache() {
    for (auto& k : keys) k.fill(-1);
  }
};

// nsl transforms of length nz along columns of stride ldz, from c into cout (the same array or
// a separate one; both hold nsl*ldz values). Forward scales all nsl*ldz output values.
void cft_1z(std::span<cplx> c, int nsl, int nz, int ldz, int isgn, std::span<cplx> cout);

// 2-D transforms of nzl planes in place, point (i, j) of plane k at i + (j-1)*ldx +
// (k-1)*ldx*ldy. With ldx == nx and ldy == ny every column is transformed; otherwise the y
// transforms of x-columns i with x_columns(i) < 1 are skipped.
void cft_2xy(std::span<cplx> r, int nzl, int nx, int ny, int ldx, int ldy, int isgn,
             std::optional<std::span<const int>> x_columns = std::nullopt);

// 2-D transforms of nzl planes in place (layout as cft_2xy) for data that lives on the x-columns
// i with x_columns(i) >= 1, padded or not: the y transforms of the other columns are skipped,
// whole planes included. Backward, the unflagged columns must hold zeros (they stay zero after
// the y step); forward, their values are left unspecified and only the flagged columns are
// scaled. Flagged columns are transformed in runs of adjacent columns, one plan per run.
void cft_2xy_columns(std::span<cplx> r, int nzl, int nx, int ny, int ldx, int ldy, int isgn,
                     std::span<const int> x_columns);

// One 3-D transform in place of an unpadded grid (ldx, ldy, ldz equal to nx, ny, nz).
void cfft3d(std::span<cplx> f, int nx, int ny, int nz, int ldx, int ldy, int ldz, int isgn);

// One 3-D transform in place, direction by direction, skipping the x lines with
// do_x_line(j + (k-1)*ldy) != 1 and the y steps of planes with do_y_plane(k) != 1. ny == ldy.
void cfft3ds(std::span<cplx> f, int nx, int ny, int nz, int ldx, int ldy, int ldz, int isgn,
             std::span<const int> do_x_line, std::span<const int> do_y_plane);

// The caches, kept for the whole run.
// cft_1z: nz, nsl, ldz, in place, alignment of input and output.
inline plan_cache<6, 1> cft_1z_plans;
// cft_2xy: ny, ldx, nx, nzl, ldy, alignment; plan 1 whole planes or x rows, plan 2 y columns.
inline plan_cache<6, 2> cft_2xy_plans;
// cft_2xy_columns: nx, ny, ldx, ldy, nzl, alignment, then start and length of up to four runs
// of flagged columns (-1 when fewer); plan 1 the x rows of all planes, plans 2-5 the runs.
inline constexpr int column_runs = 4;
inline plan_cache<6 + 2 * column_runs, 1 + column_runs> cft_2xy_columns_plans;
// cfft3d: nx, ny, nz, ldx, ldy, ldz, alignment.
inline plan_cache<7, 1> cfft3d_plans;
// cfft3ds: nx, ny, nz, ldx, ldy, alignment; plans x line, y step of a plane, z step.
inline plan_cache<6, 3> cfft3ds_plans;

}  // namespace sorvane::fft_scalar
