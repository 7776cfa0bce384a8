/*
 * Compares the scalar FFT routines with slow direct sums computed here, so the expected values
 * never come from an FFT library. The sums share one convention: sign -1 is forward and carries
 * the division by the number of points, sign 1 is backward and unscaled. Seeded random input makes
 * a failure repeatable. Bad arguments are checked by running the call inside stop_of and reading
 * the routine, message and code of the stop. The plan caches outlive a single test, so the cache
 * tests work from the state they find and use lengths of their own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "fft/fft_scalar.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::fft_scalar;

namespace {

// Registered while globals are initialized, hence before main runs the tests. GoogleTest takes
// ownership of the environment, so nothing here deletes it.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// An absolute bound, not a relative one. It fits because the random inputs have parts between -1
// and 1 and the lines are short.
constexpr double tol = 1e-12;

// The generator is local and seeded by the caller, so a test gets the same values whatever ran
// before it. Different seeds keep the data of different tests apart.
std::vector<cplx> random_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> v(n);
  // A braced list is evaluated left to right, so the real part is drawn before the imaginary one.
  for (auto& x : v) x = {u(gen), u(gen)};
  return v;
}

cplx twiddle(long jk, long n, int sign) {
  // Reducing jk modulo n keeps the angle within one turn, where the sine and cosine lose no digits
  // to a large argument. For n = 12 and jk = 11 * 11 = 121 the remainder is 1, a twelfth of a
  // turn.
  return std::polar(1.0, sign * 2.0 * std::numbers::pi * static_cast<double>(jk % n) / n);
}

// Direct sum of one line of n values at p, p + stride, ...: exponent sign*i, no scaling.
void naive_line(cplx* p, int n, long stride, int sign) {
  // The line is both source and destination, so it is copied first; out starts at zero and
  // accumulates the sums.
  std::vector<cplx> in(n), out(n);
  for (int j = 0; j < n; ++j) in[j] = p[j * stride];
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) out[k] += in[j] * twiddle(1L * j * k, n, sign);
  // Writing back with the same stride leaves the values between the line's points alone, which
  // lets callers transform one column inside a larger array.
  for (int k = 0; k < n; ++k) p[k * stride] = out[k];
}

// Direct triple sum over the nx*ny*nz points of a grid with leading dimensions ldx, ldy; the
// other positions are copied unchanged. Forward (sign -1) divides by the number of points.
std::vector<cplx> naive_3d(const std::vector<cplx>& in, int nx, int ny, int nz, int ldx, int ldy,
                           int sign) {
  // Starting from a copy carries the padding over, so a whole-array comparison also detects a
  // routine that writes there.
  std::vector<cplx> out = in;
  const double s = sign < 0 ? 1.0 / (nx * ny * nz) : 1.0;
  // x runs fastest, then y, then z. The 1L factors make the index arithmetic long. With ldx = 8
  // and ldy = 7, point (1, 2, 1) is at 1 + 8 * (2 + 7) = 73.
  auto at = [&](int i, int j, int k) { return i + 1L * ldx * (j + 1L * ldy * k); };
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        // Each output point sums over the whole input, and reads come from in, never from the
        // partly filled out.
        cplx sum = 0;
        for (int c = 0; c < nz; ++c)
          for (int b = 0; b < ny; ++b)
            for (int a = 0; a < nx; ++a)
              sum += in[at(a, b, c)] * twiddle(1L * a * i, nx, sign) *
                     twiddle(1L * b * j, ny, sign) * twiddle(1L * c * k, nz, sign);
        out[at(i, j, k)] = sum * s;
      }
  return out;
}

// Runs over the size of a, so b must hold at least as many values.
double max_diff(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

}  // namespace

TEST(Cft1z, ColumnsAgainstDirectSums) {
  // ldz above nz leaves three padding positions, z = 12 to 14, at the end of each column.
  const int nsl = 3, nz = 12, ldz = 15;
  const auto input = random_values(nsl * ldz, 1);
  for (bool in_place : {false, true}) {
    for (int isgn : {-1, 1}) {
      // The output array gets a nonzero fill so that scaling of its padding can be seen.
      std::vector<cplx> c = input, out(nsl * ldz, cplx(2.0, -3.0));
      std::vector<cplx>& dest = in_place ? c : out;
      // Taken before the call, because padding is judged by what the destination held earlier: the
      // input in place, the fill out of place. Forward, an out-of-place padding value must go from
      // (2, -3) to (2, -3) / 12.
      std::vector<cplx> before = dest;
      cft_1z(c, nsl, nz, ldz, isgn, dest);
      std::vector<cplx> want = input;
      for (int s = 0; s < nsl; ++s) naive_line(&want[s * ldz], nz, 1, isgn);
      for (int s = 0; s < nsl; ++s)
        for (int z = 0; z < ldz; ++z) {
          // Forward scales every stored value of a column, the positions beyond nz as well.
          const cplx expect = z < nz ? want[s * ldz + z] / (isgn < 0 ? double(nz) : 1.0)
                                     : before[s * ldz + z] / (isgn < 0 ? double(nz) : 1.0);
          ASSERT_LT(std::abs(dest[s * ldz + z] - expect), tol)
              << "in place " << in_place << " isgn " << isgn << " s " << s << " z " << z;
        }
    }
  }
}

TEST(Cft1z, ForwardThenBackwardAndDirectionZero) {
  const int nsl = 4, nz = 10, ldz = 10;
  const auto input = random_values(nsl * ldz, 2);
  std::vector<cplx> c = input, work(nsl * ldz);
  cft_1z(c, nsl, nz, ldz, -1, work);
  // Forward has already divided by nz, so the unscaled backward call must return the input with no
  // further factor. It also overwrites c, so the check cannot pass on leftover data unless the
  // result is right.
  cft_1z(work, nsl, nz, ldz, 1, c);
  EXPECT_LT(max_diff(c, input), tol);
  std::vector<cplx> untouched = input;
  cft_1z(untouched, nsl, nz, ldz, 0, untouched);
  // Compared with exactly zero: direction 0 must not even round the data.
  EXPECT_EQ(max_diff(untouched, input), 0.0);
  // No columns at all is a valid call; a negative count is not.
  std::vector<cplx> none;
  cft_1z(none, 0, nz, ldz, 1, none);
  auto info = stop_of([&] { cft_1z(c, -1, nz, ldz, 1, c); });
  EXPECT_EQ(info.routine, " fft_scalar: cft_1z ");
  EXPECT_EQ(info.message, " nsl out of range ");
  EXPECT_GT(info.code, 0);
}

TEST(Cft2xy, WholePlanesIgnoreTheColumnFlags) {
  const int nzl = 2, nx = 6, ny = 5;
  const auto input = random_values(nx * ny * nzl, 3);
  // Every flag is zero, yet a full transform is expected: with ldx = nx and ldy = ny the flags
  // have no effect.
  const std::vector<int> none_flagged(nx, 0);
  for (int isgn : {-1, 1}) {
    std::vector<cplx> r = input;
    cft_2xy(r, nzl, nx, ny, nx, ny, isgn, none_flagged);
    std::vector<cplx> want(input.size());
    for (int k = 0; k < nzl; ++k) {
      std::vector<cplx> plane(input.begin() + k * nx * ny, input.begin() + (k + 1) * nx * ny);
      // With nz = 1 the triple sum reduces to one plane, and its forward factor becomes 1 / (nx *
      // ny).
      auto t = naive_3d(plane, nx, ny, 1, nx, ny, isgn);
      std::copy(t.begin(), t.end(), want.begin() + k * nx * ny);
    }
    EXPECT_LT(max_diff(r, want), tol) << isgn;
  }
}

TEST(Cft2xy, PaddedPlanesSkipUnflaggedColumns) {
  const int nzl = 3, nx = 6, ny = 5, ldx = 8, ldy = 7;
  // One stored plane is 8 * 7 = 56 values, of which 6 * 5 = 30 are transformed.
  const long plane = ldx * ldy;
  const std::vector<int> flags = {1, 0, 2, 0, 0, 1, 0, 0};  // columns 1, 3, 6 hold data
  auto flagged = [&](int i) { return flags[i] >= 1; };
  const auto input = random_values(plane * nzl, 4);

  // Reference: the same steps done with direct sums.
  auto reference = [&](int isgn) {
    // The two steps work on this copy. Their order matters because the y step skips unflagged
    // columns: backward they enter the x step untransformed, forward they are left with the x step
    // alone.
    std::vector<cplx> w = input;
    auto x_step = [&] {
      // Rows from ny on are not transformed, although they are stored.
      for (int k = 0; k < nzl; ++k)
        for (int j = 0; j < ny; ++j) naive_line(&w[k * plane + j * ldx], nx, 1, isgn);
    };
    auto y_step = [&] {
      for (int k = 0; k < nzl; ++k)
        for (int i = 0; i < nx; ++i)
          if (flagged(i)) naive_line(&w[k * plane + i], ny, ldx, isgn);
    };
    if (isgn < 0) {
      x_step();
      y_step();
      // Forward scaling covers the whole array, padding and unflagged columns included, and
      // divides by the 30 transformed points, not the 56 stored ones.
      for (auto& v : w) v /= double(nx * ny);
    } else {
      y_step();
      x_step();
    }
    return w;
  };
  for (int isgn : {-1, 1}) {
    std::vector<cplx> r = input;
    cft_2xy(r, nzl, nx, ny, ldx, ldy, isgn, std::span<const int>(flags));
    EXPECT_LT(max_diff(r, reference(isgn)), tol) << isgn;
  }

  // Backward on data that lives only on the flagged columns is the full 2-D transform.
  std::vector<cplx> sparse = input;
  // Everything outside the flagged columns is cleared. The y transform of a zero column is zero,
  // so skipping it loses nothing and the result can be held against the full sum.
  for (int k = 0; k < nzl; ++k)
    for (int j = 0; j < ldy; ++j)
      for (int i = 0; i < ldx; ++i)
        if (i >= nx || j >= ny || !flagged(i)) sparse[k * plane + j * ldx + i] = 0;
  std::vector<cplx> r = sparse;
  cft_2xy(r, nzl, nx, ny, ldx, ldy, 1, std::span<const int>(flags));
  for (int k = 0; k < nzl; ++k) {
    std::vector<cplx> p(sparse.begin() + k * plane, sparse.begin() + (k + 1) * plane);
    // The padding is zero here and naive_3d copies it, so the comparison also requires the padding
    // to stay zero.
    auto want = naive_3d(p, nx, ny, 1, ldx, ldy, 1);
    std::vector<cplx> got(r.begin() + k * plane, r.begin() + (k + 1) * plane);
    EXPECT_LT(max_diff(got, want), tol) << k;
  }
}

// Columns flagged in runs (wrapping around x, one run, five runs: more than the run plans of a
// key) on whole and padded planes: backward on data held by the flagged columns is the full
// 2-D transform; forward gives the full 2-D transform on the flagged columns.
TEST(Cft2xyColumns, FlaggedColumnsMatchTheFull2dTransform) {
  struct layout {
    int nx, ny, ldx, ldy;
    std::vector<int> flags;
  };
  // The flag arrays have ldx entries. The first case has columns 0, 1, 6 and 7, one run when x
  // wraps around. The fourth also flags column 10, which lies in the padding since nx is 10. In
  // the last nothing is flagged: backward must give zeros, and forward has no column to compare.
  const std::vector<layout> cases = {{8, 5, 8, 5, {1, 1, 0, 0, 0, 0, 1, 1}},
                                     {8, 6, 9, 7, {0, 0, 1, 1, 1, 0, 0, 0, 0}},
                                     {10, 4, 10, 4, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
                                     {10, 4, 11, 5, {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
                                     {6, 6, 6, 6, {0, 0, 0, 0, 0, 0}}};
  const int nzl = 3;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const auto& [nx, ny, ldx, ldy, flags] = cases[c];
    const long plane = 1L * ldx * ldy;
    // Seeds depend on the case number, and the forward input uses a separate series starting at
    // 40.
    std::vector<cplx> sparse = random_values(plane * nzl, 20 + c);
    for (int k = 0; k < nzl; ++k)
      for (int j = 0; j < ldy; ++j)
        for (int i = 0; i < ldx; ++i)
          if (i >= nx || j >= ny || flags[i] < 1) sparse[k * plane + j * ldx + i] = 0;
    for (int isgn : {1, -1}) {
      // Forward reads the whole plane; backward only flagged columns.
      std::vector<cplx> in = isgn > 0 ? sparse : random_values(plane * nzl, 40 + c);
      std::vector<cplx> r = in;
      cft_2xy_columns(r, nzl, nx, ny, ldx, ldy, isgn, flags);
      for (int k = 0; k < nzl; ++k) {
        std::vector<cplx> p(in.begin() + k * plane, in.begin() + (k + 1) * plane);
        const auto want = naive_3d(p, nx, ny, 1, ldx, ldy, isgn);
        // Collects the largest error over the positions that are specified: all nx * ny points
        // backward, just the flagged columns forward. Padding is not compared here.
        double worst = 0;
        for (int j = 0; j < ny; ++j)
          for (int i = 0; i < nx; ++i)
            if (isgn > 0 || flags[i] >= 1)
              worst = std::max(worst, std::abs(r[k * plane + j * ldx + i] - want[j * ldx + i]));
        EXPECT_LT(worst, tol) << "case " << c << " isgn " << isgn << " plane " << k;
      }
    }
  }
  std::vector<cplx> r(8 * 5);
  // Seven flags are one short of ldx = 8. The flag array is the eighth argument, the number the
  // message reports.
  const std::vector<int> short_flags(7, 1);
  auto info = stop_of([&] { cft_2xy_columns(r, 1, 8, 5, 8, 5, 1, short_flags); });
  EXPECT_EQ(info.routine, " cft_2xy_columns ");
  EXPECT_EQ(info.message, " wrong dimension for arg no. 8 ");
}

TEST(Cft2xy, ForwardThenBackwardAndShortFlagArray) {
  const int nzl = 2, nx = 4, ny = 9, ldx = 5, ldy = 9;
  const auto input = random_values(ldx * ldy * nzl, 5);
  std::vector<cplx> r = input;
  // Called without flags, so all columns take part even though ldx exceeds nx, and the round trip
  // restores each one.
  cft_2xy(r, nzl, nx, ny, ldx, ldy, -1);
  cft_2xy(r, nzl, nx, ny, ldx, ldy, 1);
  for (int k = 0; k < nzl; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        // The padding column i = 4 is left out of the check, since forward scaling may change it
        // and backward does not undo that.
        const long q = i + ldx * (j + ldy * k);
        ASSERT_LT(std::abs(r[q] - input[q]), tol);
      }
  // Three flags where ldx is 5, which must stop the run before any transform is judged.
  const std::vector<int> short_flags(nx - 1, 1);
  auto info = stop_of([&] { cft_2xy(r, nzl, nx, ny, ldx, ldy, 1, short_flags); });
  EXPECT_EQ(info.routine, " cft_2xy ");
  EXPECT_EQ(info.message, " wrong dimension for arg no. 8 ");
  EXPECT_EQ(info.code, 1);
}

TEST(Cfft3d, GridAgainstDirectSumsAndRoundTrip) {
  const int nx = 4, ny = 3, nz = 5;
  const auto input = random_values(nx * ny * nz, 6);
  for (int isgn : {-1, 1}) {
    std::vector<cplx> f = input;
    cfft3d(f, nx, ny, nz, nx, ny, nz, isgn);
    // The whole grid is compared at once, which works because there is no padding.
    EXPECT_LT(max_diff(f, naive_3d(input, nx, ny, nz, nx, ny, isgn)), tol) << isgn;
  }
  std::vector<cplx> f = input;
  cfft3d(f, nx, ny, nz, nx, ny, nz, -1);
  cfft3d(f, nx, ny, nz, nx, ny, nz, 1);
  EXPECT_LT(max_diff(f, input), tol);
}

TEST(Cfft3d, PaddedGridAndBadLengthsAreFatal) {
  const int nx = 4, ny = 4, nz = 4;
  // Sized for the padded call below, so the same buffer serves both layouts.
  std::vector<cplx> f(5 * 4 * 4);
  cfft3d(f, nx, ny, nz, nx, ny, nz, 1);  // an unpadded plan of the same lengths exists now
  // ldx = 5 differs from nx = 4. The call must stop although the three lengths match the plan made
  // just before.
  auto info = stop_of([&] { cfft3d(f, nx, ny, nz, 5, ny, nz, 1); });
  EXPECT_EQ(info.routine, "cfft3");
  EXPECT_EQ(info.message, "not implemented");
  EXPECT_EQ(info.code, 3);
  struct bad {
    int nx, ny, nz;
    const char* routine;
    const char* message;
  };
  // The lengths are tested in the order x, y, z: with all three zero, nx is the one reported. The
  // nz case names the routine cfft3, not cfft3d.
  for (auto b : {bad{0, 0, 0, "cfft3d", " nx is less than 1 "},
                 bad{2, 0, 0, "cfft3d", " ny is less than 1 "},
                 bad{2, 2, 0, "cfft3", " nz is less than 1 "}}) {
    auto i = stop_of([&] { cfft3d(f, b.nx, b.ny, b.nz, 4, 4, 4, 1); });
    EXPECT_EQ(i.routine, b.routine);
    EXPECT_EQ(i.message, b.message);
    EXPECT_EQ(i.code, 1);
  }
}

TEST(Cfft3ds, AllMarkedIsTheFullTransform) {
  // ldx above nx too: every column of the padded rows is transformed along z.
  for (int ldx : {4, 6}) {
    // ldy is tied to ny because cfft3ds stops when they differ, as the next test checks; padding
    // is possible in x alone.
    const int nx = 4, ny = 3, nz = 5, ldy = ny;
    const auto input = random_values(ldx * ldy * nz, 7);
    // One mark for each x line, at index j + ldy * k, and one for each plane k.
    const std::vector<int> lines(ldy * nz, 1), planes(nz, 1);
    for (int isgn : {-1, 0, 1}) {
      std::vector<cplx> f = input;
      cfft3ds(f, nx, ny, nz, ldx, ldy, nz, isgn, lines, planes);
      // Direction 0 is forward.
      auto want = naive_3d(input, nx, ny, nz, ldx, ldy, isgn > 0 ? 1 : -1);
      for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
          for (int i = 0; i < nx; ++i) {
            const long q = i + ldx * (j + ldy * k);
            ASSERT_LT(std::abs(f[q] - want[q]), tol) << ldx << " " << isgn;
          }
    }
  }
}

TEST(Cfft3ds, UnitImpulseAndSkippedLines) {
  const int nx = 3, ny = 4, nz = 2, n = nx * ny * nz;
  const std::vector<int> lines(ny * nz, 1), planes(nz, 1);
  std::vector<cplx> f(n);
  // An impulse at the origin has a flat spectrum: after the forward scaling all 24 values are
  // 1/24, and backward brings the impulse back.
  f[0] = 1;
  cfft3ds(f, nx, ny, nz, nx, ny, nz, -1, lines, planes);
  for (auto v : f) ASSERT_LT(std::abs(v - cplx(1.0 / n)), tol);
  cfft3ds(f, nx, ny, nz, nx, ny, nz, 1, lines, planes);
  for (int q = 0; q < n; ++q) ASSERT_LT(std::abs(f[q] - cplx(q == 0 ? 1.0 : 0.0)), tol);

  // Only the value 1 marks: with every mark 2 only the z step and the scaling are done.
  const auto input = random_values(n, 8);
  const std::vector<int> two_lines(ny * nz, 2), two_planes(nz, 2);
  std::vector<cplx> g = input, want = input;
  cfft3ds(g, nx, ny, nz, nx, ny, nz, -1, two_lines, two_planes);
  // Neighbours along z are nx * ny = 12 values apart, so starting points 0 to 11 cover each z line
  // once.
  for (int c = 0; c < nx * ny; ++c) naive_line(&want[c], nz, nx * ny, -1);
  // The divisor is still the full 24 points, although just the z lines of length 2 were
  // transformed.
  for (auto& v : want) v /= double(n);
  EXPECT_LT(max_diff(g, want), tol);

  // Backward on data confined to the marked lines and planes is exact.
  std::vector<int> sparse_lines(ny * nz, 0), sparse_planes(nz, 0);
  std::vector<cplx> h(n);
  const auto values = random_values(n, 9);
  sparse_planes[1] = 1;
  for (int j : {0, 2}) {
    // Plane 1 alone is used, with lines j = 0 and 2, so the marks land at 0 + 4 = 4 and 2 + 4 = 6.
    // Data elsewhere stays zero, which makes skipping the unmarked lines harmless.
    sparse_lines[j + ny * 1] = 1;
    for (int i = 0; i < nx; ++i) h[i + nx * (j + ny * 1)] = values[i + nx * j];
  }
  // Must be computed before the call, which overwrites h.
  auto want_h = naive_3d(h, nx, ny, nz, nx, ny, 1);
  cfft3ds(h, nx, ny, nz, nx, ny, nz, 1, sparse_lines, sparse_planes);
  EXPECT_LT(max_diff(h, want_h), tol);

  auto info = stop_of([&] { cfft3ds(h, nx, ny, nz, nx, ny + 1, nz, 1, lines, planes); });
  EXPECT_EQ(info.routine, " cfft3ds ");
  EXPECT_EQ(info.message, " wrong dimensions: ny /= ldy ");
}

TEST(PlanCache, HitReusesAndMissReplacesFirstInFirstOut) {
  auto& cache = cft_1z_plans;
  std::vector<cplx> buf(64 * 4);
  // Direction 0 leaves the data alone but still obtains a plan, so this fills the cache without
  // caring about values.
  auto call = [&](int nz) { cft_1z(buf, 4, nz, 64, 0, buf); };
  // Returns a slot counted from 1, as cache.next is, and 0 when the length is absent. Hence the -
  // 1 when the result indexes cache.fw.
  auto slot_of = [&](int nz) {
    for (int s = 0; s < 3; ++s)
      if (cache.keys[s][0] == nz && cache.keys[s][1] == 4) return s + 1;
    return 0;
  };
  // Earlier tests may have left the pointer on any slot, so the checks are relative to it. A
  // length already cached would be a hit and would not advance it.
  const int first = cache.next;  // lengths 41 to 44 are used by no other test
  call(41);
  call(42);
  call(43);
  // Three misses fill the three slots in turn and bring the pointer back to where it began.
  EXPECT_EQ(slot_of(41), first);
  EXPECT_EQ(cache.next, first);
  auto* plan42 = cache.fw[slot_of(42) - 1][0];
  call(42);  // a hit changes nothing
  EXPECT_EQ(cache.fw[slot_of(42) - 1][0], plan42);
  EXPECT_EQ(cache.next, first);
  // Replacement follows the order of creation, not of use. With first = 1, lengths 41, 42, 43 sit
  // in slots 1, 2, 3; 44 takes slot 1, and the returning 41 takes slot 2 from 42.
  call(43);  // 43 was used last, 41 first: 41 goes
  call(44);
  EXPECT_EQ(slot_of(44), first);
  EXPECT_EQ(slot_of(41), 0);
  call(41);  // now 42 goes, although it was used after 43 was made
  EXPECT_EQ(slot_of(42), 0);
  EXPECT_NE(slot_of(43), 0);
}

TEST(PlanCache, KeysTellArrayLayoutsApart) {
  // The same lengths in place and out of place take two slots, and both give right results.
  const int nsl = 2, nz = 9, ldz = 9;
  const auto input = random_values(nsl * ldz, 10);
  std::vector<cplx> want = input;
  for (int s = 0; s < nsl; ++s) naive_line(&want[s * ldz], nz, 1, 1);
  // The second round repeats both layouts, so a plan reused for the wrong one would give wrong
  // values, and an added slot would raise the count below.
  for (int round = 0; round < 2; ++round) {
    std::vector<cplx> a = input, b(nsl * ldz);
    cft_1z(a, nsl, nz, ldz, 1, a);
    EXPECT_LT(max_diff(a, want), tol);
    std::vector<cplx> c = input;
    cft_1z(c, nsl, nz, ldz, 1, b);
    EXPECT_LT(max_diff(b, want), tol);
    EXPECT_LT(max_diff(c, input), tol);  // an out-of-place input is kept
  }
  // Counts the keys with these lengths; two means one slot for each layout and none added by the
  // repeat.
  int slots = 0;
  for (auto& k : cft_1z_plans.keys) slots += k[0] == nz && k[1] == nsl && k[2] == ldz;
  EXPECT_EQ(slots, 2);

  // cft_2xy: the same (ny, ldx, nx, nzl) as whole planes and with a padded ldy.
  const int nx = 4, ny = 3, nzl = 2;
  // The second pass has ldy = 5 with the other lengths unchanged. Reusing the whole-plane plan
  // would step to the wrong start of plane 1.
  for (int ldy : {ny, ny + 2}) {
    const auto in2 = random_values(nx * ldy * nzl, 11);
    std::vector<cplx> r = in2;
    cft_2xy(r, nzl, nx, ny, nx, ldy, 1);
    for (int k = 0; k < nzl; ++k) {
      std::vector<cplx> p(in2.begin() + k * nx * ldy, in2.begin() + (k + 1) * nx * ldy);
      std::vector<cplx> got(r.begin() + k * nx * ldy, r.begin() + (k + 1) * nx * ldy);
      EXPECT_LT(max_diff(got, naive_3d(p, nx, ny, 1, nx, ldy, 1)), tol) << ldy;
    }
  }
}
