// The transforms of Sigma between imaginary time and frequency: fft_storage against the direct
// sum over the samples (the first one also at -(n+1) dt), e^(-a|t|) against its lattice sum and its
// continuum transform 2a/(a^2 + w^2), the Gaussian round trip of test_fft; fft_storage_grid on the
// Legendre-per-half grids against 2a/(a^2 + w^2) and back, with errors falling as n grows;
// fft_storage_grid_fit with grid_fit 0 equal to fft_storage_grid; both spins; the refusals.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "gw/grids/sigma_transforms.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;

namespace {

constexpr cplx I{0.0, 1.0};

self_storage make_storage(int n, double tau, int max_i, int nspin) {
  self_storage s;
  s.ontime = true;
  s.n = n;
  s.tau = tau;
  s.max_i = max_i;
  s.nspin = nspin;
  s.diag.allocate(max_i, 2 * n + 1, nspin);
  s.diag->fill(cplx{});
  return s;
}

// The run's grids: time and frequency grids 2 (Gauss-Legendre on each half), fit grid 0.
times_freqs grids(int n, double tau, double omega) {
  input_options o;
  o.n = n;
  o.tau = tau;
  o.omega = omega;
  o.grid_time = 2;
  o.grid_freq = 2;
  o.grid_fit = 0;
  o.n_grid_fit = n;
  times_freqs tf;
  setup_timefreq(tf, o);
  return tf;
}

TEST(gw_sigma_transforms, fft_storage_is_the_direct_sum_over_the_samples) {
  const int n = 5;
  const double tau = 2.0, dt = tau / n, period = (2 * n + 2) * dt;
  std::mt19937 g(3);
  std::uniform_real_distribution<double> d(-1, 1);
  self_storage s = make_storage(n, tau, 2, 1);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2 * n + 1; ++j) s.diag(i, j, 1) = cplx(d(g), d(g));
  const farray<cplx, 3> t = *s.diag;
  fft_storage(s);
  EXPECT_FALSE(s.ontime);
  for (int i = 1; i <= 2; ++i)
    for (int m = -n; m <= n; ++m) {
      const double w = m * 2 * std::numbers::pi / period;
      cplx ref{};
      for (int j = -n; j <= n; ++j) ref += std::exp(-I * w * (j * dt)) * t(i, j + n + 1, 1);
      ref += std::exp(-I * w * (-(n + 1) * dt)) * t(i, 1, 1);  // the first sample once more
      ref *= -I * dt;
      EXPECT_LT(std::abs(s.diag(i, m + n + 1, 1) - ref), 1e-12) << i << " " << m;
    }
  // Back to time: the samples return up to the dropped component at frequency (n+1) domega,
  // whose share of each sample is (-1)^(j+n+1) X / T with X the direct sum at that frequency.
  fft_storage(s);
  EXPECT_TRUE(s.ontime);
  for (int i = 1; i <= 2; ++i) {
    cplx x{};
    for (int j = -n; j <= n; ++j)
      x += std::exp(-I * std::numbers::pi * double(j)) * t(i, j + n + 1, 1);
    x += std::exp(-I * std::numbers::pi * double(-(n + 1))) * t(i, 1, 1);
    x *= -I * dt;
    for (int j = -n; j <= n; ++j) {
      const cplx lost = I / period * x * std::exp(I * std::numbers::pi * double(j));
      EXPECT_LT(std::abs(s.diag(i, j + n + 1, 1) + lost - t(i, j + n + 1, 1)), 1e-12)
          << i << " " << j;
    }
  }
}

TEST(gw_sigma_transforms, fft_storage_counts_the_first_sample_twice) {
  // Sigma(t) = 1 on the 2n+1 samples: at frequency 0 the sum is -i dt (2n+2), the first sample
  // standing also at the point -(n+1) of the periodic grid.
  for (int n : {1, 4, 9}) {
    const double tau = 3.0, dt = tau / n;
    self_storage s = make_storage(n, tau, 1, 1);
    for (int j = 1; j <= 2 * n + 1; ++j) s.diag(1, j, 1) = 1.0;
    fft_storage(s);
    EXPECT_LT(std::abs(s.diag(1, n + 1, 1) - (-I * dt * double(2 * n + 2))), 1e-13) << n;
    // and a zero storage stays zero
    self_storage z = make_storage(n, tau, 1, 1);
    fft_storage(z);
    EXPECT_FALSE(z.ontime);
    for (int j = 1; j <= 2 * n + 1; ++j) EXPECT_EQ(z.diag(1, j, 1), cplx{});
  }
}

TEST(gw_sigma_transforms, fft_storage_of_a_decaying_exponential) {
  // e^(-a|t|) on t = j dt: the lattice sum dt sinh(a dt) / (cosh(a dt) - cos(w dt)) (tau so
  // large that the truncation is below 1e-15), and the continuum 2a/(a^2 + w^2) to O(dt^2).
  const double a = 1.3, tau = 40.0;
  double previous = 1e9;
  for (int n : {200, 400, 800}) {
    const double dt = tau / n, period = (2 * n + 2) * dt;
    self_storage s = make_storage(n, tau, 1, 2);
    for (int j = -n; j <= n; ++j)
      for (int is = 1; is <= 2; ++is)
        s.diag(1, j + n + 1, is) = std::exp(-a * std::abs(j * dt)) * (is == 1 ? 1.0 : -2.0);
    fft_storage(s);
    double err = 0;
    for (int m = 0; m <= 10; ++m) {
      const double w = m * 2 * std::numbers::pi / period;
      const double lattice = dt * std::sinh(a * dt) / (std::cosh(a * dt) - std::cos(w * dt));
      EXPECT_LT(std::abs(s.diag(1, m + n + 1, 1) - (-I * lattice)), 1e-12) << n << " " << m;
      EXPECT_LT(std::abs(s.diag(1, -m + n + 1, 1) - (-I * lattice)), 1e-12) << n << " " << m;
      EXPECT_LT(std::abs(s.diag(1, m + n + 1, 2) - (2.0 * I * lattice)), 2e-12) << n << " " << m;
      err = std::max(err, std::abs(s.diag(1, m + n + 1, 1) - (-I * (2 * a / (a * a + w * w)))));
    }
    EXPECT_LT(err, 0.3 * previous) << n;  // second order: a quarter per doubling
    previous = err;
  }
  EXPECT_LT(previous, 1e-3);
}

TEST(gw_sigma_transforms, the_gaussian_of_test_fft_goes_there_and_back) {
  for (int n : {64, 128}) {
    const double tau = 10.0, dt = tau / n, period = (2 * n + 2) * dt;
    self_storage s = make_storage(n, tau, 1, 1);
    for (int j = -n; j <= n; ++j) s.diag(1, j + n + 1, 1) = std::exp(-std::pow(12.5 * j / n, 2));
    const farray<cplx, 3> t = *s.diag;
    fft_storage(s);
    // Its transform: -i sqrt(pi) / c exp(-w^2 / (4 c^2)), c = 12.5 / (n dt) (aliases negligible).
    const double c = 12.5 / (n * dt);
    for (int m = -n; m <= n; ++m) {
      const double w = m * 2 * std::numbers::pi / period;
      const cplx ref = -I * std::sqrt(std::numbers::pi) / c * std::exp(-w * w / (4 * c * c));
      EXPECT_LT(std::abs(s.diag(1, m + n + 1, 1) - ref), 1e-10) << n << " " << m;
    }
    fft_storage(s);
    for (int j = 1; j <= 2 * n + 1; ++j) EXPECT_LT(std::abs(s.diag(1, j, 1) - t(1, j, 1)), 1e-12);
  }
  times_freqs tf = grids(8, 5.0, 10.0);
  test_fft(tf);  // prints the three stages; must not stop
}

// e^(-a|t|) on the quadrature grids of n points: returns the largest error of Sigma(iw) against
// -i 2a/(a^2 + w^2) for |w| <= 3 and of the back transform against e^(-a|t|) for
// 0.2 <= |t| <= 2.
std::pair<double, double> quadrature_errors(int n) {
  const double a = 1.0, tau = 30.0, omega = 50.0;
  times_freqs tf = grids(n, tau, omega);
  self_storage s = make_storage(n, tau, 1, 1);
  for (int k = -n; k <= n; ++k) s.diag(1, k + n + 1, 1) = std::exp(-a * std::abs(tf.time_nodes(k)));
  fft_storage_grid(tf, s);
  EXPECT_FALSE(s.ontime);
  double ef = 0;
  for (int m = -n; m <= n; ++m) {
    const double w = tf.freq_nodes(m);
    if (std::abs(w) > 3.0) continue;
    ef = std::max(ef, std::abs(s.diag(1, m + n + 1, 1) - (-I * (2 * a / (a * a + w * w)))));
  }
  // back with the exact transform on the frequency grid, so that only the back quadrature errs
  for (int m = -n; m <= n; ++m) {
    const double w = tf.freq_nodes(m);
    s.diag(1, m + n + 1, 1) = -I * (2 * a / (a * a + w * w));
  }
  fft_storage_grid(tf, s);
  EXPECT_TRUE(s.ontime);
  double et = 0;
  for (int k = -n; k <= n; ++k) {
    const double t = tf.time_nodes(k);
    if (std::abs(t) > 2.0 || std::abs(t) < 0.2) continue;
    et = std::max(et, std::abs(s.diag(1, k + n + 1, 1) - std::exp(-a * std::abs(t))));
  }
  free_memory_times_freqs(tf);
  return {ef, et};
}

TEST(gw_sigma_transforms, quadrature_transform_there_and_back) {
  // To frequency the Gauss-Legendre rule on each half converges fast, down to the truncation of
  // the tail beyond tau = 30 (e^-30); back to time the cut of the frequency axis at 50 limits
  // the error, which still falls steadily with n.
  std::vector<std::pair<double, double>> e;
  for (int n : {10, 20, 40, 80}) e.push_back(quadrature_errors(n));
  EXPECT_GT(e[0].first, e[1].first);
  EXPECT_LT(e[2].first, 1e-11);
  EXPECT_LT(e[3].first, 1e-11);
  for (std::size_t k = 1; k < e.size(); ++k) EXPECT_LT(e[k].second, 0.7 * e[k - 1].second) << k;
  EXPECT_LT(e.back().second, 5e-4);
}

TEST(gw_sigma_transforms, grid_fit_0_is_the_quadrature_transform) {
  const int n = 12;
  times_freqs tf = grids(n, 6.0, 30.0);
  ASSERT_EQ(tf.grid_fit, 0);
  ASSERT_EQ(tf.n_grid_fit, n);
  std::mt19937 g(11);
  std::uniform_real_distribution<double> d(-1, 1);
  self_storage s = make_storage(n, 6.0, 3, 2);
  for (int is = 1; is <= 2; ++is)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 2 * n + 1; ++j) s.diag(i, j, is) = cplx(d(g), d(g));
  const farray<cplx, 3> t = *s.diag;
  fft_storage_grid_fit(tf, s);
  EXPECT_TRUE(s.ontime);
  ASSERT_TRUE(s.diag_freq_fit.present());
  for (std::size_t k = 0; k < t.size(); ++k) EXPECT_EQ(s.diag.data()[k], t.data()[k]);
  fft_storage_grid(tf, s);
  for (int is = 1; is <= 2; ++is)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 2 * n + 1; ++j)
        EXPECT_LT(std::abs(s.diag_freq_fit(i, j, is) - s.diag(i, j, is)), 1e-13) << is << i << j;
  // and on the frequency side grid_fit refuses: it transforms from time only
  const fatal_stop_info f = stop_of([&] { fft_storage_grid_fit(tf, s); });
  EXPECT_NE(f.message.find("not on time"), std::string::npos) << f.message;
  free_memory_times_freqs(tf);
}

TEST(gw_sigma_transforms, the_tail_is_analysed_from_one_positive_point) {
  // n = 1: the two outermost points of each side are the points 0 and +-1; per state one "RP"
  // and one "COR2" for each frequency -1..1.
  times_freqs tf = grids(1, 4.0, 10.0);
  tf.l_fourier_fit_time = true;
  self_storage s = make_storage(1, 4.0, 2, 1);
  for (int i = 1; i <= 2; ++i)
    for (int k = -1; k <= 1; ++k)
      s.diag(i, k + 2, 1) = std::exp(-0.5 * i * std::abs(tf.time_nodes(k)));
  std::string text;
  {
    capture_unit6 out;
    fft_storage_grid(tf, s);
    text = out.text();
  }
  const auto count = [&](const std::string& what) {
    int c = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++c;
    return c;
  };
  EXPECT_EQ(count(" RP"), 2) << text;
  EXPECT_EQ(count(" COR2"), 6) << text;
  EXPECT_FALSE(s.ontime);
  free_memory_times_freqs(tf);
}

TEST(gw_sigma_transforms, refusals) {
  self_storage s = make_storage(4, 2.0, 1, 1);
  s.whole_s = true;
  s.diag(1, 3, 1) = 2.0;
  {
    // with whole_s the message only: the storage keeps its values and its domain
    capture_unit6 out;
    fft_storage(s);
    EXPECT_NE(out.text().find("ENTIRE SIGMA NOT IMPLEMENTED YET"), std::string::npos);
  }
  EXPECT_TRUE(s.ontime);
  EXPECT_EQ(s.diag(1, 3, 1), cplx(2.0));
  fatal_stop_info f;
  times_freqs tf = grids(6, 2.0, 10.0);
  s.whole_s = false;
  f = stop_of([&] { fft_storage_grid(tf, s); });
  EXPECT_NE(f.message.find("n 4, the grids 6"), std::string::npos) << f.message;
  free_memory_times_freqs(tf);
}

}  // namespace
