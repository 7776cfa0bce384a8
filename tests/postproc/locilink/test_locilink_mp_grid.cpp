// The Monkhorst-Pack grid of library mode (find_mp_grid): a 4 x 4 x 4 grid listed in any order,
// a 3 x 2 x 5 grid, a first plane broken by a coordinate 1e-9 below the others (the plane holds
// that point alone: 64 x 1 x 1), and no k point at all (a zero dimension is fatal).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

#include "postproc/locilink/locilink.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace ls = sorvane::locilink_state;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The points (i/n1, j/n2, k/n3), shuffled, into kpt_latt.
void set_grid(int n1, int n2, int n3, unsigned seed) {
  std::vector<std::array<double, 3>> k;
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < n2; ++j)
      for (int l = 0; l < n3; ++l) k.push_back({double(i) / n1, double(j) / n2, double(l) / n3});
  std::mt19937 rng(seed);
  std::shuffle(k.begin(), k.end(), rng);
  ls::iknum = static_cast<int>(k.size());
  ls::kpt_latt = farray<double, 2>(3, std::max(ls::iknum, 1));
  for (int ik = 1; ik <= ls::iknum; ++ik)
    for (int c = 1; c <= 3; ++c) ls::kpt_latt(c, ik) = k[ik - 1][c - 1];
}

TEST(LocilinkMpGrid, WholeGridsInAnyOrder) {
  for (unsigned seed : {1u, 2u, 3u}) {
    set_grid(4, 4, 4, seed);
    find_mp_grid();
    EXPECT_EQ(ls::mp_grid, (std::array<int, 3>{4, 4, 4}));
    set_grid(3, 2, 5, seed);
    find_mp_grid();
    EXPECT_EQ(ls::mp_grid, (std::array<int, 3>{3, 2, 5}));
  }
}

TEST(LocilinkMpGrid, ExactComparisonOfTheFirstPlane) {
  set_grid(4, 4, 4, 7);
  int first = 0;
  for (int ik = 1; ik <= ls::iknum && !first; ++ik)
    if (ls::kpt_latt(1, ik) == 0.0) first = ik;
  ASSERT_GT(first, 0);
  ls::kpt_latt(1, first) = -1e-9;
  find_mp_grid();
  EXPECT_EQ(ls::mp_grid, (std::array<int, 3>{64, 1, 1}));
}

TEST(LocilinkMpGrid, NoPointIsFatal) {
  ls::iknum = 0;
  ls::kpt_latt = farray<double, 2>(3, 1);
  const auto info = stop_of([] { find_mp_grid(); });
  EXPECT_EQ(info.routine, "find_mp_grid");
  EXPECT_EQ(info.message, " one or more mp_grid dimensions is zero");
}

}  // namespace
