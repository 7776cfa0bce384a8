// The step loop of swirl driven by scripted operations: for each kind of run the logged order of
// the operations of every step, where the run ends, and what the loop does to the ionic state, the
// forces, the restart saves and the convergence report.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "md_step_fixture.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using namespace step_model;

namespace {

using steps = std::vector<std::string>;

const steps fixed_step = {"pilot",  "fake_kinetic", "move_electrons", "ortho", "updatc",
                          "calbec", "fake_kinetic", "report",         "swap",  "check_stop"};
const steps moving_step = {"pilot",        "fake_kinetic", "move_electrons", "ions_move",
                           "projectors",   "ortho",        "updatc",         "calbec",
                           "fake_kinetic", "report",       "swap",           "check_stop"};

steps with(steps s, std::size_t at, const std::vector<std::string>& extra) {
  s.insert(s.begin() + static_cast<long>(at), extra.begin(), extra.end());
  return s;
}

struct outcome {
  farray<double, 2> tau, fion;
  double etot = 0.0;
  std::string text;
};

struct run_case {
  std::string name;
  int nstep;
  std::function<void()> setup;
  std::function<void(const outcome&)> check;
};

std::vector<int> report_steps() {
  std::vector<int> n;
  for (const auto& r : reports) n.push_back(r.nfi);
  return n;
}
std::vector<int> range(int a, int b) {
  std::vector<int> v;
  for (int i = a; i <= b; ++i) v.push_back(i);
  return v;
}

const std::vector<run_case> cases = {
    {"fixed ions and cell: one orthonormalisation per step, nothing of the ionic part", 3, [] {},
     [](const outcome& o) {
       EXPECT_EQ(step_log(1), fixed_step);
       EXPECT_EQ(step_log(2), fixed_step);
       // The last step prints its eigenvalues and ends with the final save.
       EXPECT_EQ(step_log(3), with(with(fixed_step, 10, {"writefile 3"}), 7, {"eigenvalues 3"}));
       EXPECT_EQ(count("ortho"), 3);
       EXPECT_EQ(report_steps(), range(1, 3));
       // Positions unchanged, in the input atom order (input atom 1 is sorted atom 2).
       for (int k = 1; k <= 3; ++k) {
         EXPECT_DOUBLE_EQ(o.tau(k, 1), cell * s0[k - 1][1]);
         EXPECT_DOUBLE_EQ(o.tau(k, 2), cell * s0[k - 1][0]);
         EXPECT_DOUBLE_EQ(o.fion(k, 1), forces[k - 1][1]);
       }
       EXPECT_DOUBLE_EQ(o.etot, -10.0);
       EXPECT_FALSE(reports.back().tfile);
       EXPECT_TRUE(reports.back().tprint && reports.back().tstdout);
       EXPECT_TRUE(swirl::run_loop_ended);
     }},
    {"moving ions: phases, the ionic move and new projectors every step", 4,
     [] { cf::ions_in_motion = true; },
     [](const outcome& o) {
       EXPECT_EQ(step_log(1), with(moving_step, 0, {"phases"}));
       EXPECT_EQ(step_log(2), with(moving_step, 0, {"phases"}));
       EXPECT_EQ(count("ions_move"), 4);
       // Four moves of +-0.01 scaled: the centre of mass stays, the positions moved by 0.4 bohr.
       for (int k = 1; k <= 3; ++k) {
         EXPECT_NEAR(o.tau(k, 2), cell * (s0[k - 1][0] + 4 * step_ds), 1e-12);
         EXPECT_NEAR(o.tau(k, 1), cell * (s0[k - 1][1] - 4 * step_ds), 1e-12);
       }
       // Velocities (tausp - tausm) / (2 dt) in scaled units; the kinetic energy from them.
       const double v = 2 * step_ds / (2 * time_step::dt);
       EXPECT_NEAR(vels_seen[1][0], v, 1e-15);
       EXPECT_NEAR(vels_seen[1][3], -v, 1e-15);
       // Step 1 has no previous positions beyond the start: tausm = taus gives half that.
       EXPECT_NEAR(vels_seen[0][1], v / 2, 1e-15);
       // Forces are printed with moving ions.
       EXPECT_TRUE(reports[0].print_forces);
     }},
    {"external forces whose sum is not zero: the forces sum to zero before the move", 2,
     [] {
       cf::ions_in_motion = cf::external_forces = true;
       ib::extfor(1, 1) = 1.0;
       ib::extfor(2, 2) = -0.6;
       ib::extfor(3, 1) = 0.25;
     },
     [](const outcome&) {
       ASSERT_EQ(fion_seen.size(), 2u);
       for (const auto& f : fion_seen) {
         for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k] + f[3 + k], 0.0, 1e-14);
         // f + ext - mean(f + ext), from the script by hand.
         EXPECT_NEAR(f[0], 0.3 + 1.0 - (0.3 - 0.1 + 1.0) / 2, 1e-14);
         EXPECT_NEAR(f[4], 0.4 - 0.6 - (0.2 + 0.4 - 0.6) / 2, 1e-14);
         EXPECT_NEAR(f[2], -0.5 + 0.25 - (-0.5 + 0.1 + 0.25) / 2, 1e-14);
       }
     }},
    {"ionic Nose chain: three passes, the external forces added once, one orthonormalisation", 2,
     [] {
       cf::ions_in_motion = cf::tnosep = cf::external_forces = true;
       ib::extfor(1, 2) = 0.8;
     },
     [](const outcome&) {
       const steps pass = {"ions_move", "projectors", "fake_kinetic", "ions_noseupd"};
       steps one = {"ions_nosevel", "phases", "pilot", "fake_kinetic", "move_electrons"};
       for (int p = 0; p < 2; ++p) one.insert(one.end(), pass.begin(), pass.end());
       for (auto s : {"ions_move", "projectors", "ortho", "updatc", "calbec", "fake_kinetic",
                      "ions_noseupd", "report", "ions_nose_shiftvar", "swap", "check_stop"})
         one.push_back(s);
       EXPECT_EQ(step_log(1), one);
       ASSERT_EQ(fion_seen.size(), 6u);
       for (const auto& f : fion_seen) {
         EXPECT_NEAR(f[3], -0.1 + 0.8 - (0.3 - 0.1 + 0.8) / 2, 1e-14);
         EXPECT_NEAR(f[0] + f[3], 0.0, 1e-14);
       }
     }},
    {"electron thermostat with fixed ions: its positions shift every step", 2,
     [] { cf::electron_thermostat = true; },
     [](const outcome&) {
       EXPECT_EQ(count("electrons_nosevel"), 2);
       EXPECT_EQ(count("electrons_noseupd"), 2);
       EXPECT_EQ(count("electrons_nose_shiftvar"), 2);
       EXPECT_EQ(count("ions_move"), 0);
     }},
    {"iprint 5: eigenvalues on steps 5, 10, 15 and the last", 17, [] { cf::iprint = 5; },
     [](const outcome&) {
       steps e;
       for (const auto& l : calls)
         if (l.rfind("eigenvalues", 0) == 0) e.push_back(l);
       EXPECT_EQ(e, (steps{"eigenvalues 5", "eigenvalues 10", "eigenvalues 15", "eigenvalues 17"}));
       int files = 0;
       for (const auto& r : reports) files += r.tfile ? 1 : 0;
       EXPECT_EQ(files, 3);
     }},
    {"nstep 20, isave 10: saved after step 10 and after step 20, once each", 20,
     [] { cf::isave = 10; },
     [](const outcome&) {
       steps w;
       for (const auto& l : calls)
         if (l.rfind("writefile", 0) == 0) w.push_back(l);
       EXPECT_EQ(w, (steps{"writefile 10", "writefile 20"}));
     }},
    {"soft stop at step 7 of 100: ends after step 7 with its restart", 100,
     [] {
       soft_stop_step = 7;
       cf::isave = 7;
     },
     [](const outcome&) {
       EXPECT_EQ(report_steps(), range(1, 7));
       steps w;
       for (const auto& l : calls)
         if (l.rfind("writefile", 0) == 0) w.push_back(l);
       EXPECT_EQ(w, (steps{"writefile 7"}));
     }},
    {"nstep 0: one step, then the end", 0, [] {},
     [](const outcome&) {
       EXPECT_EQ(report_steps(), range(1, 1));
       EXPECT_EQ(count("writefile 1"), 1);
     }},
    {"force pairing: spin 2 copied from spin 1 before the step, after the orthonormalisation "
     "and before the eigenvalues",
     2,
     [] {
       cf::force_pairing = true;
       electrons_base::nspin = 2;
       electrons_base::nbsp = 3;
       electrons_base::f.allocate(4);
       for (int i = 1; i <= 3; ++i) electrons_base::f(i) = 1.0;
     },
     [](const outcome& o) {
       EXPECT_EQ(step_log(1), with(with(fixed_step, 5, {"pair_after_ortho"}), 1, {"pair_states"}));
       const steps last = step_log(2);
       const auto at = [&](const std::string& w) { return std::find(last.begin(), last.end(), w); };
       ASSERT_NE(at("pair_multipliers"), last.end());
       EXPECT_EQ(at("pair_multipliers") + 1, at("eigenvalues 2"));
       EXPECT_NE(o.text.find("Occupations in CPR:\n 1.000000 1.000000 1.000000"), std::string::npos)
           << o.text;
       electrons_base::nspin = 1;
       electrons_base::nbsp = 0;
     }},
    {"DFT-D2: half the Rydberg energy joins etot and the enthalpy; its forces with moving ions", 2,
     [] { cf::dftd2_on = cf::ions_in_motion = true; },
     [](const outcome&) {
       EXPECT_EQ(step_log(1), with(with(moving_step, 3, {"dispersion_d2 forces"}), 0, {"phases"}));
       EXPECT_DOUBLE_EQ(reports[0].etot, -10.0 + 0.25);
       EXPECT_DOUBLE_EQ(reports[0].enthal, -10.0 + 0.25);
       EXPECT_DOUBLE_EQ(energies::evdw, 0.25);
       ASSERT_EQ(fion_seen.size(), 2u);
       EXPECT_DOUBLE_EQ(fion_seen[0][0], forces[0][0] + 0.5);
       EXPECT_DOUBLE_EQ(fion_seen[0][3], forces[0][1]);
     }},
    {"DFT-D2 with fixed ions: the energy only", 1, [] { cf::dftd2_on = true; },
     [](const outcome&) {
       EXPECT_EQ(count("dispersion_d2"), 1);
       EXPECT_DOUBLE_EQ(reports[0].etot, -9.75);
     }},
    {"DFT-D2 with fixed ions and printed forces: the printed forces carry it", 1,
     [] { cf::dftd2_on = cf::tprnfor = true; },
     [](const outcome& o) {
       EXPECT_EQ(count("dispersion_d2 forces"), 1);
       EXPECT_TRUE(reports[0].print_forces);
       EXPECT_DOUBLE_EQ(o.fion(1, ib::ind_srt(1)), forces[0][0] + 0.5);
     }},
    {"rigid rotation and constraints: torque, constraint forces, the move, the constraint check", 1,
     [] { cf::ions_in_motion = cf::remove_rigid_rot = cf::constraints_on = true; },
     [](const outcome&) {
       steps s = with(moving_step, 3, {"remove_tot_torque", "remove_constr_force"});
       s = with(s, 6, {"check_constraint"});
       s = with(with(s, 12, {"eigenvalues 1"}), 16, {"writefile 1"});
       EXPECT_EQ(step_log(1), with(s, 0, {"phases"}));
     }},
    {"a restored run beyond its step limit: one step, then the end", 20,
     [] { cp_main_variables::nfi = 30; },
     [](const outcome&) { EXPECT_EQ(report_steps(), range(31, 31)); }},
};

class StepSequence : public testing::TestWithParam<run_case> {};

TEST_P(StepSequence, LogsAndEnd) {
  const auto& c = GetParam();
  reset_model(c.nstep);
  swirl::run_loop_ended = false;
  c.setup();
  outcome o;
  {
    capture_unit6 out;
    run(o.tau, o.fion, o.etot);
    o.text = out.text();
  }
  c.check(o);
  swirl::step_seam = {};
}

INSTANTIATE_TEST_SUITE_P(Runs, StepSequence, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<run_case>& i) {
                           return "case" + std::to_string(i.index);
                         });

// A relaxation whose energy stops changing at step 6: the three MAIN lines after step 6, one more
// fully printed step, then the end.
TEST(StepConvergence, ConvergedRelaxationEndsOneStepLater) {
  reset_model(100);
  cf::ions_in_motion = true;
  step_ds = 0.0;
  double saved[3][2];
  std::copy(&forces[0][0], &forces[0][0] + 6, &saved[0][0]);
  for (auto& row : forces) row[0] = row[1] = 0.0;
  cf::ion_convergence = {
      .test_on = true, .ekinc_thr = 1e-2, .detot_thr = 1e-6, .maxforce_thr = 1e-3};
  etot_of = [](int k) { return -10.0 - 0.1 * std::min(k, 5); };
  swirl::step_seam.report = [](const swirl::step_report_args& a) {
    reports.push_back(a);
    edit::writef(6, "('REPORT ',I0)", a.nfi);
  };
  std::string text;
  {
    capture_unit6 out;
    farray<double, 2> tau, fion;
    double etot = 0.0;
    run(tau, fion, etot);
    text = out.text();
  }
  swirl::step_seam = {};
  EXPECT_EQ(report_steps(), range(1, 7));
  EXPECT_TRUE(reports[6].tprint && reports[6].tstdout);
  EXPECT_FALSE(reports[5].tprint);
  const std::string main_lines =
      "REPORT 6\n\n   MAIN:          EKINC   (thr)          DETOT   (thr)       MAXFORCE   (thr)\n"
      "   MAIN:   0.100000D-02  0.1D-01  0.000000D+00  0.1D-05  0.000000D+00  0.1D-02\n"
      "   MAIN: convergence achieved for system relaxation\n";
  const auto at = text.find(main_lines);
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_GT(text.find("REPORT 7"), at);
  EXPECT_EQ(text.find("MAIN", text.find("REPORT 7")), std::string::npos);
  std::copy(&saved[0][0], &saved[0][0] + 6, &forces[0][0]);
}

// The previous energy before step 1 is 1.0E9: an energy threshold of 1e9 + 5 is met on step 1
// by an energy of -3 (change 1e9 + 3) and not by one of -10 (change 1e9 + 10).
TEST(StepConvergence, PreviousEnergyBeforeStepOne) {
  for (const auto& [e, converged_at] : std::vector<std::pair<double, int>>{{-3.0, 1}, {-10.0, 2}}) {
    reset_model(100);
    cf::ion_convergence = {
        .test_on = true, .ekinc_thr = 1e-2, .detot_thr = 1.0e9 + 5.0, .maxforce_thr = 1e-3};
    etot_of = [e = e](int) { return e; };
    {
      capture_unit6 out;
      farray<double, 2> tau, fion;
      double etot = 0.0;
      run(tau, fion, etot);
    }
    EXPECT_EQ(report_steps(), range(1, converged_at + 1)) << e;
  }
  swirl::step_seam = {};
}

// The default torque removal works on the program's sorted atoms with their masses: the net
// force and the torque about the centre of mass vanish, and for two atoms the forces are equal
// and opposite along the bond.
TEST(StepOperations, RemoveTotalTorqueOnTheSortedAtoms) {
  reset_model(1);
  swirl::step_seam = {};
  ib::amass[0] = 28.0855;
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k) ipos::fion(k, a) = forces[k - 1][a - 1];
  swirl::step_seam.remove_tot_torque();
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
  // Without rules and without a mailbox the autopilot returns at once.
  EXPECT_NO_THROW(swirl::step_seam.pilot(1));
}

}  // namespace
