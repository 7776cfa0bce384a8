// The pieces of the averaging tool: plane means on padded grids, Fourier interpolation of a
// band-limited series and the window average, against analytic values.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "postproc/averages/average.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::average_tool;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
constexpr double tpi = 2 * std::numbers::pi;
}  // namespace

TEST(Average, PlaneMeansOfAFieldOnAPaddedGrid) {
  const int nr1 = 4, nr2 = 5, nr3 = 6, nr1x = 7, nr2x = 6;
  std::vector<double> f(static_cast<std::size_t>(nr1x) * nr2x * nr3, 1e9);  // padding poisoned
  for (int k = 0; k < nr3; ++k)
    for (int j = 0; j < nr2; ++j)
      for (int i = 0; i < nr1; ++i)
        f[i + nr1x * (j + nr2x * k)] = std::cos(tpi * i / nr1) + 2.0 * k + 0.5 * j;
  const auto u3 = planar_average(f, nr1x, nr2x, nr1, nr2, nr3, 3);
  ASSERT_EQ(u3.size(), 6u);
  for (int k = 0; k < nr3; ++k) EXPECT_NEAR(u3[k], 2.0 * k + 0.5 * 2.0, 1e-13);
  const auto u1 = planar_average(f, nr1x, nr2x, nr1, nr2, nr3, 1);
  ASSERT_EQ(u1.size(), 4u);
  for (int i = 0; i < nr1; ++i) EXPECT_NEAR(u1[i], std::cos(tpi * i / nr1) + 5.0 + 1.0, 1e-13);
  const auto u2 = planar_average(f, nr1x, nr2x, nr1, nr2, nr3, 2);
  for (int j = 0; j < nr2; ++j) EXPECT_NEAR(u2[j], 5.0 + 0.5 * j, 1e-13);
}

// A series of frequencies below nfft/2 (and a cosine Nyquist term) is reproduced exactly between
// the grid points, for odd and even nfft.
TEST(Average, FourierInterpolationOfBandLimitedSeries) {
  for (int nfft : {15, 16, 24}) {
    for (int npt : {nfft, 2 * nfft, 5 * nfft + 5}) {
      auto f = [&](double s) {
        double v = 0.7 + 0.3 * std::cos(tpi * s) - 0.2 * std::sin(tpi * 3 * s) +
                   0.1 * std::cos(tpi * (nfft / 2 - 1) * s + 0.4);
        if (nfft % 2 == 0) v += 0.05 * std::cos(tpi * (nfft / 2) * s);
        return v;
      };
      std::vector<double> u(nfft);
      for (int i = 0; i < nfft; ++i) u[i] = f(static_cast<double>(i) / nfft);
      const auto p = fourier_interpolate(u, npt);
      ASSERT_EQ(static_cast<int>(p.size()), npt);
      double worst = 0;
      for (int i = 0; i < npt; ++i)
        worst = std::max(worst, std::abs(p[i] - f(static_cast<double>(i) / npt)));
      EXPECT_LT(worst, 1e-13) << "nfft " << nfft << " npt " << npt;
    }
  }
}

TEST(Average, WindowAverageRemovesThePeriodAndWraps) {
  const int npt = 60;
  std::vector<double> p(npt);
  for (int i = 0; i < npt; ++i) p[i] = 1.5 + std::sin(tpi * i / 12.0 + 0.3);
  // Window of one period: odd (12 + 1 points with half ends) and even forms.
  for (int nmacro : {12, 24, 60}) {
    const auto m = macroscopic_average(p, nmacro);
    for (double v : m) EXPECT_NEAR(v, 1.5, 1e-13) << nmacro;
  }
  // Odd window of 3 points and a window wider than the cell (wrapping twice): direct sums.
  for (int nmacro : {3, 7, 131}) {
    const auto m = macroscopic_average(p, nmacro);
    for (int i = 0; i < npt; ++i) {
      double s = 0;
      for (int j = -nmacro / 2; j <= nmacro / 2; ++j) {
        const double w = 2 * std::abs(j) == nmacro ? 0.5 : 1.0;
        s += w * p[((i + j) % npt + 3 * npt) % npt];
      }
      EXPECT_NEAR(m[i], s / nmacro, 1e-13);
    }
  }
}

TEST(Average, InterpolationStopsOnLengthsTheTransformRefuses) {
  std::vector<double> u(29, 1.0);
  EXPECT_EQ(stop_of([&] { fourier_interpolate(u, 58); }).routine, "cft");
}
