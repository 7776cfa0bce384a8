// The cut-offs of the three plane-wave sets, their |G|^2 counterparts for a lattice parameter and
// the size of the interpolation tables.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "md/tables/cutoffs.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/control_flags.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;

namespace {

// One row gives the two cut-offs and the species count put in, then the values expected in the
// global state after setup.
struct case_t {
  std::string name;
  double ecutwfc, ecutrho;
  int ultrasoft;  // ultrasoft species
  double dual, ecutrho_out, ecuts;
  bool double_grid;
};

// The code under test keeps its inputs and results in namespace-level variables, so each test
// starts from known flags and clears the species count and cell motion afterwards.
class Cutoffs : public testing::Test {
 protected:
  void SetUp() override {
    // Makes a fatal stop arrive as a fatal_stop_error, which stop_message and the last test of the
    // lattice factor catch.
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    control_flags::cell_in_motion = false;
    // Setup with a tiny table step turns this flag off, so it has to be turned on again for each
    // test.
    cutoffs::interpolation_tables_on = true;
  }
  void TearDown() override {
    uspp_param::n_ultrasoft = 0;
    control_flags::cell_in_motion = false;
  }
};

// Returns "routine|message" of the stop, or "none" when setup accepts the pair; an accepted call
// leaves its results in the globals.
std::string stop_message(double ecutwfc, double ecutrho) {
  try {
    cutoffs::ecutoffs_setup(ecutwfc, ecutrho, 0.0, 0.0, 0.1, 0.05);
  } catch (const fatal_stop_error& e) {
    return e.info.routine + "|" + e.info.message;
  }
  return "none";
}

}  // namespace

TEST_F(Cutoffs, DualAndSmoothGridFollowTheDensityCutoff) {
  // In the last row the dual is 200 / 25 = 8, while the smooth grid stays at 4 x 25 = 100, so the
  // two grids differ. With a dual of 3 the smooth cut-off is the density cut-off itself, 60.
  const std::vector<case_t> cases = {
      {"ecutrho 0 gives the default dual", 25.0, 0.0, 0, 4.0, 100.0, 100.0, false},
      {"exactly four times: one grid", 25.0, 100.0, 0, 4.0, 100.0, 100.0, false},
      {"below four times", 20.0, 60.0, 0, 3.0, 60.0, 60.0, false},
      {"eight times with an ultrasoft species", 25.0, 200.0, 1, 8.0, 200.0, 100.0, true},
  };
  for (const auto& c : cases) {
    // Must be set before the call: a dual of 8 is refused when there is no ultrasoft species.
    uspp_param::n_ultrasoft = c.ultrasoft;
    cutoffs::ecutoffs_setup(c.ecutwfc, c.ecutrho, 0.0, 0.0, 0.1, 0.05);
    EXPECT_DOUBLE_EQ(gvecs::dual, c.dual) << c.name;
    EXPECT_DOUBLE_EQ(gvect::ecutrho, c.ecutrho_out) << c.name;
    EXPECT_DOUBLE_EQ(cutoffs::ecuts, c.ecuts) << c.name;
    EXPECT_EQ(gvecs::smooth_differs, c.double_grid) << c.name;
    EXPECT_DOUBLE_EQ(gvecw::ecutwfc, c.ecutwfc) << c.name;
  }
}

TEST_F(Cutoffs, RefusesAnInvalidDualAndADoubleGridWithoutUltrasoftSpecies) {
  // The dual is exactly 1 here and 0.8 in the next check, so the limit itself is refused too.
  EXPECT_EQ(stop_message(25.0, 25.0), " ecutoffs_setup | invalid dual? ");
  EXPECT_EQ(stop_message(25.0, 20.0), " ecutoffs_setup | invalid dual? ");
  uspp_param::n_ultrasoft = 0;
  EXPECT_EQ(stop_message(25.0, 200.0), "setup|No USPP: set ecutrho=4*ecutwfc");
}

TEST_F(Cutoffs, TableSizeFollowsStepCutoffAndCellMotion) {
  cutoffs::ecutoffs_setup(25.0, 100.0, 0.0, 0.0, 0.1, 0.05);
  EXPECT_EQ(cutoffs::mmx, 2400);  // 1.2 x 100 / 0.05
  EXPECT_TRUE(cutoffs::interpolation_tables_on);
  control_flags::cell_in_motion = true;
  cutoffs::ecutoffs_setup(25.0, 100.0, 0.0, 0.0, 0.1, 0.05);
  EXPECT_EQ(cutoffs::mmx, 4000);  // 2 x 100 / 0.05
  control_flags::cell_in_motion = false;

  // A step below 1e-4 switches the tables off and the size is made with 0.05.
  cutoffs::ecutoffs_setup(25.0, 100.0, 0.0, 0.0, 0.1, 0.0);
  EXPECT_DOUBLE_EQ(cutoffs::refg, 0.05);
  EXPECT_FALSE(cutoffs::interpolation_tables_on);
  EXPECT_EQ(cutoffs::mmx, 2400);

  // Halves go away from zero: 2 x 25.125 / 0.5 = 100.5 exactly -> 101.
  control_flags::cell_in_motion = true;
  int mmx = 0;
  // The inputs and the quotient are exact in binary, so the tie is real; rounding to even would
  // give 100.
  cutoffs::set_interpolation_table_size(mmx, 0.5, 25.125);
  EXPECT_EQ(mmx, 101);
}

TEST_F(Cutoffs, ReciprocalCutoffsAreTheEnergiesInUnitsOfTheLatticeFactor) {
  EXPECT_EQ(stop_message(20.0, 160.0), "setup|No USPP: set ecutrho=4*ecutwfc");
  uspp_param::n_ultrasoft = 1;
  cutoffs::ecutoffs_setup(20.0, 160.0, 0.0, 0.0, 0.1, 0.05);
  // t is the energy of one unit of |G|^2, about 0.375 here, so 20 becomes about 53.3.
  const double alat = 10.26, t = std::pow(2.0 * std::numbers::pi / alat, 2);
  farray<double, 2> none(3, 1);
  cutoffs::gcutoffs_setup(alat, false, 1, none.view());
  EXPECT_NEAR(gvecw::gcut_wave, 20.0 / t, 1e-14 * 20.0 / t);
  EXPECT_NEAR(gvect::gcutm, 160.0 / t, 1e-14 * 160.0 / t);
  // The smooth sphere comes from 4 x 20 = 80, not from the density cut-off of 160.
  EXPECT_NEAR(gvecs::gcut_smooth, 80.0 / t, 1e-14 * 80.0 / t);
  EXPECT_DOUBLE_EQ(gvecw::kg_cut, gvecw::gcut_wave);  // Gamma only
  EXPECT_NEAR(cutoffs::ecut_kwave, 20.0, 1e-12);

  // A k-point list widens the wavefunction sphere by the longest k.
  farray<double, 2> xk(3, 2);
  xk(1, 1) = 0.1;
  xk(1, 2) = 0.3;
  xk(2, 2) = 0.4;  // |k| = 0.5
  cutoffs::gcutoffs_setup(alat, true, 2, xk.view());
  // Lengths are added before squaring: (7.303 + 0.5)^2 is about 60.9, which is about 22.8 as an
  // energy.
  const double want = std::pow(std::sqrt(20.0 / t) + 0.5, 2);
  EXPECT_NEAR(gvecw::kg_cut, want, 1e-13 * want);
  EXPECT_NEAR(cutoffs::ecut_kwave, t * want, 1e-12 * t * want);

  try {
    cutoffs::gcutoffs_setup(1.0e-9, false, 1, none.view());
    // Reached only when no stop was raised; without it the test would pass silently.
    ADD_FAILURE();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " cut-off setup ");
    EXPECT_EQ(e.info.message, " alat too small ");
  }
}

TEST_F(Cutoffs, SummaryBlockEndsWithTheTableStepAndSize) {
  // The density cut-off of 0 is replaced by 4 x 25, hence the 100.0 expected in the printed line.
  cutoffs::ecutoffs_setup(25.0, 0.0, 0.0, 0.0, 0.1, 0.05);
  farray<double, 2> none(3, 1);
  cutoffs::gcutoffs_setup(10.26, false, 1, none.view());
  std::string text;
  {
    // The text is copied while the capture is alive, and the block ends the capture before the
    // checks run.
    capture_unit6 out;
    cutoffs::cutoffs_print_info(0.0);
    text = out.text();
  }
  EXPECT_NE(text.find("   Ecutwfc =   25.0 Ry,      Ecutrho =  100.0 Ry,      Ecuts =  100.0 Ry\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("   NOTA BENE: refg, mmx =   0.050000  2400\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Reference Cell"), std::string::npos);
  EXPECT_EQ(text.find("modified kinetic"), std::string::npos);
}
