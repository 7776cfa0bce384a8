// The Jacobi sweeps of the localized orbitals on model position matrices: six commuting symmetric
// matrices Z_m = Q D_m Q^T (Q a random orthogonal matrix), whose largest sum of squared diagonal
// elements is sum_m |D_m|^2, reached when the rotation undoes Q. Checked: the functional never
// decreases and reaches that maximum; the rotation is orthogonal and takes the matrices to the
// rotated ones; the result (the diagonal values, up to order) does not depend on the random
// orthogonal start; maxiter 0 leaves the identity; a single state makes one sweep without change.
// The ".wannier" and ".dft_xc" readers refuse a missing file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "gw/preparation/energies_xc.hpp"
#include "gw/preparation/go_wannier.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;

namespace {

struct mpi_environment : testing::Environment {
  void SetUp() override {
    int started = 0;
    MPI_Initialized(&started);
    if (!started) MPI_Init(nullptr, nullptr);
    mp_world::mp_world_start(MPI_COMM_WORLD);
    set_fatal_stop_handler(throwing_fatal_stop_handler);
  }
  void TearDown() override {
    mp_world::mp_world_end();
    MPI_Finalize();
  }
};
const auto* env = testing::AddGlobalTestEnvironment(new mpi_environment);

using matrix = std::vector<std::vector<double>>;

// A random orthogonal n x n matrix (Gram-Schmidt on Gaussian columns).
matrix random_orthogonal(int n, std::mt19937& gen) {
  std::normal_distribution<double> normal;
  matrix q(n, std::vector<double>(n));
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) q[i][j] = normal(gen);
    for (int k = 0; k < j; ++k) {
      double d = 0;
      for (int i = 0; i < n; ++i) d += q[i][j] * q[i][k];
      for (int i = 0; i < n; ++i) q[i][j] -= d * q[i][k];
    }
    double norm = 0;
    for (int i = 0; i < n; ++i) norm += q[i][j] * q[i][j];
    for (int i = 0; i < n; ++i) q[i][j] /= std::sqrt(norm);
  }
  return q;
}

// z(nbnd, nbnd, 6) with leading blocks Q diag(d_m) Q^T, nv = d_m.size().
farray<double, 3> model(const std::vector<std::vector<double>>& d, const matrix& q, int nbnd) {
  const int nv = static_cast<int>(q.size());
  farray<double, 3> z(nbnd, nbnd, 6);
  for (int m = 0; m < 6; ++m)
    for (int i = 0; i < nv; ++i)
      for (int j = 0; j < nv; ++j) {
        double s = 0;
        for (int k = 0; k < nv; ++k) s += q[i][k] * d[m][k] * q[j][k];
        z(i + 1, j + 1, m + 1) = s;
      }
  return z;
}

std::vector<std::vector<double>> sorted_diagonals(const farray<double, 3>& z, int nv) {
  std::vector<std::vector<double>> rows;
  for (int i = 1; i <= nv; ++i) {
    std::vector<double> r;
    for (int m = 1; m <= 6; ++m) r.push_back(z(i, i, m));
    rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST(JacobiLocalize, ReachesTheMaximumMonotonicallyFromAnyStart) {
  constexpr int nv = 5, nbnd = 7;
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> uniform(-3.0, 3.0);
  std::vector<std::vector<double>> d(6, std::vector<double>(nv));
  double maximum = 0;
  for (auto& row : d)
    for (auto& v : row) {
      v = uniform(gen);
      maximum += v * v;
    }
  std::vector<std::vector<std::vector<double>>> results;
  for (int start = 0; start < 3; ++start) {
    const matrix q = random_orthogonal(nv, gen);
    farray<double, 3> z = model(d, q, nbnd);
    const farray<double, 3> z0 = z;
    std::vector<double> f;
    const farray<double, 2> r = jacobi_localize(z.view(), nv, 1e-13, 200, f);
    ASSERT_GE(f.size(), 2u);
    for (std::size_t k = 1; k < f.size(); ++k) EXPECT_GE(f[k], f[k - 1] - 1e-12 * f[k - 1]);
    EXPECT_NEAR(f.back(), maximum, 1e-9 * maximum);
    // R orthogonal and R^T Z0 R = Z, for each matrix.
    for (int i = 1; i <= nv; ++i)
      for (int j = 1; j <= nv; ++j) {
        double s = 0;
        for (int k = 1; k <= nv; ++k) s += r(k, i) * r(k, j);
        EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-13);
      }
    for (int m = 1; m <= 6; ++m)
      for (int i = 1; i <= nv; ++i)
        for (int j = 1; j <= nv; ++j) {
          double s = 0;
          for (int k = 1; k <= nv; ++k)
            for (int l = 1; l <= nv; ++l) s += r(k, i) * z0(k, l, m) * r(l, j);
          EXPECT_NEAR(s, z(i, j, m), 1e-11);
        }
    // The entries outside the valence block are not touched.
    for (int m = 1; m <= 6; ++m)
      for (int i = nv + 1; i <= nbnd; ++i) EXPECT_EQ(z(i, i, m), 0.0);
    results.push_back(sorted_diagonals(z, nv));
  }
  // The same localized set from every start, and it is the set of the D_m.
  std::vector<std::vector<double>> truth;
  for (int k = 0; k < nv; ++k) {
    std::vector<double> r;
    for (int m = 0; m < 6; ++m) r.push_back(d[m][k]);
    truth.push_back(r);
  }
  std::sort(truth.begin(), truth.end());
  for (const auto& res : results)
    for (int i = 0; i < nv; ++i)
      for (int m = 0; m < 6; ++m) EXPECT_NEAR(res[i][m], truth[i][m], 1e-7);
}

TEST(JacobiLocalize, EdgeCases) {
  std::mt19937 gen(5);
  std::vector<std::vector<double>> d(6, std::vector<double>{1.0, -2.0, 0.5});
  const matrix q = random_orthogonal(3, gen);
  {
    // maxiter 0: no sweep, the identity, the matrices unchanged.
    farray<double, 3> z = model(d, q, 3);
    const farray<double, 3> z0 = z;
    std::vector<double> f;
    const farray<double, 2> r = jacobi_localize(z.view(), 3, 1e-9, 0, f);
    EXPECT_EQ(f.size(), 1u);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(r(i, j), i == j ? 1.0 : 0.0);
        for (int m = 1; m <= 6; ++m) EXPECT_EQ(z(i, j, m), z0(i, j, m));
      }
  }
  {
    // One state: one sweep, the functional unchanged, then the convergence test stops.
    std::vector<std::vector<double>> one(6, std::vector<double>{0.7});
    farray<double, 3> z = model(one, matrix{{1.0}}, 2);
    std::vector<double> f;
    const farray<double, 2> r = jacobi_localize(z.view(), 1, 1e-9, 40, f);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0], f[1]);
    EXPECT_EQ(r(1, 1), 1.0);
  }
}

TEST(StageZeroFiles, MissingFilesAreRefused) {
  EXPECT_NE(stop_of([] { read_wannier_file("no-such-dir/x.wannier"); }).message.find("x.wannier"),
            std::string::npos);
  EXPECT_NE(stop_of([] { read_dft_xc_file("no-such-dir/x.dft_xc", 1); }).message.find("x.dft_xc"),
            std::string::npos);
}

}  // namespace
