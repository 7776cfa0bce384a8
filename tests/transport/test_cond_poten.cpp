// The slab potentials against numpy: for V0 + V1 cos(2 pi z/L) + V2 cos(2 pi x/a) on a dense grid
// larger than the in-plane smooth grid, with slab boundaries that are not a multiple of the grid
// step, the lowest nrz z-Fourier coefficients of every in-plane coefficient's piecewise-constant
// slab function equal numpy's FFT of the samples and the analytic coefficients. A slab of zero
// thickness makes the system singular and stops the run.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "../support/plot_reader.hpp"
#include "transport/poten.hpp"

namespace {

using namespace sorvane;
using cplx = std::complex<double>;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double V0 = -0.37, V1 = 0.21, V2 = 0.13, L = 1.7;  // Ry, alat
constexpr int nr1 = 10, nr2 = 8, nr3 = 15, nrx = 8, nry = 6, nrz = 15;

std::vector<double> grid_potential() {
  std::vector<double> v(nr1 * nr2 * nr3);
  for (int k = 0; k < nr3; ++k)
    for (int j = 0; j < nr2; ++j)
      for (int i = 0; i < nr1; ++i)
        v[i + nr1 * (j + nr2 * k)] = V0 + V1 * std::cos(2 * std::numbers::pi * k / nr3) +
                                     V2 * std::cos(2 * std::numbers::pi * i / nr1);
  return v;
}

// Uneven boundaries: each interior boundary moved by a different fraction of a step.
farray<double, 1> boundaries(int n) {
  farray<double, 1> z(n + 1);
  for (int i = 1; i <= n + 1; ++i) z(i) = L * (i - 1) / n;
  for (int i = 2; i <= n; ++i) z(i) += 0.3 * L / n * std::sin(1.7 * i);
  return z;
}

TEST(CondPoten, LowestCoefficientsEqualNumpy) {
  const auto v = grid_potential();
  const auto z = boundaries(nrz);
  farray<cplx, 2> out(nrz, nrx * nry);
  cond_poten::slab_values(v, {nr1, nr2, nr3}, nrx, nry, nrz, z.view(), L, 1.0 / L, out.view());
  const auto dir = std::filesystem::temp_directory_path() / "cond_poten_test";
  std::filesystem::create_directories(dir);
  const std::string dump = (dir / "slabs.txt").string();
  {
    std::ofstream f(dump);
    f.precision(17);
    f << nrz << ' ' << nr1 << ' ' << nr2 << ' ' << nr3 << ' ' << nrx << ' ' << nry << ' ' << L
      << ' ' << V0 << ' ' << V1 << ' ' << V2 << '\n';
    for (int i = 1; i <= nrz + 1; ++i) f << z(i) << ' ';
    f << '\n';
    for (int iy = 1; iy <= nry; ++iy)
      for (int ix = 1; ix <= nrx; ++ix) {
        f << ix << ' ' << iy;
        for (int k = 1; k <= nrz; ++k)
          f << ' ' << out(k, ix + (iy - 1) * nrx).real() << ' '
            << out(k, ix + (iy - 1) * nrx).imag();
        f << '\n';
      }
  }
  const std::string script = std::string(SORVANE_TEST_DATA) + "/../transport/cond_poten_check.py";
  FILE* p = popen((test_python() + " '" + script + "' '" + dump + "'").c_str(), "r");
  ASSERT_NE(p, nullptr);
  double fft_dev = 1.0, exact_dev = 1.0;
  ASSERT_EQ(std::fscanf(p, "%lf %lf", &fft_dev, &exact_dev), 2);
  ASSERT_EQ(pclose(p), 0) << "python3 with numpy is needed for the reference";
  EXPECT_LT(fft_dev, 1e-12);
  EXPECT_LT(exact_dev, 1e-12);
}

// A potential constant along z gives its in-plane coefficient in every slab, whatever the slabs.
TEST(CondPoten, ConstantAlongZIsTheSameInEverySlab) {
  std::vector<double> v(nr1 * nr2 * nr3);
  for (int k = 0; k < nr3; ++k)
    for (int j = 0; j < nr2; ++j)
      for (int i = 0; i < nr1; ++i)
        v[i + nr1 * (j + nr2 * k)] = V0 + V2 * std::cos(2 * std::numbers::pi * i / nr1);
  const auto z = boundaries(nrz);
  farray<cplx, 2> out(nrz, nrx * nry);
  cond_poten::slab_values(v, {nr1, nr2, nr3}, nrx, nry, nrz, z.view(), L, 1.0 / L, out.view());
  for (int k = 1; k <= nrz; ++k) {
    EXPECT_NEAR(std::abs(out(k, 1) - V0), 0.0, 1e-13) << k;
    EXPECT_NEAR(std::abs(out(k, 2) - V2 / 2), 0.0, 1e-13) << k;
    EXPECT_NEAR(std::abs(out(k, nrx) - V2 / 2), 0.0, 1e-13) << k;
    EXPECT_NEAR(std::abs(out(k, 1 + nrx)), 0.0, 1e-13) << k;
  }
}

TEST(CondPoten, ZeroThicknessSlabStops) {
  const auto v = grid_potential();
  auto z = boundaries(nrz);
  z(3) = z(2);
  farray<cplx, 2> out(nrz, nrx * nry);
  const auto info = stop_of([&] {
    cond_poten::slab_values(v, {nr1, nr2, nr3}, nrx, nry, nrz, z.view(), L, 1.0 / L, out.view());
  });
  EXPECT_EQ(info.routine, "poten");
  EXPECT_NE(info.message.find("info different from zero"), std::string::npos);
}

}  // namespace
