// The pair-potential solver of exact exchange against analytic truths: a normalised Gaussian
// rho = (a/pi)^{3/2} exp(-a r^2) has the potential erf(sqrt(a) r)/r and the self energy
// 1/2 int rho v = sqrt(a/(2 pi)), in a cubic and in a skewed cell (all mixed stencil terms on);
// the multipole boundary of a Gaussian 1 bohr off centre equals 1/|r - r0| on a 5-bohr shell;
// the cell derivative against the scaling of the energy; setplm against std::assoc_legendre with
// the Condon-Shortley sign; the finite-difference weights exactly and by the polynomials they
// differentiate exactly; the solver's stops.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "md/exx/exx_module.hpp"
#include "md/exx/exx_poisson.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
namespace xm = sorvane::exx_module;
namespace xp = sorvane::exx_poisson;

namespace {

struct grid_case {
  const char* name;
  xm::mat3 h;  // columns are the cell vectors
  int nr;
  double ps_self, me_self, ps_pair, me_pair;
};

double det(const xm::mat3& h) {
  return h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
         h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
         h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
}

xm::mat3 inverse(const xm::mat3& h) {
  const double d = det(h);
  xm::mat3 a{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      a[i][j] = (h[i1][j1] * h[i2][j2] - h[i1][j2] * h[i2][j1]) / d;
    }
  return a;
}

// The module tables of one cell and grid, and the stencil of that cell.
double set_up(const grid_case& g) {
  xm::exx_finalize();
  xm::exx_cell = g.h;
  xm::exx_nr1 = xm::exx_nr2 = xm::exx_nr3 = g.nr;
  xm::params.exx_ps_rcut_self = g.ps_self;
  xm::params.exx_me_rcut_self = g.me_self;
  xm::params.exx_ps_rcut_pair = g.ps_pair;
  xm::params.exx_me_rcut_pair = g.me_pair;
  xm::params.exx_poisson_eps = 1.0e-6;
  xm::setclm(xm::lmax, xm::clm);
  xm::getnpinsp(g.ps_self, g.me_self, xm::np_ps_self, xm::np_me_self);
  xm::getnpinsp(g.ps_pair, g.me_pair, xm::np_ps_pair, xm::np_me_pair);
  xm::exx_setup();
  std::array<double, 3> len{};
  for (int a = 0; a < 3; ++a)
    len[a] = std::sqrt(g.h[0][a] * g.h[0][a] + g.h[1][a] * g.h[1][a] + g.h[2][a] * g.h[2][a]);
  xp::fill_stencil(len[0] / g.nr, len[1] / g.nr, len[2] / g.nr, len, inverse(g.h));
  return std::abs(det(g.h)) / (double(g.nr) * g.nr * g.nr);
}

double radius(int p) {
  return std::sqrt(xm::sp_x(p) * xm::sp_x(p) + xm::sp_y(p) * xm::sp_y(p) +
                   xm::sp_z(p) * xm::sp_z(p));
}

class ExxPoisson : public ::testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    xm::exx_finalize();
  }
};

const grid_case cells[] = {
    {"cubic", {{{24, 0, 0}, {0, 24, 0}, {0, 0, 24}}}, 80, 6.0, 10.0, 5.0, 7.0},
    // a1 = (24, 0, 0), a2 = (6, 24, 0), a3 = (3, 4, 24): every pair of directions mixes.
    {"skewed", {{{24, 6, 3}, {0, 24, 4}, {0, 0, 24}}}, 80, 6.0, 10.0, 5.0, 7.0},
};

TEST_F(ExxPoisson, GaussianPotentialAndSelfEnergy) {
  for (const auto& g : cells)
    for (double a : {1.0, 0.7}) {
      SCOPED_TRACE(std::string(g.name) + " a=" + std::to_string(a));
      const double dv = set_up(g);
      const int n = xm::np_ps_self, np = xm::np_me_self;
      std::vector<double> rho(n), rho_in(n), v(np), v1(n), v2(n), v3(n);
      const double norm = std::pow(a / std::numbers::pi, 1.5);
      for (int p = 1; p <= n; ++p) rho[p - 1] = norm * std::exp(-a * radius(p) * radius(p));
      rho_in = rho;
      double d1 = 0, d2 = 0, d3 = 0;
      int steps = 0;
      xm::n_exx = 1;
      xp::getvofr(np, n, dv, rho, v, v1, v2, v3, true, 0.0, d1, d2, d3, steps);
      EXPECT_GT(steps, 2);
      EXPECT_LT(steps, 500);
      double worst = 0.0, energy = 0.0;
      for (int p = 1; p <= np; ++p) {
        const double r = radius(p);
        const double truth =
            r < 1e-12 ? 2.0 * std::sqrt(a / std::numbers::pi) : std::erf(std::sqrt(a) * r) / r;
        worst = std::max(worst, std::abs(v[p - 1] - truth));
        if (p <= n) energy += 0.5 * rho_in[p - 1] * v[p - 1] * dv;
      }
      EXPECT_LT(worst, 1e-4);
      EXPECT_NEAR(energy, std::sqrt(a / (2.0 * std::numbers::pi)), 1e-5);
      // The cell derivative contracted with the cell is the derivative of the energy along a
      // uniform scaling of cell and density: the Coulomb energy goes as 1/lambda, so
      // sum_ab dE/dh_ab h_ab = -E.
      const auto ainv = inverse(g.h);
      std::array<double, 3> len{};
      for (int c = 0; c < 3; ++c)
        len[c] = std::sqrt(g.h[0][c] * g.h[0][c] + g.h[1][c] * g.h[1][c] + g.h[2][c] * g.h[2][c]);
      const auto dd =
          xm::exx_energy_cell_derivative(n, {g.nr / 2, g.nr / 2, g.nr / 2}, v, len[0] / g.nr,
                                         len[1] / g.nr, len[2] / g.nr, rho_in, ainv);
      double scaling = 0.0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) scaling += 0.5 * dv * dd[r][c] * g.h[r][c];
      EXPECT_NEAR(scaling, -std::sqrt(a / (2.0 * std::numbers::pi)), 2e-4);
      // The first step fills both history slots with the solution.
      for (int p = 0; p < n; ++p) {
        ASSERT_EQ(v1[p], v[p]);
        ASSERT_EQ(v2[p], v[p]);
      }
    }
}

// Steps 2 and 3 start from the linear and quadratic extrapolations (of a density moving by 0.1
// bohr a step) and reach the potential of a solve from zero; the history and the distances
// rotate.
TEST_F(ExxPoisson, ExtrapolatedGuessesAgreeWithFreshSolve) {
  const double dv = set_up(cells[0]);
  const int n = xm::np_ps_pair, np = xm::np_me_pair;
  const double a = 1.2;
  auto density = [&](double shift) {
    std::vector<double> rho(n);
    for (int p = 1; p <= n; ++p) {
      const double dx = xm::sp_x(p) - shift, y = xm::sp_y(p), z = xm::sp_z(p);
      rho[p - 1] = std::pow(a / std::numbers::pi, 1.5) * std::exp(-a * (dx * dx + y * y + z * z));
    }
    return rho;
  };
  std::vector<double> v1(n), v2(n), v3(n), fresh1(n), fresh2(n), fresh3(n), v(np), w(np);
  double d1 = 0, d2 = 0, d3 = 0, e1 = 0, e2 = 0, e3 = 0;
  int steps = 0, fresh_steps = 0;
  const double dist[] = {1.0, 1.1, 1.25};
  for (int step = 1; step <= 3; ++step) {
    const double shift = 0.1 * (step - 1);
    auto rho = density(shift), rho2 = density(shift);
    xm::n_exx = step;
    xp::getvofr(np, n, dv, rho, v, v1, v2, v3, false, dist[step - 1], d1, d2, d3, steps);
    xm::n_exx = 1;
    xp::getvofr(np, n, dv, rho2, w, fresh1, fresh2, fresh3, false, dist[step - 1], e1, e2, e3,
                fresh_steps);
    double worst = 0.0;
    for (int p = 0; p < np; ++p) worst = std::max(worst, std::abs(v[p] - w[p]));
    EXPECT_LT(worst, 2e-5) << "step " << step;
    EXPECT_GT(steps, 0);
    EXPECT_GT(fresh_steps, 0);
    EXPECT_EQ(d1, dist[step - 1]);
  }
  EXPECT_EQ(d2, dist[1]);
  EXPECT_EQ(d3, dist[0]);
}

TEST_F(ExxPoisson, MultipoleBoundaryOfOffCentreGaussian) {
  const grid_case g{"boundary", {{{12, 0, 0}, {0, 12, 0}, {0, 0, 12}}}, 48, 4.0, 5.0, 3.0, 4.5};
  const double dv = set_up(g);
  const double a = 4.0, r0[3] = {0.6, 0.0, 0.8};
  const int n = xm::np_ps_self;
  std::vector<double> rho(n), v(xm::np_me_self);
  for (int p = 1; p <= n; ++p) {
    const double dx = xm::sp_x(p) - r0[0], dy = xm::sp_y(p) - r0[1], dz = xm::sp_z(p) - r0[2];
    rho[p - 1] = std::pow(a / std::numbers::pi, 1.5) * std::exp(-a * (dx * dx + dy * dy + dz * dz));
  }
  farray<std::complex<double>, 2> qlm;
  xp::getqlm(n, dv, rho, qlm);
  EXPECT_NEAR(qlm(0, 0).real(), 1.0, 1e-10);
  // The dipole along z: q10 = int rho z = 0.8; q11 = 2 (1/2) int rho r P11 e^{i phi} = -0.6.
  EXPECT_NEAR(qlm(1, 0).real(), 0.8, 1e-9);
  EXPECT_NEAR(qlm(1, 1).real(), -0.6, 1e-9);
  xp::exx_boundaryv(xm::np_me_self, xm::np_me_pair, v, qlm);
  int points = 0;
  double worst = 0.0;
  for (int p = xm::np_me_pair + 1; p <= xm::np_me_self; ++p) {
    const double dx = xm::sp_x(p) - r0[0], dy = xm::sp_y(p) - r0[1], dz = xm::sp_z(p) - r0[2];
    worst = std::max(worst, std::abs(v[p - 1] - 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz)));
    ++points;
    ASSERT_GT(radius(p), 4.5);
  }
  EXPECT_GT(points, 1000);
  EXPECT_LT(worst, 1e-4);
  // Nothing is written inside the expansion sphere of the pair.
  for (int p = 1; p <= xm::np_me_pair; ++p) ASSERT_EQ(v[p - 1], 0.0);
}

TEST_F(ExxPoisson, LegendreAgainstStandardLibrary) {
  farray<double, 2> plm;
  for (double x : {-1.0, -0.83, -0.2, 0.0, 0.31, 0.77, 1.0}) {
    const double y = std::sqrt(1.0 - x * x);
    xp::setplm(x, y, 9, plm);
    for (int l = 0; l <= 9; ++l)
      for (int m = 0; m <= l; ++m) {
        const double truth = (m % 2 ? -1.0 : 1.0) * std::assoc_legendre(l, m, x);
        EXPECT_NEAR(plm(l, m), truth, 1e-12 * std::max(1.0, std::abs(truth)))
            << "l=" << l << " m=" << m << " x=" << x;
      }
  }
  farray<double, 2> p0;
  xp::setplm(0.3, std::sqrt(1 - 0.09), 0, p0);
  EXPECT_EQ(p0(0, 0), 1.0);
}

TEST_F(ExxPoisson, FornbergWeights) {
  farray<double, 1> c1, c2, cx;
  int ierr = -1;
  xp::fornberg(3, 3, c1, c2, cx, ierr);
  EXPECT_EQ(ierr, 0);
  const double first[] = {-1.0 / 60, 3.0 / 20, -3.0 / 4, 0.0, 3.0 / 4, -3.0 / 20, 1.0 / 60};
  const double second[] = {1.0 / 90, -3.0 / 20, 3.0 / 2, -49.0 / 18, 3.0 / 2, -3.0 / 20, 1.0 / 90};
  const double mixed[] = {1.0 / 360, -3.0 / 80, 3.0 / 8, 0.0, 3.0 / 8, -3.0 / 80, 1.0 / 360};
  for (int m = -3; m <= 3; ++m) {
    EXPECT_EQ(c1(m), first[m + 3]) << m;
    EXPECT_NEAR(c2(m), second[m + 3], 1e-15) << m;
    EXPECT_NEAR(cx(m), mixed[m + 3], 1e-16) << m;
  }
  // Every half-width differentiates the polynomials up to degree 2n exactly at 0.
  for (int nw = 1; nw <= 10; ++nw) {
    farray<double, 1> d1, d2, dx;
    xp::fornberg(nw, std::min(nw, 3), d1, d2, dx, ierr);
    for (int k = 0; k <= 2 * nw; ++k) {
      double s = 0.0;
      double scale = 0.0;
      for (int m = -nw; m <= nw; ++m) {
        s += d1(m) * std::pow(double(m), k);
        scale += std::abs(d1(m) * std::pow(double(m), k));
      }
      EXPECT_NEAR(s, k == 1 ? 1.0 : 0.0, 1e-13 * scale) << "n=" << nw << " k=" << k;
    }
  }
  try {
    xp::fornberg(3, 4, c1, c2, cx, ierr);
    ADD_FAILURE() << "nord2 = 4 returned";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "fornberg");
    EXPECT_EQ(e.info.message, "cross derivative not yet implemented for this nord2");
    EXPECT_EQ(e.info.code, 3);
  }
  EXPECT_THROW(xp::fornberg(0, 3, c1, c2, cx, ierr), fatal_stop_error);
  EXPECT_THROW(xp::fornberg(11, 3, c1, c2, cx, ierr), fatal_stop_error);
}

// A guess that already solves the problem breaks down at the first product and comes back
// unchanged; an invalid tolerance computes nothing; np_total = n zeroes nothing.
TEST_F(ExxPoisson, SolverStops) {
  set_up({"small", {{{12, 0, 0}, {0, 12, 0}, {0, 0, 12}}}, 32, 3.0, 5.0, 2.0, 4.0});
  const int n = xm::np_ps_pair, np = xm::np_me_pair;
  std::vector<double> x(np, 0.0), rhs(n), sol(n);
  for (int p = 0; p < n; ++p) x[p] = std::cos(0.1 * p);
  xp::lapmvs(np, n, x, rhs);
  for (int p = 0; p < n; ++p) sol[p] = x[p];
  int steps = 0;
  xp::hpotcg(np, n, rhs, sol, true, steps);
  EXPECT_EQ(steps, 2);
  for (int p = 0; p < n; ++p) ASSERT_EQ(sol[p], x[p]);

  // No interior point: the two products of the start are asked for, then p.Ap = 0 breaks down.
  std::vector<double> none;
  xp::hpotcg(np, 0, none, none, true, steps);
  EXPECT_EQ(steps, 2);

  std::vector<double> guess(n, 0.25), before = guess;
  xm::params.exx_poisson_eps = 0.0;
  xp::hpotcg(np, n, rhs, guess, true, steps);
  EXPECT_EQ(steps, 0);
  EXPECT_EQ(guess, before);
  xm::params.exx_poisson_eps = 1.0e-6;

  // lapmvs with np_total = n uses the interior alone: y equals the operator on x with the
  // shell zero.
  std::vector<double> xi(x.begin(), x.begin() + n), y1(n), y2(n);
  xp::lapmvs(n, n, xi, y1);
  std::vector<double> xz(np, 0.0);
  std::copy(x.begin(), x.begin() + n, xz.begin());
  xp::lapmvs(np, n, xz, y2);
  for (int p = 0; p < n; ++p) ASSERT_NEAR(y1[p], y2[p], 1e-12);
}

}  // namespace
