// The exact-exchange pair kernel on orbitals given in real space, against analytic truths: a
// normalised Gaussian orbital psi = (2a/pi)^{3/4} exp(-a r^2) has the density of exponent 2a and
// the self term 1/2 int rho v = sqrt(2a/(2 pi)) (doubled for one spin); two such orbitals a
// distance d apart have the pair density of charge exp(-a d^2/2) at their midpoint and the pair
// term 2 Q^2 sqrt(2a/(2 pi)). Orbitals farther apart than the cut-off give self terms only, and a
// cut-off of 16 instead of 8 bohr changes nothing; the extrapolated starting guesses of steps 1
// to 3 give the energy of a solve from zero; the orbital potential equals the central
// differences of the energy in the orbital values, and the cell derivative those in the cell
// matrix; the histories follow the pairs; every contribution returns to its state. On 1 to 4
// processes; with 2 states on 4 the copies of the states share the pairs.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "md/exx/exx_kernel.hpp"
#include "md/exx/exx_module.hpp"
#include "md/exx/exx_poisson.hpp"
#include "runtime/fatal_stop.hpp"

namespace {

using namespace sorvane;
namespace xm = sorvane::exx_module;
namespace xk = sorvane::exx_kernel;
using vec3 = xk::vec3;
using mat3 = xk::mat3;

constexpr double L = 20.0;  // cubic cell (bohr)
constexpr int NR = 60;      // grid points per direction
constexpr double A = 0.35;  // orbital exponent: density exponent 0.7

int nproc() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}
int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

mat3 diag(double a) { return {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}}; }

double det(const mat3& h) {
  return h[0][0] * (h[1][1] * h[2][2] - h[1][2] * h[2][1]) -
         h[0][1] * (h[1][0] * h[2][2] - h[1][2] * h[2][0]) +
         h[0][2] * (h[1][0] * h[2][1] - h[1][1] * h[2][0]);
}
mat3 inverse(const mat3& h) {
  const double d = det(h);
  mat3 a{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      a[i][j] = (h[i1][j1] * h[i2][j2] - h[i1][j2] * h[i2][j1]) / d;
    }
  return a;
}

// The sphere tables of the input cell (kept for every later cell, as in a variable-cell run)
// and the orbital distribution of nbsp states over the processes.
// small: spheres of 4.5/7.5 (self) and 4/6 bohr (pair) instead of the defaults, where only the
// consistency of energy, potential and derivatives is judged.
void set_up(int nbsp, double cutoff, double eps, bool small = false) {
  xm::exx_finalize();
  xm::exx_cell = diag(L);
  xm::exx_nr1 = xm::exx_nr2 = xm::exx_nr3 = NR;
  xm::params = xm::exx_parameters{};
  if (small) {
    xm::params.exx_ps_rcut_self = 4.5;
    xm::params.exx_me_rcut_self = 7.5;
    xm::params.exx_ps_rcut_pair = 4.0;
    xm::params.exx_me_rcut_pair = 6.0;
  }
  xm::params.exx_dis_cutoff = cutoff;
  xm::params.exx_poisson_eps = eps;
  xm::setclm(xm::lmax, xm::clm);
  const auto& p = xm::params;
  xm::getnpinsp(p.exx_ps_rcut_self, p.exx_me_rcut_self, xm::np_ps_self, xm::np_me_self);
  xm::getnpinsp(p.exx_ps_rcut_pair, p.exx_me_rcut_pair, xm::np_ps_pair, xm::np_me_pair);
  xm::exx_setup();
  const int np = nproc();
  std::vector<int> planes(np);
  for (int q = 0; q < np; ++q) planes[q] = NR / np + (q < NR % np ? 1 : 0);
  xm::distribute_orbitals(nbsp, NR, NR, planes);
  xm::n_exx = 0;
  xk::exx_kernel_finalize();
}

// The orbitals of this process: a Gaussian of exponent A about each centre (fractions of the
// cell h), on the grid point (i, j, k) at the fractions ((i-1)/NR, ...), in the normalisation of
// an inverse FFT (sum over the grid of psi^2 = number of grid points).
farray<double, 2> orbitals(const std::vector<vec3>& frac, const mat3& h) {
  const int me = rank(), nbsp = static_cast<int>(frac.size());
  const int mine = xm::my_nbsp[me];
  const double omega = std::abs(det(h));
  const double norm = std::pow(2.0 * A / std::numbers::pi, 0.75) * std::sqrt(omega);
  farray<double, 2> psi(long(NR) * NR * NR, std::max(mine, 1));
  for (int c = 1; c <= mine; ++c) {
    const int s = (xm::index_my_nbsp(c, me + 1) - 1) % nbsp;
    for (int k = 0; k < NR; ++k)
      for (int j = 0; j < NR; ++j)
        for (int i = 0; i < NR; ++i) {
          double f[3] = {double(i) / NR - frac[s][0], double(j) / NR - frac[s][1],
                         double(k) / NR - frac[s][2]};
          for (auto& x : f) x -= std::round(x);
          double r2 = 0.0;
          for (int a = 0; a < 3; ++a) {
            const double x = h[a][0] * f[0] + h[a][1] * f[1] + h[a][2] * f[2];
            r2 += x * x;
          }
          psi(1 + i + long(j) * NR + long(k) * NR * NR, c) = norm * std::exp(-A * r2);
        }
  }
  return psi;
}

xk::kernel_input input(int nbsp, const mat3& h) {
  xk::kernel_input in;
  in.nbsp = nbsp;
  in.nspin = 1;
  in.first_down = nbsp + 1;
  in.h = h;
  in.ainv = inverse(h);
  in.omega = std::abs(det(h));
  in.ibrav = 1;
  in.alpha = 0.25;
  in.comm = MPI_COMM_WORLD;
  return in;
}

std::vector<vec3> cartesian(const std::vector<vec3>& frac, const mat3& h) {
  std::vector<vec3> r;
  for (const auto& f : frac)
    r.push_back({h[0][0] * f[0] + h[0][1] * f[1] + h[0][2] * f[2],
                 h[1][0] * f[0] + h[1][1] * f[1] + h[1][2] * f[2],
                 h[2][0] * f[0] + h[2][1] * f[1] + h[2][2] * f[2]});
  return r;
}

xk::kernel_result run(const std::vector<vec3>& frac, const mat3& h, farray<double, 2>& vpsil) {
  const auto psi = orbitals(frac, h);
  const auto wc = cartesian(frac, h);
  return xk::exx_pairs_kernel(input(static_cast<int>(frac.size()), h), psi, wc, vpsil);
}

// Self term of one normalised orbital and the pair term of two at distance d (one spin: x 2).
double self_truth() { return 2.0 * std::sqrt(2.0 * A / (2.0 * std::numbers::pi)); }
double pair_truth(double d) {
  const double q = std::exp(-A * d * d / 2.0);
  return 2.0 * 2.0 * q * q * std::sqrt(2.0 * A / (2.0 * std::numbers::pi));
}

class ExxKernel : public ::testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    set_fatal_stop_handler({});
    xm::exx_finalize();
  }
};

// Four orbitals at the corners of a tetrahedron, 14.1 bohr apart (minimum image): self terms
// only, with a cut-off of 8 and of 16 bohr.
TEST_F(ExxKernel, FarApartGiveSelfTermsOnly) {
  const std::vector<vec3> frac = {
      {0.25, 0.25, 0.25}, {0.75, 0.75, 0.25}, {0.75, 0.25, 0.75}, {0.25, 0.75, 0.75}};
  double e8 = 0.0;
  for (double cutoff : {8.0, 16.0}) {
    SCOPED_TRACE("cutoff " + std::to_string(cutoff));
    set_up(4, cutoff, 1e-8);
    farray<double, 2> vpsil;
    const auto r = run(frac, diag(L), vpsil);
    if (cutoff == 8.0) {
      EXPECT_EQ(r.nj_max, 0);
      EXPECT_NEAR(r.energy, 4 * self_truth(), 4e-5);
      e8 = r.energy;
    } else {
      EXPECT_EQ(r.nj_max, 2);
      EXPECT_LT(std::abs(r.energy - e8), 1e-6);
    }
  }
}

// One orbital alone (on several processes its copies share nothing and only the last block
// computes the self term); two orbitals 2 bohr apart; with four the pairs of a square.
TEST_F(ExxKernel, SelfAndPairTermsAgainstGaussians) {
  struct row {
    const char* name;
    std::vector<vec3> frac;
    double truth;
  };
  const double h = L / NR;
  const double d = 6 * h;  // 2 bohr
  const double s2 = std::sqrt(2.0);
  const std::vector<row> rows = {
      {"two", {{0.5, 0.5, 0.5}, {0.5 + d / L, 0.5, 0.5}}, 2 * self_truth() + pair_truth(d)},
      {"square",
       {{0.5, 0.5, 0.5},
        {0.5 + d / L, 0.5, 0.5},
        {0.5, 0.5 + d / L, 0.5},
        {0.5 + d / L, 0.5 + d / L, 0.5}},
       4 * self_truth() + 4 * pair_truth(d) + 2 * pair_truth(s2 * d)},
  };
  for (const auto& c : rows) {
    const int nbsp = static_cast<int>(c.frac.size());
    if (nproc() > nbsp && nproc() % nbsp != 0) continue;
    SCOPED_TRACE(c.name);
    set_up(nbsp, 8.0, 1e-8);
    farray<double, 2> vpsil;
    const auto r = run(c.frac, diag(L), vpsil);
    EXPECT_NEAR(r.energy, c.truth, 1e-5 * nbsp);
    // Every contribution reaches its state (or a copy of it): sum_i <psi_i|vpsil_i> =
    // -alpha omega E / dv, E the energy of one spin doubled.
    const auto psi = orbitals(c.frac, diag(L));
    double sum = 0.0;
    for (int col = 1; col <= xm::my_nbsp[rank()]; ++col)
      for (long t = 1; t <= long(NR) * NR * NR; ++t) sum += psi(t, col) * vpsil(t, col);
    MPI_Allreduce(MPI_IN_PLACE, &sum, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    const double dv = L * L * L / (double(NR) * NR * NR);
    EXPECT_NEAR(sum, -0.25 * L * L * L * r.energy / dv, 1e-10 * std::abs(sum));
  }
}

// Steps 1, 2 and 3 (zero, linear and quadratic guesses) against a solve from zero, with the
// orbitals moving a little from step to step; the histories are those of the slots.
TEST_F(ExxKernel, ExtrapolatedGuessesAndHistories) {
  const double h = L / NR;
  auto frac_at = [&](int step) {
    const double d = (6 + 0.1 * step) * h;
    return std::vector<vec3>{{0.5, 0.5, 0.5}, {0.5 + d / L, 0.5, 0.5}};
  };
  if (nproc() > 2) GTEST_SKIP() << "two states";
  set_up(2, 8.0, 1e-9, true);
  std::vector<double> carried;
  for (int step = 1; step <= 3; ++step) {
    farray<double, 2> vpsil;
    carried.push_back(run(frac_at(step), diag(L), vpsil).energy);
  }
  // The pair lives on the task of its first state; the self terms on the tasks of their states.
  const int me = rank();
  const std::size_t pairs_here = (me == xm::rk_of_obtl[0]) ? 1 : 0;
  EXPECT_EQ(xk::pair_histories.size(), pairs_here);
  for (const auto& [key, hst] : xk::pair_histories) EXPECT_EQ(hst.solves, 3);
  for (int step = 1; step <= 3; ++step) {
    set_up(2, 8.0, 1e-9, true);
    farray<double, 2> vpsil;
    const double fresh = run(frac_at(step), diag(L), vpsil).energy;
    EXPECT_NEAR(carried[step - 1], fresh, 1e-8) << "step " << step;
  }
  // The histories belong to the slot and pair position, not to the pair: the pair leaves the
  // list (9 bohr apart) and its slot keeps the history; it comes back and extrapolates from
  // it, to the energy of a solve from zero within the solver tolerance.
  farray<double, 2> vpsil;
  run({{0.5, 0.5, 0.5}, {0.5 + 9.0 / L, 0.5, 0.5}}, diag(L), vpsil);
  EXPECT_EQ(xk::pair_histories.size(), pairs_here);
  const double back = run(frac_at(1), diag(L), vpsil).energy;
  for (const auto& [key, hst] : xk::pair_histories) EXPECT_EQ(hst.solves, 2);  // since set_up
  EXPECT_NEAR(back, carried[0], 1e-8);
}

// The orbital potential against central differences of the energy in the orbital values, and the
// cell derivative against those in the cell matrix (the orbitals kept on the same grid
// fractions, as the plane-wave coefficients keep them).
TEST_F(ExxKernel, PotentialAndCellDerivativeAgainstDifferences) {
  if (nproc() > 2) GTEST_SKIP() << "two states";
  const double hs = L / NR;
  const std::vector<vec3> frac = {{0.5, 0.5, 0.5}, {0.5 + 6 * hs / L, 0.5 + 2 * hs / L, 0.5}};
  const mat3 h0 = {{{L, 0.0, 0.0}, {0.0, L, 0.0}, {0.0, 0.0, L}}};
  set_up(2, 8.0, 1e-10, true);
  const double alpha = 0.25;
  farray<double, 2> vpsil;
  const auto base = run(frac, h0, vpsil);
  const auto psi = orbitals(frac, h0);
  const auto wc = cartesian(frac, h0);
  const int me = rank();
  const double dv = L * L * L / (double(NR) * NR * NR);
  // dE/dpsi_s(t) = -(4 dv / (alpha omega)) vpsil(t, s) with one spin.
  double worst = 0.0, scale = 0.0;
  const long points[] = {1 + 31 + 30L * NR + 30L * NR * NR, 1 + 36 + 32L * NR + 29L * NR * NR};
  for (int s = 1; s <= 2; ++s)
    for (long t : points) {
      const bool here = xm::rk_of_obtl[s - 1] == me;
      const int col = xm::lindex_of_obtl[s - 1];
      double de = 0.0;
      const double eps = 1e-3;
      for (int sign : {1, -1}) {
        auto p = psi;
        if (here) p(t, col) += sign * eps;
        farray<double, 2> w;
        set_up(2, 8.0, 1e-10, true);
        de += sign * xk::exx_pairs_kernel(input(2, h0), p, wc, w).energy;
      }
      de /= 2 * eps;
      double analytic = here ? -(4.0 * dv / (alpha * L * L * L)) * vpsil(t, col) : 0.0;
      MPI_Allreduce(MPI_IN_PLACE, &analytic, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
      worst = std::max(worst, std::abs(de - analytic));
      scale = std::max(scale, std::abs(analytic));
    }
  std::printf("orbital potential: largest %.3e, worst difference %.3e\n", scale, worst);
  EXPECT_GT(scale, 1e-6);
  EXPECT_LT(worst, 1e-6 + 1e-4 * scale) << "largest derivative " << scale;

  // The cell: h(a, b) +- delta, orbitals on the same fractions.
  worst = 0.0;
  scale = 0.0;
  for (auto [a, b] : {std::pair{0, 0}, std::pair{2, 0}}) {
    const double delta = 1e-3;
    double de = 0.0;
    for (int sign : {1, -1}) {
      mat3 h = h0;
      h[a][b] += sign * delta;
      set_up(2, 8.0, 1e-10, true);
      farray<double, 2> w;
      de += sign * xk::exx_pairs_kernel(input(2, h), psi, cartesian(frac, h), w).energy;
    }
    de /= 2 * delta;
    worst = std::max(worst, std::abs(de - base.dexx_dh[a][b]));
    scale = std::max(scale, std::abs(base.dexx_dh[a][b]));
    std::printf("h(%d,%d): dexx_dh %.10f, central difference %.10f\n", a + 1, b + 1,
                base.dexx_dh[a][b], de);
    SCOPED_TRACE("h(" + std::to_string(a + 1) + "," + std::to_string(b + 1) + ")");
    EXPECT_NEAR(base.dexx_dh[a][b], de, 1e-6 + 1.5e-4 * std::abs(de));
  }
  EXPECT_GT(scale, 1e-4);
}

// Tags stay within what the library promises (the smallest MPI_TAG_UB allowed is 32767), and
// the messages from one task to one other within a slot keep distinct tags while they fit.
TEST(ExxKernelTags, WithinTheUpperBound) {
  for (int ub : {32767, 1 << 20})
    for (int nproc : {1, 7, 512, 4096})
      for (int k : {1, 2, 30, 500, 40000})
        for (int p : {1, nproc}) {
          const int t = xk::message_tag(k, p, nproc, ub);
          EXPECT_GE(t, 1);
          EXPECT_LE(t, ub);
        }
  std::vector<int> seen;
  for (int k = 1; k <= 30; ++k)
    for (int p = 1; p <= 64; ++p) seen.push_back(xk::message_tag(k, p, 64, 32767));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
  int* ub = nullptr;
  int flag = 0;
  MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &ub, &flag);
  ASSERT_TRUE(flag);
  EXPECT_GE(*ub, 32767);
}

}  // namespace
