// The time-frequency blocks of stage 5 off the Lanczos route: the quadrature and FFT transforms
// of a block against the same sums done here and against the closed forms e^(-a|t|) <->
// 2a/(a^2 + w^2), the factor i and its inverse, the FFT form against the quadrature on the
// uniform grid, the tail fits (error lowered, guards on ratios that cannot be fitted), the
// whole-axis weight at w = 0 of grid 3 (also in the transform of the divergence head), the
// "fftdata" files, the row blocks; and the drivers on W(iw) files written here, on 1, 3 and 4
// processes: go_fft_para2 against the quadrature of every element, go_fft and go_fft_para against
// go_fft_para2, the labels' headers, no staging copies left.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/grids/timefreq_blocks.hpp"
#include "gw/grids/timefreq_transforms.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/screening/w_divergence.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

using cf = std::complex<float>;
constexpr cplx I{0.0, 1.0};
constexpr double two_pi = 2.0 * std::numbers::pi;

struct grid_case {
  int grid_time, grid_freq, n;
  double omega, tau;
  bool fit_time = false, fit_freq = false;
  double r_tau = 0.0, r_omega = 0.0;
};

times_freqs grids(const grid_case& g) {
  input_options o;
  o.n = g.n;
  o.omega = g.omega;
  o.tau = g.tau;
  o.grid_time = g.grid_time;
  o.grid_freq = g.grid_freq;
  o.l_fourier_fit_time = g.fit_time;
  o.l_fourier_fit_freq = g.fit_freq;
  o.r_tau = g.r_tau;
  o.r_omega = g.r_omega;
  o.g_tau = 1.0;
  o.g_omega = 1.0;
  o.n_grid_fit = 5;
  o.omega_fit = 10.0;
  times_freqs tf;
  setup_timefreq(tf, o);
  return tf;
}

// A block of one row whose element k is f(k, point value) at the points 0..n.
fft_data block_of(const times_freqs& tf, int numpw, bool ontime,
                  const std::function<cplx(int, double)>& f) {
  fft_data d;
  d.ontime = ontime;
  d.numpw = numpw;
  d.numrows = 1;
  d.first_row = d.last_row = 1;
  d.tau = tf.tau;
  d.n = tf.n;
  d.factor = cf(1.0f, 0.0f);
  d.kind = polaw_kind::screened;
  d.vals.allocate(numpw, 1, tf.n + 1);
  for (int l = 0; l <= tf.n; ++l)
    for (int k = 1; k <= numpw; ++k)
      d.vals(k, 1, l + 1) = f(k, ontime ? tf.time_nodes(l) : tf.freq_nodes(l));
  return d;
}

// The test's own weights: grid 3 counts every point with d, the others as the grid says.
double freq_weight(const times_freqs& tf, int j) {
  return tf.grid_freq == 3 ? tf.omega / tf.n : tf.freq_weights(j);
}

// (1/2pi) sum_j w_j e^(i w_j t) X(w_j), X even.
cplx to_time_sum(const times_freqs& tf, double t, const std::function<cplx(double)>& x) {
  cplx s{};
  for (int j = -tf.n; j <= tf.n; ++j)
    s += freq_weight(tf, j) * std::exp(I * tf.freq_nodes(j) * t) * x(tf.freq_nodes(j));
  return s / two_pi;
}
const std::vector<double> decays{0.7, 1.0, 2.0};
double lorentzian(double a, double w) { return 2.0 * a / (a * a + w * w); }

double max_error_to_time(const times_freqs& tf, const fft_data& d) {
  double e = 0.0;
  for (int k = 1; k <= d.numpw; ++k)
    for (int l = 0; l <= tf.n; ++l)
      e = std::max(
          e, std::abs(d.vals(k, 1, l + 1) - std::exp(-decays[k - 1] * std::abs(tf.time_nodes(l)))));
  return e;
}

// The error of the quadrature of a Lorentzian to time: the weight beyond omega, (1/pi) 2a/omega;
// on grid 0 the rate exp(-2 N asinh(a / omega)) of the N-point Gauss-Legendre rule for poles at
// +-ia; on the uniform grid the images of e^(-a|t|) at 2 pi / d.
double quadrature_error(const grid_case& g, double a) {
  const double cut = 2.0 * a / (std::numbers::pi * g.omega);
  if (g.grid_freq == 3) return cut + 2.0 * std::exp(-a * (two_pi * g.n / g.omega - g.tau));
  return cut + std::exp(-2.0 * (2 * g.n + 1) * std::asinh(a / g.omega));
}

fft_data lorentzians(const times_freqs& tf) {
  return block_of(tf, 3, false, [](int k, double w) { return lorentzian(decays[k - 1], w); });
}

}  // namespace

TEST(gw_timefreq_blocks, lorentzians_to_time_and_back) {
  // Grid 0 (Legendre on [-omega, omega]) and grid 3 (uniform), each with its own time grid.
  for (const grid_case g : {grid_case{0, 0, 150, 40.0, 6.0}, grid_case{3, 3, 200, 40.0, 6.0}}) {
    times_freqs tf = grids(g);
    fft_data d = lorentzians(tf);
    transform_fft_data_grid(tf, d);
    EXPECT_TRUE(d.ontime);
    EXPECT_EQ(d.factor, cf(0.0f, 1.0f));
    for (int k = 1; k <= 3; ++k) {
      const double a = decays[k - 1];
      const double bound = quadrature_error(g, a);
      for (int l = 0; l <= tf.n; ++l) {
        const double t = tf.time_nodes(l);
        const cplx own = to_time_sum(tf, t, [a](double w) { return lorentzian(a, w); });
        EXPECT_LT(std::abs(d.vals(k, 1, l + 1) - own), 1e-13)
            << g.grid_freq << " " << k << " " << l;
        EXPECT_LT(std::abs(d.vals(k, 1, l + 1) - std::exp(-a * std::abs(t))), bound)
            << g.grid_freq << " " << k << " " << l;
      }
    }
    // Back to frequency: the factor i (-i) = 1, and the Lorentzians within the errors of both
    // quadratures (the one to time above, carried by the time weights, and the cut at tau).
    fft_data e = lorentzians(tf);
    transform_fft_data_grid(tf, e);
    std::vector<cplx> y(static_cast<std::size_t>(3 * (tf.n + 1)));
    for (int k = 1; k <= 3; ++k)
      for (int l = 0; l <= tf.n; ++l) y[(k - 1) * (tf.n + 1) + l] = e.vals(k, 1, l + 1);
    transform_fft_data_grid(tf, e);
    EXPECT_FALSE(e.ontime);
    EXPECT_EQ(e.factor, cf(1.0f, 0.0f));
    double wsum = 0.0;
    for (int j = -tf.n; j <= tf.n; ++j) wsum += tf.time_weights(j);
    for (int k = 1; k <= 3; ++k) {
      const double a = decays[k - 1];
      const double bound =
          wsum * quadrature_error(g, a) + 2.0 * std::exp(-a * g.tau) / a + 0.05 * a * g.tau / tf.n;
      for (int l = 0; l <= tf.n; ++l) {
        const double w = tf.freq_nodes(l);
        if (std::abs(w) > 5.0) continue;  // the low frequencies, where the time grid resolves
        // the same sum done here on the values of the first transform
        cplx own{};
        for (int j = -tf.n; j <= tf.n; ++j)
          own += tf.time_weights(j) * std::exp(-I * w * tf.time_nodes(j)) *
                 y[(k - 1) * (tf.n + 1) + std::abs(j)];
        EXPECT_LT(std::abs(e.vals(k, 1, l + 1) - own), 1e-12);
        EXPECT_LT(std::abs(e.vals(k, 1, l + 1) - lorentzian(a, w)), bound)
            << g.grid_freq << " " << k << " " << l;
      }
    }
    free_memory_times_freqs(tf);
  }
}

TEST(gw_timefreq_blocks, ones_give_the_weighted_phases) {
  // n = 0 on grid 0: the point 0 alone, Y(0) = wf(0) X(0) / 2 pi.
  for (const grid_case g : {grid_case{0, 0, 12, 20.0, 5.0}, grid_case{3, 3, 12, 20.0, 5.0},
                            grid_case{2, 2, 10, 20.0, 5.0}, grid_case{0, 0, 0, 20.0, 5.0}}) {
    times_freqs tf = grids(g);
    fft_data d = block_of(tf, 2, false, [](int, double) { return cplx(1.0, 0.0); });
    d.factor = cf(0.5f, -2.0f);
    transform_fft_data_grid(tf, d);
    EXPECT_EQ(d.factor, cf(0.5f, -2.0f) * cf(0.0f, 1.0f));
    for (int l = 0; l <= tf.n; ++l) {
      const cplx own = to_time_sum(tf, tf.time_nodes(l), [](double) { return cplx(1.0, 0.0); });
      for (int k = 1; k <= 2; ++k) EXPECT_LT(std::abs(d.vals(k, 1, l + 1) - own), 1e-14 * g.omega);
    }
    free_memory_times_freqs(tf);
  }
}

TEST(gw_timefreq_blocks, fft_form_equals_the_quadrature_on_the_uniform_grid) {
  // Grid 3 with omega = n dom, dom = 2 pi / T, T = 2 tau + 2 tau / n: the frequencies of the FFT.
  const int n = 16;
  const double tau = 4.0, omega = n * two_pi / (2.0 * tau + 2.0 * tau / n);
  times_freqs tf = grids({3, 3, n, omega, tau});
  auto f = [](int k, double x) { return cplx(std::exp(-0.3 * k * x * x) + 0.1 * k, 0.0); };
  for (bool ontime : {false, true}) {
    fft_data a = block_of(tf, 3, ontime, f), b = block_of(tf, 3, ontime, f);
    a.factor = b.factor = cf(0.0f, -1.0f);
    transform_fft_data_grid(tf, a);
    transform_fft_data(b);
    EXPECT_EQ(a.ontime, b.ontime);
    EXPECT_EQ(a.factor, b.factor);
    for (int l = 0; l <= n; ++l)
      for (int k = 1; k <= 3; ++k)
        EXPECT_LT(std::abs(a.vals(k, 1, l + 1) - b.vals(k, 1, l + 1)), 1e-13) << ontime << l;
  }
  free_memory_times_freqs(tf);
  // There and back by FFT: the DFT pair, exact but for the point n + 1 that the block does not
  // hold, on a Gaussian that vanishes there in frequency and in time (both exponents omega tau
  // / 2, about 36).
  const int m = 24;
  const double om = m * two_pi / (2.0 * tau + 2.0 * tau / m), s2 = om / tau;
  times_freqs tg = grids({3, 3, m, om, tau});
  fft_data c = block_of(tg, 1, false,
                        [s2](int, double w) { return cplx(std::exp(-w * w / (2 * s2)), 0.0); });
  transform_fft_data(c);
  EXPECT_EQ(c.factor, cf(0.0f, 1.0f));
  for (int l = 0; l <= m; ++l) {
    const double t = tg.time_nodes(l);
    EXPECT_LT(std::abs(c.vals(1, 1, l + 1) - std::sqrt(s2 / two_pi) * std::exp(-s2 * t * t / 2)),
              1e-12);
  }
  transform_fft_data(c);
  EXPECT_EQ(c.factor, cf(1.0f, 0.0f));
  for (int l = 0; l <= m; ++l) {
    const double w = tg.freq_nodes(l);
    EXPECT_LT(std::abs(c.vals(1, 1, l + 1) - std::exp(-w * w / (2 * s2))), 1e-12);
  }
  free_memory_times_freqs(tg);
}

TEST(gw_timefreq_blocks, tail_fits_lower_the_error) {
  // To time: Lorentzians, whose tail c / (w^2 + b) the fit takes exactly.
  for (const grid_case g : {grid_case{0, 0, 30, 10.0, 5.0, false, true, 0.0, 1.2},
                            grid_case{3, 3, 60, 10.0, 5.0, false, true}}) {
    times_freqs tf = grids(g);
    fft_data with = lorentzians(tf), without = lorentzians(tf);
    transform_fft_data_grid(tf, with);
    tf.l_fourier_fit_freq = false;
    transform_fft_data_grid(tf, without);
    const double ew = max_error_to_time(tf, with), eo = max_error_to_time(tf, without);
    EXPECT_LT(ew, 0.5 * eo) << "grid " << g.grid_freq << ": " << ew << " " << eo;
    free_memory_times_freqs(tf);
  }
  // To frequency: e^(-a|t|), whose tail A e^(-lambda t) the fit takes exactly.
  for (const grid_case g : {grid_case{0, 0, 30, 10.0, 2.0, true, false, 1.2, 0.0},
                            grid_case{3, 3, 80, 10.0, 2.0, true, false}}) {
    times_freqs tf = grids(g);
    auto f = [](int k, double t) { return cplx(std::exp(-decays[k - 1] * std::abs(t)), 0.0); };
    fft_data with = block_of(tf, 3, true, f), without = block_of(tf, 3, true, f);
    transform_fft_data_grid(tf, with);
    tf.l_fourier_fit_time = false;
    transform_fft_data_grid(tf, without);
    double ew = 0.0, eo = 0.0;
    for (int k = 1; k <= 3; ++k)
      for (int l = 0; l <= tf.n; ++l) {
        const double exact = lorentzian(decays[k - 1], tf.freq_nodes(l));
        ew = std::max(ew, std::abs(with.vals(k, 1, l + 1) - exact));
        eo = std::max(eo, std::abs(without.vals(k, 1, l + 1) - exact));
      }
    EXPECT_LT(ew, 0.5 * eo) << "grid " << g.grid_time << ": " << ew << " " << eo;
    free_memory_times_freqs(tf);
  }
}

TEST(gw_timefreq_blocks, tails_that_cannot_be_fitted_are_dropped) {
  // Element 1 zero at the outermost point, 2 rising outwards (q < 1), 3 flat (q = 1), 4 changing
  // sign: each stays finite; 1 and 3 transform as without the fit, and so do 2 and 4 to
  // frequency (q <= 1 means no time tail), while to time their model, b clamped to
  // -g_omega om(n-1)^2 with g_omega 0.5, adds a tail; 5, a decaying negative tail, is fitted like
  // a positive one.
  for (bool to_time : {true, false}) {
    const grid_case g = to_time ? grid_case{0, 0, 20, 10.0, 5.0, false, true, 0.0, 1.2}
                                : grid_case{0, 0, 20, 10.0, 2.0, true, false, 1.2, 0.0};
    times_freqs tf = grids(g);
    tf.g_omega = 0.5;
    const int n = tf.n;
    auto f = [&](int k, double x) {
      const double outer = to_time ? tf.freq_nodes(n) : tf.time_nodes(n);
      const double ax = std::abs(x);
      switch (k) {
        case 1:
          return cplx(ax == outer ? 0.0 : 1.0 / (1.0 + ax), 0.0);
        case 2:
          return cplx(1.0 + ax, 0.0);
        case 3:
          return cplx(1.0, 0.0);
        case 4:
          return cplx(ax == outer ? -0.5 : 1.0 / (1.0 + ax), 0.0);
        default:
          return cplx(-std::exp(-ax), 0.0);
      }
    };
    fft_data with = block_of(tf, 5, !to_time, f), without = block_of(tf, 5, !to_time, f);
    transform_fft_data_grid(tf, with);
    tf.l_fourier_fit_time = tf.l_fourier_fit_freq = false;
    transform_fft_data_grid(tf, without);
    for (int l = 0; l <= n; ++l) {
      for (int k = 1; k <= 4; ++k) {
        EXPECT_TRUE(std::isfinite(std::abs(with.vals(k, 1, l + 1))));
        if (to_time && (k == 2 || k == 4))
          EXPECT_NE(with.vals(k, 1, l + 1), without.vals(k, 1, l + 1)) << k << l;
        else
          EXPECT_EQ(with.vals(k, 1, l + 1), without.vals(k, 1, l + 1)) << to_time << k << l;
      }
      EXPECT_NE(with.vals(5, 1, l + 1), without.vals(5, 1, l + 1));
      EXPECT_TRUE(std::isfinite(std::abs(with.vals(5, 1, l + 1))));
    }
    free_memory_times_freqs(tf);
  }
}

TEST(gw_timefreq_blocks, whole_axis_weight_at_zero) {
  // Grid 3 keeps d/2 at w = 0 for half-axis sums; a sum over -n..n counts the point once with d:
  // the integral of a Lorentzian over the whole axis is the full trapezoid d sum_j f(j d).
  const int n = 40;
  const double omega = 20.0, a = 1.5, d = omega / n;
  times_freqs tf = grids({3, 3, n, omega, 5.0});
  EXPECT_EQ(tf.freq_weights(0), d / 2.0);
  EXPECT_EQ(whole_axis_frequency_weight(tf, 0), d);
  EXPECT_EQ(whole_axis_frequency_weight(tf, 7), tf.freq_weights(7));
  double trapezoid = 0.0;
  for (int j = -n; j <= n; ++j) trapezoid += d * lorentzian(a, j * d);
  // the trapezoid is the integral over [-omega - d/2, omega + d/2] to its own error
  EXPECT_LT(std::abs(trapezoid - 4.0 * std::atan((omega + d / 2) / a)), 0.01);
  fft_data blk = block_of(tf, 1, false, [a](int, double w) { return lorentzian(a, w); });
  transform_fft_data_grid(tf, blk);
  EXPECT_LT(std::abs(two_pi * blk.vals(1, 1, 1) - trapezoid), 1e-13);  // t = 0
  // The divergence head of stage 5 takes the same weight.
  gv_time gv;
  gv.n = n;
  gv.omega = tf.omega;
  gv.tau = tf.tau;
  gv.max_i = 1;
  gv.ontime = false;
  gv.g0_terms.allocate(1, 2 * n + 2);
  gv.g0_terms->fill(cplx{});
  gv.eps_head.allocate(2 * n + 1);
  for (int j = -n; j <= n; ++j) gv.eps_head(j + n + 1) = lorentzian(a, tf.freq_nodes(j));
  fft_gv_time(gv, tf);
  EXPECT_LT(std::abs(gv.eps_head(n + 1) - I * trapezoid / two_pi), 1e-13);
  free_memory_times_freqs(tf);
}

TEST(gw_timefreq_blocks, consistency_and_row_blocks) {
  times_freqs tf = grids({0, 0, 6, 20.0, 5.0});
  fft_data d = block_of(tf, 2, false, [](int, double) { return cplx(1.0, 0.0); });
  d.n = 5;
  const fatal_stop_info st = stop_of([&] { transform_fft_data_grid(tf, d); });
  EXPECT_EQ(st.source, "stop");
  EXPECT_EQ(st.message, "Routine transform_fft_data_grid: consistency failed");
  free_memory_times_freqs(tf);
  struct row_case {
    int numpw, rows;
    std::vector<std::pair<int, int>> blocks;
  };
  for (const row_case& c :
       {row_case{10, 4, {{1, 4}, {5, 8}, {9, 10}}}, row_case{10, 10, {{1, 10}}},
        row_case{7, 1, {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        row_case{9, 3, {{1, 3}, {4, 6}, {7, 9}}}}) {
    const auto b = fft_row_blocks(c.numpw, c.rows);
    ASSERT_EQ(b.size(), c.blocks.size());
    for (std::size_t k = 0; k < b.size(); ++k) {
      EXPECT_EQ(b[k].first, c.blocks[k].first);
      EXPECT_EQ(b[k].last, c.blocks[k].second);
    }
  }
  for (int rows : {11, 0, -3})
    EXPECT_NE(stop_of([&] { fft_row_blocks(10, rows); }).message.find("num_rows too big"),
              std::string::npos);
}

namespace {

// Sets the scratch directory (created empty) and the prefix; shared: one directory for all ranks.
std::string use_scratch(const std::string& name, bool shared) {
  const std::string d =
      "tfb_" + name + (shared ? std::string() : "_r" + std::to_string(world_rank())) + "/";
  if (!shared || world_rank() == 0) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(d, io_files::name_length);
  io_files::prefix = fixed_text("tf", io_files::name_length);
  return d;
}

}  // namespace

TEST(gw_timefreq_blocks, fftdata_file_round_trip) {
  use_scratch("fftdata", false);
  times_freqs tf = grids({0, 0, 3, 20.0, 5.0});
  fft_data d = block_of(tf, 4, false, [](int k, double w) { return cplx(k * w + 0.1, -w / 3.0); });
  d.label = 7;
  d.first_row = 3;
  d.last_row = 3;
  for (bool debug : {false, true}) {
    write_fft_data(d, debug);
    fft_data e;
    read_fft_data(7, e, debug);
    EXPECT_EQ(e.label, 7);
    EXPECT_EQ(e.ontime, d.ontime);
    EXPECT_EQ(e.numpw, 4);
    EXPECT_EQ(e.numrows, 1);
    EXPECT_EQ(e.first_row, 3);
    EXPECT_EQ(e.last_row, 3);
    EXPECT_EQ(e.tau, d.tau);
    EXPECT_EQ(e.n, d.n);
    for (int l = 1; l <= d.n + 1; ++l)
      for (int k = 1; k <= 4; ++k) EXPECT_EQ(e.vals(k, 1, l), d.vals(k, 1, l));
  }
  EXPECT_NE(fft_data_name(7).find("tf-fftdata.00007"), std::string::npos);
  EXPECT_NE(fft_data_name(-7).find("tf-fftdata.-00007"), std::string::npos);
  free_memory_times_freqs(tf);
}

namespace {

// W(iw) of labels 0..n with symmetric matrices of order numpw, factor 1 (on_time: the same
// matrices as W(i tau) at the times of the grid).
std::vector<farray<double, 2>> write_w(const times_freqs& tf, int numpw, bool on_time = false) {
  std::mt19937 g(11);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<farray<double, 2>> m;
  for (int l = 0; l <= tf.n; ++l) {
    farray<double, 2> a(numpw, numpw);
    const double w = tf.freq_nodes(l);
    for (int i = 1; i <= numpw; ++i)
      for (int j = 1; j <= i; ++j) a(i, j) = a(j, i) = u(g) / (1.0 + 0.1 * (i + j) * w * w);
    m.push_back(std::move(a));
  }
  if (world_rank() == 0)
    for (int l = 0; l <= tf.n; ++l) {
      polaw p;
      p.label = l;
      p.ontime = on_time;
      p.time = on_time ? tf.time_nodes(l) : tf.freq_nodes(l);
      p.numpw = numpw;
      p.factor = cplx(1.0, 0.0);
      p.kind = polaw_kind::screened;
      p.matrix.allocate(numpw, numpw);
      for (int j = 1; j <= numpw; ++j)
        for (int i = 1; i <= numpw; ++i) p.matrix(i, j) = m[l](i, j);
      write_polaw(p, false);
    }
  MPI_Barrier(MPI_COMM_WORLD);
  return m;
}

// factor: i after go_fft_para2, the factor of W(iw) (1) after the serial forms, which leave it
// as it was read.
std::vector<farray<double, 2>> read_w_time(const times_freqs& tf, bool fft,
                                           cplx factor = cplx(0.0, 1.0)) {
  std::vector<farray<double, 2>> out;
  for (int l = 0; l <= tf.n; ++l) {
    polaw p;
    read_polaw(l, p, false, false, w_on_time);
    EXPECT_TRUE(p.ontime);
    EXPECT_EQ(p.kind, polaw_kind::screened);
    EXPECT_EQ(p.factor, factor);
    EXPECT_EQ(p.time, label_grid_value(tf, l, true));
    if (!fft) {
      EXPECT_EQ(p.time, tf.time_nodes(l));
    }
    EXPECT_FALSE(fs::exists(staged_matrix_name(l)));
    out.push_back(*p.matrix);
  }
  return out;
}

double max_diff(const std::vector<farray<double, 2>>& a, const std::vector<farray<double, 2>>& b) {
  double e = 0.0;
  for (std::size_t l = 0; l < a.size(); ++l)
    for (long j = 1; j <= a[l].extent(2); ++j)
      for (long i = 1; i <= a[l].extent(1); ++i) e = std::max(e, std::abs(a[l](i, j) - b[l](i, j)));
  return e;
}

}  // namespace

TEST(gw_timefreq_blocks, drivers_on_w_files) {
  const int numpw = 10;
  for (bool fft : {false, true}) {
    const int n = 9;
    const double tau = 4.0;
    const grid_case g = fft ? grid_case{3, 3, n, n * two_pi / (2.0 * tau + 2.0 * tau / n), tau}
                            : grid_case{0, 0, n, 20.0, tau};
    times_freqs tf = grids(g);
    tf.l_fft_timefreq = fft;
    input_options o;
    o.num_rows = 4;  // blocks 1-4, 5-8, 9-10; with 3 and 4 processes shares of 2 and 1 rows
    use_scratch("para2", true);
    const auto w = write_w(tf, numpw);
    go_fft_para2(tf, o);
    const auto para2 = read_w_time(tf, fft);
    // every element against the quadrature done here
    double e = 0.0;
    for (int l = 0; l <= n; ++l)
      for (int j = 1; j <= numpw; ++j)
        for (int i = 1; i <= numpw; ++i) {
          const double t = tf.time_nodes(l);
          cplx s{};
          for (int k = -n; k <= n; ++k)
            s += freq_weight(tf, k) * std::exp(I * tf.freq_nodes(k) * t) * w[std::abs(k)](i, j);
          e = std::max(e, std::abs(para2[l](i, j) - (s / two_pi).real()));
        }
    EXPECT_LT(e, 1e-13) << "fft " << fft;
    // the serial forms give the same W(tau)
    for (int form : {0, 1}) {
      use_scratch(form == 0 ? "serial" : "para", true);
      write_w(tf, numpw);
      o.num_rows = form == 0 ? 3 : 2;
      if (form == 0)
        go_fft(tf, o);
      else
        go_fft_para(tf, o);
      EXPECT_LT(max_diff(read_w_time(tf, fft, cplx(1.0, 0.0)), para2), 1e-14)
          << "form " << form << " fft " << fft;
    }
    // Labels already on time (label 0's ontime is the one broadcast): transformed to frequency.
    if (!fft) {
      use_scratch("para2_time", true);
      write_w(tf, numpw, true);
      go_fft_para2(tf, o);
      for (int l = 0; l <= n; ++l) {
        polaw p;
        read_polaw(l, p, false, false, w_on_frequency);
        EXPECT_FALSE(p.ontime) << l;
        EXPECT_EQ(p.time, tf.freq_nodes(l)) << l;
      }
    }
    free_memory_times_freqs(tf);
  }
}
