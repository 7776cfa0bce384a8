// The pair columns of the contracted direct terms and the valence quasi-particle corrections:
//   - the column index of partner tables with a state without partners, a full table
//     (np_tot = n_val max_partners) and an empty one, against a count written out here;
//   - the transform pairs of n columns never name a column beyond n (odd n ends alone);
//   - valence states within qpe_imax take their own correction; a state above it has none
//     (qpc holds qpe_imax bands) and stops the run (the default qpe_imax = 1 with four valence
//     states included).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_contract.hpp"
#include "gw/excitor/bse_hamiltonian.hpp"
#include "gw/excitor/bse_input.hpp"
#include "numeric/gvect.hpp"
#include "structure/cell_base.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;

namespace {

sb::ii_mat table(const std::vector<std::vector<int>>& cols, int p) {
  sb::ii_mat t;
  t.n_val = static_cast<int>(cols.size());
  t.max_partners = p;
  t.partner_list = farray<int, 2>(std::max(p, 1), std::max(t.n_val, 1));
  t.partner_list.fill(0);
  for (int i = 1; i <= t.n_val; ++i)
    for (int k = 1; k <= p; ++k) t.partner_list(k, i) = cols[i - 1][k - 1];
  return t;
}

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

}  // namespace

TEST(BsePairColumns, IndexCountsListedPairsOnly) {
  struct row {
    std::vector<std::vector<int>> cols;
    int p;
  };
  const row rows[] = {{{{1, 2, 0}, {0, 0, 0}, {1, 2, 3}, {3, 0, 0}}, 3},
                      {{{1, 2}, {1, 2}}, 2},
                      {{}, 0},
                      {{{0}, {0}}, 1}};
  for (const row& r : rows) {
    const sb::pair_index x = sb::build_pair_index(table(r.cols, r.p));
    int end = 0;
    for (int i = 1; i <= static_cast<int>(r.cols.size()); ++i) {
      int n = 0;
      for (int j : r.cols[i - 1]) n += j > 0;
      EXPECT_EQ(x.vpmax_ii(i), n);
      EXPECT_EQ(x.vpmax_ii_start(i), end + 1);
      end += n;
      EXPECT_EQ(x.vpmax_ii_end(i), end);
    }
    EXPECT_EQ(x.np_tot, end);
  }
  EXPECT_EQ(sb::build_pair_index(table({{1, 2}, {1, 2}}, 2)).np_tot, 4);
}

TEST(BsePairColumns, TransformPairsStayWithinTheColumns) {
  for (int n = 0; n <= 7; ++n) {
    const auto pairs = sb::transform_pairs(n);
    EXPECT_EQ(static_cast<int>(pairs.size()), (n + 1) / 2);
    std::vector<int> seen(n + 1, 0);
    for (const auto& [a, b] : pairs) {
      ASSERT_LE(a, n);
      ASSERT_LE(b, n);
      ++seen[a];
      if (b) ++seen[b];
    }
    for (int c = 1; c <= n; ++c) EXPECT_EQ(seen[c], 1) << n << " " << c;
    if (n % 2 == 1) {
      EXPECT_EQ(pairs.back().second, 0);
    }
  }
}

TEST(BsePairColumns, ValenceCorrectionsWithinTheirBounds) {
  sb::input.qpe_imax = 1;
  sb::qpc = farray<double, 1>(1);
  sb::qpc(1) = -0.03;
  EXPECT_EQ(sb::valence_qpc(1), -0.03);
  for (int v = 2; v <= 4; ++v) {
    const auto st = stop_of([v] { sb::valence_qpc(v); });
    EXPECT_EQ(st.routine, "diago_exc") << v;
    EXPECT_EQ(st.message, "no quasi-particle correction for valence state " + std::to_string(v) +
                              " (qpe_imax = 1)");
  }
  sb::input.qpe_imax = 3;
  sb::qpc = farray<double, 1>(3);
  sb::qpc(1) = -0.1;
  sb::qpc(2) = -0.2;
  sb::qpc(3) = -0.3;
  EXPECT_EQ(sb::valence_qpc(2), -0.2);
  EXPECT_EQ(sb::valence_qpc(3), -0.3);
  EXPECT_EQ(stop_of([] { sb::valence_qpc(4); }).routine, "diago_exc");
  EXPECT_EQ(stop_of([] { sb::valence_qpc(0); }).routine, "diago_exc");
  sb::qpc.deallocate();
  EXPECT_EQ(stop_of([] { sb::valence_qpc(1); }).routine, "diago_exc");
  sb::input.qpe_imax = 1;
}

TEST(BsePairColumns, CoulombFactorTruncatedAndLoaded) {
  namespace kb = sorvane::kpoint_basis;
  const double gs[4][3] = {{0, 0, 0}, {1e-5, 0, 0}, {0.3, -0.4, 0.1}, {1.0, 2.0, -0.5}};
  gvect::g = farray<double, 2>(3, 4);
  for (int k = 1; k <= 4; ++k)
    for (int d = 1; d <= 3; ++d) gvect::g(d, k) = gs[k - 1][d - 1];
  kb::npw = 4;
  kb::igk = farray<int, 1>(4);
  for (int k = 1; k <= 4; ++k) kb::igk(k) = 5 - k;  // a list in another order than gvect's
  cell_base::omega = 270.0;
  cell_base::tpiba = 2 * std::numbers::pi / 10.0;
  sb::input.l_truncated_coulomb = true;
  sb::input.truncation_radius = 7.5;
  const double r = 7.5, t = cell_base::tpiba, pi = std::numbers::pi;
  const farray<double, 1> f = sb::coulomb_factor(true, 2);
  for (int k = 1; k <= 4; ++k) {
    const double* G = gs[kb::igk(k) - 1];
    const double q = std::sqrt(G[0] * G[0] + G[1] * G[1] + G[2] * G[2]);
    const double limit = 4 * pi * r * r / cell_base::omega;
    const double want = q * q <= 1e-8 ? limit
                                      : 16 * pi * std::pow(std::sin(q * r * t / 2), 2) /
                                            (t * t * q * q * cell_base::omega);
    EXPECT_NEAR(f(k), want, 1e-12 * limit) << k;
    if (q < 1e-3) {
      EXPECT_NEAR(f(k), limit, 1e-6 * limit) << k;
    }  // continuous at G = 0
  }
  sb::input.l_truncated_coulomb = false;
  sb::vg_q = farray<double, 1>(4);
  for (int k = 1; k <= 4; ++k) sb::vg_q(k) = 1.5 * k;
  const farray<double, 1> a = sb::coulomb_factor(true, 2), b = sb::coulomb_factor(false, 2),
                          c = sb::coulomb_factor(true, 1);
  EXPECT_EQ(a(1), 0.0);
  EXPECT_EQ(b(1), 1.5);
  EXPECT_EQ(c(1), 1.5);
  for (int k = 2; k <= 4; ++k) EXPECT_EQ(a(k), 1.5 * k);
  sb::vg_q.deallocate();
}
