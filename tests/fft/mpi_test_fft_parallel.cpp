// The parallel 3-D FFT through its entry points, checked against analytic plane waves and the
// serial transform of the whole grid; task groups against plain transforms; whole-grid gathers
// and scatters.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "fft/fft_entry.hpp"
#include "fft/fft_parallel.hpp"
#include "fft/fft_scalar.hpp"
#include "fft/fft_types.hpp"
#include "fft/scatter_mod.hpp"
#include "fft/stick_base.hpp"
#include "fft/stick_set.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using fft_types::fft_dlay_descriptor;
using cplx = std::complex<double>;

namespace {

farray<double, 2> skewed_bg() {
  farray<double, 2> bg(3, 3);
  const double b[3][3] = {{1.0, 0.0, 0.0}, {0.3, 1.0, 0.0}, {0.2, 0.1, 1.0}};
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) bg(i + 1, j + 1) = b[j][i];
  return bg;
}

void set_sizes(fft_dlay_descriptor& d, int n1, int n2, int n3, int n1x, int n2x, int n3x) {
  d.nr1 = n1;
  d.nr2 = n2;
  d.nr3 = n3;
  d.nr1x = n1x;
  d.nr2x = n2x;
  d.nr3x = n3x;
}

// The dense layout is unpadded; the smooth one is padded along x and z. Thin grids have
// fewer planes than the largest process count.
struct run_layouts {
  fft_dlay_descriptor dense, smooth;
  int ngw = 0, ngm = 0, ngs = 0;
  explicit run_layouts(bool gamma, int ntg = 1, bool thin = false) {
    set_sizes(dense, 15, 12, 10, 15, 12, 10);
    set_sizes(smooth, 12, 10, 9, 13, 10, 10);
    if (thin) {
      set_sizes(dense, 9, 8, 3, 9, 8, 3);
      set_sizes(smooth, 8, 8, 3, 9, 8, 4);
    }
    stick_set::pstickset(gamma, skewed_bg(), 16.0, 6.0, 9.0, dense, smooth, ngw, ngm, ngs,
                         world_rank(), 0, world_size(), MPI_COMM_WORLD, ntg, false, 6);
  }
  ~run_layouts() {
    fft_types::fft_dlay_deallocate(dense);
    fft_types::fft_dlay_deallocate(smooth);
    stick_base::sticks_deallocate();
  }
};

int miller(int i, int n) { return i - 1 <= n / 2 ? i - 1 : i - 1 - n; }

// Test data of a grid point (Miller indices): c(-G) = conj(c(G)), so that data on a sphere
// transform to a real function; band b shifts the phases. Zero on the Nyquist planes.
cplx coefficient(int x, int y, int z, int nr3, int band = 1) {
  if (2 * std::abs(z) >= nr3) return 0.0;
  const double even = 0.3 * x * x + 0.7 * y * y + 0.11 * z * z + 0.2 * x * y + 0.1 * band;
  const double odd = 0.5 * x + 0.3 * y - 0.7 * z + 0.1 * x * y * z + 0.2 * band * x;
  return cplx(std::cos(even), std::sin(odd)) / 30.0;
}

// The sticks of process p (1-based) in its local order, as plane positions; wave: the first
// wsticks_proc(p) only.
std::vector<int> sticks_of(const fft_dlay_descriptor& d, int p, bool wave) {
  std::vector<int> v;
  const int n = wave ? d.wsticks_proc(p) : d.sticks_proc(p);
  for (int s = 1; s <= n; ++s) v.push_back(d.stick_pos(d.stick_offset(p) + s));
  return v;
}

// This process's sticks filled with the test data of band b.
void fill_sticks(std::span<cplx> f, const fft_dlay_descriptor& d, bool wave, int band = 1) {
  const auto pos = sticks_of(d, d.my_rank + 1, wave);
  for (std::size_t j = 0; j < pos.size(); ++j) {
    const int ix = (pos[j] - 1) % d.nr1x + 1, iy = (pos[j] - 1) / d.nr1x + 1;
    for (int k = 1; k <= d.nr3; ++k)
      f[j * d.nr3x + k - 1] =
          coefficient(miller(ix, d.nr1), miller(iy, d.nr2), miller(k, d.nr3), d.nr3, band);
  }
}

// The serial inverse transform of the same data on the whole, unpadded grid.
std::vector<cplx> serial_reference(const fft_dlay_descriptor& d, bool wave, int band = 1) {
  const int n1 = d.nr1, n2 = d.nr2, n3 = d.nr3;
  std::vector<cplx> g(std::size_t(n1) * n2 * n3);
  for (int p = 1; p <= d.nprocs; ++p)
    for (int q : sticks_of(d, p, wave)) {
      const int ix = (q - 1) % d.nr1x + 1, iy = (q - 1) / d.nr1x + 1;
      for (int k = 1; k <= n3; ++k)
        g[(ix - 1) + (iy - 1) * n1 + (k - 1) * n1 * n2] =
            coefficient(miller(ix, n1), miller(iy, n2), miller(k, n3), n3, band);
    }
  fft_scalar::cfft3d(g, n1, n2, n3, n1, n2, n3, 1);
  return g;
}

// Largest difference between planes of the layout (first_plane onward, count planes, in the
// layout's padded plane storage) and the same planes of an unpadded whole grid.
double plane_difference(std::span<const cplx> planes, const fft_dlay_descriptor& d, int first_plane,
                        int count, const std::vector<cplx>& whole) {
  double worst = 0;
  for (int k = 1; k <= count; ++k)
    for (int iy = 1; iy <= d.nr2; ++iy)
      for (int ix = 1; ix <= d.nr1; ++ix) {
        const cplx a = planes[(ix - 1) + (iy - 1) * d.nr1x + (k - 1) * long(d.plane_size)];
        const cplx b = whole[(ix - 1) + (iy - 1) * d.nr1 + (first_plane + k - 2) * d.nr1 * d.nr2];
        worst = std::max(worst, std::abs(a - b));
      }
  return worst;
}

// Largest difference of positions 1 ... nr3 of this process's first n sticks.
double stick_difference(std::span<const cplx> a, std::span<const cplx> b,
                        const fft_dlay_descriptor& d, int n) {
  double worst = 0;
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < d.nr3; ++k)
      worst = std::max(worst, std::abs(a[j * d.nr3x + k] - b[j * d.nr3x + k]));
  return worst;
}

// The number of indices 0 ... n-1 at which differs(i) holds. Checks count rather than assert:
// an assertion would leave the other processes waiting in the next collective.
template <class F>
long mismatches(long n, F differs) {
  long c = 0;
  for (long i = 0; i < n; ++i) c += differs(i) ? 1 : 0;
  return c;
}

}  // namespace

TEST(ParallelFft, ASingleCoefficientBecomesItsPlaneWave) {
  run_layouts L(false);
  for (auto [kind, d] : {std::pair{"Dense", &L.dense}, std::pair{"Smooth", &L.smooth}}) {
    SCOPED_TRACE(kind);
    const int me = d->my_rank + 1;
    std::vector<cplx> f(d->nnr);
    // G = (1, 2, 3): column (1, 2), point z = 3 of its stick.
    const int local = d->isind(2 + 2 * d->nr1x);
    int holders = local > 0 ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &holders, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    ASSERT_EQ(holders, 1);
    if (local > 0) f[(local - 1) * d->nr3x + 3] = 1.0;
    invfft_x(kind, f, *d);
    double worst = 0;
    for (int k = 1; k <= d->my_npp; ++k) {
      const int z = d->plane_offset(me) + k - 1;
      for (int y = 0; y < d->nr2; ++y)
        for (int x = 0; x < d->nr1; ++x) {
          const double phase =
              2 * std::numbers::pi * (double(x) / d->nr1 + 2.0 * y / d->nr2 + 3.0 * z / d->nr3);
          const cplx expect = std::polar(1.0, phase);
          worst = std::max(worst, std::abs(f[x + y * d->nr1x + (k - 1) * d->plane_size] - expect));
        }
    }
    EXPECT_LT(worst, 1e-12);
    fwfft_x(kind, f, *d);
    worst = 0;
    for (int j = 1; j <= d->sticks_proc(me); ++j)
      for (int k = 1; k <= d->nr3; ++k) {
        const cplx expect = (j == local && k == 4) ? 1.0 : 0.0;
        worst = std::max(worst, std::abs(f[(j - 1) * d->nr3x + k - 1] - expect));
      }
    EXPECT_LT(worst, 1e-12);
  }
}

TEST(ParallelFft, GatheredInverseEqualsTheSerialTransform) {
  for (bool gamma : {false, true}) {
    run_layouts L(gamma);
    struct kind_case {
      const char* kind;
      fft_dlay_descriptor* d;
      bool wave;
    };
    for (const kind_case& c :
         {kind_case{"Dense", &L.dense, false}, kind_case{"Smooth   ", &L.smooth, false},
          kind_case{"Wave", &L.smooth, true}}) {
      SCOPED_TRACE(std::string(c.kind) + (gamma ? " gamma" : ""));
      const auto& d = *c.d;
      const int me = d.my_rank + 1;
      std::vector<cplx> f(d.nnr), input(d.nnr);
      fill_sticks(f, d, c.wave);
      input = f;
      invfft_x(c.kind, f, d);
      const auto ref = serial_reference(d, c.wave);
      EXPECT_LT(max_over_world(plane_difference(f, d, d.plane_offset(me) + 1, d.my_npp, ref)),
                1e-12);
      if (gamma) {
        // Data with c(-G) = conj(c(G)) on the mirrored sticks give a real function.
        double imag = 0;
        for (int i = 0; i < d.my_npp * d.plane_size; ++i)
          imag = std::max(imag, std::abs(f[i].imag()));
        EXPECT_LT(max_over_world(imag), 1e-12);
      }

      // The whole grid on the root, then on every process; and back into planes.
      const long whole = long(d.plane_size) * d.nr3;
      std::vector<cplx> grid(whole), everywhere(whole);
      scatter_mod::gather_complex_grid(d, f, grid);
      scatter_mod::cgather_sym(d, f, everywhere);
      if (d.my_rank == d.root_rank) {
        EXPECT_LT(plane_difference(grid, d, 1, d.nr3, ref), 1e-12);
      }
      EXPECT_LT(plane_difference(everywhere, d, 1, d.nr3, ref), 1e-12);
      std::vector<cplx> back(d.nnr, cplx(7.0, 7.0));
      scatter_mod::scatter_complex_grid(d, grid, back);
      const long mine = long(d.my_npp) * d.plane_size;
      EXPECT_EQ(mismatches(d.nnr, [&](long i) { return back[i] != (i < mine ? f[i] : cplx(0.0)); }),
                0);

      // The real parts travel the same way.
      std::vector<double> re(d.nnr), re_grid(whole), re_back(d.nnr, 5.0);
      for (long i = 0; i < mine; ++i) re[i] = f[i].real();
      scatter_mod::gather_real_grid(d, re, re_grid);
      if (d.my_rank == d.root_rank) {
        EXPECT_EQ(mismatches(whole, [&](long i) { return re_grid[i] != everywhere[i].real(); }), 0);
      }
      scatter_mod::scatter_real_grid(d, re_grid, re_back);
      EXPECT_EQ(mismatches(d.nnr, [&](long i) { return re_back[i] != (i < mine ? re[i] : 0.0); }),
                0);

      // Arrays too short for the layout stop before any communication.
      if (!gamma && c.d == &L.dense) {
        std::vector<cplx> short_planes(d.nnr - 3), short_grid(whole - 2);
        auto info = stop_of([&] { scatter_mod::gather_complex_grid(d, short_planes, grid); });
        EXPECT_EQ(info.routine, " gather_grid ");
        EXPECT_EQ(info.message, " f_in too small ");
        EXPECT_EQ(info.code, 3);
        info = stop_of([&] { scatter_mod::scatter_complex_grid(d, short_grid, back); });
        EXPECT_EQ(info.routine, " scatter_grid ");
        EXPECT_EQ(info.message, " f_in too small ");
        EXPECT_EQ(info.code, 4);  // in reals
      }

      // Forward after inverse gives the sticks back.
      fwfft_x(c.kind, f, d);
      const int n = c.wave ? d.wsticks_proc(me) : d.sticks_proc(me);
      EXPECT_LT(max_over_world(stick_difference(f, input, d, n)), 1e-12);
    }
  }
}

TEST(ParallelFft, TaskGroupWaveTransformEqualsPlainOnes) {
  const int nproc = world_size(), ntg = 2;
  if (nproc % ntg != 0) GTEST_SKIP() << "2 task groups need an even number of processes";
  run_layouts L(false, ntg);
  const auto& d = L.smooth;
  ASSERT_TRUE(d.use_tg);
  const int me = d.my_rank + 1, member = d.my_rank % ntg + 1;
  const int tg_first = d.plane_offset(d.ogrp_ranks(1) + 1) + 1;  // first plane of my task group
  const long tg_len = long(ntg) * d.tg_nnr;
  const long whole = long(d.plane_size) * d.nr3;

  // Bands 1 and 2, each in its block of tg_nnr values.
  std::vector<cplx> f(tg_len), input(tg_len);
  for (int b = 1; b <= ntg; ++b)
    fill_sticks(std::span<cplx>(f).subspan((b - 1) * d.tg_nnr, d.tg_nnr), d, true, b);
  input = f;
  invfft_x("Wave", f, d);

  // The same bands one at a time, without task groups.
  std::vector<std::vector<cplx>> plain(ntg, std::vector<cplx>(d.nnr));
  for (int b = 1; b <= ntg; ++b) {
    fill_sticks(plain[b - 1], d, true, b);
    fft_parallel::tg_cft3s(plain[b - 1], d, 2);
  }
  for (int b = 1; b <= ntg; ++b) {
    // Both results on the whole grid: each (band, plane) is held by exactly one process.
    std::vector<cplx> from_tg(whole), from_plain(whole);
    if (member == b)
      std::copy_n(f.begin(), long(d.tg_planes(me)) * d.plane_size,
                  from_tg.begin() + long(tg_first - 1) * d.plane_size);
    std::copy_n(plain[b - 1].begin(), long(d.my_npp) * d.plane_size,
                from_plain.begin() + long(d.plane_offset(me)) * d.plane_size);
    MPI_Allreduce(MPI_IN_PLACE, from_tg.data(), 2 * whole, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, from_plain.data(), 2 * whole, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    double worst = 0;
    for (long i = 0; i < whole; ++i) worst = std::max(worst, std::abs(from_tg[i] - from_plain[i]));
    EXPECT_LT(worst, 1e-12) << "band " << b;
    EXPECT_LT(plane_difference(from_plain, d, 1, d.nr3, serial_reference(d, true, b)), 1e-12);
  }

  // The task group's planes of band 1, gathered from the plain results.
  std::vector<cplx> tg_v(tg_len + 5, cplx(3.0, 3.0));
  fft_parallel::tg_cgather(d, plain[0], tg_v);
  const long gathered = long(d.tg_planes(me)) * d.plane_size;
  EXPECT_EQ(mismatches(long(tg_v.size()) - gathered,
                       [&](long i) { return tg_v[gathered + i] != cplx(0.0); }),
            0);
  std::vector<double> re(d.nnr), tg_re(tg_len, 1.0);
  for (long i = 0; i < d.nnr; ++i) re[i] = plain[0][i].real();
  fft_parallel::tg_gather(d, re, tg_re);
  if (member == 1) {
    EXPECT_EQ(mismatches(gathered, [&](long i) { return tg_v[i] != f[i]; }), 0);
    EXPECT_EQ(mismatches(gathered, [&](long i) { return tg_re[i] != f[i].real(); }), 0);
  }

  // Forward: the bands come back one after the other.
  fwfft_x("Wave", f, d);
  double worst = 0;
  const long band_len = long(d.wsticks_proc(me)) * d.nr3x;
  for (int b = 1; b <= ntg; ++b)
    worst =
        std::max(worst, stick_difference(std::span<const cplx>(f).subspan((b - 1) * band_len),
                                         std::span<const cplx>(input).subspan((b - 1) * d.tg_nnr),
                                         d, d.wsticks_proc(me)));
  EXPECT_LT(max_over_world(worst), 1e-12);

  // Task groups on a whole grid are not available.
  const auto info = stop_of([&] { fft_parallel::tg_cft3s(f, d, 1, true); });
  EXPECT_EQ(info.routine, " tg_cft3s ");
  EXPECT_EQ(info.message, " task groups on large mesh not implemented ");
}

// Three wave grids in one batch (one exchange) against the serial transform of each, on the
// padded smooth layout, the thin one (processes without planes) and at Gamma; then forward
// back to the sticks. A wrong block offset in the shared exchange mixes the grids up.
TEST(ParallelFft, BatchedWaveTransformsEqualTheSerialOnes) {
  for (auto [gamma, thin] :
       {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
    SCOPED_TRACE(std::string(gamma ? "gamma" : "k") + (thin ? " thin" : ""));
    run_layouts L(gamma, 1, thin);
    const auto& d = L.smooth;
    const int me = d.my_rank + 1, nb = 3;
    const long stride = fft_parallel::wave_batch_stride(d);
    ASSERT_GE(stride, d.nnr);
    ASSERT_EQ(stride % 4, 0);
    std::vector<cplx> f(nb * stride, cplx(7.0, 7.0));
    for (int b = 0; b < nb; ++b)
      fill_sticks(std::span<cplx>(f).subspan(b * stride), d, true, b + 1);
    const std::vector<cplx> input = f;
    const auto calls_of = [](const char* label) {
      for (int n = 1; n <= clocks::timer_count; ++n)
        if (clocks::timer_name(n).starts_with(label)) return clocks::calls_done(n);
      return 0;
    };
    const auto fftw_calls = [&] { return calls_of("fftw "); };
    const auto scatter_calls = [&] { return calls_of("fft_scatter "); };
    const int calls_before = fftw_calls(), scatters_before = scatter_calls();
    invfft_many("Wave", f, nb, stride, d);
    const long whole = long(d.plane_size) * d.nr3;
    for (int b = 0; b < nb; ++b) {
      std::vector<cplx> mine(whole);
      std::copy_n(f.begin() + b * stride, long(d.my_npp) * d.plane_size,
                  mine.begin() + long(d.plane_offset(me)) * d.plane_size);
      MPI_Allreduce(MPI_IN_PLACE, mine.data(), 2 * whole, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      EXPECT_LT(plane_difference(mine, d, 1, d.nr3, serial_reference(d, true, b + 1)), 1e-12)
          << "grid " << b;
    }
    fwfft_many("Wave", f, nb, stride, d);
    double worst = 0;
    for (int b = 0; b < nb; ++b)
      worst = std::max(worst, stick_difference(std::span<const cplx>(f).subspan(b * stride),
                                               std::span<const cplx>(input).subspan(b * stride), d,
                                               d.wsticks_proc(me)));
    EXPECT_LT(max_over_world(worst), 1e-12);
    // Each grid counts one call of the timer, as one transform per grid would.
    EXPECT_EQ(fftw_calls() - calls_before, 2 * nb);
    if (d.nprocs > 1) {
      EXPECT_EQ(scatter_calls() - scatters_before, 2 * nb);
    }
    // One grid per call on one process; never more grids than transforms.
    const int batch = fft_parallel::wave_batch(d, 5);
    EXPECT_GE(batch, 1);
    EXPECT_LE(batch, 5);
    if (d.nprocs == 1) {
      EXPECT_EQ(batch, 1);
    }
  }
  run_layouts L(false);
  std::vector<cplx> f(2 * L.dense.nnr);
  const auto info = stop_of([&] { invfft_many("Dense", f, 2, L.dense.nnr, L.dense); });
  EXPECT_EQ(info.routine, " invfft_many ");
}

TEST(ParallelFft, ProcessesWithoutPlanesTakePart) {
  const int nproc = world_size();
  for (int ntg : {1, 2}) {
    if (nproc % ntg != 0) continue;
    SCOPED_TRACE(ntg);
    run_layouts L(false, ntg, true);
    {
      const auto& d = L.dense;
      const int me = d.my_rank + 1;
      std::vector<cplx> f(d.nnr), input(d.nnr);
      fill_sticks(f, d, false);
      input = f;
      invfft_x("Dense", f, d);
      std::vector<cplx> grid(long(d.plane_size) * d.nr3);
      scatter_mod::cgather_sym(d, f, grid);
      EXPECT_LT(plane_difference(grid, d, 1, d.nr3, serial_reference(d, false)), 1e-12);
      fwfft_x("Dense", f, d);
      EXPECT_LT(max_over_world(stick_difference(f, input, d, d.sticks_proc(me))), 1e-12);
    }
    // Wave functions, ntg bands at once: member i holds band i on its task group's planes.
    const auto& d = L.smooth;
    const int me = d.my_rank + 1, member = d.my_rank % ntg + 1;
    const int tg_first = d.plane_offset(d.ogrp_ranks(1) + 1) + 1;
    std::vector<cplx> f(long(ntg) * d.tg_nnr);
    for (int b = 1; b <= ntg; ++b)
      fill_sticks(std::span<cplx>(f).subspan((b - 1) * d.tg_nnr, d.tg_nnr), d, true, b);
    const auto input = f;
    invfft_x("Wave", f, d);
    const int planes = d.use_tg ? d.tg_planes(me) : d.my_npp;
    const int first = d.use_tg ? tg_first : d.plane_offset(me) + 1;
    EXPECT_LT(
        max_over_world(plane_difference(f, d, first, planes, serial_reference(d, true, member))),
        1e-12);
    fwfft_x("Wave", f, d);
    const long band_len = long(d.wsticks_proc(me)) * d.nr3x;
    double worst = 0;
    for (int b = 1; b <= ntg; ++b)
      worst =
          std::max(worst, stick_difference(std::span<const cplx>(f).subspan((b - 1) * band_len),
                                           std::span<const cplx>(input).subspan((b - 1) * d.tg_nnr),
                                           d, d.wsticks_proc(me)));
    EXPECT_LT(max_over_world(worst), 1e-12);
  }
}

TEST(ParallelFft, MapsSticksTo3dPlacesATaskGroupBuffer) {
  const int nproc = world_size();
  const int ntg = nproc % 2 == 0 ? 2 : 1;
  run_layouts L(false, ntg);
  const auto& d = L.smooth;
  const int me = d.my_rank + 1;
  const int tg_first = d.plane_offset(d.ogrp_ranks(1) + 1) + 1;
  const long blk = long(d.tg_max_wsticks) * d.tg_max_planes;
  // Block j: the wave sticks of plane-group member j's task group, each with the values of
  // this process's task-group planes.
  std::vector<cplx> buffer(d.pgrp_size * blk);
  for (int j = 1; j <= d.pgrp_size; ++j) {
    long s = 0;
    for (int q = (j - 1) * ntg + 1; q <= j * ntg; ++q)
      for (int pos : sticks_of(d, q, true)) {
        const int ix = (pos - 1) % d.nr1x + 1, iy = (pos - 1) / d.nr1x + 1;
        for (int l = 0; l < d.tg_planes(me); ++l)
          buffer[(j - 1) * blk + s * d.tg_max_planes + l] =
              coefficient(miller(ix, d.nr1), miller(iy, d.nr2), tg_first + l, d.nr3);
        ++s;
      }
  }
  std::vector<cplx> planes(long(ntg) * d.tg_nnr, cplx(9.0, 9.0));
  scatter_mod::maps_sticks_to_3d(d, buffer, static_cast<int>(planes.size()), planes, 2);
  // Every wave-stick column carries its values, every other point is zero.
  std::vector<char> wave_column(d.plane_size, 0);
  for (int p = 1; p <= d.nprocs; ++p)
    for (int pos : sticks_of(d, p, true)) wave_column[pos - 1] = 1;
  const long n = long(d.tg_planes(me)) * d.plane_size;
  EXPECT_EQ(mismatches(n,
                       [&](long i) {
                         const int q = i % d.plane_size, l = i / d.plane_size;
                         const int ix = q % d.nr1x + 1, iy = q / d.nr1x + 1;
                         const cplx expect = wave_column[q]
                                                 ? coefficient(miller(ix, d.nr1), miller(iy, d.nr2),
                                                               tg_first + l, d.nr3)
                                                 : cplx(0.0);
                         return planes[i] != expect;
                       }),
            0);

  std::vector<cplx> cleared(10, 1.0);
  const auto info = stop_of([&] { scatter_mod::maps_sticks_to_3d(d, buffer, 10, cleared, 1); });
  EXPECT_EQ(info.message, " isgn .ne. 2  not implemented ");
  EXPECT_EQ(info.code, 999);
  for (const cplx& v : cleared) EXPECT_EQ(v, cplx(0.0));
}

TEST(ParallelFft, BandsGatheredOnTheirOwnersAndScatteredBack) {
  run_layouts L(false);
  const auto& d = L.dense;
  const int nproc = d.nprocs, me = d.my_rank + 1;
  const int nbnd = nproc + 1;
  std::vector<int> count(nproc), first(nproc);
  for (int p = 1, b = 1; p <= nproc; ++p) {
    count[p - 1] = nbnd / nproc + (p <= nbnd % nproc ? 1 : 0);
    first[p - 1] = b;
    b += count[p - 1];
  }
  // Value of band b at point i (0-based) of the whole grid.
  auto value = [](int b, long i) { return cplx(b + 1e-3 * i, -0.5 * i); };
  const long whole_ld = long(d.plane_size) * d.nr3x;
  const long offset = long(d.plane_offset(me)) * d.plane_size;
  std::vector<cplx> local(long(d.nnr) * nbnd);
  for (int b = 1; b <= nbnd; ++b)
    for (long i = 0; i < long(d.my_npp) * d.plane_size; ++i)
      local[(b - 1) * long(d.nnr) + i] = value(b, offset + i);
  std::vector<cplx> grids(whole_ld * count[me - 1]);
  scatter_mod::cgather_sym_many(d, local, grids, count, first);
  for (int j = 1; j <= count[me - 1]; ++j)
    EXPECT_EQ(mismatches(long(d.plane_size) * d.nr3,
                         [&](long i) {
                           return grids[(j - 1) * whole_ld + i] != value(first[me - 1] + j - 1, i);
                         }),
              0)
        << "slot " << j;

  for (int target = 1; target <= nbnd + 1; ++target) {
    std::vector<cplx> planes(d.nnr, cplx(4.0, 4.0));
    scatter_mod::cscatter_sym_many(d, grids, planes, target, count, first);
    // A band that no process owns leaves every value zero.
    EXPECT_EQ(mismatches(d.nnr,
                         [&](long i) {
                           const bool held = target <= nbnd && i < long(d.my_npp) * d.plane_size;
                           return planes[i] != (held ? value(target, offset + i) : cplx(0.0));
                         }),
              0)
        << "band " << target;
  }
}

TEST(ParallelFft, EntryPointsRejectUnknownKinds) {
  run_layouts L(false);
  std::vector<cplx> f(L.dense.nnr);
  struct bad_call {
    std::function<void()> call;
    const char* routine;
    const char* message;
  };
  const bad_call cases[] = {
      {[&] { invfft_x("wave", f, L.smooth); }, " invfft ", " unknown grid: wave"},
      {[&] { fwfft_x("Box", f, L.dense); }, " fwfft ", " unknown grid: Box"},
      {[&] { invfft_x("Box", f, L.dense); }, " invfft ", " incorrect CALL for Box fft "},
      {[&] { invfft_b("Dense", f, L.dense, 1); }, " invfft ", " inconsistent call for Box fft "},
      {[&] { fft_parallel::tg_cft3s(f, L.dense, 2, true); }, " tg_cft3s ",
       " call requiring task groups for a descriptor without task groups "},
  };
  for (const auto& c : cases) {
    const auto info = stop_of(c.call);
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, 1);
  }
}

TEST(ParallelFft, BoxTransformFinishesOnlyTheBoxPlanesHeldHere) {
  run_layouts L(false);
  const auto& dense = L.dense;
  fft_dlay_descriptor box;
  fft_types::fft_box_allocate(box, dense.my_rank, 0, dense.nprocs, MPI_COMM_WORLD, 1);
  farray<int, 2> irb(3, 1);
  irb(1, 1) = 1;
  irb(2, 1) = 1;
  irb(3, 1) = 4;
  const int n = 6;
  fft_types::fft_box_set(box, n, n, n, n, n, n, 1, irb, dense.npp.span(),
                         dense.plane_offset.span());
  std::vector<cplx> f(n * n * n);
  f[0] = 1.0;
  // Every process counts one call of the box timer, whether it holds box planes or not.
  auto box_calls = [] {
    for (int t = 1; t <= clocks::timer_count; ++t)
      if (clocks::timer_name(t) == "fftb        ") return clocks::calls_done(t);
    return 0;
  };
  const int calls = box_calls();
  invfft_b("Box", f, box, 1);
  EXPECT_EQ(box_calls(), calls + 1);
  const int first = box.box_first_plane(1), last = box.box_last_plane(1);
  const bool held = box.box_nplanes(1) > 0;
  for (int k = 1; k <= n; ++k)
    for (int i = 0; i < n * n; ++i) {
      // A point at the origin: 1 on every finished plane; elsewhere the z step alone leaves 1 on
      // the column of the origin. A process without box planes changes nothing.
      cplx expect = i == 0 && (held || k == 1) ? 1.0 : 0.0;
      if (held && k >= first && k <= last) expect = 1.0;
      ASSERT_LT(std::abs(f[i + (k - 1) * n * n] - expect), 1e-14) << k << " " << i;
    }
  fft_types::fft_box_deallocate(box);
}
