// The ionic loop of run_tarvel driven through scripted outcomes of the operations it calls: the
// sequence of calls and the exit status of every kind of run, with the real stop check.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "groundstate/casino/tarvel2casino.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_tarvel.hpp"
#include "input/input_parameters.hpp"
#include "platform/file_units.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "tests/groundstate/driver/tarvel_script.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace cf = control_flags;

namespace {

// Collective over the run communicator: every process has to reach it, so it must not be placed
// inside an io_roles branch.
void barrier() { mp::mp_barrier(mp_world::run_comm); }

// How a stop is provoked: a file written before run_tarvel starts, a file written inside a chosen
// electronic step, or a time limit so small that it has passed by the end of init_run.
enum class stop_request { none, exit_file_before, exit_file_at_step, time_limit };

// One row of the case table: the flags the scripted input transfer sets, the events the scripted
// operations produce, and the expected outcome. The rows use designated initializers, so they must
// name the fields in the order declared here.
struct scenario {
  const char* name;
  bool scf_run = true;
  bool relax_run = false;
  bool md_run = false;
  bool want_forces = false;
  bool want_stress = false;
  int nstep = 1;
  int unconverged_scf_at = 0;   // electronic step that does not converge (0: none)
  int ions_converge_at = 0;     // move after which the ions have converged (0: never)
  int mover_sets_nstep_at = 0;  // move at which the mover lowers nstep to that step - 1
  stop_request stop = stop_request::none;
  int stop_at = 0;    // electronic step during which the stop file appears
  std::string calls;  // expected, blank-separated
  int status;
};

// The prefix is a fixed-width, padded text and is trimmed before the suffix is added; with the
// prefix from SetUp the name is loop.EXIT in the working directory. Call it only after SetUp has
// set the prefix.
std::string stop_file() { return std::string(trim_trailing(io_files::prefix)) + ".EXIT"; }

class RunTarvel : public testing::Test {
 protected:
  std::vector<std::string> log;
  // Threshold found at each electronic step. Its size also serves as the step counter of the
  // scripted electronic step, so it must be empty when a run starts.
  std::vector<double> ethr_seen;

  // Also called by hand before every row of the case table, because the state it resets is global
  // and would carry over from one run to the next.
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    check_stop::armed = check_stop::stop_decided = check_stop::stop_file_found = false;
    check_stop::max_seconds = check_stop::default_max_seconds;
    input_parameters::max_seconds = 0.0;
    io_files::prefix = fixed_text("loop", io_files::name_length);
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    cf::collect_wfc = true;
    cf::ethr = 1.0e-2;
    cf::gamma_only = false;
    tarvel_seam = {};
  }
  void TearDown() override {
    // The scripted operations capture the fixture's this pointer, so they must be dropped before
    // the fixture is destroyed.
    tarvel_seam = {};
    // Removing a file that does not exist is not an error, so this also serves the runs without a
    // stop file. The barrier holds the other processes until the removal is done.
    if (io_roles.image_io) fs::remove(stop_file());
    barrier();
  }

  // Scripts every operation of the loop for scenario c; each call is logged.
  void script(const scenario& c) {
    auto note = [this](std::string what) { log.push_back(std::move(what)); };
    tarvel_seam.iosys = [=, this] {
      note("iosys");
      cf::scf_run = c.scf_run;
      cf::relax_run = c.relax_run;
      cf::md_run = c.md_run;
      cf::want_forces = c.want_forces;
      cf::want_stress = c.want_stress;
      cf::nstep = c.nstep;
      if (c.stop == stop_request::time_limit) input_parameters::max_seconds = 1.0e-9;
    };
    tarvel_seam.setup = [=] { note("setup"); };
    tarvel_seam.init_run = [=] {
      note("init_run");
      // Let the clock pass a limit of a nanosecond whatever its resolution.
      if (c.stop == stop_request::time_limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // Stands for both electrons and non_scf. Steps count from 1, so a scenario value of 0 matches
    // no step; with unconverged_scf_at = 2 the first call reports convergence and the second does
    // not. Both operations hold copies of this lambda but share one count, since it lives in the
    // fixture.
    auto electronic_step = [=, this](const char* name) {
      note(name);
      ethr_seen.push_back(cf::ethr);
      const int step = static_cast<int>(ethr_seen.size());
      cf::scf_converged = step != c.unconverged_scf_at;
      if (c.stop == stop_request::exit_file_at_step && step == c.stop_at && io_roles.image_io)
        std::ofstream(stop_file()) << "\n";
    };
    tarvel_seam.electrons = [=] { electronic_step("electrons"); };
    tarvel_seam.non_scf = [=] { electronic_step("non_scf"); };
    tarvel_seam.forces = [=] { note("forces"); };
    tarvel_seam.stress = [=](farray<double, 2>&) { note("stress"); };
    tarvel_seam.update_file = [=] { note("update_file"); };
    // A move only ever clears ions_converged. With ions_converge_at = 2, move 1 clears the flag
    // and move 2 leaves it as found, so the expected status 0 is reached only if the loop raises
    // the flag again before the second move.
    tarvel_seam.move_ions = [=](int istep) {
      note("move_ions(" + std::to_string(istep) + ")");
      if (istep != c.ions_converge_at) cf::ions_converged = false;
      if (istep == c.mover_sets_nstep_at) cf::nstep = istep - 1;
    };
    tarvel_seam.update_pot = [=] { note("update_pot"); };
    tarvel_seam.hinit1 = [=] { note("hinit1"); };
    tarvel_seam.punch = [=](std::string_view what) { note("punch(" + std::string(what) + ")"); };
  }

  std::string calls() const {
    std::string all;
    for (const auto& s : log) all += (all.empty() ? "" : " ") + s;
    return all;
  }
};

// One ionic step of a moving run that does not converge at step n.
std::string moving_step(int n, bool forces) {
  // The result has no blank at either end; callers put the separators in. Stress is not part of
  // the sequence, so it does not fit a moving scenario with want_stress.
  const std::string s = std::to_string(n);
  return std::string("electrons ") + (forces ? "forces " : "") + "update_file move_ions(" + s +
         ") punch(config) update_pot hinit1";
}

TEST_F(RunTarvel, CallSequenceAndStatusOfEveryKindOfRun) {
  const std::string start = "iosys setup init_run ";
  const std::string relax3 =
      start + moving_step(1, true) + " " + moving_step(2, true) + " " + moving_step(3, true);
  // Runs that go to their end finish with punch(all) and status 0, or 3 when the steps ran out;
  // runs broken off finish with punch(config) and status 2 for an unconverged SCF or 255 for a
  // stop request. When both happen at the same step, 2 wins.
  const std::vector<scenario> cases = {
      {.name = "single-point scf with forces and stress",
       .want_forces = true,
       .want_stress = true,
       .calls = "iosys setup init_run electrons forces stress punch(all)",
       .status = 0},
      {.name = "single-point scf, nothing more asked",
       .calls = "iosys setup init_run electrons punch(all)",
       .status = 0},
      {.name = "band structure",
       .scf_run = false,
       .calls = "iosys setup init_run non_scf punch(all)",
       .status = 0},
      {.name = "relaxation with nstep 0 still saves the starting state",
       .relax_run = true,
       .want_forces = true,
       .nstep = 0,
       .calls = "iosys setup init_run punch(all)",
       .status = 3},
      {.name = "relaxation with a negative nstep",
       .relax_run = true,
       .nstep = -2,
       .calls = "iosys setup init_run punch(all)",
       .status = 3},
      {.name = "stop file before the run",
       .stop = stop_request::exit_file_before,
       .calls = "iosys setup init_run punch(config)",
       .status = 255},
      {.name = "time limit passed before the first step",
       .relax_run = true,
       .nstep = 5,
       .stop = stop_request::time_limit,
       .calls = "iosys setup init_run punch(config)",
       .status = 255},
      {.name = "stop file during a converged electronic step",
       .relax_run = true,
       .want_forces = true,
       .nstep = 5,
       .stop = stop_request::exit_file_at_step,
       .stop_at = 2,
       .calls = (start + moving_step(1, true) + " electrons punch(config)"),
       .status = 255},
      {.name = "SCF not converged",
       .relax_run = true,
       .want_forces = true,
       .nstep = 5,
       .unconverged_scf_at = 2,
       .calls = (start + moving_step(1, true) + " electrons punch(config)"),
       .status = 2},
      {.name = "SCF not converged and a stop request at the same step",
       .nstep = 1,
       .unconverged_scf_at = 1,
       .stop = stop_request::exit_file_at_step,
       .stop_at = 1,
       .calls = "iosys setup init_run electrons punch(config)",
       .status = 2},
      {.name = "relaxation out of steps",
       .relax_run = true,
       .want_forces = true,
       .nstep = 3,
       .calls = (relax3 + " punch(all)"),
       .status = 3},
      {.name = "relaxation converged at step 2",
       .relax_run = true,
       .want_forces = true,
       .nstep = 4,
       .ions_converge_at = 2,
       .calls =
           (start + moving_step(1, true) + " electrons forces update_file move_ions(2) punch(all)"),
       .status = 0},
      {.name = "dynamics whose mover ends the budget early",
       .md_run = true,
       .nstep = 2,
       .mover_sets_nstep_at = 2,
       .calls = (start + moving_step(1, false) +
                 " electrons update_file move_ions(2) update_pot hinit1 punch(all)"),
       .status = 3},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const scenario& c = cases[i];
    SCOPED_TRACE(c.name);
    // The framework's own SetUp ran once for the whole test; each row needs a new one. It does not
    // empty the two records, hence the clears that follow.
    SetUp();
    log.clear();
    ethr_seen.clear();
    script(c);
    if (c.stop == stop_request::exit_file_before && io_roles.image_io)
      std::ofstream(stop_file()) << "\n";
    // No process may enter the run before the stop file is on disk, or the processes could start
    // from different states.
    barrier();

    capture_unit6 out;
    // A value no scenario expects, so a run that leaves status unset fails the comparison.
    int status = -7;
    run_tarvel(status);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(status, c.status);
    // Leaving the loop after an electronic step gives up collecting the wavefunctions.
    const bool left_the_loop = c.status == 2 || c.stop == stop_request::exit_file_at_step;
    // A stop noticed before the first electronic step also gives 255 but leaves collect_wfc true,
    // which is why the status alone does not decide this.
    EXPECT_EQ(cf::collect_wfc, !left_the_loop);
    // A run goes on to a new electronic step at the restarting threshold.
    for (std::size_t k = 0; k < ethr_seen.size(); ++k) {
      EXPECT_EQ(ethr_seen[k], k == 0 ? 1.0e-2 : 1.0e-6);
    }

    const std::string text = out.text();
    if (io_roles.run_io) {
      EXPECT_NE(text.find("Current dimensions of program TARVEL are:"), std::string::npos);
      const bool by_file =
          c.stop == stop_request::exit_file_before || c.stop == stop_request::exit_file_at_step;
      // Comparing two truth values checks absence as well: the message must be missing from every
      // run without a stop file. It is still expected when the unconverged SCF determines the
      // status.
      EXPECT_EQ(text.find("Program stopped by user request") != std::string::npos, by_file);
      EXPECT_EQ(text.find("Maximum CPU time exceeded") != std::string::npos,
                c.stop == stop_request::time_limit);
    }
    // Waits for all processes to leave the run, so that none looks for the file while another has
    // yet to remove it.
    barrier();
    // The stop file, when there was one, has been taken away.
    EXPECT_FALSE(fs::exists(stop_file()));
    TearDown();
  }
}

TEST_F(RunTarvel, DimensionsBlockAndGammaNotice) {
  script(scenario{.name = "gamma", .calls = "", .status = 0});
  // A copy of the scripted transfer, taken before the operation is replaced; calling
  // tarvel_seam.iosys from within its own replacement would recurse without end.
  auto transfer = tarvel_seam.iosys;
  tarvel_seam.iosys = [transfer] {
    transfer();
    cf::gamma_only = true;
  };
  capture_unit6 out;
  int status = -1;
  run_tarvel(status);
  const std::string text = out.text();
  // Reset ahead of the early return, so that it happens on every process and not only on the one
  // that checks the text.
  cf::gamma_only = false;
  if (!io_roles.run_io) return;
  // Matched as one string, so the order of the lines, their spacing and the line breaks are all
  // part of the check.
  EXPECT_NE(text.find("\n     Current dimensions of program TARVEL are:\n"
                      "     Max number of different atomic species (ntypx) = 10\n"
                      "     Max number of k-points (npk) =  40000\n"
                      "     Max angular momentum in pseudopotentials (lmaxx) =  3\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\n\n     gamma-point specific algorithms are used\n"), std::string::npos);
}

TEST_F(RunTarvel, TheCasinoExportActsOnlyWithItsSwitch) {
  // Without the switch the export does nothing (the runs with it are checked as whole programs
  // in tests/programs/check_casino.sh).
  const bool requested = casino_export_requested;
  // The switch is global: its value is saved first and put back afterwards, so the test leaves it
  // as it was.
  casino_export_requested = false;
  EXPECT_NO_THROW(tarvel2casino(0));
  casino_export_requested = requested;
}

}  // namespace
