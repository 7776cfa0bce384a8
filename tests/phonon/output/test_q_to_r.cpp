// The grid placement of q points: trasl stores the Hermitian part at one grid point only, and
// q_grid_point wraps negative coordinates and refuses points off the grid.
#include <gtest/gtest.h>

#include <complex>

#include "phonon/output/q_to_r.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
}

TEST(Trasl, HermitianPartAtOneGridPoint) {
  constexpr int nat = 2, nr1 = 3, nr2 = 2, nr3 = 4;
  farray<cplx, 5> phiq(3, 3, nat, nat, 2), phid(nr1 * nr2 * nr3, 3, 3, nat, nat);
  for (std::size_t e = 0; e < phiq.size(); ++e) phiq.begin()[e] = cplx(0.1 * e, 0.03 * e * e);
  phid.fill(0.0);
  trasl(phid.view(), phiq.view(), 2, nr1, nr2, nr3, nat, 2, 1, 3);
  const int m = 2 + nr1 * 0 + nr1 * nr2 * 2;
  for (int b = 1; b <= nat; ++b)
    for (int a = 1; a <= nat; ++a)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          const cplx want = 0.5 * (phiq(i, j, a, b, 2) + std::conj(phiq(j, i, b, a, 2)));
          EXPECT_NEAR(std::abs(phid(m, i, j, a, b) - want), 0.0, 1e-15);
          for (int k = 1; k <= nr1 * nr2 * nr3; ++k)
            if (k != m) {
              EXPECT_EQ(phid(k, i, j, a, b), cplx(0.0));
            }
        }
}

TEST(QGridPoint, WrapsAndRefusesOffGridPoints) {
  // Simple cubic axes: the grid coordinate along a_i is nr_i q_i.
  farray<double, 2> at(3, 3);
  at.fill(0.0);
  for (int i = 1; i <= 3; ++i) at(i, i) = 1.0;
  const std::array<double, 3> q{-0.25, 0.5 + 1e-6 / 4, 1.25};
  const auto m = q_grid_point(q, at.view(), 4, 4, 4, "init");
  EXPECT_EQ(m[0], 4);  // -1 wraps to the last index
  EXPECT_EQ(m[1], 3);  // 1e-6 off the grid is taken as the nearest point
  EXPECT_EQ(m[2], 2);  // 5 = 1 + the grid
  const std::array<double, 3> off{0.0, 0.25 + 1e-4 / 4, 0.0};
  const auto info = stop_of([&] { q_grid_point(off, at.view(), 4, 4, 4, "init"); });
  EXPECT_EQ(info.routine, "init");
  EXPECT_EQ(info.message, "q not allowed");
  // A direction of one point: every allowed q (integer coordinate) lands on index 1.
  for (const double x : {-1.0, 0.0, 2.0})
    EXPECT_EQ(q_grid_point(std::array<double, 3>{x, 0.0, 0.0}, at.view(), 1, 4, 4, "init")[0], 1);
}
