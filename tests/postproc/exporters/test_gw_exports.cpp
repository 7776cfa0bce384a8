// What exportra, spillway, gridspill and dataswap compute without a saved run: the
// four-point interpolation of the projector tables against cubic polynomials (which it
// reproduces exactly), the frequency window of the absorption, the choice of the GW export, the
// positions of plane waves in a sorted list, the record length of the real-space file, and the
// direction and directories of dataswap.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "../../support/fatal_capture.hpp"
#include "postproc/exporters/dataswap.hpp"
#include "postproc/exporters/exportra.hpp"
#include "postproc/exporters/gridspill.hpp"
#include "postproc/exporters/spillway.hpp"

namespace {

using namespace sorvane;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

TEST(ExportraTables, FourPointIsExactForCubics) {
  const double dq = 0.01;
  const auto p = [](double q) { return 0.3 - 1.7 * q + 2.5 * q * q - 0.8 * q * q * q; };
  const auto dp = [](double q) { return -1.7 + 5.0 * q - 2.4 * q * q; };
  std::vector<double> tab(200);
  for (std::size_t i = 0; i < tab.size(); ++i) tab[i] = p(static_cast<double>(i) * dq);
  for (const double q : {0.0, 0.004, 0.0137, 0.5, 0.98765, 1.905}) {
    EXPECT_NEAR(exportra::four_point(tab, q), p(q), 1e-12) << q;
    // The slope is taken with respect to the fractional position: dp/dq times the step.
    EXPECT_NEAR(exportra::four_point_slope(tab, q), dp(q) * dq, 1e-12) << q;
  }
  // Beyond the table: a stop, never a read past its end.
  const auto s = stop_of([&] { exportra::four_point(tab, 1.98); });
  EXPECT_EQ(s.routine, "exportra");
}

TEST(ExportraAbsorption, Window) {
  struct row {
    double e;
    std::vector<int> hit;
  };
  const row table[] = {
      {0.025, {}},     // halfway between 0 and 0.05 eV: neither
      {0.06, {1}},     // 0.01 from 0.05 eV only
      {1.0, {20}},     // on a grid point: that point alone
      {0.0, {0}},      // the zero frequency
      {29.99, {600}},  // the last point
      {31.0, {}},      // beyond the grid
  };
  for (const row& r : table) {
    std::vector<double> acc(exportra::n_omega + 1, 0.0);
    exportra::add_transition(r.e, 2.0, acc);
    std::vector<int> got;
    for (int j = 0; j <= exportra::n_omega; ++j)
      if (acc[j] != 0.0) {
        got.push_back(j);
        EXPECT_EQ(acc[j], 2.0);
      }
    EXPECT_EQ(got, r.hit) << r.e;
  }
}

TEST(ExportraInput, WhatChoosesTheExport) {
  EXPECT_TRUE(exportra::is_gw("gw"));
  EXPECT_TRUE(exportra::is_gw("GW"));
  EXPECT_TRUE(exportra::is_gw("Gw    "));
  EXPECT_FALSE(exportra::is_gw("gwmaps"));
  EXPECT_FALSE(exportra::is_gw(""));
  EXPECT_FALSE(exportra::is_gw("maps"));
}

TEST(SpillwayLists, PositionsInTheSortedList) {
  const std::vector<std::int32_t> sorted = {2, 5, 9, 14, 20};
  const std::vector<std::int32_t> global = {14, 2, 20, 7, 5};
  EXPECT_EQ(spillway::positions_in(sorted, global), (std::vector<int>{4, 1, 5, 0, 2}));
  EXPECT_TRUE(spillway::positions_in(sorted, {}).empty());
}

TEST(GridspillFile, RecordWords) {
  EXPECT_EQ(gridspill::record_words(15, 15, 15, 1), 2L * 3375);
  EXPECT_EQ(gridspill::record_words(16, 15, 15, 2), 4L * 3600);
}

TEST(DataswapInput, Direction) {
  EXPECT_EQ(dataswap::checked_direction("export"), "EXPORT");
  EXPECT_EQ(dataswap::checked_direction("ImPoRt   "), "IMPORT");
  for (const char* bad : {"sideways", "", "exports", " export"}) {
    const auto s = stop_of([&] { dataswap::checked_direction(bad); });
    EXPECT_EQ(s.routine, "dataswap") << bad;
    EXPECT_EQ(s.message, "wrong direction (must be either IMPORT or EXPORT)") << bad;
    EXPECT_EQ(s.code, 1) << bad;
  }
}

TEST(DataswapInput, Directories) {
  EXPECT_EQ(dataswap::target_directory("   ", "EXPORT"), "./export/");
  EXPECT_EQ(dataswap::target_directory("", "IMPORT"), "./import/");
  EXPECT_EQ(dataswap::target_directory("  new/place  ", "IMPORT"), "new/place/");
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path() / ("dataswap_dirs_" + std::to_string(::getpid()));
  fs::create_directories(base / "run");
  fs::create_directories(base / "other");
  const std::string run = (base / "run").string();
  EXPECT_TRUE(dataswap::same_directory(run, run + "/"));
  EXPECT_TRUE(dataswap::same_directory(run + "/", (base / "other" / ".." / "run").string() + "/"));
  EXPECT_FALSE(dataswap::same_directory(run, (base / "other").string()));
  EXPECT_FALSE(dataswap::same_directory(run, (base / "run" / "new").string()));
  fs::create_directory_symlink(base / "run", base / "alias");
  EXPECT_TRUE(dataswap::same_directory(run, (base / "alias").string()));
  fs::remove_all(base);
}

}  // namespace
