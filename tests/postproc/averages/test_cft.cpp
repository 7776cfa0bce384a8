// The one-dimensional transform against numpy's discrete Fourier sums, its round trip, its
// strided and multivariate forms, and the lengths it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "postproc/averages/cft.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/plot_reader.hpp"

using namespace sorvane;

namespace {
// Registered during static initialisation, so it is in place before the first test runs.
// GoogleTest owns the environment, hence no delete.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Real and imaginary parts live in separate arrays because cft takes two pointers. The helpers
// below assume both have the same length.
struct series {
  std::vector<double> re, im;
};

// The fixed seed makes the signal repeatable within a build. Real and imaginary parts are drawn
// alternately from [-1, 1).
series random_signal(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  series s;
  for (int j = 0; j < n; ++j) {
    s.re.push_back(u(gen));
    s.im.push_back(u(gen));
  }
  return s;
}

// Largest modulus, used to turn the error bounds into relative ones. An empty series gives 0.
double max_abs(const series& s) {
  double m = 0;
  for (std::size_t j = 0; j < s.re.size(); ++j) m = std::max(m, std::hypot(s.re[j], s.im[j]));
  return m;
}

// Runs over the length of a, so b must hold at least as many values.
double max_diff(const series& a, const series& b) {
  double m = 0;
  for (std::size_t j = 0; j < a.re.size(); ++j)
    m = std::max(m, std::hypot(a.re[j] - b.re[j], a.im[j] - b.im[j]));
  return m;
}

// The process id in the name keeps simultaneous runs apart. The destructor also clears the
// directory when a failed ASSERT leaves the test early.
struct scratch_dir {
  std::filesystem::path path;
  scratch_dir() {
    path = std::filesystem::temp_directory_path() / ("cft_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
  }
  ~scratch_dir() { std::filesystem::remove_all(path); }
};

}  // namespace

TEST(Cft, EqualsNumpyUnscaledSumForBothSigns) {
  const std::vector<int> lengths{2,  3,   4,   5, 16, 23, 48,  60,
                                 90, 128, 210, 8, 64, 72, 120, 7 * 7 * 11};
  scratch_dir dir;
  const auto in_path = dir.path / "oracle.in", out_path = dir.path / "oracle.out";
  std::vector<std::pair<int, series>> cases;
  {
    // The enclosing block closes the stream, so the whole input is on disk before the command
    // below reads it.
    std::ofstream in(in_path);
    // Seventeen significant digits carry a double through text without loss, so both sides
    // transform the same numbers.
    in.precision(17);
    unsigned seed = 1;
    for (int n : lengths) {
      for (int sign : {-1, +1}) {
        series s = random_signal(n, seed++);
        in << n << " " << sign << "\n";
        for (int j = 0; j < n; ++j) in << s.re[j] << " " << s.im[j] << "\n";
        // The sign is folded into the length: -16 stands for 16 points with sign -1. This works
        // because no length is zero.
        cases.emplace_back(sign * n, s);
      }
    }
  }
  const std::string cmd = test_python() + " '" + std::string(SORVANE_TEST_DATA) +
                          "/../support/fft_oracle.py' '" + in_path.string() + "' '" +
                          out_path.string() + "'";
  // A failing script ends the test here, before its output is opened.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream out(out_path);
  for (auto& [sn, s] : cases) {
    const int n = std::abs(sn);
    int isn = sn < 0 ? -1 : 1;
    series truth;
    truth.re.resize(n);
    truth.im.resize(n);
    // Results are read in the order the cases were written. A truncated output fails at once
    // instead of leaving zeros in truth to be compared.
    for (int k = 0; k < n; ++k) ASSERT_TRUE(out >> truth.re[k] >> truth.im[k]);
    // The transform works in place, so from here on s holds the result and no longer the input.
    cft(s.re.data(), s.im.data(), n, n, n, isn);
    EXPECT_EQ(isn, sn < 0 ? -1 : 1) << "the sign is left as given";
    EXPECT_LT(max_diff(s, truth), 1e-12 * max_abs(truth)) << "n = " << n << " sign " << isn;
  }
}

// Neither direction scales, so the pair returns n times the input: with n = 6 a value 0.5 comes
// back as 3.0 and is divided by 6 before the comparison.
TEST(Cft, ForwardThenBackwardMultipliesByN) {
  for (int n : {6, 30, 100, 144, 225, 4096, 23 * 23, 2 * 3 * 5 * 7 * 4}) {
    const series orig = random_signal(n, 100 + n);
    series s = orig;
    int minus = -1, plus = +1;
    cft(s.re.data(), s.im.data(), n, n, n, minus);
    cft(s.re.data(), s.im.data(), n, n, n, plus);
    for (int j = 0; j < n; ++j) {
      s.re[j] /= n;
      s.im[j] /= n;
    }
    EXPECT_LT(max_diff(s, orig), 1e-13 * max_abs(orig)) << "n = " << n;
  }
}

TEST(Cft, ImpulsesGiveOnesAndThePhaseRamp) {
  const int n = 90;
  series s{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  // A unit at index 1 fixes the sign convention: with isn = +1 element k becomes exp(+2 pi i k /
  // 90), so k = 1 has an angle of 4 degrees. A reversed sign would flip the sine.
  s.re[1] = 1.0;
  int isn = 1;
  cft(s.re.data(), s.im.data(), n, n, n, isn);
  for (int k = 0; k < n; ++k) {
    EXPECT_NEAR(s.re[k], std::cos(2 * std::numbers::pi * k / n), 1e-13);
    EXPECT_NEAR(s.im[k], std::sin(2 * std::numbers::pi * k / n), 1e-13);
  }
  series t{std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)};
  t.re[0] = 1.0;
  cft(t.re.data(), t.im.data(), n, n, n, isn);
  for (int k = 0; k < n; ++k) EXPECT_NEAR(std::hypot(t.re[k] - 1.0, t.im[k]), 0.0, 1e-14);
}

TEST(Cft, LengthOneAndBelowLeaveTheData) {
  for (int n : {1, 0, -3}) {
    series s = random_signal(4, 7);
    const series orig = s;
    int isn = -1;
    cft(s.re.data(), s.im.data(), 4, n, 4, isn);
    // Exact equality is intended: for n <= 1 the four values must not even pass through
    // arithmetic. The sign also survives, whereas a refused length sets it to 0.
    EXPECT_EQ(max_diff(s, orig), 0.0);
    EXPECT_EQ(isn, -1);
  }
}

// The stride |isn| and the dimensions of a multivariate array: each transformed line equals the
// plain transform of that line.
TEST(Cft, StrideAndMultivariateDimensions) {
  const int n1 = 6, n2 = 10, n3 = 3, tot = n1 * n2 * n3;
  const series orig = random_signal(tot, 11);
  // Copies one strided line into contiguous arrays and transforms it there, which gives the
  // reference for the in-place forms below.
  auto plain_line = [&](const series& src, int start, int step, int n, int sign) {
    series l;
    for (int j = 0; j < n; ++j) {
      l.re.push_back(src.re[start + j * step]);
      l.im.push_back(src.im[start + j * step]);
    }
    int isn = sign;
    cft(l.re.data(), l.im.data(), n, n, n, isn);
    return l;
  };
  // Second dimension: span n1 * n2.
  series s = orig;
  int isn = 1;
  // One call transforms all 18 lines of 10 points along the second dimension. With i1 = 2 and i3 =
  // 1 a line starts at 62 and takes every sixth value up to 116.
  cft(s.re.data(), s.im.data(), tot, n2, n1 * n2, isn);
  double worst = 0;
  for (int i3 = 0; i3 < n3; ++i3)
    for (int i1 = 0; i1 < n1; ++i1) {
      const int start = i1 + n1 * n2 * i3;
      const series l = plain_line(orig, start, n1, n2, 1);
      for (int j = 0; j < n2; ++j)
        worst = std::max(
            worst, std::hypot(l.re[j] - s.re[start + j * n1], l.im[j] - s.im[start + j * n1]));
    }
  EXPECT_LT(worst, 1e-13);
  // Stride 2 on a 1-D array of 15 values: the odd slots are left alone.
  const int n = 15;
  series t = random_signal(2 * n, 12);
  const series t0 = t;
  // The magnitude is the stride and the sign the direction. The 15 values sit at even indices 0
  // ... 28.
  isn = -2;
  cft(t.re.data(), t.im.data(), n, n, n, isn);
  const series l = plain_line(t0, 0, 2, n, -1);
  worst = 0;
  for (int j = 0; j < n; ++j) {
    worst = std::max(worst, std::hypot(l.re[j] - t.re[2 * j], l.im[j] - t.im[2 * j]));
    EXPECT_EQ(t.re[2 * j + 1], t0.re[2 * j + 1]);
  }
  EXPECT_LT(worst, 1e-13);
}

TEST(Cft, RefusesLengthsBeyondItsTables) {
  // 29, 31: a prime factor above 23; 330 = 2 3 5 11: square-free part above 210; 29^2; a list of
  // more than eleven factors (4^12 = 16^6 gives six square factors, mirrored: twelve).
  for (int n : {29, 31, 330, 29 * 29, 16777216}) {
    // The refusal comes before any value is touched: a small buffer serves every length.
    series s{std::vector<double>(64, 0.0), std::vector<double>(64, 0.0)};
    int isn = 1;
    // Must exist before the call, since it collects the text written during the stop.
    capture_unit6 cap;
    const fatal_stop_info info = stop_of([&] { cft(s.re.data(), s.im.data(), n, n, n, isn); });
    EXPECT_EQ(info.routine, "cft") << n;
    EXPECT_EQ(info.message, "Array bounds exceeded within subroutine cft");
    EXPECT_EQ(info.abort_code, 1) << "a failure ends with status 1";
    // The lambda holds isn by reference, so the zero that marks a refusal is still visible after
    // the stop has been caught.
    EXPECT_EQ(isn, 0);
    EXPECT_NE(cap.text().find(" Array bounds exceeded within subroutine cft"), std::string::npos);
  }
}
