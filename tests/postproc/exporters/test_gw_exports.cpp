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
#include "numeric/gvect.hpp"
#include "postproc/exporters/dataswap.hpp"
#include "postproc/exporters/exportra.hpp"
#include "postproc/exporters/gridspill.hpp"
#include "postproc/exporters/spillway.hpp"
#include "structure/cell_base.hpp"
#include "structure/kpoint_grid.hpp"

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

// gen_us_vkb0 and gen_us_djl at the |k + G| of a k point's plane waves: a cubic table is
// reproduced by the four-point formula and, given its exact second derivatives, by the spline.
TEST(ExportraTables, ProjectorTablesAtKPlusG) {
  const double dq = 0.01;
  const auto p = [](double q) { return 0.3 - 1.7 * q + 2.5 * q * q - 0.8 * q * q * q; };
  const auto dp = [](double q) { return -1.7 + 5.0 * q - 2.4 * q * q; };
  const auto d2p = [](double q) { return 5.0 - 4.8 * q; };
  const int nq = 300, npw = 4;
  std::vector<double> tab(nq), d2y(nq);
  for (int i = 0; i < nq; ++i) tab[i] = p(i * dq), d2y[i] = d2p(i * dq);
  cell_base::tpiba = 0.7;
  gvect::g = farray<double, 2>(3, npw);
  const double gs[npw][3] = {{0, 0, 0}, {1, 0, 0}, {-1, 1, 1}, {0.5, -2, 1.5}};
  for (int ig = 1; ig <= npw; ++ig)
    for (int c = 1; c <= 3; ++c) gvect::g(c, ig) = gs[ig - 1][c - 1];
  kpoint_set::xk = farray<double, 2>(3, 2);
  kpoint_set::igk_k = farray<int, 2>(npw, 2);
  const double k2[3] = {0.25, -0.1, 0.4};
  for (int c = 1; c <= 3; ++c) kpoint_set::xk(c, 1) = 0.0, kpoint_set::xk(c, 2) = k2[c - 1];
  for (int ig = 1; ig <= npw; ++ig) kpoint_set::igk_k(ig, 2) = npw + 1 - ig;  // reversed order
  std::vector<double> v(npw), d(npw);
  for (const bool spline : {false, true}) {
    SCOPED_TRACE(spline ? "spline" : "four-point");
    exportra::gen_us_vkb0(2, npw, v, nq, tab, spline, d2y);
    exportra::gen_us_djl(2, npw, d, nq, tab, spline, d2y);
    for (int ig = 1; ig <= npw; ++ig) {
      double s = 0.0;
      for (int c = 0; c < 3; ++c) s += std::pow(k2[c] + gs[npw - ig][c], 2);
      const double q = std::sqrt(s) * 0.7;
      EXPECT_NEAR(v[ig - 1], p(q), 1e-10) << ig;
      // The spline's slope is d/dq; the four-point one is taken along the fractional position.
      EXPECT_NEAR(d[ig - 1], spline ? dp(q) : dp(q) * dq, 1e-9) << ig;
    }
  }
  // A result shorter than the plane-wave count stops.
  std::vector<double> shorter(npw - 1);
  EXPECT_EQ(stop_of([&] { exportra::gen_us_vkb0(2, npw, shorter, nq, tab, false, {}); }).routine,
            "exportra");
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
  EXPECT_TRUE(exportra::is_gw("gw    "));
  // Case-sensitive, blank-padded on the right only.
  EXPECT_FALSE(exportra::is_gw("GW"));
  EXPECT_FALSE(exportra::is_gw("Gw    "));
  EXPECT_FALSE(exportra::is_gw(" gw"));
  EXPECT_FALSE(exportra::is_gw("gwmaps"));
  EXPECT_FALSE(exportra::is_gw(""));
  EXPECT_FALSE(exportra::is_gw("maps"));
}

TEST(SpillwayLists, PositionsInTheSortedList) {
  const std::vector<std::int32_t> sorted = {2, 5, 9, 14, 20};
  const std::vector<std::int32_t> global = {14, 2, 20, 7, 5};
  EXPECT_EQ(spillway::l2g_new(sorted, global), (std::vector<int>{4, 1, 5, 0, 2}));
  EXPECT_TRUE(spillway::l2g_new(sorted, {}).empty());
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
