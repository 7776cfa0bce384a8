// The localisation of swirlloc on overlaps of known states: diagonal matrices D(w)_ii =
// lambda_i exp(-2 pi i x_i . g_w) (states of known centres alat x_i) mixed by a random orthogonal
// R0 into O(w) = R0^T D(w) R0. Rotated overlaps against a plain triple loop, the gradient against
// finite differences of the weighted sum along U exp(-e A), the rotation against a Taylor series
// of exp(-t A), spreads and centres against their closed forms, the output lines, and both
// methods driving the spreads to zero with the centres found, the spin blocks kept apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "md/tools/swirlloc_methods.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::swirlloc;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double tpi = 2.0 * std::numbers::pi;
constexpr double alat = 10.0;

std::vector<double> random_orthogonal(int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> n(0, 1);
  std::vector<double> q(m * m);
  for (double& x : q) x = n(gen);
  for (int j = 0; j < m; ++j) {  // Gram-Schmidt on the columns, twice
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        double d = 0;
        for (int i = 0; i < m; ++i) d += q[i + m * k] * q[i + m * j];
        for (int i = 0; i < m; ++i) q[i + m * j] -= d * q[i + m * k];
      }
    double s = 0;
    for (int i = 0; i < m; ++i) s += q[i + m * j] * q[i + m * j];
    for (int i = 0; i < m; ++i) q[i + m * j] /= std::sqrt(s);
  }
  return q;
}

std::vector<double> matmul(int m, const std::vector<double>& a, const std::vector<double>& b,
                           bool ta = false) {
  std::vector<double> c(m * m, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j)
      for (int k = 0; k < m; ++k) c[i + m * j] += (ta ? a[k + m * i] : a[i + m * k]) * b[k + m * j];
  return c;
}

std::vector<double> transpose(int m, const std::vector<double>& a) {
  std::vector<double> t(m * m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) t[j + m * i] = a[i + m * j];
  return t;
}

// A simple-cubic set of directions: the three axes, weights 1.
directions cubic() {
  directions d;
  d.wfg = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  d.weight = {1, 1, 1};
  d.b1 = {1, 0, 0};
  d.b2 = {0, 1, 0};
  d.b3 = {0, 0, 1};
  d.alat = alat;
  return d;
}

struct known_states {
  int m;
  directions d;
  std::vector<std::array<double, 3>> x;  // centres / alat
  std::vector<double> lambda;
  std::vector<double> r0;
  std::vector<cplx> o;
};

// lambda < 1: moduli lambda (1 - 0.02 i), states of nonzero spreads; lambda = 1: point-like.
known_states make_states(int m, unsigned seed, double lambda = 1.0) {
  known_states s{m, cubic(), {}, {}, random_orthogonal(m, seed), {}};
  std::mt19937 gen(seed + 1);
  std::uniform_real_distribution<double> u(0.05, 0.95);
  for (int i = 0; i < m; ++i) {
    s.x.push_back({u(gen), u(gen), u(gen)});
    s.lambda.push_back(lambda == 1.0 ? 1.0 : lambda * (1.0 - 0.02 * i));
  }
  const int nd = s.d.ndir();
  s.o.assign(nd * m * m, cplx{});
  for (int w = 0; w < nd; ++w) {
    const vec3 g = s.d.g(w);
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        cplx v = 0;
        for (int k = 0; k < m; ++k) {
          const double ph = tpi * (s.x[k][0] * g[0] + s.x[k][1] * g[1] + s.x[k][2] * g[2]);
          v += s.r0[k + m * i] * s.lambda[k] * std::exp(cplx(0, -ph)) * s.r0[k + m * j];
        }
        s.o[w + nd * (i + m * j)] = v;  // (R0^T D R0)_ij
      }
  }
  return s;
}

// exp(-t A) by scaling and squaring of a Taylor series.
std::vector<double> expm_minus(int m, const std::vector<double>& a, double t) {
  std::vector<double> x(m * m);
  for (int k = 0; k < m * m; ++k) x[k] = -t * a[k] / 1024.0;
  std::vector<double> r(m * m, 0.0), term(m * m, 0.0);
  for (int i = 0; i < m; ++i) r[i + m * i] = term[i + m * i] = 1.0;
  for (int n = 1; n < 20; ++n) {
    term = matmul(m, term, x);
    for (int k = 0; k < m * m; ++k) r[k] += (term[k] /= n);
  }
  for (int s = 0; s < 10; ++s) r = matmul(m, r, r);
  return r;
}

std::vector<double> random_antisymmetric(int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(m * m, 0.0);
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < j; ++i) {
      a[i + m * j] = u(gen);
      a[j + m * i] = -a[i + m * j];
    }
  return a;
}

TEST(SwirllocKernels, RotatedOverlapsAgainstATripleLoop) {
  const known_states s = make_states(5, 3, 0.9);
  const int m = 5, nd = 3;
  std::vector<cplx> mr(s.o.size());
  std::vector<double> id(m * m, 0.0);
  for (int i = 0; i < m; ++i) id[i + m * i] = 1;
  rotate_overlaps(nd, m, s.o, id, mr);
  EXPECT_EQ(mr, s.o);  // U = 1: M = O exactly
  const std::vector<double> u = random_orthogonal(m, 11);
  rotate_overlaps(nd, m, s.o, u, mr);
  for (int w = 0; w < nd; ++w)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j) {
        cplx v = 0;
        for (int k = 0; k < m; ++k)
          for (int l = 0; l < m; ++l) v += u[k + m * i] * s.o[w + nd * (k + m * l)] * u[l + m * j];
        EXPECT_LT(std::abs(mr[w + nd * (i + m * j)] - v), 1e-13);
      }
  // U = R0^T undoes the mixing: the diagonal matrices come back.
  rotate_overlaps(nd, m, s.o, transpose(m, s.r0), mr);
  for (int w = 0; w < nd; ++w)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j < m; ++j)
        if (i != j) {
          EXPECT_LT(std::abs(mr[w + nd * (i + m * j)]), 1e-13);
        }
}

TEST(SwirllocKernels, UnweightedSumAndWeightedGradient) {
  known_states s = make_states(4, 5, 0.8);
  const int m = 4, nd = 3;
  const std::vector<double> u = random_orthogonal(m, 8), a = random_antisymmetric(m, 9);
  std::vector<cplx> mr(s.o.size());
  // With equal weights w0 the gradient is w0 times the slope of the sum.
  s.d.weight = {0.7, 0.7, 0.7};
  rotate_overlaps(nd, m, s.o, u, mr);
  std::vector<double> w(m * m);
  loc_gradient(m, mr, s.d.weight, w);
  double slope = 0;
  for (int j = 0; j < m; ++j) {
    EXPECT_EQ(w[j + m * j], 0.0);
    for (int i = 0; i < j; ++i) {
      EXPECT_EQ(w[j + m * i], -w[i + m * j]);
      slope += 2.0 * a[i + m * j] * w[i + m * j];
    }
  }
  auto f_at = [&](double e) {
    std::vector<double> ue = u;
    EXPECT_EQ(rotate_by(m, a, e, ue), 0);
    rotate_overlaps(nd, m, s.o, ue, mr);
    return loc_sum(m, mr, s.d.weight);
  };
  const double h = 1e-5;
  EXPECT_NEAR(0.7 * (f_at(h) - f_at(-h)) / (2 * h), slope, 1e-7 * std::max(1.0, std::abs(slope)));
  // Unequal weights: the sum by hand carries none of them.
  s.d.weight = {0.7, 1.3, 0.4};
  rotate_overlaps(nd, m, s.o, u, mr);
  double f = 0;
  for (int q = 0; q < nd; ++q)
    for (int i = 0; i < m; ++i) f += std::norm(mr[q + nd * (i + m * i)]);
  EXPECT_NEAR(loc_sum(m, mr, s.d.weight), f, 1e-13);
}

TEST(SwirllocKernels, RotationIsTheExponential) {
  for (int m : {1, 2, 5}) {
    const std::vector<double> a = random_antisymmetric(m, 20 + m), u = random_orthogonal(m, 30 + m);
    for (double t : {0.0, 0.3, -1.7}) {
      std::vector<double> ur = u;
      ASSERT_EQ(rotate_by(m, a, t, ur), 0);
      const std::vector<double> want = matmul(m, u, expm_minus(m, a, t));
      for (int k = 0; k < m * m; ++k) EXPECT_NEAR(ur[k], want[k], 1e-12) << m << " " << t;
      const std::vector<double> utu = matmul(m, ur, ur, true);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) EXPECT_NEAR(utu[i + m * j], i == j ? 1.0 : 0.0, 1e-13);
    }
    std::vector<double> ur = u;  // A = 0: the identity, whatever the eigenvectors
    ASSERT_EQ(rotate_by(m, std::vector<double>(m * m, 0.0), 2.5, ur), 0);
    for (int k = 0; k < m * m; ++k) EXPECT_NEAR(ur[k], u[k], 1e-15);
  }
}

TEST(SwirllocKernels, SpreadsAndCentresOfDiagonalOverlaps) {
  known_states s = make_states(3, 41, 0.9);
  const int m = 3, nd = 3;
  std::vector<cplx> mr(s.o.size());
  rotate_overlaps(nd, m, s.o, transpose(m, s.r0), mr);
  const std::vector<double> sp = spreads(m, mr, s.d);
  const std::vector<vec3> c = centres(m, mr, s.d);
  const double scale = std::pow(alat * bohr_radius_angs / tpi, 2);
  for (int i = 0; i < m; ++i) {
    EXPECT_NEAR(sp[i], scale * 3 * (1 - s.lambda[i] * s.lambda[i]), 1e-12);
    for (int k = 0; k < 3; ++k) {
      // The phase is taken in (-1/2, 1/2]: the centre modulo the cell.
      double want = s.x[i][k];
      if (want > 0.5) want -= 1.0;
      EXPECT_NEAR(c[i][k], alat * want, 1e-10);
    }
  }
  // All weights 0: spreads and centres 0.
  s.d.weight = {0, 0, 0};
  for (double v : spreads(m, mr, s.d)) EXPECT_EQ(v, 0.0);
  for (const vec3& v : centres(m, mr, s.d))
    for (double x : v) EXPECT_EQ(x, 0.0);
}

TEST(SwirllocKernels, NegativeRealDiagonalHasPhaseOneHalfWhateverTheZero) {
  directions d;
  d.wfg = {{1, 0, 0}};
  d.weight = {1};
  d.b1 = {1, 0, 0};
  d.alat = alat;
  for (double im : {0.0, -0.0}) {
    const std::vector<cplx> mr = {cplx(-0.8, im)};
    const std::vector<vec3> c = centres(1, mr, d);
    EXPECT_DOUBLE_EQ(c[0][0], -alat * 0.5) << std::signbit(im);  // theta = -1/2
  }
}

std::string read_file(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct unit_files {
  units io{96, 97, 98, 99};
  std::string names[4] = {"swl_report.txt", "swl_spreads.txt", "swl_centres.txt", "swl_avg.txt"};
  unit_files() {
    const int n[4] = {io.report, io.spreads, io.centres, io.average};
    for (int k = 0; k < 4; ++k) {
      file_units::open_spec s;
      s.file = names[k];
      s.status = "replace";
      EXPECT_EQ(file_units::open(n[k], s), 0);
    }
  }
  std::string text(int k) {
    const int n[4] = {io.report, io.spreads, io.centres, io.average};
    file_units::flush(n[k]);
    return read_file(names[k]);
  }
  ~unit_files() {
    const int n[4] = {io.report, io.spreads, io.centres, io.average};
    for (int k = 0; k < 4; ++k) {
      file_units::close(n[k]);
      std::error_code ec;
      std::filesystem::remove(names[k], ec);
    }
  }
};

TEST(SwirllocKernels, OutputLines) {
  unit_files f;
  write_spreads(f.io.spreads, f.io.average, std::vector<double>{0.25, 100.0, 1.5});
  write_spreads(f.io.spreads, f.io.average, std::vector<double>{});
  write_centres(f.io.centres,
                std::vector<vec3>{{1.0 / bohr_radius_angs, -2.0 / bohr_radius_angs, 0}});
  EXPECT_EQ(f.text(1),
            " spread: (unit \\AA^2)\n 0.2500000\n**********\n 1.5000000\n spread: (unit \\AA^2)\n");
  EXPECT_EQ(f.text(3), "33.9166667\n       NaN\n");
  EXPECT_EQ(f.text(2), "   1.000000  -2.000000   0.000000\n");
}

// Centres found by a method: each known centre (mod the cell) once.
void expect_centres(const std::string& text, const known_states& s, int from = 0) {
  std::istringstream ss(text);
  std::vector<vec3> got;
  vec3 c;
  while (ss >> c[0] >> c[1] >> c[2]) got.push_back(c);
  ASSERT_EQ(static_cast<int>(got.size()), from + s.m);
  const double cell = alat * bohr_radius_angs;
  for (int i = 0; i < s.m; ++i) {
    bool found = false;
    for (int k = from; k < from + s.m && !found; ++k) {
      bool all = true;
      for (int q = 0; q < 3; ++q) {
        double dlt = std::fmod(got[k][q] - cell * s.x[i][q], cell);
        dlt -= cell * std::round(dlt / cell);
        all = all && std::abs(dlt) < 1e-6;
      }
      found = all;
    }
    EXPECT_TRUE(found) << "centre " << i;
  }
}

std::vector<double> values_after_header(const std::string& text, int block) {
  std::istringstream ss(text);
  std::string line;
  std::vector<double> v;
  int seen = -1;
  while (std::getline(ss, line)) {
    if (line.find("spread") != std::string::npos) {
      ++seen;
      continue;
    }
    if (seen == block && line.find_first_not_of(' ') != std::string::npos)
      v.push_back(std::stod(line));
  }
  return v;
}

parameters dynamics_parameters() {
  parameters p;
  p.fict_mass = 20.0;
  p.dyn_step = 1.0;
  p.friction = 1.0;
  p.adapt_friction = true;
  p.dyn_steps = 2000;
  p.conv_tolerance = 1e-12;
  return p;
}

parameters search_parameters() {
  parameters p;
  p.search_mode = 1;
  p.search_step = 0.05;
  p.search_step_max = 0.1;
  p.search_iter_max = 2000;
  p.cg_start = 3;
  p.conv_tolerance = 1e-12;
  return p;
}

TEST(SwirllocMethods, BothMethodsLocaliseKnownStates) {
  for (int method : {0, 1}) {
    const known_states s = make_states(4, 77);
    std::vector<double> u(16, 0.0);
    for (int i = 0; i < 4; ++i) u[i + 4 * i] = 1;
    unit_files f;
    parameters p = method == 1 ? search_parameters() : dynamics_parameters();
    const bool ok = method == 1 ? searchwf(4, s.o, u, s.d, p, f.io) : ddyn(4, s.o, u, s.d, p, f.io);
    ASSERT_TRUE(ok);
    const std::vector<double> sp = values_after_header(f.text(1), method == 1 ? 0 : 1);
    ASSERT_EQ(sp.size(), 4u) << f.text(1);
    for (double v : sp) EXPECT_LT(std::abs(v), 1e-6) << "method " << method;
    expect_centres(f.text(2), s);
    const std::vector<double> utu = matmul(4, u, u, true);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(utu[i + 4 * j], i == j ? 1.0 : 0.0, 1e-12);
    if (method == 0) {
      EXPECT_NE(f.text(0).find("MLWF Generated at Step"), std::string::npos);
      EXPECT_NE(f.text(0).find("Friction ="), std::string::npos);
    }
  }
}

// States of nonzero spreads: the optimum diagonalises the commuting overlaps, so spread i is
// (alat a0 / 2 pi)^2 sum over w of (1 - lambda_i^2). The search reaches it, and so does the
// damped dynamics of the increments (which moves like a steepest ascent of step
// 2 delta / (2 delta + gamma) delta^2 / mu once the increments settle), with and without the
// adaptive friction.
TEST(SwirllocMethods, DampedDynamicsReachesTheSearchOptimum) {
  const known_states s = make_states(5, 41, 0.9);
  const double scale = alat * bohr_radius_angs / tpi;
  std::vector<double> exact;
  for (double l : s.lambda) exact.push_back(scale * scale * 3.0 * (1.0 - l * l));
  std::sort(exact.begin(), exact.end());
  auto sorted_spreads = [](const std::string& text, int block) {
    std::vector<double> v = values_after_header(text, block);
    std::sort(v.begin(), v.end());
    return v;
  };
  std::vector<double> u_search(25, 0.0);
  for (int i = 0; i < 5; ++i) u_search[i + 5 * i] = 1;
  unit_files fs;
  parameters ps = search_parameters();
  ASSERT_TRUE(searchwf(5, s.o, u_search, s.d, ps, fs.io));
  const std::vector<double> by_search = sorted_spreads(fs.text(1), 0);
  ASSERT_EQ(by_search.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(by_search[i], exact[i], 1e-6);
  for (bool adapt : {false, true}) {
    std::vector<double> u(25, 0.0);
    for (int i = 0; i < 5; ++i) u[i + 5 * i] = 1;
    unit_files f;
    parameters p = dynamics_parameters();
    p.adapt_friction = adapt;
    p.dyn_steps = 3000;
    ASSERT_TRUE(ddyn(5, s.o, u, s.d, p, f.io));
    EXPECT_NE(f.text(0).find("MLWF Generated at Step"), std::string::npos) << "adapt " << adapt;
    const std::vector<double> by_dynamics = sorted_spreads(f.text(1), 1);
    ASSERT_EQ(by_dynamics.size(), 5u);
    for (int i = 0; i < 5; ++i)
      EXPECT_NEAR(by_dynamics[i], by_search[i], 1e-6) << "adapt " << adapt;
    expect_centres(f.text(2), s);
  }
}

// Two steps of the damped dynamics against the recurrence of the increments, built from the
// kernels: D(1) = c W(1), D(2) = r (D(1) - D(0)) + c W(2) with D(0) = 0, r = (2 delta - gamma) /
// (2 delta + gamma), c = 2 delta / (2 delta + gamma) delta^2 / mu, U(k) = U(k-1) exp(-delta D(k)).
// With the adaptive friction on, F rising above F_old = 0 at step 1 halves gamma at once.
TEST(SwirllocMethods, DampedDynamicsIncrementsFollowTheirDifferences) {
  const known_states s = make_states(4, 77);
  const int m = 4, nd = static_cast<int>(s.d.weight.size());
  for (bool adapt : {false, true}) {
    SCOPED_TRACE(adapt ? "adaptive friction" : "fixed friction");
    std::vector<double> u(16, 0.0);
    for (int i = 0; i < 4; ++i) u[i + 4 * i] = 1;
    std::vector<double> want = u;
    unit_files f;
    parameters p = dynamics_parameters();
    p.friction = 0.5;
    p.adapt_friction = adapt;
    p.dyn_steps = adapt ? 1 : 2;
    p.conv_tolerance = 0.0;
    ASSERT_TRUE(ddyn(m, s.o, u, s.d, p, f.io));
    const double delta = p.dyn_step, mu = p.fict_mass, gamma = adapt ? 0.25 : 0.5;
    EXPECT_EQ(p.friction, gamma);
    const double r = (2 * delta - gamma) / (2 * delta + gamma),
                 c = 2 * delta / (2 * delta + gamma) * delta * delta / mu;
    std::vector<cplx> mr(s.o.size());
    std::vector<double> w(m * m), d_prev(m * m, 0.0), d(m * m);
    for (int k = 1; k <= p.dyn_steps; ++k) {
      rotate_overlaps(nd, m, s.o, want, mr);
      loc_gradient(m, mr, s.d.weight, w);
      for (int i = 0; i < m * m; ++i) d[i] = (k == 1 ? 0.0 : r * d_prev[i]) + c * w[i];
      ASSERT_EQ(rotate_by(m, d, delta, want), 0);
      d_prev = d;
    }
    for (int i = 0; i < m * m; ++i) EXPECT_NEAR(u[i], want[i], 1e-12) << i;
  }
}

TEST(SwirllocMethods, ConvergedStartStopsAtOnce) {
  const known_states s = make_states(3, 5);
  for (int method : {0, 1}) {
    std::vector<double> u = transpose(3, s.r0);
    const std::vector<double> u_start = u;
    unit_files f;
    parameters p = method == 1 ? search_parameters() : dynamics_parameters();
    p.conv_tolerance = 1e-6;
    // F at the optimum (ndir m = 9) exceeds the tolerance, so the first step moves once; the
    // gradient is zero there, so the rotation stays.
    ASSERT_TRUE(method == 1 ? searchwf(3, s.o, u, s.d, p, f.io) : ddyn(3, s.o, u, s.d, p, f.io));
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(u[k], u_start[k], 1e-12);
    // The sum rose from 0 at step 1: the adaptive rule halves the friction there.
    if (method == 0) {
      EXPECT_EQ(p.friction, 0.5);
    }
  }
  // No directions: F = 0 below the tolerance at step 1.
  directions none = cubic();
  none.wfg.clear();
  none.weight.clear();
  std::vector<double> u(9, 0.0);
  for (int i = 0; i < 3; ++i) u[i + 3 * i] = 1;
  unit_files f;
  parameters p = dynamics_parameters();
  ASSERT_TRUE(ddyn(3, {}, u, none, p, f.io));
  EXPECT_NE(f.text(0).find("MLWF Generated at Step           1"), std::string::npos) << f.text(0);
}

TEST(SwirllocMethods, NoIterationsLeaveTheRotation) {
  const known_states s = make_states(3, 9);
  for (int method : {0, 1}) {
    std::vector<double> u = random_orthogonal(3, 4);
    const std::vector<double> u0 = u;
    unit_files f;
    parameters p = method == 1 ? search_parameters() : dynamics_parameters();
    p.dyn_steps = 0;
    p.search_iter_max = 0;
    ASSERT_TRUE(method == 1 ? searchwf(3, s.o, u, s.d, p, f.io) : ddyn(3, s.o, u, s.d, p, f.io));
    EXPECT_EQ(u, u0);
    if (method == 0) {
      EXPECT_EQ(values_after_header(f.text(1), 0), values_after_header(f.text(1), 1));
    }
  }
}

TEST(SwirllocMethods, FailedDiagonalisationIsReported) {
  // Overlaps that are no numbers make the generator unusable: both methods report the failure
  // to their caller (which stops the program) instead of writing a result.
  known_states s = make_states(3, 21);
  s.o[1] = cplx(std::numeric_limits<double>::quiet_NaN(), 0.0);
  for (int method : {0, 1}) {
    std::vector<double> u(9, 0.0);
    for (int i = 0; i < 3; ++i) u[i + 3 * i] = 1;
    unit_files f;
    parameters p = method == 1 ? search_parameters() : dynamics_parameters();
    EXPECT_FALSE(method == 1 ? searchwf(3, s.o, u, s.d, p, f.io) : ddyn(3, s.o, u, s.d, p, f.io))
        << "method " << method;
    if (method == 0) {
      EXPECT_NE(f.text(0).find("failed to diagonalize W!"), std::string::npos);
    }
    EXPECT_EQ(f.text(2), "") << "method " << method;  // no centres
  }
}

TEST(SwirllocMethods, LineSearchEndsWithoutABracket) {
  // A zero step bound at conjugate-gradient iterations: no usable trial length, the iteration
  // still ends and the rotation stays orthogonal.
  const known_states s = make_states(3, 13);
  std::vector<double> u(9, 0.0);
  for (int i = 0; i < 3; ++i) u[i + 3 * i] = 1;
  unit_files f;
  parameters p = search_parameters();
  p.search_step_max = 0.0;
  p.cg_start = 1;
  p.search_iter_max = 50;
  ASSERT_TRUE(searchwf(3, s.o, u, s.d, p, f.io));
  const std::vector<double> utu = matmul(3, u, u, true);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(utu[i + 3 * j], i == j ? 1.0 : 0.0, 1e-12);
}

}  // namespace
