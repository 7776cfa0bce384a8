/*
 * Checks the small-box transform cft_b, its variant with a single plan set, and the FFTW 2 wrapper
 * functions against direct sums. cft_b transforms z over the whole array but y and x just on a
 * given range of planes, so one reference follows those steps and another sums the full inverse
 * transform point by point. None of the sums is scaled. The plans of cft_b and cft_b_omp persist
 * between calls, so some tests depend on call order: the missing-plan stop must be seen before
 * cft_b_omp_init is called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "fft/fft_scalar.hpp"
#include "fft/fft_smallbox.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double tol = 1e-12;

std::vector<cplx> random_values(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> v(n);
  for (auto& x : v) x = {u(gen), u(gen)};
  return v;
}

// Direct sum along one line: exponent sign*i, no scaling.
void naive_line(cplx* p, int n, long stride, int sign) {
  // A copy of the line is needed because the results go back to the same positions.
  std::vector<cplx> in(n), out(n);
  for (int j = 0; j < n; ++j) in[j] = p[j * stride];
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      out[k] += in[j] * std::polar(1.0, sign * 2.0 * std::numbers::pi * ((1L * j * k) % n) / n);
  for (int k = 0; k < n; ++k) p[k * stride] = out[k];
}

// Direct triple sum at the nx*ny*nz points of a grid with leading dimensions ldx, ldy.
cplx naive_point(const std::vector<cplx>& in, int nx, int ny, int nz, int ldx, int ldy, int i,
                 int j, int k, int sign) {
  cplx sum = 0;
  for (int c = 0; c < nz; ++c)
    for (int b = 0; b < ny; ++b)
      for (int a = 0; a < nx; ++a) {
        // The three angles are added as fractions of a turn, each reduced below 1 first, so the
        // phase stays under 3 turns and one complex factor serves all axes.
        const double phase = double((1L * a * i) % nx) / nx + double((1L * b * j) % ny) / ny +
                             double((1L * c * k) % nz) / nz;
        sum +=
            in[a + ldx * (b + 1L * ldy * c)] * std::polar(1.0, sign * 2 * std::numbers::pi * phase);
      }
  return sum;
}

double max_diff(const std::vector<cplx>& a, const std::vector<cplx>& b) {
  double d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
  return d;
}

// There is no leading dimension for z; the tests pass nz in its place.
struct box {
  int nx, ny, nz, ldx, ldy;
};

// What cft_b must leave: z over every x-y position, then y and x on planes first ... last.
std::vector<cplx> box_reference(const std::vector<cplx>& in, box b, int first, int last) {
  // Positions that no step reaches keep their input value, so comparing whole arrays also checks
  // what must stay untouched in y and x.
  std::vector<cplx> w = in;
  const long plane = 1L * b.ldx * b.ldy;
  // Runs over all ldx * ldy positions, padding included, since the z step does not distinguish
  // them.
  for (long c = 0; c < plane; ++c) naive_line(&w[c], b.nz, plane, 1);
  // Planes count from 1 and last is included, hence the k - 1 below. With first above last the
  // loop does nothing and the z step alone remains.
  for (int k = first; k <= last; ++k) {
    cplx* p = &w[(k - 1) * plane];
    for (int i = 0; i < b.nx; ++i) naive_line(p + i, b.ny, b.ldx, 1);
    for (int j = 0; j < b.ny; ++j) naive_line(p + j * b.ldx, b.nx, 1, 1);
  }
  return w;
}

}  // namespace

TEST(CftB, LocalPlanesHoldTheFullInverseTransform) {
  const box b{3, 4, 5, 4, 6};
  const auto input = random_values(b.ldx * b.ldy * b.nz, 21);
  struct range {
    int first, last;
  };
  // A part of the planes, all of them, and an empty range.
  for (auto [first, last] : {range{2, 4}, range{1, 5}, range{3, 2}}) {
    std::vector<cplx> f = input;
    fft_smallbox::cft_b(f, b.nx, b.ny, b.nz, b.ldx, b.ldy, b.nz, first, last, 1);
    EXPECT_LT(max_diff(f, box_reference(input, b, first, last)), tol) << first << " " << last;
    // On the chosen planes the three steps together must equal the full triple sum. This check
    // does not rely on box_reference; the sum takes k - 1 because its indices start at 0.
    for (int k = first; k <= last; ++k)
      for (int j = 0; j < b.ny; ++j)
        for (int i = 0; i < b.nx; ++i)
          ASSERT_LT(std::abs(f[i + b.ldx * (j + b.ldy * (k - 1))] -
                             naive_point(input, b.nx, b.ny, b.nz, b.ldx, b.ldy, i, j, k - 1, 1)),
                    tol);
  }
}

TEST(CftB, ImpulseSignZeroAndForwardRefused) {
  const box b{4, 3, 6, 4, 3};
  std::vector<cplx> f(b.ldx * b.ldy * b.nz);
  // The z step turns the impulse into ones along the first column. On planes 2 and 3 the y and x
  // steps then spread that 1 over the whole plane.
  f[0] = 1;
  fft_smallbox::cft_b(f, b.nx, b.ny, b.nz, b.ldx, b.ldy, b.nz, 2, 3, 0);  // 0 is backward
  for (int k = 1; k <= b.nz; ++k)
    for (int q = 0; q < b.nx * b.ny; ++q) {
      const cplx v = f[q + (k - 1) * b.nx * b.ny];
      // Outside the local planes only z is done: 1 in the first column, 0 elsewhere.
      const cplx want = (k == 2 || k == 3) ? cplx(1) : cplx(q == 0 ? 1 : 0);
      ASSERT_LT(std::abs(v - want), tol) << k << " " << q;
    }
  // The reported code is the magnitude of the sign, 1 and then 2, so it shows which value was
  // refused.
  for (int sign : {-1, -2}) {
    auto info = stop_of([&] { fft_smallbox::cft_b(f, 4, 3, 6, 4, 3, 6, 1, 6, sign); });
    EXPECT_EQ(info.routine, "cft_b");
    EXPECT_EQ(info.message, "not implemented");
    EXPECT_EQ(info.code, -sign);
  }
}

TEST(CftB, CacheSlotsPerPlaneCount) {
  auto& c = fft_smallbox::cft_b_plans;
  std::vector<cplx> f(7 * 5 * 9);
  // Planes 1 to 3 give a count of 3, the last entry of the key searched for below.
  fft_smallbox::cft_b(f, 7, 5, 9, 7, 5, 9, 1, 3, 1);
  fft_smallbox::cft_b(f, 7, 5, 9, 7, 5, 9, 4, 5, 1);  // same lengths, 2 planes instead of 3
  int s3 = -1, s2 = -1;
  // The slots are searched for, not assumed, because earlier tests have already used this cache.
  for (int s = 0; s < 3; ++s) {
    if (c.keys[s] == std::array<int, 4>{7, 5, 9, 3}) s3 = s;
    if (c.keys[s] == std::array<int, 4>{7, 5, 9, 2}) s2 = s;
  }
  ASSERT_GE(s3, 0);
  ASSERT_GE(s2, 0);
  EXPECT_NE(s3, s2);
  const auto z = c.z[s3];
  const int next = c.next;
  // Planes 2 to 4 differ from the first range but are again 3 in number. The key holds the count
  // and not the position, so neither the plan nor the next slot may change.
  fft_smallbox::cft_b(f, 7, 5, 9, 7, 5, 9, 2, 4, 1);  // 3 planes again: a hit
  EXPECT_EQ(c.z[s3], z);
  EXPECT_EQ(c.next, next);
}

TEST(CftBOmp, SinglePlanSet) {
  const box b{3, 4, 5, 3, 4};
  std::vector<cplx> f(b.ldx * b.ldy * b.nz);
  // Varies just nx and the sign; the other arguments match the plan set made below.
  auto stop = [&](int nx, int sign) {
    return stop_of(
        [&] { fft_smallbox::cft_b_omp(f, nx, b.ny, b.nz, b.ldx, b.ldy, b.nz, 1, 2, sign); });
  };
  // Works only while no plan set exists in the process, so it has to come before the init call.
  EXPECT_EQ(stop(b.nx, 1).message, "plan not initialized");
  fft_smallbox::cft_b_omp_init(b.nx, b.ny, b.nz);
  const auto input = random_values(f.size(), 22);
  f = input;
  fft_smallbox::cft_b_omp(f, b.nx, b.ny, b.nz, b.ldx, b.ldy, b.nz, 2, 4, 1);
  EXPECT_LT(max_diff(f, box_reference(input, b, 2, 4)), tol);
  // A second init with other lengths is ignored, and the stored nx stays 3.
  fft_smallbox::cft_b_omp_init(5, 5, 5);  // plans once made are kept
  EXPECT_EQ(fft_smallbox::cft_b_omp_plans.nx, b.nx);
  // nx = 2 disagrees with the kept plan for 3.
  auto info = stop(2, 1);
  EXPECT_EQ(info.routine, "cft_b_omp");
  EXPECT_EQ(info.message, "dimensions are inconsistent with the existing plan");
  EXPECT_EQ(info.code, 1);
  EXPECT_EQ(stop(b.nx, -1).message, "forward transform not implemented");
}

TEST(Fftw2Layer, EmptyPlansWarnAndDoNothing) {
  testing::internal::CaptureStderr();
  // The handles start as null so the checks can tell that no plan was made.
  fftw2_plan p = nullptr;
  create_plan_1d(p, 0, 1);
  EXPECT_EQ(p, nullptr);
  destroy_plan_1d(p);
  fftwnd2_plan q = nullptr;
  // The lengths 2, 0, 3 appear in the warning as 3 0 2, in reverse order, followed by the
  // direction.
  create_plan_3d(q, 2, 0, 3, -1);
  destroy_plan_2d(q);
  std::vector<cplx> data = {1.0, 2.0};
  // Running a null plan must leave the data alone and add no line to the captured text.
  fftw_inplace_drv_1d(p, 1, data.data(), 1, 1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            " *** CREATE_PLAN: warning empty plan ***\n"
            " *** DESTROY_PLAN: warning empty plan ***\n"
            " *** CREATE_PLAN_3D: warning empty plan ***\n"
            " *** input was (n,m,l,dir): 3 0 2 -1 ***\n"
            " *** DESTROY_PLAN_2D: warning empty plan ***\n");
  EXPECT_EQ(data[0], cplx(1.0));
}

TEST(Fftw2Layer, MultiDimensionalPlansBesideFftw3) {
  // FFTW 2 and FFTW 3 in one program: both must give the direct sums.
  const int nx = 4, ny = 3, nz = 5;
  const auto input = random_values(nx * ny * nz, 23);
  for (int dir : {-1, 1}) {
    fftwnd2_plan plan = nullptr;
    create_plan_3d(plan, nx, ny, nz, dir);
    ASSERT_NE(plan, nullptr);
    std::vector<cplx> a = input;
    fftw_inplace_drv_3d(plan, 1, a.data(), 1, 1);
    destroy_plan_3d(plan);
    // Destroying resets the caller's handle to null.
    EXPECT_EQ(plan, nullptr);
    std::vector<cplx> b = input;
    fft_scalar::cfft3d(b, nx, ny, nz, nx, ny, nz, dir);
    // cfft3d divides by 60 forward; multiplying its result by 60 puts both libraries on the same
    // unscaled sums.
    const double s = dir < 0 ? double(nx * ny * nz) : 1.0;  // FFTW 2 does not scale
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const int q = i + nx * (j + ny * k);
          const cplx want = naive_point(input, nx, ny, nz, nx, ny, i, j, k, dir);
          ASSERT_LT(std::abs(a[q] - want), tol);
          ASSERT_LT(std::abs(b[q] * s - want), tol);
        }
  }
  // Two planes of 2-D transforms, lengths nx (fastest) and ny, distance nx*ny.
  fftwnd2_plan plan2 = nullptr;
  create_plan_2d(plan2, nx, ny, 1);
  std::vector<cplx> a(input.begin(), input.begin() + 2 * nx * ny);
  // The arguments after the data are the stride within a transform and the distance between
  // transforms, here 12 values.
  fftw_inplace_drv_2d(plan2, 2, a.data(), 1, nx * ny);
  destroy_plan_2d(plan2);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i)
        ASSERT_LT(std::abs(a[i + nx * (j + ny * k)] -
                           naive_point(std::vector<cplx>(input.begin() + k * nx * ny,
                                                         input.begin() + (k + 1) * nx * ny),
                                       nx, ny, 1, nx, ny, i, j, 0, 1)),
                  tol);
}

TEST(Fftw2Layer, StickDrivers) {
  const int nx = 3, ny = 4, nz = 2, ldx = 5, ldy = 6;
  // The padded plane has 5 * 6 = 30 values. Each block below restores the input and compares the
  // whole array, so a stray write outside the sticks fails too.
  const long plane = ldx * ldy;
  const auto input = random_values(plane * nz, 24);
  fftw2_plan px = nullptr, py = nullptr, pz = nullptr;
  create_plan_1d(px, nx, 1);
  create_plan_1d(py, ny, 1);
  create_plan_1d(pz, nz, 1);

  std::vector<cplx> a = input, want = input;
  fft_x_stick(px, a.data(), nx, ny, nz, ldx, ldy);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j) naive_line(&want[k * plane + j * ldx], nx, 1, 1);
  EXPECT_LT(max_diff(a, want), tol);

  a = input, want = input;
  // The offset 2 selects the column i = 2 of the first plane, whose points are ldx apart.
  fft_y_stick(py, a.data() + 2, ny, ldx);
  naive_line(&want[2], ny, ldx, 1);
  EXPECT_LT(max_diff(a, want), tol);

  a = input, want = input;
  // Sticks start at 0, 3, 6 and 9 and use two values each, so the third value of each group must
  // not change.
  fft_z_stick(pz, a.data(), 3, 4);  // 4 sticks of length 2 at distance 3
  for (int s = 0; s < 4; ++s) naive_line(&want[3 * s], nz, 1, 1);
  EXPECT_LT(max_diff(a, want), tol);

  a = input, want = input;
  // The -1 arguments must have no influence: the transform length comes from the plan. The offset
  // selects the second plane.
  fft_x_stick_single(px, a.data() + plane, -1, ny, -1, ldx);
  for (int j = 0; j < ny; ++j) naive_line(&want[plane + j * ldx], nx, 1, 1);
  EXPECT_LT(max_diff(a, want), tol);

  a = input, want = input;
  fft_z_stick_single(pz, a.data() + 7);
  naive_line(&want[7], nz, 1, 1);
  EXPECT_LT(max_diff(a, want), tol);

  // Iterates over pointers because destroy_plan_1d changes the handle it is given.
  for (auto* p : {&px, &py, &pz}) destroy_plan_1d(*p);
}
