// The transition tables and the eigenvalues of the transition-space route, on 1, 2 and 4
// processes:
//   - the order valence outer, conduction inner, and its inverse tables; no transition when
//     every band is occupied;
//   - a tridiagonal Toeplitz matrix given by its upper triangle only (the lower one filled with
//     noise) has the eigenvalues a + 2 b cos(k pi / (n + 1)), the same on every process;
//   - a 1 x 1 matrix gives its element, printed in eV after "Eigenvalue number";
//   - a NaN or an infinity in the upper triangle reaches the eigensolver as it stands (values that
//     are not all finite, or the stop on the solver's status, on every process alike), one in the
//     lower triangle is not read.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "gw/excitor/bse_tspace.hpp"
#include "numeric/constants.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

struct BseTspace : ::testing::Test {
  void SetUp() override { mp_world::run_comm = MPI_COMM_WORLD; }
  void TearDown() override {
    sb::ttab.deallocate();
    sb::itiv.deallocate();
    sb::itic.deallocate();
  }
};

}  // namespace

TEST_F(BseTspace, TablesRunValenceOuterConductionInner) {
  struct shape {
    int n_val, nbnd;
  };
  for (const shape s : {shape{1, 2}, shape{2, 5}, shape{3, 4}, shape{4, 9}}) {
    const int nt = sb::transition_count(s.n_val, s.nbnd);
    ASSERT_EQ(nt, s.n_val * (s.nbnd - s.n_val));
    sb::ttab = farray<int, 2>(s.nbnd, s.n_val);
    sb::ttab.fill(0);
    sb::itiv = farray<int, 1>(nt);
    sb::itic = farray<int, 1>(nt);
    capture_unit6 out;
    sb::build_ttab(s.n_val, s.nbnd);
    if (rank() == 0) {
      EXPECT_NE(out.text().find("ttab built, number of transitions found:"), std::string::npos);
    }
    for (int v = 1; v <= s.n_val; ++v)
      for (int c = s.n_val + 1; c <= s.nbnd; ++c) {
        const int m = (v - 1) * (s.nbnd - s.n_val) + (c - s.n_val);
        EXPECT_EQ(sb::ttab(c, v), m);
        EXPECT_EQ(sb::itiv(m), v);
        EXPECT_EQ(sb::itic(m), c);
      }
    TearDown();
  }
  EXPECT_EQ(sb::transition_count(3, 3), 0);
  EXPECT_EQ(sb::transition_count(0, 3), 0);
  capture_unit6 quiet;
  sb::build_ttab(3, 3);  // nothing to fill, nothing needed
  EXPECT_TRUE(sb::tspace_eigenvalues(0, fview<const double, 2>()).empty());
  sb::ttab = farray<int, 2>(2, 1);
  const fatal_stop_info f = stop_of([] { sb::build_ttab(2, 5); });
  EXPECT_EQ(f.routine, "build_ttab");
}

TEST_F(BseTspace, UpperTriangleEigenvaluesOnEveryProcess) {
  const int n = 9;
  const double a = 0.7, b = -0.2;
  farray<double, 2> h(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i)
      h(i, j) = i > j ? 50.0 + i * j : (i == j ? a : (j == i + 1 ? b : 0.0));
  const std::vector<double> e = sb::tspace_eigenvalues(n, h.view());
  std::vector<double> want;
  for (int k = 1; k <= n; ++k) want.push_back(a + 2 * b * std::cos(k * std::numbers::pi / (n + 1)));
  std::sort(want.begin(), want.end());
  ASSERT_EQ(e.size(), want.size());
  for (int k = 0; k < n; ++k) EXPECT_NEAR(e[k], want[k], 1e-12) << k;
  // The same values everywhere (broadcast from the root).
  std::vector<double> root = e;
  MPI_Bcast(root.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  for (int k = 0; k < n; ++k) EXPECT_EQ(e[k], root[k]);
}

TEST_F(BseTspace, SingleTransitionPrintedInElectronvolts) {
  farray<double, 2> h(1, 1);
  h(1, 1) = 0.25;
  const std::vector<double> e = sb::tspace_eigenvalues(1, h.view());
  ASSERT_EQ(e.size(), 1u);
  EXPECT_DOUBLE_EQ(e[0], 0.25);
  capture_unit6 out;
  sb::print_tspace_eigenvalues(e);
  if (rank() == 0) {
    const std::string t = out.text();
    EXPECT_NE(t.find("Eigenvalue number"), std::string::npos) << t;
    EXPECT_NE(t.find("3.40142"), std::string::npos) << t;  // 0.25 Ry = 3.4014229... eV
  }
}

TEST_F(BseTspace, NonFiniteUpperElementReachesTheSolver) {
  const int n = 4;
  for (const double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    farray<double, 2> h(n, n);
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) h(i, j) = i == j ? 1.0 * i : 0.1;
    h(3, 2) = bad;  // lower triangle: not read
    EXPECT_EQ(sb::tspace_eigenvalues(n, h.view()).size(), 4u);
    h(2, 3) = bad;
    std::vector<double> e;
    const fatal_stop_info f = stop_or_none([&] { e = sb::tspace_eigenvalues(n, h.view()); });
    if (f.routine.empty()) {
      ASSERT_EQ(e.size(), 4u);
      EXPECT_FALSE(std::all_of(e.begin(), e.end(), [](double x) { return std::isfinite(x); }));
    } else {
      EXPECT_EQ(f.routine, "tspace_diago");
      EXPECT_NE(f.message.find("eigensolver"), std::string::npos) << f.message;
    }
  }
}
