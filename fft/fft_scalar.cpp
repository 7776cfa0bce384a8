/*
 * Runs serial complex FFTs through cached FFTW 3 plans. A transform checks its sizes, packs
 * lengths, layout and data alignment into a key and asks find_or_make for a slot; a miss makes the
 * plans of both directions, so the sign is not part of the key. The chosen plan is then executed
 * on the caller's array, and forward results are scaled here because FFTW does not normalise. The
 * caches are shared state, so a slot number holds only until the next miss in the same cache.
 * Transforms done in separate steps reverse the step order with the sign.
 */
#include "fft/fft_scalar.hpp"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <vector>

#include "fft/fft_error.hpp"

namespace sorvane::fft_scalar {

namespace {

// Estimate-only planning: no plan measures or overwrites data while it is made.
constexpr unsigned plan_flags = FFTW_ESTIMATE;
// Plans executed at positions inside the array, not only at its start, must not assume the
// alignment of the array they were made on.
constexpr unsigned offset_plan_flags = FFTW_ESTIMATE | FFTW_UNALIGNED;

// The cast copies nothing: std::complex<double> is laid out as two adjacent doubles, real part
// first, just like fftw_complex.
fftw_complex* fc(cplx* p) { return reinterpret_cast<fftw_complex*>(p); }
// A plan made without FFTW_UNALIGNED may be run on another array only if that array has the same
// alignment, so this value goes into every cache key.
long alignment(cplx* p) { return fftw_alignment_of(reinterpret_cast<double*>(p)); }

// Needed values against the array's length: the shortfall is the error code.
void check_length(std::span<const cplx> a, long need, const char* routine) {
  // A longer array passes. With need = 100 and 90 values present, the code passed on is 10.
  if (static_cast<long>(a.size()) < need)
    fftx_error(routine, " array too small ", static_cast<int>(need - static_cast<long>(a.size())));
}

void scale(cplx* p, long n, double s) {
  for (long i = 0; i < n; ++i) p[i] *= s;
}

// Replaces a slot's plan by a new one.
void remake(plan_handle& slot, plan_handle fresh, const char* routine) {
  // The new plan already exists when the old one is destroyed, because it arrives as an argument.
  // On a first fill the slot is null and there is nothing to destroy.
  if (slot) fftw_destroy_plan(slot);
  slot = fresh;
  if (!slot) fftx_error(routine, " plan not created ", 1);
}

// Element j of transform t sits at j * stride + t * dist, in the input and the output alike.
// Stride 1 with dist ldx therefore gives rows, and stride ldx with dist 1 gives adjacent columns.
plan_handle plan_1d(int n, int howmany, cplx* in, int stride, int dist, cplx* out, int sign,
                    unsigned flags) {
  return fftw_plan_many_dft(1, &n, howmany, fc(in), nullptr, stride, dist, fc(out), nullptr, stride,
                            dist, sign, flags);
}

// The slot (0-based) whose key matches; on a miss `make` fills the slot due for replacement.
template <class Cache, class Key, class Make>
int find_or_make(Cache& cache, const Key& key, Make make) {
  // Empty slots cannot match by accident: their entries are -1, while the callers' keys start with
  // a length already checked to be at least 1.
  for (int s = 0; s < 3; ++s)
    if (cache.keys[s] == key) return s;
  // next counts from 1 and s from 0. With next = 3 the last slot (s = 2) is refilled and next
  // becomes 3 % 3 + 1 = 1.
  const int s = cache.next - 1;
  make(cache.fw[s], cache.bw[s]);
  cache.keys[s] = key;
  cache.next = cache.next % 3 + 1;
  return s;
}

// Runs a plan on arrays other than those it was planned with. FFTW asks for the same layout, the
// same in-place or separate arrangement and, unless the plan is FFTW_UNALIGNED, the same
// alignment.
void execute(plan_handle p, cplx* in, cplx* out) { fftw_execute_dft(p, fc(in), fc(out)); }

}  // namespace

void cft_1z(std::span<cplx> c, int nsl, int nz, int ldz, int isgn, std::span<cplx> cout) {
  const char* routine = " fft_scalar: cft_1z ";
  if (nsl < 0) fftx_error(routine, " nsl out of range ", 1);
  if (nz < 1 || ldz < nz) fftx_error(routine, " wrong dimensions ", 1);
  const long n = static_cast<long>(nsl) * ldz;
  check_length(c, n, routine);
  check_length(cout, n, routine);
  cplx* in = c.data();
  cplx* out = cout.data();
  // In-place and separate use need different plans, hence the in == out entry. The addresses
  // themselves stay out of the key, so another array with equal alignment reuses the plan.
  const std::array<long, 6> key = {nz, nsl, ldz, in == out ? 1 : 0, alignment(in), alignment(out)};
  const int s = find_or_make(cft_1z_plans, key, [&](auto& fw, auto& bw) {
    remake(fw[0], plan_1d(nz, nsl, in, 1, ldz, out, FFTW_FORWARD, plan_flags), routine);
    remake(bw[0], plan_1d(nz, nsl, in, 1, ldz, out, FFTW_BACKWARD, plan_flags), routine);
  });
  if (isgn < 0) {
    execute(cft_1z_plans.fw[s][0], in, out);
    // The factor also reaches the padding of each column. With nsl = 2, nz = 4 and ldz = 5, ten
    // values are multiplied by 0.25, although the transform wrote only eight.
    scale(out, n, 1.0 / nz);
  } else if (isgn > 0) {
    execute(cft_1z_plans.bw[s][0], in, out);
  }
}

void cft_2xy(std::span<cplx> r, int nzl, int nx, int ny, int ldx, int ldy, int isgn,
             std::optional<std::span<const int>> x_columns) {
  const char* routine = " cft_2xy ";
  // Kept between calls: no allocation per transform once the largest nx has been seen.
  static std::vector<char> column_on;
  // This runs before the check on nx, so a negative nx must be turned into 0 here; passed on as a
  // size it would become a huge number. All columns start switched on.
  column_on.assign(nx > 0 ? nx : 0, 1);
  if (x_columns) {
    if (static_cast<long>(x_columns->size()) < nx)
      fftx_error(routine, " wrong dimension for arg no. 8 ", 1);
    for (int i = 0; i < nx; ++i)
      if ((*x_columns)[i] < 1) column_on[i] = 0;
  }
  if (nzl < 0 || nx < 1 || ny < 1 || ldx < nx || ldy < ny)
    fftx_error(routine, " wrong dimensions ", 1);
  const long plane = static_cast<long>(ldx) * ldy;
  const long n = plane * nzl;
  check_length(r, n, routine);
  cplx* p = r.data();
  // Without padding the planes are contiguous and one 2-D plan covers them all; column_on is then
  // not read.
  const bool whole = ldx == nx && ldy == ny;

  // The key holds nx, ldx, ny and ldy, so it also settles the value of whole. A slot refilled for
  // whole planes may keep an older y plan in entry 1, but that entry is not executed for such a
  // key.
  const std::array<long, 6> key = {ny, ldx, nx, nzl, ldy, alignment(p)};
  const int s = find_or_make(cft_2xy_plans, key, [&](auto& fw, auto& bw) {
    if (whole) {
      int dims[2] = {ny, nx};  // slowest first: x runs fastest
      const int dist = nx * ny;
      remake(fw[0],
             fftw_plan_many_dft(2, dims, nzl, fc(p), nullptr, 1, dist, fc(p), nullptr, 1, dist,
                                FFTW_FORWARD, plan_flags),
             routine);
      remake(bw[0],
             fftw_plan_many_dft(2, dims, nzl, fc(p), nullptr, 1, dist, fc(p), nullptr, 1, dist,
                                FFTW_BACKWARD, plan_flags),
             routine);
    } else {
      // The y plan covers a single column and is executed at column i of plane k, so that columns
      // can be skipped one by one. The x plan covers the ny rows of one plane and is executed once
      // per plane.
      remake(fw[1], plan_1d(ny, 1, p, ldx, 1, p, FFTW_FORWARD, offset_plan_flags), routine);
      remake(bw[1], plan_1d(ny, 1, p, ldx, 1, p, FFTW_BACKWARD, offset_plan_flags), routine);
      remake(fw[0], plan_1d(nx, ny, p, 1, ldx, p, FFTW_FORWARD, offset_plan_flags), routine);
      remake(bw[0], plan_1d(nx, ny, p, 1, ldx, p, FFTW_BACKWARD, offset_plan_flags), routine);
    }
  });
  if (isgn == 0) return;
  const auto& plans = isgn < 0 ? cft_2xy_plans.fw[s] : cft_2xy_plans.bw[s];
  if (whole) {
    execute(plans[0], p, p);
  } else {
    auto x_step = [&] {
      for (long k = 0; k < nzl; ++k) execute(plans[0], p + k * plane, p + k * plane);
    };
    auto y_step = [&] {
      for (int i = 0; i < nx; ++i) {
        if (!column_on[i]) continue;
        for (long k = 0; k < nzl; ++k) execute(plans[1], p + i + k * plane, p + i + k * plane);
      }
    };
    // Forward, the x step needs every column as input, so columns can be left out only in the y
    // step after it. Backward, y must come first: once the x step has run, data has spread over
    // all columns and none could be skipped.
    if (isgn < 0) {
      x_step();
      y_step();
    } else {
      y_step();
      x_step();
    }
  }
  // Covers padding and skipped columns too. The product is formed in double, so it cannot overflow
  // int; nx = 4 and ny = 5 give 0.05.
  if (isgn < 0) scale(p, n, 1.0 / (static_cast<double>(nx) * ny));
}

void cft_2xy_columns(std::span<cplx> r, int nzl, int nx, int ny, int ldx, int ldy, int isgn,
                     std::span<const int> x_columns) {
  const char* routine = " cft_2xy_columns ";
  if (static_cast<long>(x_columns.size()) < nx)
    fftx_error(routine, " wrong dimension for arg no. 8 ", 1);
  if (nzl < 0 || nx < 1 || ny < 1 || ldx < nx || ldy < ny)
    fftx_error(routine, " wrong dimensions ", 1);
  const long plane = static_cast<long>(ldx) * ldy;
  const long n = plane * nzl;
  check_length(r, n, routine);
  // Returns before the lookup, so a call without planes does not push a useful plan set out of the
  // cache.
  if (nzl == 0) return;
  cplx* p = r.data();
  // Runs of adjacent flagged columns: (start, length), 0-based.
  std::array<long, 2 * column_runs> runs;
  // Unused entries must have a fixed value, since the whole array is copied into the key and
  // compared; a start of -1 also marks a run that does not exist.
  runs.fill(-1);
  int nruns = 0;
  bool many = false;
  // With nx = 4 and flags 1 1 0 1 the runs are (0, 2) and (3, 1), and nruns ends at 2. After a
  // run, i lands on an unflagged column or on nx.
  for (int i = 0; i < nx;) {
    if (x_columns[i] < 1) {
      ++i;
      continue;
    }
    int j = i;
    while (j < nx && x_columns[j] >= 1) ++j;
    // Tested before storing, because a fifth run would write past the end of runs.
    if (nruns == column_runs) {
      many = true;
      break;
    }
    runs[2 * nruns] = i;
    runs[2 * nruns + 1] = j - i;
    ++nruns;
    i = j;
  }
  // The fallback uses the plans of cft_2xy and its scaling, which covers the whole array and not
  // just the flagged columns.
  if (many) {
    // More runs than plans: whole planes transformed whole (the extra y transforms of zero or
    // unspecified columns leave the flagged values as they would be), padded planes column by
    // column.
    if (ldx == nx && ldy == ny) {
      cft_2xy(r, nzl, nx, ny, ldx, ldy, isgn);
    } else {
      cft_2xy(r, nzl, nx, ny, ldx, ldy, isgn, x_columns);
    }
    return;
  }
  std::array<long, 6 + 2 * column_runs> key{};
  key[0] = nx, key[1] = ny, key[2] = ldx, key[3] = ldy, key[4] = nzl, key[5] = alignment(p);
  std::copy(runs.begin(), runs.end(), key.begin() + 6);
  const int s = find_or_make(cft_2xy_columns_plans, key, [&](auto& fw, auto& bw) {
    // x rows: ny rows ldx apart in each of nzl planes.
    const fftw_iodim xlen{nx, 1, 1};
    const fftw_iodim xrows[2] = {{ny, ldx, ldx},
                                 {nzl, static_cast<int>(plane), static_cast<int>(plane)}};
    // One guru plan loops over the rows and the planes itself, so a single execution at p does the
    // whole x step.
    for (int dir : {FFTW_FORWARD, FFTW_BACKWARD})
      remake(dir == FFTW_FORWARD ? fw[0] : bw[0],
             fftw_plan_guru_dft(1, &xlen, 2, xrows, fc(p), fc(p), dir, plan_flags), routine);
    // y columns of one run: length adjacent columns in each of nzl planes, executed at the
    // run's first column.
    for (int k = 0; k < column_runs; ++k) {
      // The key being replaced may have had more runs. Its plans are destroyed here so that
      // entries without a run end up null.
      for (auto* slot : {&fw[1 + k], &bw[1 + k]})
        if (*slot) {
          fftw_destroy_plan(*slot);
          *slot = nullptr;
        }
      // Runs are packed from the front, yet the loop goes on, because the remaining entries must
      // still be cleared.
      if (runs[2 * k] < 0) continue;
      const fftw_iodim ylen{ny, ldx, ldx};
      const fftw_iodim ycols[2] = {{static_cast<int>(runs[2 * k + 1]), 1, 1},
                                   {nzl, static_cast<int>(plane), static_cast<int>(plane)}};
      cplx* at = p + runs[2 * k];
      for (int dir : {FFTW_FORWARD, FFTW_BACKWARD})
        remake(dir == FFTW_FORWARD ? fw[1 + k] : bw[1 + k],
               fftw_plan_guru_dft(1, &ylen, 2, ycols, fc(at), fc(at), dir, offset_plan_flags),
               routine);
    }
  });
  if (isgn == 0) return;
  const auto& plans = isgn < 0 ? cft_2xy_columns_plans.fw[s] : cft_2xy_columns_plans.bw[s];
  // Run k uses plan 1 + k. The pairing holds on a cache hit as well, since equal keys mean equal
  // runs in the same order.
  auto y_step = [&] {
    for (int k = 0; k < nruns; ++k) execute(plans[1 + k], p + runs[2 * k], p + runs[2 * k]);
  };
  if (isgn > 0) {
    y_step();
    execute(plans[0], p, p);
    return;
  }
  execute(plans[0], p, p);
  y_step();
  const double f = 1.0 / (static_cast<double>(nx) * ny);
  // Scales run by run within each row, so the unflagged columns between the runs are not touched.
  for (long k = 0; k < nzl; ++k)
    for (long j = 0; j < ny; ++j)
      for (int q = 0; q < nruns; ++q)
        scale(p + k * plane + j * ldx + runs[2 * q], runs[2 * q + 1], f);
}

void cfft3d(std::span<cplx> f, int nx, int ny, int nz, int ldx, int ldy, int ldz, int isgn) {
  if (nx < 1) fftx_error("cfft3d", " nx is less than 1 ", 1);
  if (ny < 1) fftx_error("cfft3d", " ny is less than 1 ", 1);
  if (nz < 1) fftx_error("cfft3", " nz is less than 1 ", 1);
  cplx* p = f.data();
  // The leading dimensions are part of the key: a padded grid never finds an unpadded plan.
  const std::array<long, 7> key = {nx, ny, nz, ldx, ldy, ldz, alignment(p)};
  const long n = static_cast<long>(nx) * ny * nz;
  check_length(f, n, "cfft3d");
  const int s = find_or_make(cfft3d_plans, key, [&](auto& fw, auto& bw) {
    // Tested on a miss only; on a hit the leading dimensions have been compared as part of the
    // key.
    if (ldx != nx || ldy != ny || ldz != nz) fftx_error("cfft3", "not implemented", 3);
    // FFTW takes the slowest dimension first, so the lengths go in reverse order for data in which
    // x runs fastest.
    remake(fw[0], fftw_plan_dft_3d(nz, ny, nx, fc(p), fc(p), FFTW_FORWARD, plan_flags), "cfft3d");
    remake(bw[0], fftw_plan_dft_3d(nz, ny, nx, fc(p), fc(p), FFTW_BACKWARD, plan_flags), "cfft3d");
  });
  if (isgn < 0) {
    execute(cfft3d_plans.fw[s][0], p, p);
    scale(p, n, 1.0 / static_cast<double>(n));
  } else if (isgn > 0) {
    execute(cfft3d_plans.bw[s][0], p, p);
  }
}

void cfft3ds(std::span<cplx> f, int nx, int ny, int nz, int ldx, int ldy, int ldz, int isgn,
             std::span<const int> do_x_line, std::span<const int> do_y_plane) {
  const char* routine = " cfft3ds ";
  (void)ldz;  // planes lie ldx*ldy apart; ldz plays no part
  if (ny != ldy) fftx_error(routine, " wrong dimensions: ny /= ldy ", 1);
  if (nx < 1 || ny < 1 || nz < 1 || ldx < nx) fftx_error(routine, " wrong dimensions ", 1);
  const long plane = static_cast<long>(ldx) * ldy;
  const long n = plane * nz;
  check_length(f, n, routine);
  if (static_cast<long>(do_x_line.size()) < static_cast<long>(ldy) * nz ||
      static_cast<long>(do_y_plane.size()) < nz)
    fftx_error(routine, " wrong dimensions ", 1);
  cplx* p = f.data();
  const std::array<long, 6> key = {nx, ny, nz, ldx, ldy, alignment(p)};
  // The z step covers every x position up to ldx, so a padded row still has its columns
  // transformed; with ldx == nx these are exactly the nx*ny columns of the grid.
  const int ncolumns = static_cast<int>(plane);
  const int s = find_or_make(cfft3ds_plans, key, [&](auto& fw, auto& bw) {
    // The x plan is one row, so lines can be skipped singly; the y plan is the nx columns of one
    // plane; the z plan takes all columns at once, with stride ncolumns from one plane to the
    // next.
    remake(fw[0], plan_1d(nx, 1, p, 1, ldx, p, FFTW_FORWARD, offset_plan_flags), routine);
    remake(bw[0], plan_1d(nx, 1, p, 1, ldx, p, FFTW_BACKWARD, offset_plan_flags), routine);
    remake(fw[1], plan_1d(ny, nx, p, ldx, 1, p, FFTW_FORWARD, offset_plan_flags), routine);
    remake(bw[1], plan_1d(ny, nx, p, ldx, 1, p, FFTW_BACKWARD, offset_plan_flags), routine);
    remake(fw[2], plan_1d(nz, ncolumns, p, ncolumns, 1, p, FFTW_FORWARD, plan_flags), routine);
    remake(bw[2], plan_1d(nz, ncolumns, p, ncolumns, 1, p, FFTW_BACKWARD, plan_flags), routine);
  });
  const auto& plans = isgn > 0 ? cfft3ds_plans.bw[s] : cfft3ds_plans.fw[s];
  auto x_lines = [&] {
    // Line flags are laid out like the rows: with ldy = 4, row 1 of plane 2 (counted from 0) reads
    // flag 9. Only the value 1 switches a line on, whereas the column flags of cft_2xy accept any
    // value from 1 up.
    for (long k = 0; k < nz; ++k)
      for (long j = 0; j < ny; ++j)
        if (do_x_line[j + k * ldy] == 1) {
          cplx* row = p + j * ldx + k * plane;
          execute(plans[0], row, row);
        }
  };
  auto y_planes = [&] {
    for (long k = 0; k < nz; ++k)
      if (do_y_plane[k] == 1) execute(plans[1], p + k * plane, p + k * plane);
  };
  // Backward, skipping x lines and y planes changes nothing as long as the skipped data is zero,
  // since the transform of zeros is zero. Forward, the x step comes last, so skipped lines are
  // left without it.
  if (isgn > 0) {
    x_lines();
    y_planes();
    execute(plans[2], p, p);
  } else {
    execute(plans[2], p, p);
    y_planes();
    x_lines();
    scale(p, n, 1.0 / (static_cast<double>(nx) * ny * nz));
  }
}

}  // namespace sorvane::fft_scalar
