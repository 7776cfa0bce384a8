// The screened interaction and the G = 0 divergence terms in isolation: square_root_polaw
// against diagonal and random matrices, the three variants of W against independent truths
// (a Neumann series for (1 - V P)^-1 - 1, the Woodbury form of the extended matrix of variant
// 1/2, the analytic inverse of variant 3 with P = 0), the edge cases (P = 0, xc_together, a = 0),
// the refusals; the record gv_time: the product with the head (n = 0 and n = 1), the quadrature
// transform and its refusals, the own file and the prepared file read back; the diagnostic
// control_polarization (the trace of P at label 15, with and without the orthonormalization).
// On 1 and 2 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "gw/quasiel/work_distribution.hpp"
#include "gw/quasiel/work_file_names.hpp"
#include "gw/screening/screened_interaction.hpp"
#include "gw/screening/w_divergence.hpp"
#include "platform/text_basics.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwmodel.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

using dense = farray<double, 2>;

dense product(const dense& a, const dense& b) {
  const int n = int(a.extent(1));
  dense c(n, n);
  for (int j = 1; j <= n; ++j)
    for (int k = 1; k <= n; ++k)
      for (int i = 1; i <= n; ++i) c(i, j) += a(i, k) * b(k, j);
  return c;
}

double max_diff(const dense& a, const dense& b) {
  double e = 0;
  for (std::size_t k = 0; k < a.size(); ++k) e = std::max(e, std::abs(a.data()[k] - b.data()[k]));
  return e;
}

// A symmetric positive definite V and a symmetric P with |V P| about 0.3.
struct pair_vp {
  dense v, p;
};
pair_vp random_pair(int n, unsigned seed, double scale = 0.3) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> d(-1, 1);
  pair_vp r{dense(n, n), dense(n, n)};
  const dense q = gwmodel::random_orthogonal(n, g);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      double s = 0;
      for (int k = 1; k <= n; ++k) s += q(i, k) * (0.5 + 0.1 * k) * q(j, k);
      r.v(i, j) = s;
    }
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= j; ++i) r.p(i, j) = r.p(j, i) = scale * d(g) / n;
  return r;
}

v_pot as_v(const dense& m) {
  v_pot v;
  v.numpw = int(m.extent(1));
  v.vmat.allocate(v.numpw, v.numpw);
  std::copy(m.begin(), m.end(), v.vmat.data());
  return v;
}
polaw as_p(const dense& m, cplx factor = {1.0, 0.0}) {
  polaw p;
  p.label = 3;
  p.time = 1.5;
  p.numpw = int(m.extent(1));
  p.factor = factor;
  p.kind = polaw_kind::polarizability;
  p.matrix.allocate(p.numpw, p.numpw);
  std::copy(m.begin(), m.end(), p.matrix.data());
  return p;
}
dense of(const polaw& w) {
  dense m(w.numpw, w.numpw);
  std::copy(w.matrix.data(), w.matrix.data() + w.matrix.size(), m.begin());
  return m;
}
dense sqrt_of(const dense& m) {
  dense r = m;
  square_root_polaw(r.data(), int(m.extent(1)));
  return r;
}

// (1 - V P)^-1 - 1 = sum_{k >= 1} (V P)^k.
dense neumann(const dense& v, const dense& p) {
  const dense vp = product(v, p);
  dense term = vp, sum = vp;
  for (int k = 2; k < 80; ++k) {
    term = product(term, vp);
    for (std::size_t q = 0; q < sum.size(); ++q) sum.data()[q] += term.data()[q];
  }
  return sum;
}

TEST(gw_screened, square_root_of_diagonal_and_random_matrices) {
  dense a(2, 2);
  a(1, 1) = 4;
  a(2, 2) = 9;
  const dense r = sqrt_of(a);
  EXPECT_NEAR(r(1, 1), 2.0, 1e-15);
  EXPECT_NEAR(r(2, 2), 3.0, 1e-15);
  EXPECT_NEAR(r(1, 2), 0.0, 1e-15);
  const pair_vp x = random_pair(9, 4);
  const dense h = sqrt_of(x.v);
  EXPECT_LT(max_diff(product(h, h), x.v), 1e-13);
  dense bad(2, 2);
  bad(1, 1) = -1;
  bad(2, 2) = 4;
  const fatal_stop_info stop = stop_of([&] { square_root_polaw(bad.data(), 2); });
  EXPECT_EQ(stop.message, "Problem with eigenvalue 1");
}

TEST(gw_screened, variant_0_against_the_neumann_series) {
  const int n = 7;
  const pair_vp x = random_pair(n, 8);
  const dense truth_r = neumann(x.v, x.p);
  const dense truth = product(truth_r, x.v);
  const std::vector<double> a(n, 0.0), b(n, 0.0);
  double d = 0;
  for (bool symmetric : {false, true}) {
    const v_pot v = as_v(symmetric ? sqrt_of(x.v) : x.v);
    polaw p = as_p(x.p), w;
    calculate_w(v, p, w, false, symmetric, false, a.data(), -1.0, false, d, false, b.data(), false);
    EXPECT_LT(max_diff(of(w), truth), 1e-12) << "symmetric " << symmetric;
    EXPECT_EQ(w.label, 3);
    EXPECT_EQ(w.time, 1.5);
    EXPECT_EQ(w.factor, cplx(1.0, 0.0));
    EXPECT_EQ(w.kind, polaw_kind::screened);
    EXPECT_FALSE(w.ontime);
    // The factor's real part multiplies P.
    dense half = x.p;
    for (double& e : half) e /= 2;
    polaw p2 = as_p(half, {2.0, 5.0}), w2;
    calculate_w(v, p2, w2, false, symmetric, false, a.data(), -1.0, false, d, false, b.data(),
                false);
    EXPECT_LT(max_diff(of(w2), truth), 1e-12);
    // xc_together adds V.
    polaw p3 = as_p(x.p), w3;
    calculate_w(v, p3, w3, true, symmetric, false, a.data(), -1.0, false, d, false, b.data(),
                false);
    dense plus_v = truth;
    for (std::size_t q = 0; q < plus_v.size(); ++q) plus_v.data()[q] += x.v.data()[q];
    EXPECT_LT(max_diff(of(w3), plus_v), 1e-12);
  }
  // The divergence flag: d = a^T R a taken off the diagonal of R (plain form).
  std::vector<double> g(n);
  for (int i = 0; i < n; ++i) g[i] = 0.1 * (i + 1) / n;
  polaw p = as_p(x.p), w;
  const v_pot v = as_v(x.v);
  calculate_w(v, p, w, false, false, false, g.data(), -1.0, true, d, false, b.data(), false);
  double expect_d = 0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) expect_d += g[i - 1] * truth_r(i, j) * g[j - 1];
  EXPECT_NEAR(d, expect_d, 1e-13);
  dense shifted = truth_r;
  for (int i = 1; i <= n; ++i) shifted(i, i) -= expect_d;
  EXPECT_LT(max_diff(of(w), product(shifted, x.v)), 1e-12);
}

TEST(gw_screened, edge_cases_of_a_vanishing_polarizability) {
  const int n = 5;
  const pair_vp x = random_pair(n, 2);
  const dense zero(n, n);
  const std::vector<double> a(n, 0.0), b(n, 0.0);
  farray<double, 2> wings(n, 3), wings_c(n, 3);
  const double head0[3] = {0, 0, 0};
  for (bool symmetric : {false, true}) {
    const v_pot v = as_v(symmetric ? sqrt_of(x.v) : x.v);
    for (bool xc : {false, true}) {
      double d = 0;
      polaw p0 = as_p(zero), w0;
      calculate_w(v, p0, w0, xc, symmetric, false, a.data(), -1.0, false, d, false, b.data(),
                  false);
      EXPECT_LT(max_diff(of(w0), xc ? x.v : zero), 1e-14) << symmetric << xc;
      if (symmetric) {
        polaw p3 = as_p(zero), w3;
        calculate_w_g_l(v, p3, w3, xc, false, head0, d, false, wings, wings_c, false);
        EXPECT_LT(max_diff(of(w3), xc ? x.v : zero), 1e-14) << "variant 3, xc " << xc;
      }
    }
  }
}

TEST(gw_screened, variant_1_2_with_a_zero_g0_vector_is_variant_0) {
  const int n = 6;
  const pair_vp x = random_pair(n, 13);
  const std::vector<double> a(n, 0.0), b(n, 0.0), c(n, 0.0);
  for (bool symmetric : {false, true})
    for (double h : {0.0, 0.7}) {
      const v_pot v = as_v(symmetric ? sqrt_of(x.v) : x.v);
      double d0 = 0, d1 = 0;
      polaw p0 = as_p(x.p), w0, p1 = as_p(x.p), w1;
      calculate_w(v, p0, w0, false, symmetric, false, a.data(), -1.0, false, d0, false, b.data(),
                  false);
      calculate_w_g(v, p1, w1, false, symmetric, false, a.data(), h, false, d1, false, b.data(),
                    c.data());
      EXPECT_LT(max_diff(of(w1), of(w0)), 1e-12) << "symmetric " << symmetric << " h " << h;
    }
}

TEST(gw_screened, variant_1_2_against_its_woodbury_form) {
  // Without head and wings, in the symmetric form (M = -V^1/2 P V^1/2 symmetric), the extended
  // matrix is 1 + L M L^T with L = [1; -alpha a^T], so B(1..n, 1..n) =
  // -(M^-1 + 1 + alpha^2 a a^T)^-1 and W = V^1/2 B V^1/2.
  const int n = 5;
  const pair_vp x = random_pair(n, 21, 2.0);
  std::vector<double> a(n), b(n, 0.0), c(n, 0.0);
  double s = 1;
  for (int i = 0; i < n; ++i) {
    a[i] = 0.1 * (i % 2 ? -1 : 1) * (1 + i);
    s -= a[i] * a[i];
  }
  const double alpha2 = 1 / s;
  const dense vh = sqrt_of(x.v);
  dense m = product(product(vh, x.p), vh);
  for (double& e : m) e = -e;
  auto inv = [](dense k) {  // Gauss-Jordan
    const int nn = int(k.extent(1));
    dense r(nn, nn);
    for (int i = 1; i <= nn; ++i) r(i, i) = 1;
    for (int col = 1; col <= nn; ++col) {
      int piv = col;
      for (int i = col + 1; i <= nn; ++i)
        if (std::abs(k(i, col)) > std::abs(k(piv, col))) piv = i;
      for (int j = 1; j <= nn; ++j) {
        std::swap(k(col, j), k(piv, j));
        std::swap(r(col, j), r(piv, j));
      }
      const double dd = k(col, col);
      for (int j = 1; j <= nn; ++j) {
        k(col, j) /= dd;
        r(col, j) /= dd;
      }
      for (int i = 1; i <= nn; ++i)
        if (i != col) {
          const double f = k(i, col);
          for (int j = 1; j <= nn; ++j) {
            k(i, j) -= f * k(col, j);
            r(i, j) -= f * r(col, j);
          }
        }
    }
    return r;
  };
  dense k = inv(m);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) k(i, j) += (i == j) + alpha2 * a[i - 1] * a[j - 1];
  dense bb = inv(k);
  for (double& e : bb) e = -e;
  const v_pot v = as_v(vh);
  polaw p = as_p(x.p), w;
  double d = 0;
  calculate_w_g(v, p, w, false, true, false, a.data(), 0.0, false, d, false, b.data(), c.data());
  EXPECT_LT(max_diff(of(w), product(product(vh, bb), vh)), 1e-11);
  // The G = 0 vector must have a norm below 1.
  std::vector<double> big(n, 1.0);
  polaw p2 = as_p(x.p), w2;
  EXPECT_NE(stop_of([&] {
              calculate_w_g(v, p2, w2, false, false, false, big.data(), 0.0, false, d, false,
                            b.data(), c.data());
            }).message.find("norm of 1 or more"),
            std::string::npos);
}

TEST(gw_screened, variant_3_head_alone) {
  // P = 0 and the head h_k: D = 1 but D(n, n) = 1 + h_k, so R = diag(0, .., 1/(1 + h_k) - 1) and
  // W = V^1/2 e_n e_n^T V^1/2 times the mean over k.
  const int n = 4;
  const pair_vp x = random_pair(n, 30);
  const dense vh = sqrt_of(x.v);
  const v_pot v = as_v(vh);
  const double head[3] = {0.5, 1.5, 3.0};
  farray<double, 2> wings(n, 3), wings_c(n, 3);
  polaw p = as_p(dense(n, n)), w;
  double d = 0;
  calculate_w_g_l(v, p, w, false, true, head, d, false, wings, wings_c, false);
  double mean = 0;
  for (double h : head) mean += (1 / (1 + h) - 1) / 3;
  dense truth(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) truth(i, j) = vh(i, n) * vh(n, j) * mean;
  EXPECT_LT(max_diff(of(w), truth), 1e-14);
  EXPECT_NEAR(d, 1 / (1 + head[2]) - 1, 1e-15);  // the last direction's
}

TEST(gw_screened, refusals_of_p) {
  const pair_vp x = random_pair(3, 1);
  const v_pot v = as_v(x.v);
  const std::vector<double> a(4, 0.0);
  double d = 0;
  polaw p = as_p(x.p), w;
  p.ontime = true;
  EXPECT_NE(stop_of([&] {
              calculate_w(v, p, w, false, false, false, a.data(), -1, false, d, false, a.data(),
                          false);
            }).message.find("frequencies required"),
            std::string::npos);
  polaw q = as_p(random_pair(4, 1).p);
  EXPECT_NE(stop_of([&] {
              calculate_w_g(v, q, w, false, false, false, a.data(), 0, false, d, false, a.data(),
                            a.data());
            }).message.find("basis set does not correspond 4 3"),
            std::string::npos);
  // 1 - V P singular: V = 1, P = 1.
  dense one(3, 3);
  for (int i = 1; i <= 3; ++i) one(i, i) = 1;
  polaw s = as_p(one);
  EXPECT_NE(stop_of([&] {
              calculate_w(as_v(one), s, w, false, false, false, a.data(), -1, false, d, false,
                          a.data(), false);
            }).message.find("problem with dgetrf"),
            std::string::npos);
}

// The scratch directory of this run for the work files.
void scratch() {
  const std::string dir = "gw_screened_np" + std::to_string(world_size()) + "/";
  if (world_rank() == 0) fs::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("gv", io_files::name_length);
}

gv_time make_gv(int n, int max_i) {
  gv_time g;
  g.n = n;
  g.max_i = max_i;
  g.omega = 20.0;
  g.tau = 5.0;
  g.ontime = true;
  g.g0_terms.allocate(max_i, 2 * n + 2);
  g.eps_head.allocate(2 * n + 1);
  for (int c = 1; c <= 2 * n + 2; ++c)
    for (int i = 1; i <= max_i; ++i) g.g0_terms(i, c) = cplx(i + 0.1 * c, 0.01 * c);
  for (int j = 1; j <= 2 * n + 1; ++j) g.eps_head(j) = cplx(0.5 + j, -0.25 * j);
  return g;
}

TEST(gw_screened, divergence_terms_times_the_head) {
  gv_time g = make_gv(0, 2);
  setup_gv_time(g);
  for (int i = 1; i <= 2; ++i) {
    const cplx c1(i + 0.1, 0.01), c2(i + 0.2, 0.02), e(1.5, -0.25);
    EXPECT_LT(std::abs(g.g0_terms(i, 1) - 0.5 * e * (c1 + c2)), 1e-15);
    EXPECT_EQ(g.g0_terms(i, 2), c2);
  }
  gv_time h = make_gv(1, 3);
  setup_gv_time(h);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_LT(std::abs(h.g0_terms(i, 1) - cplx(i + 0.1, 0.01) * cplx(1.5, -0.25)), 1e-15);
    EXPECT_LT(std::abs(h.g0_terms(i, 3) - cplx(i + 0.3, 0.03) * cplx(3.5, -0.75)), 1e-15);
    EXPECT_LT(std::abs(h.g0_terms(i, 2) -
                       0.5 * cplx(2.5, -0.5) * (cplx(i + 0.2, 0.02) + cplx(i + 0.4, 0.04))),
              1e-15);
  }
  gv_time f = make_gv(1, 1);
  f.ontime = false;
  EXPECT_EQ(stop_of([&] { setup_gv_time(f); }).message,
            "Routine setup_gv_time imaginary time required");
}

TEST(gw_screened, head_transform_by_quadrature) {
  input_options o;
  o.n = 3;
  o.omega = 20.0;
  o.tau = 5.0;
  o.n_grid_fit = 5;
  o.omega_fit = 10.0;
  times_freqs tf;
  setup_timefreq(tf, o);
  gv_time g = make_gv(tf.n, 2);
  g.omega = tf.omega;
  g.tau = tf.tau;
  g.ontime = false;
  const auto before = *g.g0_terms;
  std::vector<cplx> e(2 * tf.n + 1);
  for (int j = 1; j <= 2 * tf.n + 1; ++j) e[j - 1] = g.eps_head(j);
  fft_gv_time(g, tf);
  EXPECT_TRUE(g.ontime);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), g.g0_terms->begin()));
  const int n = tf.n;
  for (int i = -n; i <= n; ++i) {
    cplx s = 0;
    for (int j = -n; j <= n; ++j)
      // over the whole axis the point 0 of the uniform grid (kind 3, the default) weighs d
      s += (j == 0 && tf.grid_freq == 3 ? tf.omega / tf.n : tf.freq_weights(j)) *
           cplx(std::cos(tf.freq_nodes(j) * tf.time_nodes(i)),
                std::sin(tf.freq_nodes(j) * tf.time_nodes(i))) *
           e[j + n];
    EXPECT_LT(std::abs(g.eps_head(i + n + 1) - cplx(0, 1) * s / (2 * std::numbers::pi)), 1e-13);
  }
  fft_gv_time(g, tf);
  EXPECT_FALSE(g.ontime);
  gv_time bad = make_gv(tf.n, 1);
  bad.omega = std::nextafter(tf.omega, 100.0);
  bad.tau = tf.tau;
  EXPECT_NE(stop_of([&] { fft_gv_time(bad, tf); }).message.find("FFT_GV: not consistent omega"),
            std::string::npos);
  gv_time other = make_gv(tf.n + 1, 1);
  EXPECT_NE(stop_of([&] { fft_gv_time(other, tf); }).message.find("FFT_GV: not consistent n"),
            std::string::npos);
  free_memory_times_freqs(tf);
}

TEST(gw_screened, divergence_files_read_back) {
  scratch();
  gv_time g = make_gv(2, 3);
  g.ontime = false;
  write_gv_time(g);
  MPI_Barrier(MPI_COMM_WORLD);
  gv_time r;
  read_gv_time(r);
  EXPECT_EQ(r.n, 2);
  EXPECT_EQ(r.max_i, 3);
  EXPECT_EQ(r.omega, 20.0);
  EXPECT_EQ(r.tau, 5.0);
  EXPECT_FALSE(r.ontime);
  EXPECT_TRUE(std::equal(g.g0_terms->begin(), g.g0_terms->end(), r.g0_terms->begin()));
  EXPECT_TRUE(std::equal(g.eps_head->begin(), g.eps_head->end(), r.eps_head->begin()));
  // The prepared file: max_i, n, tau, then 2n + 2 records of max_i reals.
  const std::string dir(trim_trailing(io_files::tmp_dir));
  if (world_rank() == 0) {
    gwmodel::writer w(dir + "gv.gv_time");
    w.rec(3);
    w.rec(1);
    w.rec(4.5);
    for (int c = 1; c <= 4; ++c) w.rec(std::vector<double>{1.0 * c, 2.0 * c, 3.0 * c});
  }
  MPI_Barrier(MPI_COMM_WORLD);
  gv_time p;
  read_data_pw_gv_time(p, prepared_names{dir, "gv"});
  EXPECT_EQ(p.max_i, 3);
  EXPECT_EQ(p.n, 1);
  EXPECT_EQ(p.tau, 4.5);
  for (int c = 1; c <= 4; ++c)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(p.g0_terms(i, c), cplx(1.0 * i * c, 0.0));
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(p.eps_head(j), cplx(0.0, 0.0));
  // A record of another length is refused on every process.
  if (world_rank() == 0) {
    gwmodel::writer w(dir + "short.gv_time");
    w.rec(3);
    w.rec(1);
    w.rec(4.5);
    w.rec(std::vector<double>{1.0, 2.0});
  }
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_NE(stop_of([&] {
              read_data_pw_gv_time(p, prepared_names{dir, "short"});
            }).message.find("bytes"),
            std::string::npos);
}

TEST(gw_screened, stage_4_keeps_the_head_of_the_inverse_for_the_divergence_terms) {
  // w_divergence 2 on the model with l_pola_lanczos (the G = 0 vector is zero) and no wings: the
  // extended row and column hold only 1 + h at the corner, so the G = 0,G = 0 element of
  // eps^-1 - 1 is 1/(1 + h(iw)) - 1 with h the first direction of ".head", and "gv_time" holds it
  // at the points -n..n as an even function.
  const gwmodel::model m = gwmodel::make_model(1);
  const std::string dir = "gw_screened_div_np" + std::to_string(world_size()) + "/";
  if (world_rank() == 0) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    gwmodel::write_model(m, dir, "m");
    gwmodel::writer w(dir + "m.gv_time");
    w.rec(2);
    w.rec(m.nfreq);
    w.rec(5.0);
    for (int c = 1; c <= 2 * m.nfreq + 2; ++c) w.rec(std::vector<double>{0.5 * c, -1.0 * c});
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("m", io_files::name_length);
  input_options o;
  o.outdir = dir;
  o.prefix = "m";
  o.n = m.nfreq;
  o.omega = m.omega;
  o.l_wing_epsilon = false;
  free_memory_para_quasiel();
  setup_para_quasiel(m.nfreq, 1, 1, 1);
  auto write_p = [&] {
    // Every process has read the files of the round before (read_w) before any is rewritten.
    MPI_Barrier(MPI_COMM_WORLD);
    for (int iw = 0; iw <= m.nfreq; ++iw) {
      dense x(m.numpw, m.numpw);
      for (int j = 1; j <= m.numpw; ++j)
        for (int i = 1; i <= j; ++i) x(i, j) = x(j, i) = 0.02 * std::sin(1.0 + i + 3 * j + iw);
      polaw p = as_p(x);
      p.label = iw;
      p.time = m.freqs[iw];
      if (para.is_my_pola(iw)) write_polaw(p, false);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  };
  auto read_w = [&] {
    std::vector<dense> out;
    for (int iw = 0; iw <= m.nfreq; ++iw) {
      polaw w;
      read_polaw(iw, w, false, false, w_on_frequency);
      out.push_back(of(w));
    }
    return out;
  };
  write_p();
  o.w_divergence = 0;
  go_dressed_w(o);
  MPI_Barrier(MPI_COMM_WORLD);
  const std::vector<dense> w0 = read_w();
  write_p();
  o.w_divergence = 2;
  go_dressed_w(o);
  MPI_Barrier(MPI_COMM_WORLD);
  const std::vector<dense> w2 = read_w();
  // The divergence flag also takes d off the whole diagonal of eps^-1 - 1: W = W_0 - d V.
  for (int iw = 0; iw <= m.nfreq; ++iw) {
    const double div = 1 / (1 + m.head(iw + 1, 1)) - 1;
    dense shifted = w0[iw];
    for (int j = 1; j <= m.numpw; ++j)
      for (int i = 1; i <= m.numpw; ++i) shifted(i, j) -= div * m.v(i, j);
    EXPECT_LT(max_diff(w2[iw], shifted), 1e-12) << iw;
  }
  gv_time r;
  read_gv_time(r);
  EXPECT_EQ(r.n, m.nfreq);
  EXPECT_EQ(r.omega, m.omega);
  EXPECT_FALSE(r.ontime);
  for (int j = 1; j <= 2 * m.nfreq + 1; ++j) {
    const int iw = std::abs(j - m.nfreq - 1);
    EXPECT_NEAR(r.eps_head(j).real(), 1 / (1 + m.head(iw + 1, 1)) - 1, 1e-14) << j;
    EXPECT_EQ(r.eps_head(j).imag(), 0.0);
  }
  EXPECT_EQ(r.g0_terms(2, 3), cplx(-3.0, 0.0));
  free_memory_para_quasiel();
}

TEST(gw_screened, control_polarization_prints_the_trace_at_label_15) {
  // A grid of 16 points: the owner of time 15 reads the P of label 15 and returns the trace of
  // O P O^T (O not orthogonal, so the transform changes the trace); every other process 0.
  const int n = 4, nt = 16;
  const std::string dir = "gw_screened_control_np" + std::to_string(world_size()) + "/";
  dense x(n, n), on(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      x(i, j) = 0.1 * std::cos(1.0 + i * j) + (i == j ? 0.5 * i : 0.0);
      on(i, j) = (i == j ? 1.0 : 0.0) + 0.2 * std::sin(2.0 * i + j);
    }
  if (world_rank() == 0) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    gwmodel::writer w(dir + "c.orthonorm");
    w.rec(n);
    w.columns(on);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(dir, io_files::name_length);
  io_files::prefix = fixed_text("c", io_files::name_length);
  polaw p = as_p(x);
  p.label = 15;
  if (world_rank() == 0) write_polaw(p, false);
  MPI_Barrier(MPI_COMM_WORLD);
  double plain = 0, transformed = 0;
  const dense opo = product(product(on, x), [&] {
    dense t(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) t(i, j) = on(j, i);
    return t;
  }());
  for (int i = 1; i <= n; ++i) plain += x(i, i), transformed += opo(i, i);
  ASSERT_GT(std::abs(plain - transformed), 1e-3);
  input_options o;
  o.outdir = dir;
  o.prefix = "c";
  free_memory_para_quasiel();
  setup_para_quasiel(nt, 1, 1, 1);
  const bool owner = para.is_my_time(15);
  for (bool nonorthogonal : {false, true}) {
    o.lnonorthogonal = nonorthogonal;
    const cplx t = control_polarization(o);
    EXPECT_EQ(t.imag(), 0.0);
    if (owner)
      EXPECT_NEAR(t.real(), nonorthogonal ? transformed : plain, 1e-13) << nonorthogonal;
    else
      EXPECT_EQ(t, cplx(0.0, 0.0));
    int owners = owner ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &owners, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
    EXPECT_EQ(owners, 1);
  }
  o.lnonorthogonal = false;
  // A grid without time 15: nothing is read on any process, only the barrier.
  free_memory_para_quasiel();
  setup_para_quasiel(10, 1, 1, 1);
  EXPECT_EQ(control_polarization(o), cplx(0.0, 0.0));
  free_memory_para_quasiel();
  free_memory_polaw(p);
}

}  // namespace
