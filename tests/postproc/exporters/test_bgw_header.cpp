// The pieces of the BerkeleyGW writers that need no saved run: the fold of fractional
// translations, the cell-symmetry table, the texts of record H1, the path rule, and the k-point
// bookkeeping of the wavefunction writer against the pool split of the loader.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../../support/fatal_capture.hpp"
#include "platform/farray.hpp"
#include "postproc/exporters/bgw_header.hpp"
#include "postproc/exporters/bgw_wfng.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_pools.hpp"

namespace {

using namespace sorvane;
using namespace sorvane::bgw;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

TEST(BgwFold, TranslationComponents) {
  struct row {
    double x, folded;
  };
  // 0.75 -> -0.25; exactly one half stays +1/2 from either side; values inside the window stay.
  const row table[] = {{0.75, -0.25},
                       {0.5, 0.5},
                       {-0.5, 0.5},
                       {0.25, 0.25},
                       {-0.25, -0.25},
                       {0.0, 0.0},
                       {1.0, 0.0},
                       {-0.75, 0.25},
                       {1.25, 0.25},
                       {-1.25, -0.25},
                       {0.5000005, 0.5000005},
                       {-0.4999995, -0.4999995}};
  for (const auto& r : table) EXPECT_DOUBLE_EQ(fold_translation(r.x), r.folded) << r.x;
}

TEST(BgwFold, RadiansThroughTheInverseRotation) {
  // u(i) = sum_j f(j) sinv(j, i): with s = -1 the translation changes sign before the fold.
  farray<int, 2> s(3, 3);
  s.fill(0);
  for (int i = 1; i <= 3; ++i) s(i, i) = -1;
  const int t[3] = {3, 6, 12}, nr[3] = {12, 12, 16};  // f = (1/4, 1/2, 3/4)
  double out[3];
  translation_radians(fview<const int, 2>(s.view()), std::span<const int, 3>(t),
                      std::span<const int, 3>(nr), std::span<double, 3>(out));
  const double two_pi = 2.0 * std::acos(-1.0);
  EXPECT_NEAR(out[0], -0.25 * two_pi, 1e-15);
  EXPECT_NEAR(out[1], 0.5 * two_pi, 1e-15);   // -1/2 folds to +1/2
  EXPECT_NEAR(out[2], 0.25 * two_pi, 1e-15);  // -3/4 -> 1/4
  // A permutation of the axes: u(i) = f(p(i)) with the inverse of the permutation matrix.
  s.fill(0);
  s(1, 2) = 1, s(2, 3) = 1, s(3, 1) = 1;  // x' = y, y' = z, z' = x
  translation_radians(fview<const int, 2>(s.view()), std::span<const int, 3>(t),
                      std::span<const int, 3>(nr), std::span<double, 3>(out));
  // sinv = s^T: u(i) = sum_j f(j) s(i, j) -> u = (f2, f3, f1) = (1/2, 3/4 -> -1/4, 1/4).
  EXPECT_NEAR(out[0], 0.5 * two_pi, 1e-15);
  EXPECT_NEAR(out[1], -0.25 * two_pi, 1e-15);
  EXPECT_NEAR(out[2], 0.25 * two_pi, 1e-15);
}

TEST(BgwHeader, CellSymmetryTable) {
  struct row {
    int ibrav;
    const char* symm_type;
    int flag;
  };
  const row table[] = {
      {0, "cubic", 0},     {0, "hexagonal", 1}, {0, "HEXAGONAL ", 1}, {0, "tetragonal", -1},
      {1, "hexagonal", 0}, {2, "cubic", 0},     {-3, "cubic", 0},     {4, "cubic", 1},
      {5, "cubic", 1},     {-5, "cubic", 1},    {6, "cubic", 0},      {14, "cubic", 0},
      {-13, "cubic", 0},   {15, "cubic", -1},   {-15, "cubic", -1},   {91, "cubic", -1}};
  for (const auto& r : table)
    EXPECT_EQ(cell_symmetry_flag(r.ibrav, r.symm_type), r.flag) << r.ibrav << " " << r.symm_type;
}

TEST(BgwHeader, TitleDateAndTime) {
  const title_record t = dated_title("WFN-Complex", " 7Mar2024", "13: 5: 9 ");
  EXPECT_EQ(t.title, "WFN-Complex" + std::string(21, ' '));
  EXPECT_EQ(t.date, " 7-Mar-2024" + std::string(21, ' '));
  EXPECT_EQ(t.time, "13: 5: 9" + std::string(24, ' '));
  EXPECT_EQ(make_title("RHO", 1).title, "RHO-Real" + std::string(24, ' '));
  EXPECT_EQ(make_title("VXC", 2).title, "VXC-Complex" + std::string(21, ' '));
  EXPECT_EQ(make_title("VKB", 1).title, "VKB-Complex" + std::string(21, ' '));
}

TEST(BgwHeader, PathsAreNeverCut) {
  EXPECT_EQ(file_path("./   ", "WFN", "test"), ".//WFN");
  // Only the trailing blanks of a name go: a leading blank is part of the file name.
  EXPECT_EQ(file_path("out", "  vxc0.dat ", "test"), "out/  vxc0.dat");
  const std::string dir(250, 'd');
  EXPECT_EQ(file_path(dir, "WFN", "test").size(), 254u);
  EXPECT_EQ(file_path(dir, "WFN12", "test").size(), 256u);
  const auto info = stop_of([&] { file_path(dir, "WFN123", "write_wfng"); });
  EXPECT_EQ(info.routine, "write_wfng");
  EXPECT_NE(info.message.find("longer than 256"), std::string::npos) << info.message;
  EXPECT_EQ(stop_of([&] { file_path("out", "../WFN", "write_wfng"); }).routine, "write_wfng");
}

TEST(BgwWfng, PoolRangesMatchTheLoadersSplit) {
  // The writer's own range formula against divide_et_impera, for every pool of many layouts.
  for (int nkt : {1, 2, 3, 8, 10, 13, 16}) {
    for (int kunit : {1, 2}) {
      if (nkt % kunit != 0) continue;
      for (int npool = 1; npool <= nkt / kunit; ++npool) {
        const int saved_npool = mp_pools::npool, saved_index = mp_pools::pool_index;
        const int saved_kunit = mp_pools::kunit;
        int next = 1;
        for (int pool = 0; pool < npool; ++pool) {
          mp_pools::npool = npool, mp_pools::pool_index = pool, mp_pools::kunit = kunit;
          farray<double, 2> xk(3, nkt);
          farray<double, 1> wk(nkt);
          farray<int, 1> isk(nkt);
          for (int k = 1; k <= nkt; ++k) xk(1, k) = k, wk(k) = 1.0, isk(k) = 1;
          int nks = 0;
          divide_et_impera(xk.view(), wk.view(), isk.view(), false, nkt, nks);
          int first = 0, last = 0;
          wfng_detail::pool_range(nkt, kunit, npool, pool, first, last);
          EXPECT_EQ(first, next) << nkt << " " << npool << " " << pool;
          EXPECT_EQ(last - first + 1, nks);
          EXPECT_EQ(static_cast<int>(xk(1, 1)), first);
          next = last + 1;
        }
        EXPECT_EQ(next, nkt + 1);
        mp_pools::npool = saved_npool, mp_pools::pool_index = saved_index;
        mp_pools::kunit = saved_kunit;
      }
    }
  }
}

TEST(BgwWfng, FilePositionsVisitEveryPointWithTheSpinFastest) {
  struct row {
    int i, spin, run_index;
  };
  const row two_spins[] = {{1, 1, 1}, {2, 2, 4}, {3, 1, 2}, {4, 2, 5}, {5, 1, 3}, {6, 2, 6}};
  for (const auto& r : two_spins) {
    int spin = 0, ik = 0;
    wfng_detail::file_position(r.i, 6, 2, spin, ik);
    EXPECT_EQ(spin, r.spin);
    EXPECT_EQ(ik, r.run_index);
  }
  for (int i = 1; i <= 5; ++i) {
    int spin = 0, ik = 0;
    wfng_detail::file_position(i, 5, 1, spin, ik);
    EXPECT_EQ(spin, 1);
    EXPECT_EQ(ik, i);
  }
}

TEST(BgwWfng, OccupiedRangeAndDegenerateGroups) {
  int lo = -1, hi = -1;
  wfng_detail::occupied_range(std::vector<double>{1.0, 1.0, 0.6, 0.5, 0.0}, lo, hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  wfng_detail::occupied_range(std::vector<double>{0.2, 0.9, 0.1, 0.7}, lo, hi);
  EXPECT_EQ(lo, 2);
  EXPECT_EQ(hi, 4);
  wfng_detail::occupied_range(std::vector<double>{0.0, 0.5}, lo, hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 0);
  // Neighbours closer than 1e-5 Ry join a group; a chain of small steps stays one group.
  const std::vector<double> e{-0.4, 0.2, 0.200004, 0.200008, 0.3, 0.30002, 0.5};
  EXPECT_EQ(wfng_detail::degenerate_group_ends(e), (std::vector<int>{1, 4, 5, 6, 7}));
  EXPECT_EQ(wfng_detail::degenerate_group_ends(std::vector<double>{1.0}), std::vector<int>{1});
}

}  // namespace
