// The k-point range of the band tool on every pool of 1, 2 and 3 pools (even and uneven
// splits, pairs of spin points kept together), against the pools' blocks laid out one after
// the other; the clamps, the spin blocks and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "postproc/bands/bands_kpoints.hpp"
#include "runtime/mp_pools.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The global first point and count of every pool: nkstot / kunit units dealt out in order, the
// first pools one unit more while the remainder lasts.
std::vector<std::pair<int, int>> blocks(int nkstot, int kunit, int npool) {
  const int units = nkstot / kunit;
  std::vector<std::pair<int, int>> b;
  int next = 1;
  for (int p = 0; p < npool; ++p) {
    const int n = kunit * (units / npool + (p < units % npool ? 1 : 0));
    b.push_back({next, n});
    next += n;
  }
  return b;
}

void set_pools(int npool, int index, int kunit) {
  mp_pools::npool = npool;
  mp_pools::pool_index = index;
  mp_pools::kunit = kunit;
}

struct restore_pools {
  ~restore_pools() { set_pools(1, 0, 1), spin_layout::nspin = 1; }
};
}  // namespace

TEST(FindNks1Nks2, EveryPoolGetsItsShareOfTheRange) {
  restore_pools guard;
  struct row {
    int nspin, nkstot, kunit, spin_component, first, last, want_first, want_last;
  };
  const row rows[] = {
      {1, 10, 1, 1, 0, 10000000, 1, 10},  // the whole list
      {1, 10, 1, 1, 3, 7, 3, 7},          // a window inside
      {1, 10, 1, 1, 8, 20, 8, 10},        // clipped at the end
      {1, 7, 1, 1, -4, 2, 1, 2},          // clipped at the start
      {4, 11, 1, 1, 2, 9, 2, 9},          // noncollinear as unpolarized
      {2, 8, 2, 2, 1, 8, 5, 8},           // spin down of 4 + 4 points
      {2, 16, 2, 1, 2, 6, 2, 6},          // spin up, a window
      {2, 16, 2, 2, 2, 6, 10, 14},        // spin down, the same window
  };
  for (const auto& r : rows) {
    spin_layout::nspin = r.nspin;
    kpoint_set::nkstot = r.nkstot;
    for (int npool = 1; npool <= 3; ++npool) {
      const auto b = blocks(r.nkstot, r.kunit, npool);
      for (int index = 0; index < npool; ++index) {
        set_pools(npool, index, r.kunit);
        int nks1tot = -7, nks1 = -7, nks2tot = -7, nks2 = -7;
        find_nks1nks2(r.first, r.last, nks1tot, nks1, nks2tot, nks2, r.spin_component);
        EXPECT_EQ(nks1tot, r.want_first);
        EXPECT_EQ(nks2tot, r.want_last);
        const auto [start, count] = b[index];
        EXPECT_EQ(kpoint_set::nks, count) << npool << " pools, pool " << index;
        const int lo = std::max(r.want_first, start), hi = std::min(r.want_last, start + count - 1);
        if (lo <= hi) {
          EXPECT_EQ(nks1, lo - start + 1) << npool << " pools, pool " << index;
          EXPECT_EQ(nks2, hi - start + 1) << npool << " pools, pool " << index;
        } else {
          EXPECT_EQ(nks2, nks1 - 1) << "an empty share, " << npool << " pools, pool " << index;
          EXPECT_TRUE(nks1 == 1 || nks1 == count + 1);
        }
      }
    }
  }
}

TEST(FindNks1Nks2, OtherSpinComponentKeepsTheRangeAndEmptyRangesStop) {
  restore_pools guard;
  spin_layout::nspin = 2;
  kpoint_set::nkstot = 8;
  set_pools(1, 0, 2);
  int nks1tot = 3, nks1 = 0, nks2tot = 4, nks2 = 0;
  find_nks1nks2(1, 8, nks1tot, nks1, nks2tot, nks2, 3);
  EXPECT_EQ(nks1tot, 3);
  EXPECT_EQ(nks2tot, 4);
  EXPECT_EQ(nks1, 3);
  EXPECT_EQ(nks2, 4);
  spin_layout::nspin = 1;
  kpoint_set::nkstot = 5;
  set_pools(1, 0, 1);
  for (auto [first, last] : {std::pair{4, 3}, std::pair{6, 100}}) {
    const auto s = stop_of([&] { find_nks1nks2(first, last, nks1tot, nks1, nks2tot, nks2, 1); });
    EXPECT_EQ(s.routine, "findnks1nks2");
    EXPECT_EQ(s.message, "wrong nks1tot or nks2tot");
    EXPECT_EQ(s.code, 1);
  }
}

TEST(XkEtCollect, RefusesACountOffThePoolSplit) {
  restore_pools guard;
  set_pools(2, 1, 1);
  farray<double, 2> xk_all(3, 9), et_all(2, 9), xk(3, 9), et(2, 9);
  // Pool 1 of 2 holds 4 of 9 points, not 5.
  const auto s =
      stop_of([&] { xk_et_collect(xk_all.view(), et_all.view(), xk.view(), et.view(), 9, 5, 2); });
  EXPECT_EQ(s.routine, "xk_et_collect");
  EXPECT_EQ(s.message, "problems with nks1");
}
