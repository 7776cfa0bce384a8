// The three spread optimisers on overlap matrices of known states: diagonal matrices
// O_inw(i, i) = lambda_i exp(-i G_inw . r_i) (states of known centres r_i and spreads), mixed by a
// random orthogonal matrix R into R O R^T. The most localised states undo the mixing, so every
// optimiser must find the known centres (in some order) and the known total spread
// sum_i sum_inw w_inw (1 - |lambda_i|^2), and return an orthogonal U with U^T (R O R^T) U
// diagonal. Simple-cubic (3 directions, weights 1) and face-centred cubic (4 directions) cells.
// Also: ortho_u against its defining equation, the centre branch search, the negative-spread
// stop, and the bounded line search of the conjugate gradients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "md/wannier/wannier_base.hpp"
#include "md/wannier/wannier_grids.hpp"
#include "md/wannier/wannier_localisation.hpp"
#include "md/wannier/wannier_optimisers.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace wb = sorvane::wannier_base;
namespace wo = sorvane::wannier_optimisers;
using cplx = std::complex<double>;
using vec3 = wb::vec3;

namespace {

constexpr double alat = 10.0;
constexpr double tpi = 2.0 * std::numbers::pi;

struct cell {
  const char* name;
  int ibrav;
  vec3 b1, b2, b3;  // 2 pi / alat
};

const cell cells[] = {
    {"sc", 1, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    // fcc with a1 = (-1, 0, 1)/2, a2 = (0, 1, 1)/2, a3 = (-1, 1, 0)/2.
    {"fcc", 2, {-1, -1, 1}, {1, 1, 1}, {-1, 1, -1}},
};

vec3 dir(int inw, const cell& c) {
  vec3 g{};
  for (int k = 0; k < 3; ++k)
    g[k] = wb::wfg(inw, 1) * c.b1[k] + wb::wfg(inw, 2) * c.b2[k] + wb::wfg(inw, 3) * c.b3[k];
  return g;
}

struct model {
  int m = 6;
  std::vector<vec3> r;         // known centres (bohr)
  std::vector<double> lambda;  // |diagonal| of each state (per state, all directions)
  farray<cplx, 3> o;           // (nw, m, m) mixed overlaps
  double spread = 0.0;         // known total sum_i s_i
};

model make_model(const cell& c, unsigned seed) {
  model md;
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int m = md.m, nw = wb::nw;
  for (int i = 0; i < m; ++i) {
    md.r.push_back({2.0 * u(gen), 2.0 * u(gen), 2.0 * u(gen)});
    md.lambda.push_back(0.70 + 0.04 * i);
  }
  // A random orthogonal R from the QR factors of a random matrix (Gram-Schmidt).
  std::vector<std::vector<double>> q(m, std::vector<double>(m));
  for (auto& col : q)
    for (double& v : col) v = u(gen);
  for (int j = 0; j < m; ++j) {
    for (int k = 0; k < j; ++k) {
      double d = 0.0;
      for (int i = 0; i < m; ++i) d += q[j][i] * q[k][i];
      for (int i = 0; i < m; ++i) q[j][i] -= d * q[k][i];
    }
    double n = 0.0;
    for (int i = 0; i < m; ++i) n += q[j][i] * q[j][i];
    for (int i = 0; i < m; ++i) q[j][i] /= std::sqrt(n);
  }
  md.o.allocate(nw, m, m);
  md.o.fill({});
  for (int inw = 1; inw <= nw; ++inw) {
    const vec3 g = dir(inw, c);
    for (int s = 0; s < m; ++s) {
      const double phase = tpi / alat * (g[0] * md.r[s][0] + g[1] * md.r[s][1] + g[2] * md.r[s][2]);
      const cplx d = md.lambda[s] * std::exp(cplx(0.0, -phase));
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= m; ++j) md.o(inw, i, j) += q[s][i - 1] * d * q[s][j - 1];
    }
  }
  for (int s = 0; s < m; ++s)
    for (int inw = 1; inw <= nw; ++inw)
      md.spread += wb::weight(inw) * (1.0 - md.lambda[s] * md.lambda[s]);
  return md;
}

void set_cell(const cell& c) {
  wb::deallocate_wannier_grids();
  cell_base::alat = alat;
  std::array<double, 6> celldm{alat, 0, 0, 0, 0, 0};
  wb::setwfg(c.ibrav, celldm, c.b1, c.b2, c.b3);
}

class WannierGauge : public testing::Test {
 protected:
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    wo::current_step = {.nfi = 1, .tps = 0.0, .iprint = 1, .write_files = false};
    auto& o = wb::options;
    o = {};
    o.nsteps = 5000;
    o.nit = 500;
    o.nsd = 10;
    o.tolw = 1.0e-14;
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    wb::deallocate_wannier_grids();
    wb::options = {};
  }
};

TEST_F(WannierGauge, EveryOptimiserUndoesTheMixing) {
  for (const cell& c : cells)
    for (int wfsd = 1; wfsd <= 3; ++wfsd) {
      SCOPED_TRACE(std::string(c.name) + " wfsd " + std::to_string(wfsd));
      set_cell(c);
      wb::options.wfdt = 5.0;
      wb::options.maxwfdt = 0.3;
      model md = make_model(c, 11u + wfsd);
      const int m = md.m, nw = wb::nw;
      farray<cplx, 3> o = md.o;
      farray<double, 2> u(m, m);
      if (wfsd == 1) wo::ddyn_u(m, o.view(), u.view(), 1);
      if (wfsd == 2) wo::wfsteep(m, o.view(), u.view());
      if (wfsd == 3) wo::jacobi_rotation(m, o.view(), u.view());
      // U orthogonal; the returned O is U^T O_in U and diagonal.
      double orth = 0.0, rot = 0.0, off = 0.0;
      for (int i = 1; i <= m; ++i)
        for (int j = 1; j <= m; ++j) {
          double s = 0.0;
          for (int k = 1; k <= m; ++k) s += u(k, i) * u(k, j);
          orth = std::max(orth, std::abs(s - (i == j ? 1.0 : 0.0)));
          for (int inw = 1; inw <= nw; ++inw) {
            cplx x{};
            for (int k = 1; k <= m; ++k)
              for (int l = 1; l <= m; ++l) x += u(k, i) * md.o(inw, k, l) * u(l, j);
            rot = std::max(rot, std::abs(x - o(inw, i, j)));
            if (i != j) off = std::max(off, std::abs(o(inw, i, j)));
          }
        }
      EXPECT_LT(orth, 1.0e-10);
      EXPECT_LT(rot, 1.0e-10);
      EXPECT_LT(off, 1.0e-4);
      const std::vector<double> s = wo::raw_spreads(o.view(), m);
      double total = 0.0;
      for (double v : s) total += v;
      EXPECT_NEAR(total, md.spread, 1.0e-6);
      farray<double, 2> wfc(3, m);
      wannier_localisation::wannier_centres(o.view(), m, c.b1, c.b2, c.b3, wfc.view());
      for (int s0 = 0; s0 < m; ++s0) {
        double best = 1e9;
        for (int i = 1; i <= m; ++i) {
          double d2 = 0.0;
          for (int k = 0; k < 3; ++k) d2 += std::pow(wfc(k + 1, i) - md.r[s0][k], 2);
          best = std::min(best, std::sqrt(d2));
        }
        EXPECT_LT(best, 1.0e-6) << "centre " << s0;
      }
    }
}

TEST_F(WannierGauge, DampedDynamicsKeepsTheRotationOrthogonal) {
  set_cell(cells[1]);
  model md = make_model(cells[1], 5u);
  const int m = md.m;
  for (int nsteps : {0, 1, 7, 5000}) {
    SCOPED_TRACE(nsteps);
    wb::options.nsteps = nsteps;
    farray<cplx, 3> o = md.o;
    farray<double, 2> u(m, m);
    wo::ddyn_u(m, o.view(), u.view(), 1);
    double orth = 0.0;
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j) {
        double s = 0.0;
        for (int k = 1; k <= m; ++k) s += u(k, i) * u(k, j);
        orth = std::max(orth, std::abs(s - (i == j ? 1.0 : 0.0)));
      }
    // ortho_u makes each step's rotation orthogonal to 1e-13; the accumulated product keeps
    // the rounding of its factors, which grows with the number of steps.
    EXPECT_LT(orth, 1.0e-12 + 1.0e-14 * nsteps);
    if (nsteps == 0)  // no step: the identity, the matrices unchanged
      for (int i = 1; i <= m; ++i) {
        EXPECT_EQ(u(i, i), 1.0);
        EXPECT_EQ(o(1, i, 1), md.o(1, i, 1));
      }
  }
}

// ortho_u solves (x + q lambda)^T (x + q lambda) = r for a symmetric lambda.
TEST_F(WannierGauge, OrthoUMakesANearRotationOrthogonal) {
  const int n = 5;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<double, 2> x(n, n), eye(n, n);
  eye.fill(0.0);
  for (int i = 1; i <= n; ++i) eye(i, i) = 1.0;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) x(i, j) = (i == j ? 1.0 : 0.0) + 0.05 * u(gen);
  const farray<double, 2> x0 = x;
  const double err = wo::ortho_u(x.view(), eye.view(), eye.view(), 1e-13, 50, n);
  EXPECT_LE(err, 1e-13);
  double sym = 0.0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0.0;
      for (int k = 1; k <= n; ++k) s += x(k, i) * x(k, j);
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
      // x - x0 = q lambda with q = I: lambda symmetric.
      sym = std::max(sym, std::abs((x(i, j) - x0(i, j)) - (x(j, i) - x0(j, i))));
    }
  EXPECT_LT(sym, 1e-12);
}

// A centre near the cell face: the phases of the directions disagree by a whole turn, and the
// branch search brings them back to one point (fcc, where direction 4 depends on the others).
TEST_F(WannierGauge, CentresAcrossTheBranchCut) {
  const cell& c = cells[1];
  set_cell(c);
  const int nw = wb::nw;
  // A point whose phase along (-1,-1,-1) wraps while the axes do not.
  const vec3 r = {0.45 * alat, 0.45 * alat, 0.3 * alat};
  farray<cplx, 3> o(nw, 1, 1);
  for (int inw = 1; inw <= nw; ++inw) {
    const vec3 g = dir(inw, c);
    o(inw, 1, 1) =
        0.9 * std::exp(cplx(0.0, -tpi / alat * (g[0] * r[0] + g[1] * r[1] + g[2] * r[2])));
  }
  farray<double, 2> wfc(3, 1);
  wannier_localisation::wannier_centres(o.view(), 1, c.b1, c.b2, c.b3, wfc.view());
  // The same point up to a lattice vector of the fcc cell.
  vec3 d{};
  for (int k = 0; k < 3; ++k) d[k] = (wfc(k + 1, 1) - r[k]) / alat;
  // Fractional coordinates n_i = b_i . d must be integers.
  for (const vec3* b : {&c.b1, &c.b2, &c.b3}) {
    const double f = (*b)[0] * d[0] + (*b)[1] * d[1] + (*b)[2] * d[2];
    EXPECT_NEAR(f, std::round(f), 1e-9);
  }
}

// The Jacobi sweeps measure the off-diagonal part without the direction weights: the initial
// spread is the plain sum of the squared upper off-diagonal elements of the 2 nw real matrices
// (fcc: four directions, weights not all equal).
TEST_F(WannierGauge, JacobiInitialSpreadIsUnweighted) {
  set_cell(cells[1]);
  const int nw = wb::nw;
  double spread_w = 0.0;
  for (int inw = 1; inw <= nw; ++inw)
    spread_w = std::max(spread_w, std::abs(wb::weight(inw) - 1.0));
  ASSERT_GT(spread_w, 1.0e-3) << "the cell's weights are all 1";
  model md = make_model(cells[1], 5u);
  const int m = md.m;
  double d = 0.0;
  for (int inw = 1; inw <= nw; ++inw)
    for (int j = 2; j <= m; ++j)
      for (int i = 1; i < j; ++i) d += std::norm(md.o(inw, i, j));
  wb::options.nit = 0;
  farray<cplx, 3> o = md.o;
  farray<double, 2> u(m, m);
  std::string text;
  {
    capture_unit6 out;
    wo::jacobi_rotation(m, o.view(), u.view());
    text = out.text();
  }
  const auto at = text.find("Initial spread : ");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NEAR(std::stod(text.substr(at + 17)), d, 1.0e-10 * std::max(1.0, d));
}

TEST_F(WannierGauge, NegativeSpreadStopsBeforeTheRoot) {
  set_cell(cells[0]);
  farray<cplx, 3> o(3, 2, 2);
  o.fill({});
  for (int inw = 1; inw <= 3; ++inw) {
    o(inw, 1, 1) = 1.2;  // |O_ii| > 1: a negative spread
    o(inw, 2, 2) = 0.5;
  }
  farray<double, 2> u(2, 2);
  wb::options.nit = 0;
  try {
    wo::jacobi_rotation(2, o.view(), u.view());
    FAIL() << "returned";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "cp-wf");
    EXPECT_EQ(e.info.message, "Something is wrong, WannierF spread negative");
  }
}

// Overlaps that are no numbers give a generator the eigensolver cannot diagonalise: the line
// "failed to diagonalize W!" and a plain stop, without an error frame.
TEST_F(WannierGauge, FailedDiagonalisationStopsPlainly) {
  set_cell(cells[0]);
  model md = make_model(cells[0], 5u);
  const int m = md.m;
  md.o.fill(cplx(std::nan(""), 0.0));
  wb::options.nsd = 1;
  wb::options.wfdt = 5.0;
  farray<double, 2> u(m, m);
  std::string text;
  try {
    capture_unit6 out;
    try {
      wo::wfsteep(m, md.o.view(), u.view());
    } catch (...) {
      text = out.text();
      throw;
    }
    FAIL() << "returned";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.source, "stop");
    EXPECT_EQ(e.info.message, "failed to diagonalize W!");
  }
  EXPECT_NE(text.find(" failed to diagonalize W!"), std::string::npos) << text;
  EXPECT_EQ(text.find("Error"), std::string::npos) << text;
}

// With a non-positive largest step the conjugate-gradient line search cannot start: the
// optimiser reports it and returns an orthogonal U instead of looping.
TEST_F(WannierGauge, ConjugateGradientSearchIsBounded) {
  set_cell(cells[0]);
  model md = make_model(cells[0], 9u);
  const int m = md.m;
  for (double maxwfdt : {0.0, -1.0, 1.0e-300}) {
    SCOPED_TRACE(maxwfdt);
    wb::options.nsd = 1;  // conjugate gradients from the first step
    wb::options.maxwfdt = maxwfdt;
    wb::options.wfdt = 5.0;
    farray<cplx, 3> o = md.o;
    farray<double, 2> u(m, m);
    wo::wfsteep(m, o.view(), u.view());
    for (int i = 1; i <= m; ++i)
      for (int j = 1; j <= m; ++j) {
        double s = 0.0;
        for (int k = 1; k <= m; ++k) s += u(k, i) * u(k, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-10);
      }
    EXPECT_EQ(wb::options.maxwfdt, maxwfdt);
  }
}

// The curvature of the steepest-descent step by products against its triple sum.
TEST_F(WannierGauge, CurvatureByProductsEqualsTheSum) {
  set_cell(cells[1]);
  const int m = 7, nw = wb::nw;
  std::mt19937 gen(21);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<cplx, 3> x(nw, m, m);
  for (int inw = 1; inw <= nw; ++inw)
    for (int j = 1; j <= m; ++j)
      for (int i = 1; i <= j; ++i) x(inw, i, j) = x(inw, j, i) = cplx(u(gen), u(gen));
  std::vector<double> w(std::size_t(m) * m, 0.0);
  for (int j = 1; j <= m; ++j)
    for (int i = 1; i < j; ++i) {
      const double v = u(gen);
      w[(j - 1) * m + (i - 1)] = v;
      w[(i - 1) * m + (j - 1)] = -v;
    }
  const double a = wo::curvature(x, w, m, nw), b = wo::curvature_sum(x, w, m, nw);
  EXPECT_GT(std::abs(b), 1e-3);
  EXPECT_NEAR(a, b, 1e-12 * std::max(1.0, std::abs(b)));
}

}  // namespace
