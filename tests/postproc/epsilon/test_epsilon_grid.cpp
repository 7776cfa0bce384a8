// The frequency grid and occupation table of the dielectric tool: the refusals of runs it cannot
// treat (with the routine, message and code each stop carries) and the grid and occupations it
// builds.
#include <gtest/gtest.h>

#include <string>

#include "groundstate/driver/band_set.hpp"
#include "postproc/epsilon/epsilon.hpp"
#include "pseudo/uspp.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// A run of 4 k points of weight 0.5, nbnd bands, nelec electrons; wg from full/empty bands.
struct model {
  model(int nbnd, double nelec, int nspin = 1) {
    band_set::nbnd = nbnd;
    kpoint_set::nelec = nelec;
    kpoint_set::nks = 4;
    spin_layout::nspin = nspin;
    uspp::okvan = false;
    band_set::wg = farray<double, 2>(nbnd, 4);
    for (int ik = 1; ik <= 4; ++ik) {
      kpoint_set::wk(ik) = 0.5;
      for (int n = 1; n <= nbnd; ++n) band_set::wg(n, ik) = n <= nelec / 2 ? 0.5 : 0.0;
    }
  }
  ~model() {
    grid_module::grid_destroy();
    spin_layout::nspin = 1;
    uspp::okvan = false;
  }
};

struct refusal {
  const char* name;
  void (*spoil)();
  int nw;
  const char* routine;
  const char* message;
  int code;
};

TEST(EpsilonGridBuild, RefusesRunsItCannotTreat) {
  const refusal cases[] = {
      {"bands only occupied", [] { band_set::nbnd = 4; }, 10, "epsilon", "bad band number", 1},
      {"noncollinear", [] { spin_layout::nspin = 4; }, 10, "grid_build",
       "Non collinear spin  calculation not implemented", 1},
      {"ultrasoft", [] { uspp::okvan = true; }, 10, "grid_build", "USPP are not implemented", 1},
      {"weights", [] { kpoint_set::wk(3) = 0.5001; }, 10, "grid_build", "non unifrom kpt grid", 3},
      {"one frequency", [] {}, 1, "epsilon", "nw = 1: the frequency grid needs at least 2 points",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model m(8, 8.0);
    c.spoil();
    const auto stop = stop_of([&] { grid_module::grid_build(c.nw, 30.0, 0.0); });
    EXPECT_EQ(stop.routine, c.routine);
    EXPECT_EQ(stop.message, c.message);
    EXPECT_EQ(stop.code, c.code);
  }
}

TEST(EpsilonGridBuild, GridAndOccupations) {
  {
    model m(8, 8.0);
    kpoint_set::wk(2) = 0.5 + 1e-10;  // below the tolerance of the uniformity test
    grid_module::grid_build(600, 30.0, 0.0);
    EXPECT_DOUBLE_EQ(grid_module::wgrid_step, 30.0 / 599.0);
    EXPECT_DOUBLE_EQ(grid_module::wgrid(1), 0.0);
    EXPECT_NEAR(grid_module::wgrid(600), 30.0, 1e-12);
    for (int ik = 1; ik <= 4; ++ik)
      for (int n = 1; n <= 8; ++n) EXPECT_NEAR(grid_module::focc(n, ik), n <= 4 ? 2.0 : 0.0, 1e-9);
  }
  {
    // Spin-polarized: a full state counts 1.
    model m(8, 8.0, 2);
    grid_module::grid_build(3, 2.0, -1.0);
    EXPECT_DOUBLE_EQ(grid_module::wgrid(2), 0.5);
    EXPECT_DOUBLE_EQ(grid_module::focc(1, 1), 1.0);
    grid_module::grid_destroy();
    EXPECT_FALSE(grid_module::focc.allocated());
    grid_module::grid_destroy();  // nothing to free: no stop
  }
}

}  // namespace
