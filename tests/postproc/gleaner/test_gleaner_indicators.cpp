// gleaner's point formulas of the bonding indicators against closed forms (homogeneous gas,
// one-orbital densities, the capped reduced gradient, rotated Hessians), and the pool lookup of a
// k point against the distribution of the k points among pools itself.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "platform/farray.hpp"
#include "postproc/gleaner/gleaner.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_pools.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double pi = std::numbers::pi;

TEST(GleanerElf, HomogeneousGasIsOneHalf) {
  // Kinetic density sum_i |grad psi_i|^2 of the free-electron gas: (3/5) (3 pi^2)^(2/3) rho^(5/3).
  for (double rho : {1e-6, 1e-3, 0.02, 0.5, 3.0, 40.0}) {
    const double kkin = 0.6 * std::pow(3.0 * pi * pi, 2.0 / 3.0) * std::pow(rho, 5.0 / 3.0);
    EXPECT_NEAR(gleaner::elf_value(rho, kkin, 0.0), 0.5, 1e-12) << rho;
  }
}

TEST(GleanerElf, OneOrbitalIsOneAndEmptySpaceZero) {
  // A doubly occupied real orbital phi(x) = exp(-a x^2): rho = 2 phi^2, kkin = 2 |phi'|^2, so the
  // kinetic density is the von Weizsaecker term |grad rho|^2 / (4 rho).
  const double a = 0.7;
  for (double x : {0.0, 0.3, 1.1, 2.5}) {
    const double phi = std::exp(-a * x * x), dphi = -2.0 * a * x * phi;
    const double rho = 2.0 * phi * phi, grad = 4.0 * phi * dphi;
    EXPECT_NEAR(gleaner::elf_value(rho, 2.0 * dphi * dphi, grad * grad), 1.0, 1e-12) << x;
  }
  EXPECT_EQ(gleaner::elf_value(0.0, 1.0, 1.0), 0.0);
  EXPECT_EQ(gleaner::elf_value(1e-30, 1.0, 0.0), 0.0);
  EXPECT_EQ(gleaner::elf_value(-0.1, 1.0, 0.0), 0.0);
  // Twice the gas's kinetic excess: 1 / (1 + 4).
  const double rho = 0.1;
  const double kkin = 1.2 * std::pow(3.0 * pi * pi, 2.0 / 3.0) * std::pow(rho, 5.0 / 3.0);
  EXPECT_NEAR(gleaner::elf_value(rho, kkin, 0.0), 0.2, 1e-12);
}

TEST(GleanerRdg, ClosedForms) {
  // Above the cap the gradient does not matter.
  for (double g : {0.0, 0.3, 7.0})
    EXPECT_NEAR(gleaner::rdg_value(0.1, g), 16.16204596739955 / std::pow(0.1, 4.0 / 3.0), 1e-10);
  // s = |grad rho| / (2 (3 pi^2)^(1/3) rho^(4/3)); for the hydrogen density exp(-2r)/pi,
  // |grad rho| = 2 rho.
  for (double r : {3.0, 5.0, 8.0}) {
    const double rho = std::exp(-2.0 * r) / pi;
    const double s = 2.0 * rho / (2.0 * std::cbrt(3.0 * pi * pi) * std::pow(rho, 4.0 / 3.0));
    EXPECT_NEAR(gleaner::rdg_value(rho, 2.0 * rho), s, 1e-10 * s) << r;
  }
  EXPECT_EQ(gleaner::rdg_value(0.0, 0.0), 0.0);
  EXPECT_EQ(gleaner::rdg_value(0.0, 1.0), 0.0);
}

// R diag(d) R^T for a fixed rotation R (column-major 3 x 3).
std::array<double, 9> rotated(const std::array<double, 3>& d) {
  const double c1 = std::cos(0.7), s1 = std::sin(0.7), c2 = std::cos(-1.3), s2 = std::sin(-1.3);
  // Rotation about z by 0.7, then about x by -1.3.
  const double rz[3][3] = {{c1, -s1, 0}, {s1, c1, 0}, {0, 0, 1}};
  const double rx[3][3] = {{1, 0, 0}, {0, c2, -s2}, {0, s2, c2}};
  double r[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[i][j] += rx[i][k] * rz[k][j];
  std::array<double, 9> h{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) h[i + 3 * j] += r[i][k] * d[k] * r[j][k];
  return h;
}

TEST(GleanerSl2rho, SignOfTheSecondEigenvalue) {
  struct row {
    std::array<double, 3> eig;
    double sign;
  };
  // A bond: two negative curvatures across it, one positive along it; a ring or cage point:
  // one or no negative curvature.
  const std::vector<row> table = {{{-2.0, -1.0, 3.0}, -1.0},  {{3.0, -1.0, -2.0}, -1.0},
                                  {{-1.0, 2.0, 3.0}, 1.0},    {{5.0, 2.0, 3.0}, 1.0},
                                  {{-5.0, -2.0, -3.0}, -1.0}, {{-1e-6, -2e-6, 4e-6}, -1.0}};
  for (const auto& t : table) {
    const double rho = 0.37;
    EXPECT_EQ(gleaner::sl2rho_value(rho, rotated(t.eig), 1), t.sign * rho)
        << t.eig[0] << " " << t.eig[1] << " " << t.eig[2];
  }
}

TEST(GleanerSl2rho, RoundingAsymmetryAcceptedRealAsymmetryRefused) {
  // Large second derivatives whose off-diagonal pairs differ in the last digits (above the
  // absolute 1e-14 an exact comparison would demand): symmetrized and accepted.
  auto h = rotated({-300.0, -100.0, 500.0});
  h[1] *= 1.0 + 4e-15;
  h[5] *= 1.0 - 4e-15;
  ASSERT_GT(std::abs(h[1] - h[3]), 1e-14);
  EXPECT_EQ(gleaner::sl2rho_value(0.2, h, 7), -0.2);
  // A matrix that is not symmetric at all.
  auto bad = rotated({1.0, 2.0, 3.0});
  bad[3 * 2] += 0.01;  // H_13
  const auto s = stop_of([&] { gleaner::sl2rho_value(0.2, bad, 42); });
  EXPECT_EQ(s.routine, "do_sl2rho");
  EXPECT_EQ(s.message, "hessian not symmetric");
  EXPECT_EQ(s.code, 42);
}

// Restores the pool layout after a case.
struct pool_layout {
  int npool = mp_pools::npool, kunit = mp_pools::kunit, index = mp_pools::pool_index;
  ~pool_layout() {
    mp_pools::npool = npool;
    mp_pools::kunit = kunit;
    mp_pools::pool_index = index;
  }
};

TEST(GleanerXkPool, MatchesTheDistributionOfThePoints) {
  const pool_layout keep;
  struct row {
    int nkstot, npool, kunit;
  };
  for (const row t : std::vector<row>{{6, 2, 2}, {10, 4, 1}, {7, 3, 1}, {12, 5, 2}, {9, 1, 1}}) {
    mp_pools::npool = t.npool;
    mp_pools::kunit = t.kunit;
    for (int pool = 0; pool < t.npool; ++pool) {
      // The distributor's block of this pool: the points' global indices, compacted.
      mp_pools::pool_index = pool;
      farray<double, 2> xk(3, t.nkstot);
      farray<double, 1> wk(t.nkstot);
      farray<int, 1> isk(t.nkstot);
      for (int k = 1; k <= t.nkstot; ++k) {
        xk(1, k) = k;
        wk(k) = 1.0;
        isk(k) = 1;
      }
      int nks = 0;
      divide_et_impera(xk.view(), wk.view(), isk.view(), false, t.nkstot, nks);
      for (int local = 1; local <= nks; ++local) {
        const int ik = static_cast<int>(xk(1, local));
        int got_local = 0, got_pool = -1;
        gleaner::xk_pool(ik, t.nkstot, got_local, got_pool);
        EXPECT_EQ(got_pool, pool) << t.nkstot << " points, " << t.npool << " pools, k " << ik;
        EXPECT_EQ(got_local, local) << t.nkstot << " points, " << t.npool << " pools, k " << ik;
      }
    }
  }
  // The example of 6 points in blocks of 2 over 2 pools: 1..4 in pool 0, 5, 6 in pool 1.
  mp_pools::npool = 2;
  mp_pools::kunit = 2;
  int local = 0, pool = 0;
  gleaner::xk_pool(5, 6, local, pool);
  EXPECT_EQ(pool, 1);
  EXPECT_EQ(local, 1);
  gleaner::xk_pool(4, 6, local, pool);
  EXPECT_EQ(pool, 0);
  EXPECT_EQ(local, 4);
}

}  // namespace
