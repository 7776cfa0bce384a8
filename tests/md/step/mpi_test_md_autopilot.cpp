// The autopilot of the step loop: every rule variable applied to the run's settings with its
// report line (against C formatting), the refusal of values the run cannot take (a pause from
// the mailbox, a stop before the loop), the events due at the first look, the end of the table,
// the mailbox of the working directory (read, applied, removed; a link is not followed) and the
// pause, which a soft stop ends. 1, 2 and 4 processes, each run in its own directory.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "input/autopilot.hpp"
#include "input/input_parameters.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/step/cp_autopilot.hpp"
#include "platform/text_basics.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace ap = sorvane::autopilot;
namespace cf = sorvane::control_flags;
namespace ip = sorvane::input_parameters;
namespace fs = std::filesystem;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
bool root() { return rank() == 0; }
void barrier() { MPI_Barrier(MPI_COMM_WORLD); }

std::string formatted(const char* fmt, double v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}
std::string formatted(const char* fmt, int v) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, v);
  return b;
}
// "    Rule event: <name>" + gap blanks + value.
std::string rule_line(const std::string& name, int gap, const std::string& value) {
  return "    Rule event: " + name + std::string(gap, ' ') + value;
}

// Two species of two atoms for the thermostat set-up.
void atoms() {
  const int nat = 4, nsp = 2;
  farray<int, 1> ityp(nat);
  farray<double, 2> tau(3, nat), vel(3, nat), extfor(3, nat), at(3, 3);
  farray<int, 2> if_pos(3, nat);
  if_pos.fill(1);
  for (int a = 1; a <= nat; ++a) {
    ityp(a) = a <= 2 ? 1 : 2;
    for (int c = 1; c <= 3; ++c) tau(c, a) = 0.7 * a + c;
  }
  for (int c = 1; c <= 3; ++c) at(c, c) = 1.0;
  const std::vector<int> na{2, 2};
  const std::vector<double> amass{28.0, 16.0}, rcmax{0.5, 0.5};
  const std::vector<std::string> atm{"Si", "O"};
  ions_base::deallocate_ions_base();
  ions_base::ions_base_init(nsp, nat, na, ityp.view(), tau.view(), vel.view(), amass, atm,
                            if_pos.view(), "bohr", 10.0, at.view(), rcmax, extfor.view());
}

class Autopilot : public testing::Test {
 public:
  fs::path home, dir;
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    // Each run in its own directory: the mailbox is a file of the working directory.
    int pid = root() ? static_cast<int>(getpid()) : 0;
    MPI_Bcast(&pid, 1, MPI_INT, 0, MPI_COMM_WORLD);
    int np = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &np);
    home = fs::current_path();
    dir = home / ("autopilot_run_" + std::to_string(np) + "_" + std::to_string(pid));
    if (root()) fs::create_directories(dir);
    barrier();
    fs::current_path(dir);
    reset();
  }
  // The table empty, the mailbox read by the loop, the settings at known values.
  static void reset() {
    ap::init_autopilot();
    ap::reading_mailbox = true;
    cp_autopilot::pause_seconds = 0.01;
    cf::isave = 100;
    cf::iprint = 10;
    cf::emass = 400.0;
    cf::electrons_by_sd = false;
    cf::ions_in_motion = true;
    cf::ions_by_sd = false;
    cf::tnosep = cf::tcp = false;
    ip::electron_damping = 0.1;
    ip::ion_damping = 0.2;
    ip::ekin_conv_thr = 1e-5;
    ip::etot_conv_thr = 1e-6;
    ip::forc_conv_thr = 1e-3;
    electron_dynamics_settings::electron_friction = 0.0;
    ion_dynamics_settings::ion_friction = 0.0;
    time_step::set_time_step(2.0);
    time_step::simulation_time_ps = 0.125;
  }
  void TearDown() override {
    ap::init_autopilot();
    ap::reading_mailbox = false;
    barrier();
    fs::current_path(home);
    if (root()) fs::remove_all(dir);
    barrier();
  }
};

TEST_F(Autopilot, EveryRuleVariableWithItsReport) {
  struct rule_case {
    std::string name;
    std::function<void()> set;    // the rule of event 1
    std::function<void()> check;  // its effect
    std::string line;             // the report, empty for none
  };
  const std::vector<rule_case> table = {
      {"isave", [] { ap::isave_rule(1) = 7, ap::isave_rule_set(1) = true; },
       [] { EXPECT_EQ(cf::isave, 7); }, rule_line("isave", 15, formatted("%10d", 7))},
      {"iprint", [] { ap::iprint_rule(1) = 3, ap::iprint_rule_set(1) = true; },
       [] { EXPECT_EQ(cf::iprint, 3); }, rule_line("iprint", 13, formatted("%10d", 3))},
      {"dt", [] { ap::dt_rule(1) = 5.0, ap::dt_rule_set(1) = true; },
       [] {
         EXPECT_EQ(time_step::dt, 5.0);
         EXPECT_EQ(time_step::dt_sq, 25.0);
         EXPECT_EQ(time_step::dt_twice, 10.0);
         // The simulated time goes on.
         EXPECT_EQ(time_step::simulation_time_ps, 0.125);
       },
       rule_line("dt", 18, formatted("%10.4f", 5.0))},
      {"emass", [] { ap::emass_rule(1) = 650.5, ap::emass_rule_set(1) = true; },
       [] {
         EXPECT_EQ(cf::emass, 650.5);
         EXPECT_EQ(electrons_module::emass, 650.5);
       },
       rule_line("emass", 15, formatted("%10.4f", 650.5))},
      // Only a zero mass (a division) is refused: a negative one is taken as given.
      {"emass negative", [] { ap::emass_rule(1) = -650.5, ap::emass_rule_set(1) = true; },
       [] {
         EXPECT_EQ(cf::emass, -650.5);
         EXPECT_EQ(electrons_module::emass, -650.5);
       },
       rule_line("emass", 15, formatted("%10.4f", -650.5))},
      {"electron_dynamics sd",
       [] {
         ap::electron_dynamics_rule(1) = fixed_text("SD", 80);
         ap::electron_dynamics_rule_set(1) = true;
         electron_dynamics_settings::electron_friction = 0.5;
       },
       [] {
         EXPECT_TRUE(cf::electrons_by_sd);
         EXPECT_EQ(electron_dynamics_settings::electron_friction, 0.0);
       },
       rule_line("electron_dynamics", 2, "SD        ")},
      {"electron_dynamics damp",
       [] {
         ap::electron_dynamics_rule(1) = fixed_text("DAMP", 80);
         ap::electron_dynamics_rule_set(1) = true;
         cf::electrons_by_sd = true;
       },
       [] {
         EXPECT_FALSE(cf::electrons_by_sd);
         EXPECT_EQ(electron_dynamics_settings::electron_friction, 0.1);
       },
       rule_line("electron_dynamics", 2, "DAMP      ")},
      {"electron_damping",
       [] { ap::electron_damping_rule(1) = 0.25, ap::electron_damping_rule_set(1) = true; },
       [] {
         EXPECT_EQ(electron_dynamics_settings::electron_friction, 0.25);
         EXPECT_EQ(ip::electron_damping, 0.25);
       },
       rule_line("electron_damping", 4, formatted("%10.4f", 0.25))},
      // ion_dynamics DAMP and ion_damping in one event: the friction takes the old damping.
      {"ion_dynamics damp with ion_damping",
       [] {
         ap::ion_dynamics_rule(1) = fixed_text("DAMP", 80);
         ap::ion_dynamics_rule_set(1) = true;
         ap::ion_damping_rule(1) = 0.7;
         ap::ion_damping_rule_set(1) = true;
         cf::ions_in_motion = false;
       },
       [] {
         EXPECT_TRUE(cf::ions_in_motion);
         EXPECT_FALSE(cf::ions_by_sd);
         EXPECT_EQ(ion_dynamics_settings::ion_friction, 0.2);
         EXPECT_EQ(ip::ion_damping, 0.7);
         EXPECT_TRUE(cf::ion_convergence.test_on);
         EXPECT_EQ(cf::ion_convergence.maxforce_thr, 1e-3);
         EXPECT_EQ(cf::ion_convergence.detot_thr, 1e-6);
       },
       rule_line("ion_damping", 9, formatted("%10.4f", 0.7))},
      {"ion_dynamics none",
       [] {
         ap::ion_dynamics_rule(1) = fixed_text("NONE", 80);
         ap::ion_dynamics_rule_set(1) = true;
         cf::ion_convergence.test_on = true;
       },
       [] {
         EXPECT_FALSE(cf::ions_in_motion);
         EXPECT_FALSE(cf::ion_convergence.test_on);
         EXPECT_EQ(cf::ion_convergence.step_count, 1);
       },
       ""},
      {"ion_temperature rescaling",
       [] {
         ap::ion_temperature_rule(1) = fixed_text("RESCALING", 80);
         ap::ion_temperature_rule_set(1) = true;
       },
       [] {
         EXPECT_TRUE(cf::tcp);
         EXPECT_FALSE(cf::tnosep);
       },
       "    Rule event: ion_temperature     RESCALING"},
  };
  for (const auto& c : table) {
    reset();
    c.set();
    capture_unit6 out;
    cp_autopilot::employ_rules();
    c.check();
    EXPECT_EQ(ap::next_event, 1) << c.name;  // pilot advances it, not employ_rules
    EXPECT_FALSE(ap::pause_flag) << c.name;
    const std::string text = out.text();
    if (root() && !c.line.empty()) {
      EXPECT_NE(text.find(c.line + "\n"), std::string::npos) << c.name << "\n" << text;
    }
    if (!root()) {
      EXPECT_EQ(text.find("Rule event"), std::string::npos) << c.name;
    }
    if (c.line.empty()) {
      EXPECT_EQ(text.find("Rule event"), std::string::npos) << c.name;
    }
  }
}

// A Nose chain switched on by a rule with a target: the chains are set up again at rest.
TEST_F(Autopilot, TemperatureRulesSetUpTheChains) {
  atoms();
  ip::fnosep = farray<double, 1>(4);
  ip::fnosep.fill(20.0);
  ip::nhgrp = farray<int, 1>(2);
  ip::nhgrp.fill(0);
  ip::fnhscl = farray<double, 1>(2);
  ip::fnhscl.fill(-1.0);
  ip::nhpcl = 2;
  ip::nhptyp = 0;
  ip::ndega = 0;
  ions_nose::tempw = 0.0;
  ap::ion_temperature_rule(1) = fixed_text("NOSE", 80);
  ap::ion_temperature_rule_set(1) = true;
  ap::tempw_rule(1) = 350.0;
  ap::tempw_rule_set(1) = true;
  {
    capture_unit6 out;
    cp_autopilot::employ_rules();
    if (root()) {
      EXPECT_NE(out.text().find(rule_line("tempw", 15, formatted("%10.4f", 350.0))),
                std::string::npos);
    }
  }
  EXPECT_TRUE(cf::tnosep);
  EXPECT_EQ(ions_nose::tempw, 350.0);
  EXPECT_EQ(ions_nose::nhpcl, 2);
  EXPECT_EQ(ions_nose::ndega, 12);
  EXPECT_NEAR(ions_nose::gkt_ions, 12 * 3.1668153428295153e-06 * 350.0, 1e-15);
  EXPECT_GT(ions_nose::nhp_mass(1, 1), 0.0);
  EXPECT_EQ(ions_nose::xnhp0(1, 1), 0.0);

  // Switched on without a target, the chain takes the current one (masses are set); without
  // any target it is refused.
  cf::tnosep = false;
  ap::init_autopilot();
  ap::ion_temperature_rule(1) = fixed_text("NOSE", 80);
  ap::ion_temperature_rule_set(1) = true;
  ions_nose::nhp_mass.fill(0.0);
  cp_autopilot::employ_rules();
  EXPECT_TRUE(cf::tnosep);
  EXPECT_GT(ions_nose::nhp_mass(1, 1), 0.0);
  EXPECT_FALSE(ap::pause_flag);
  cf::tnosep = false;
  ions_nose::tempw = 0.0;
  cp_autopilot::employ_rules();
  EXPECT_TRUE(ap::pause_flag);
  cf::tnosep = false;
  ions_base::deallocate_ions_base();
  ions_nose::ions_nose_deallocate();
}

// Values the run cannot take: a pause once the loop reads its mailbox, a stop before; the other
// rules of the event are still applied.
TEST_F(Autopilot, ValuesTheRunCannotTakeAreRefused) {
  struct bad_case {
    std::string name;
    std::function<void()> set;
    std::string message;
  };
  const std::vector<bad_case> table = {
      {"isave 0", [] { ap::isave_rule(1) = 0, ap::isave_rule_set(1) = true; }, "invalid isave: 0"},
      {"iprint 0", [] { ap::iprint_rule(1) = 0, ap::iprint_rule_set(1) = true; },
       "invalid iprint: 0"},
      {"dt 0", [] { ap::dt_rule(1) = 0.0, ap::dt_rule_set(1) = true; }, "invalid dt"},
      {"emass 0", [] { ap::emass_rule(1) = 0.0, ap::emass_rule_set(1) = true; }, "invalid emass"},
      {"electron_dynamics FAST",
       [] {
         ap::electron_dynamics_rule(1) = fixed_text("FAST", 80);
         ap::electron_dynamics_rule_set(1) = true;
       },
       "unknown electron_dynamics FAST"},
      {"ion_dynamics CG",
       [] {
         ap::ion_dynamics_rule(1) = fixed_text("CG", 80);
         ap::ion_dynamics_rule_set(1) = true;
       },
       "unknown ion_dynamics CG"},
      {"ion_temperature HOT",
       [] {
         ap::ion_temperature_rule(1) = fixed_text("HOT", 80);
         ap::ion_temperature_rule_set(1) = true;
       },
       "unknown ion_temperature HOT"},
  };
  for (const auto& c : table) {
    // From the mailbox: a pause, the settings unchanged, and the next rule applied.
    reset();
    c.set();
    ap::electron_damping_rule(1) = 0.33;
    ap::electron_damping_rule_set(1) = true;
    const double dt = time_step::dt, emass = cf::emass;
    const int isave = cf::isave, iprint = cf::iprint;
    cp_autopilot::employ_rules();
    EXPECT_TRUE(ap::pause_flag) << c.name;
    EXPECT_EQ(time_step::dt, dt) << c.name;
    EXPECT_EQ(cf::emass, emass) << c.name;
    EXPECT_EQ(cf::isave, isave) << c.name;
    EXPECT_EQ(cf::iprint, iprint) << c.name;
    EXPECT_EQ(electron_dynamics_settings::electron_friction, 0.33) << c.name;
    // Replayed before the loop (a restart): a stop.
    reset();
    ap::reading_mailbox = false;
    c.set();
    try {
      cp_autopilot::employ_rules();
      ADD_FAILURE() << c.name << ": no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_NE(e.info.message.find(c.message), std::string::npos)
          << c.name << ": " << e.info.message;
    }
  }
  // Negative periods and steps are taken as given.
  reset();
  ap::isave_rule(1) = -3, ap::isave_rule_set(1) = true;
  ap::dt_rule(1) = -1.5, ap::dt_rule_set(1) = true;
  cp_autopilot::employ_rules();
  EXPECT_FALSE(ap::pause_flag);
  EXPECT_EQ(cf::isave, -3);
  EXPECT_EQ(time_step::dt, -1.5);
}

TEST_F(Autopilot, EventsAreAppliedOnceAtOrAfterTheirStep) {
  // A rule for step 10 and one for step 60, first looked at in step 50 (a restarted run).
  ap::event_count = 2;
  ap::event_steps(1) = 10;
  ap::dt_rule(1) = 4.0;
  ap::dt_rule_set(1) = true;
  ap::event_steps(2) = 60;
  ap::iprint_rule(2) = 5;
  ap::iprint_rule_set(2) = true;
  std::string text;
  {
    capture_unit6 out;
    cp_autopilot::pilot(50);
    cp_autopilot::pilot(51);
    text = out.text();
  }
  EXPECT_EQ(time_step::dt, 4.0);
  EXPECT_EQ(cf::iprint, 10);
  EXPECT_EQ(ap::next_event, 2);
  EXPECT_TRUE(ap::reading_mailbox);
  EXPECT_EQ(cp_autopilot::current_nfi, 51);
  if (root()) {
    const std::string line = rule_line("dt", 18, formatted("%10.4f", 4.0));
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "applied twice\n" << text;
    EXPECT_NE(text.find("  Autopilot employ rules: "), std::string::npos);
  }
  cp_autopilot::pilot(60);
  EXPECT_EQ(cf::iprint, 5);
  EXPECT_EQ(ap::next_event, 3);

  // A full table of due events: all applied, nothing read past the last.
  ap::init_autopilot();
  for (int e = 1; e <= ap::max_events; ++e) {
    ap::event_steps(e) = e;
    ap::isave_rule(e) = e;
    ap::isave_rule_set(e) = true;
  }
  ap::event_count = ap::max_events;
  cp_autopilot::pilot(1000);
  EXPECT_EQ(ap::next_event, ap::max_events + 1);
  EXPECT_EQ(cf::isave, ap::max_events);
  cp_autopilot::pilot(1001);
  EXPECT_EQ(ap::next_event, ap::max_events + 1);
}

TEST_F(Autopilot, ARestartReplaysTheEventsDueAtItsStep) {
  // Events at 50 and 120, restored at step 150: both applied in order; one at 151 is left.
  ap::event_count = 3;
  const int steps[] = {50, 120, 151};
  for (int e = 1; e <= 3; ++e) {
    ap::event_steps(e) = steps[e - 1];
    ap::iprint_rule(e) = e;
    ap::iprint_rule_set(e) = true;
  }
  cp_autopilot::replay_events(150);
  EXPECT_EQ(cf::iprint, 2);
  EXPECT_EQ(ap::next_event, 3);

  // All 32 slots used and due: a sound restart, every event applied, no stop.
  reset();
  for (int e = 1; e <= ap::max_events; ++e) {
    ap::event_steps(e) = 10 * e;
    ap::isave_rule(e) = e;
    ap::isave_rule_set(e) = true;
  }
  ap::event_count = ap::max_events;
  cp_autopilot::replay_events(10000);
  EXPECT_EQ(cf::isave, ap::max_events);
  EXPECT_EQ(ap::next_event, ap::max_events + 1);

  // A restored step that makes the unused slots due as well: more than 32 events replayed.
  reset();
  ap::event_count = 2;
  ap::event_steps(1) = 5;
  ap::event_steps(2) = 7;
  try {
    cp_autopilot::replay_events(ap::no_step);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " readfile ");
    EXPECT_EQ(e.info.message, " maximum events exceeded for dynamic rules ");
    EXPECT_EQ(e.info.code, 1);
  }
}

void write_file(const std::string& name, const std::string& text) {
  if (root()) {
    std::ofstream f(name);
    f << text;
  }
  barrier();
}

TEST_F(Autopilot, TheMailboxIsReadAppliedAndRemoved) {
  write_file("pilot.mb", "NOW : DT = 7.0\n");
  std::string text;
  {
    capture_unit6 out;
    cp_autopilot::pilot(5);
    text = out.text();
  }
  barrier();
  EXPECT_EQ(time_step::dt, 7.0);
  EXPECT_FALSE(fs::exists("pilot.mb"));
  EXPECT_EQ(ap::next_event, 2);
  if (root()) {
    EXPECT_NE(text.find(" " + std::string(52, '*') + "\n"), std::string::npos);
    EXPECT_NE(text.find("  Autopilot: Mailbox found at nfi="), std::string::npos) << text;
    EXPECT_NE(text.find("  Autopilot: Done reading mailbox"), std::string::npos);
    EXPECT_NE(text.find(rule_line("dt", 18, formatted("%10.4f", 7.0))), std::string::npos);
  }

  // A link named pilot.mb is a mailbox like any other: read, then removed.
  write_file("elsewhere.txt", "NOW : DT = 9.0\n");
  if (root()) fs::create_symlink("elsewhere.txt", "pilot.mb");
  barrier();
  cp_autopilot::pilot(6);
  barrier();
  EXPECT_EQ(time_step::dt, 9.0);
  EXPECT_FALSE(fs::exists(fs::symlink_status("pilot.mb")));
}

TEST_F(Autopilot, APauseWaitsForTheNextMailboxWhateverTheSoftStop) {
  // Paused past the wall-time limit, the run still waits: only the mailbox that a process
  // started here drops after a while (written aside, then renamed) ends the pause.
  write_file("pilot.mb", "PAUSE\n");
  check_stop::stop_decided = false;
  check_stop::armed = false;
  check_stop::max_seconds = 0.01;
  check_stop::check_stop_init();
  ap::pilot_mode = fixed_text("AUTO", 256);
  if (root()) {
    EXPECT_EQ(std::system("(sleep 1; printf 'CONTINUE\\n' > resume.tmp; mv resume.tmp pilot.mb) &"),
              0);
  }
  std::string text;
  {
    capture_unit6 out;
    cp_autopilot::pilot(3);
    text = out.text();
  }
  barrier();
  EXPECT_FALSE(ap::pause_flag);
  EXPECT_FALSE(check_stop::stop_decided);
  EXPECT_FALSE(fs::exists("pilot.mb"));
  if (root()) {
    EXPECT_NE(text.find("SLEEPING .... send another pilot.mb"), std::string::npos) << text;
    EXPECT_EQ(text.find("Maximum CPU time exceeded"), std::string::npos) << text;
    // Two mailboxes read: the pause and the one that resumed it.
    std::size_t reads = 0;
    for (std::size_t at = text.find("Autopilot: Done reading mailbox"); at != std::string::npos;
         at = text.find("Autopilot: Done reading mailbox", at + 1))
      ++reads;
    EXPECT_EQ(reads, 2u) << text;
  }
  // The limit has passed all along: the step loop's own check stops the run after the pause.
  EXPECT_TRUE(check_stop::check_stop_now());
  check_stop::stop_decided = false;
  check_stop::armed = false;
  check_stop::max_seconds = check_stop::default_max_seconds;
}

}  // namespace
