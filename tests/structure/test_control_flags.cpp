/*
 * Checks how fix_dependencies resolves contradictory run flags and that check_flags leaves a
 * conflicting set as it is. The flags are namespace globals, so each test clears the twelve of
 * them with reset_flags, sets its combination, calls the function and reads the same globals back.
 */
#include <gtest/gtest.h>

#include "runtime/fatal_stop.hpp"
#include "structure/control_flags.hpp"

using namespace sorvane::control_flags;

namespace {

void reset_flags() {
  for (bool* f : {&tcp, &tnosep, &tcap, &ion_velocities_input, &ion_velocities_zero,
                  &ions_in_motion, &ions_by_sd, &cell_in_motion, &cell_by_sd, &cell_velocities_zero,
                  &electrons_by_sd, &electron_thermostat})
    *f = false;
}

}  // namespace

TEST(FixDependencies, SteepestDescentIonsDropThermostatsAndInputVelocities) {
  reset_flags();
  ions_in_motion = ions_by_sd = true;
  tcp = tcap = tnosep = ion_velocities_input = true;
  ion_velocities_zero = false;
  fix_dependencies();
  EXPECT_TRUE(ions_in_motion);
  EXPECT_TRUE(ions_by_sd);
  EXPECT_FALSE(tcp);
  EXPECT_FALSE(tcap);
  EXPECT_FALSE(tnosep);
  EXPECT_FALSE(ion_velocities_input);
  // Dropping the input velocities must not turn zeroing on, as keeping them does in the Verlet
  // test below.
  EXPECT_FALSE(ion_velocities_zero);
}

TEST(FixDependencies, VerletWithInputVelocitiesAlsoZeroes) {
  reset_flags();
  ions_in_motion = ion_velocities_input = tcp = true;
  fix_dependencies();
  EXPECT_TRUE(ion_velocities_input);
  EXPECT_TRUE(ion_velocities_zero);
  EXPECT_TRUE(tcp);
}

TEST(FixDependencies, StillIonsAndCellClearEveryMotionFlag) {
  reset_flags();
  tcp = tnosep = tcap = ion_velocities_input = ion_velocities_zero = ions_by_sd = true;
  cell_by_sd = cell_velocities_zero = true;
  electron_thermostat = true;  // electrons not by steepest descent: kept
  fix_dependencies();
  for (bool f : {tcp, tnosep, tcap, ion_velocities_input, ion_velocities_zero, ions_by_sd,
                 cell_by_sd, cell_velocities_zero})
    EXPECT_FALSE(f);
  EXPECT_TRUE(electron_thermostat);
}

TEST(FixDependencies, SteepestDescentElectronsDropTheirThermostat) {
  reset_flags();
  electrons_by_sd = electron_thermostat = true;
  cell_in_motion = cell_by_sd = cell_velocities_zero = true;
  fix_dependencies();
  EXPECT_FALSE(electron_thermostat);
  EXPECT_TRUE(cell_by_sd);
  EXPECT_TRUE(cell_velocities_zero);
}

TEST(CheckFlags, ConflictsAreReviewedWithoutStopping) {
  reset_flags();
  // With ions_in_motion false, fix_dependencies would clear all five of these; check_flags must
  // keep them.
  tcp = tnosep = tcap = ion_velocities_input = ions_by_sd = true;
  // The throwing handler turns a fatal stop into an exception, which EXPECT_NO_THROW can report.
  sorvane::set_fatal_stop_handler(sorvane::throwing_fatal_stop_handler);
  EXPECT_NO_THROW(check_flags());
  EXPECT_TRUE(tcp && tnosep && tcap && ion_velocities_input && ions_by_sd);
}
