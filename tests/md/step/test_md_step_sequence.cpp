// The routines of the step loop of swirl on a two-atom model: the external forces and their mean,
// the convergence test of a relaxation with its report, the step limit, the torque removal on the
// sorted atoms and the autopilot without rules. The order of the operations of a step is checked
// by the whole runs of swirl (tests/md/check_swirl*.sh).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "md/step/cp_autopilot.hpp"
#include "md_step_fixture.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace step_model;

namespace {

struct external_case {
  std::string name;
  std::vector<std::array<double, 3>> extfor;  // (k, a, value) with k, a from 1
};

const std::vector<external_case> external_cases = {
    {"sum not zero on both atoms", {{1, 1, 1.0}, {2, 2, -0.6}, {3, 1, 0.25}}},
    {"one component on the second atom", {{1, 2, 0.8}}},
    {"none", {}},
};

// f + ext - mean(f + ext): the forces of the ionic move sum to zero, each component by hand.
TEST(StepRoutines, ExternalForcesLoseTheirMean) {
  for (const auto& c : external_cases) {
    reset_model(1);
    for (const auto& [k, a, v] : c.extfor) ib::extfor(int(k), int(a)) = v;
    swirl::add_external_forces(ipos::fion.view(), std::as_const(ib::extfor).view(), 2);
    for (int k = 1; k <= 3; ++k) {
      const double f1 = forces[k - 1][0] + ib::extfor(k, 1),
                   f2 = forces[k - 1][1] + ib::extfor(k, 2);
      const double mean = (f1 + f2) / 2;
      EXPECT_NEAR(ipos::fion(k, 1), f1 - mean, 1e-14) << c.name << " k " << k;
      EXPECT_NEAR(ipos::fion(k, 2), f2 - mean, 1e-14) << c.name << " k " << k;
      EXPECT_NEAR(ipos::fion(k, 1) + ipos::fion(k, 2), 0.0, 1e-14) << c.name;
    }
  }
  // By hand for the first case: x of atom 1, y of atom 2, z of atom 1.
  reset_model(1);
  ib::extfor(1, 1) = 1.0;
  ib::extfor(2, 2) = -0.6;
  ib::extfor(3, 1) = 0.25;
  swirl::add_external_forces(ipos::fion.view(), std::as_const(ib::extfor).view(), 2);
  EXPECT_NEAR(ipos::fion(1, 1), 0.3 + 1.0 - (0.3 - 0.1 + 1.0) / 2, 1e-14);
  EXPECT_NEAR(ipos::fion(2, 2), 0.4 - 0.6 - (0.2 + 0.4 - 0.6) / 2, 1e-14);
  EXPECT_NEAR(ipos::fion(3, 1), -0.5 + 0.25 - (-0.5 + 0.1 + 0.25) / 2, 1e-14);
}

struct convergence_case {
  std::string name;
  double ekinc, delta_etot;
  bool tmove_ions, tmove_cell;
  double fscale;  // the model's forces times this
  bool converged;
};

// Thresholds: ekinc 1e-2, energy change 1e-6, force 1e-3; the model's largest force is 0.5.
const std::vector<convergence_case> convergence_cases = {
    {"fixed ions, all below", 1e-3, 0.0, false, false, 1.0, true},
    {"fixed ions: the forces do not count", 1e-3, 5e-7, false, false, 1.0, true},
    {"ekinc at its threshold", 1e-2, 0.0, false, false, 1.0, false},
    {"energy change at its threshold", 1e-3, 1e-6, false, false, 1.0, false},
    {"moving ions, forces too large", 1e-3, 0.0, true, false, 1.0, false},
    {"moving ions, forces below", 1e-3, 0.0, true, false, 1e-3, true},
    {"moving ions, largest force at its threshold", 1e-3, 0.0, true, false, 2e-3, false},
    {"moving cell at fixed ions: the forces do not count", 1e-3, 0.0, false, true, 1.0, true},
    {"moving ions and cell, forces too large", 1e-3, 0.0, true, true, 1.0, false},
};

TEST(StepRoutines, RelaxationConvergence) {
  const control_flags::convergence_criteria cc = {
      .test_on = true, .ekinc_thr = 1e-2, .detot_thr = 1e-6, .maxforce_thr = 1e-3};
  for (const auto& c : convergence_cases) {
    reset_model(1);
    for (int a = 1; a <= 2; ++a)
      for (int k = 1; k <= 3; ++k) ipos::fion(k, a) *= c.fscale;
    std::string text;
    bool got = false;
    {
      capture_unit6 out;
      got = swirl::relaxation_converged(cc, c.ekinc, c.delta_etot, c.tmove_ions, c.tmove_cell,
                                        std::as_const(ipos::fion).view(), 2);
      text = out.text();
    }
    EXPECT_EQ(got, c.converged) << c.name;
    EXPECT_EQ(text.find("MAIN: convergence achieved") != std::string::npos, c.converged)
        << c.name << "\n"
        << text;
  }
}

// The three lines of a met test: ekinc, the energy change and the largest force (0 without
// moving ions) with their thresholds, the force threshold 1e10 with nothing moving.
TEST(StepRoutines, ConvergenceReport) {
  const control_flags::convergence_criteria cc = {
      .test_on = true, .ekinc_thr = 1e-2, .detot_thr = 1e-6, .maxforce_thr = 1e-3};
  const std::vector<std::pair<bool, std::string>> cases = {
      {false, "   MAIN:   0.100000D-02  0.1D-01  0.000000D+00  0.1D-05  0.000000D+00  0.1D+11\n"},
      {true, "   MAIN:   0.100000D-02  0.1D-01  0.000000D+00  0.1D-05  0.500000D-03  0.1D-02\n"}};
  for (const auto& [moving, values] : cases) {
    reset_model(1);
    for (int a = 1; a <= 2; ++a)
      for (int k = 1; k <= 3; ++k) ipos::fion(k, a) *= 1e-3;
    std::string text;
    {
      capture_unit6 out;
      ASSERT_TRUE(swirl::relaxation_converged(cc, 1e-3, 0.0, moving, false,
                                              std::as_const(ipos::fion).view(), 2));
      text = out.text();
    }
    EXPECT_EQ(text,
              "\n   MAIN:          EKINC   (thr)          DETOT   (thr)       MAXFORCE   (thr)\n" +
                  values + "   MAIN: convergence achieved for system relaxation\n");
  }
}

// The last step is the one that reaches or passes the limit: a limit of 0 makes one step, a
// restored run beyond its limit one more.
TEST(StepRoutines, StepLimit) {
  for (const auto& [nfi, limit, last] : std::vector<std::tuple<int, int, bool>>{
           {1, 0, true}, {19, 20, false}, {20, 20, true}, {31, 20, true}, {1, 1, true}}) {
    EXPECT_EQ(swirl::reaches_step_limit(nfi, limit), last) << nfi << " " << limit;
  }
}

// The torque removal works on the program's sorted atoms with their masses: the net force and
// the torque about the centre of mass vanish, and for two atoms the forces are equal and
// opposite along the bond.
TEST(StepRoutines, RemoveTotalTorqueOnTheSortedAtoms) {
  reset_model(1);
  ib::amass[0] = 28.0855;
  swirl::step::remove_tot_torque();
  std::array<double, 3> d{}, t{};
  for (int k = 0; k < 3; ++k) d[k] = ipos::tau0(k + 1, 1) - ipos::tau0(k + 1, 2);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(ipos::fion(k + 1, 1) + ipos::fion(k + 1, 2), 0.0, 1e-14);
    const int k1 = (k + 1) % 3, k2 = (k + 2) % 3;
    t[k] = d[k1] * ipos::fion(k2 + 1, 1) - d[k2] * ipos::fion(k1 + 1, 1);
    EXPECT_NEAR(t[k], 0.0, 1e-13);
  }
  // Without a torque the first atom's force is a multiple of the bond.
  const double r = ipos::fion(1, 1) / d[0];
  for (int k = 1; k < 3; ++k) EXPECT_NEAR(ipos::fion(k + 1, 1), r * d[k], 1e-13);
  // The forces were changed: the model's are not along the bond.
  EXPECT_GT(std::abs(ipos::fion(1, 1) - forces[0][0]), 1e-3);
}

// Without rules and without a mailbox the autopilot returns at once.
TEST(StepRoutines, AutopilotWithoutRules) {
  reset_model(1);
  EXPECT_NO_THROW(cp_autopilot::pilot(1));
}

}  // namespace
