// Run mode, restart, disk I/O, starting potential and wavefunctions, verbosity and the prefix.
#include <filesystem>

#include "tests/groundstate/iosys_test_util.hpp"

namespace sorvane::test {
namespace {

// Drives the sections that turn the calculation name, restart, disk, starting and verbosity inputs
// into the flags the run uses. Tables of inputs and expected flags cover the accepted
// combinations, and messages pin down the refused ones. run_mode is called before
// restart_and_disk_io in the restart test because the defaults there depend on the kind of run it
// sets. Flags keep their values between calls, so table rows that need a fresh start reset them
// first. One test runs without the fixture's handling of stops, to see the process end by itself.
struct mode_case {
  const char* calculation;
  const char* ion_dynamics;
  const char* cell_dynamics;
  bool scf, bands, md, relax, vc, forces;
  const char* calc_kind;
  bool nstep_reset;
  const char* error;  // "" when the run goes on
};

TEST_F(iosys_test, RunModeTable) {
  // Damped relaxation counts as dynamics, not as relaxation: "relax" with "damp" expects md true
  // and relax false. With a variable cell it is the cell dynamics that decide: "bfgs" there gives
  // relax, the damped kinds give md. The two letters of calc_kind are blank for runs that use
  // neither damped nor molecular dynamics, and for the refused rows.
  const mode_case cases[] = {
      {"scf", "bfgs", "none", true, false, false, false, false, false, "  ", true, ""},
      {"nscf", "bfgs", "none", false, false, false, false, false, false, "  ", true, ""},
      {"bands", "bfgs", "none", false, true, false, false, false, false, "  ", true, ""},
      {"relax", "bfgs", "none", true, false, false, true, false, true, "  ", false, ""},
      {"relax", "damp", "none", true, false, true, false, false, true, "vm", false, ""},
      {"relax", "verlet", "none", true, false, false, false, false, true, "  ", false,
       "calculation=relax: ion_dynamics=verlet not supported"},
      {"md", "verlet", "none", true, false, true, false, false, true, "vd", false, ""},
      {"md", "langevin", "none", true, false, true, false, false, true, "ld", false, ""},
      {"md", "langevin+smc", "none", true, false, true, false, false, true, "ls", false, ""},
      {"md", "bfgs", "none", true, false, true, false, false, true, "  ", false,
       "calculation=md: ion_dynamics=bfgs not supported"},
      {"vc-relax", "bfgs", "none", true, false, true, false, true, true, "mm", false, ""},
      {"vc-relax", "bfgs", "damp-pr", true, false, true, false, true, true, "cm", false, ""},
      {"vc-relax", "damp", "damp-w", true, false, true, false, true, true, "nm", false, ""},
      {"vc-relax", "damp", "bfgs", true, false, false, true, true, true, "  ", false, ""},
      {"vc-relax", "bfgs", "pr", true, false, true, false, true, true, "  ", false,
       "calculation=vc-relax: cell_dynamics=pr not supported"},
      {"vc-md", "beeman", "none", true, false, true, false, true, true, "md", false, ""},
      {"vc-md", "beeman", "pr", true, false, true, false, true, true, "cd", false, ""},
      {"vc-md", "verlet", "w", true, false, true, false, true, true, "nd", false, ""},
      {"vc-md", "beeman", "damp-w", true, false, true, false, true, true, "  ", false,
       "calculation=vc-md: cell_dynamics=damp-w not supported"},
      {"foo", "bfgs", "none", false, false, false, false, false, false, "  ", false,
       "calculation foo not implemented"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.calculation) + " " + c.ion_dynamics + " " + c.cell_dynamics);
    // Flags set by one row would otherwise still be on in the next, where run_mode may leave them
    // alone.
    reset_input_and_flags();
    ip::calculation = c.calculation;
    ip::ion_dynamics = c.ion_dynamics;
    ip::cell_dynamics = c.cell_dynamics;
    // Differs from 1, so a reset can be seen: the scf, nscf and bands rows come out with 1 and the
    // accepted others keep 7.
    ip::nstep = 7;
    // With both requests off, forces and stress can be turned on by the calculation alone.
    ip::tprnfor = false;
    ip::tstress = false;
    ip::etot_conv_thr = 1e-3;
    auto info = fatal_of([] { iosys_sections::run_mode(); });
    EXPECT_EQ(info.message, c.error);
    if (*c.error) {
      EXPECT_EQ(info.code, 1);
      // The flags in a refused row are not compared, as the run stops there.
      continue;
    }
    EXPECT_EQ(cf::scf_run, c.scf);
    EXPECT_EQ(cf::bands_run, c.bands);
    EXPECT_EQ(cf::md_run, c.md);
    EXPECT_EQ(cf::relax_run, c.relax);
    EXPECT_EQ(cf::variable_cell, c.vc);
    EXPECT_EQ(cf::want_forces, c.forces);
    // With tstress off, stress is expected exactly in the variable-cell runs, hence the comparison
    // with vc.
    EXPECT_EQ(cf::want_stress, c.vc);
    EXPECT_EQ(cf::calc_kind, c.calc_kind);
    EXPECT_EQ(ip::nstep, c.nstep_reset ? 1 : 7);
  }
}

TEST_F(iosys_test, ForcesStressThresholdsAndNotes) {
  ip::calculation = "scf";
  ip::tprnfor = false;
  // In an scf run the requests are followed one by one: stress without forces here.
  ip::tstress = true;
  iosys_sections::run_mode();
  EXPECT_FALSE(cf::want_forces);
  EXPECT_TRUE(cf::want_stress);

  reset_input_and_flags();
  ip::calculation = "nscf";
  // An nscf run drops both requests, even though they are made explicitly.
  ip::tprnfor = ip::tstress = true;
  iosys_sections::run_mode();
  EXPECT_FALSE(cf::want_forces);
  EXPECT_FALSE(cf::want_stress);

  reset_input_and_flags();
  ip::calculation = "vc-relax";
  ip::cell_dynamics = "bfgs";
  // A BFGS cell relaxation moves the ions by BFGS too, so "damp" causes a note and not a stop.
  ip::ion_dynamics = "damp";
  ip::etot_conv_thr = 1e-4;
  ip::forc_conv_thr = 1e-3;
  ip::press_conv_thr = 0.5;
  {
    capture_unit6 out;
    iosys_sections::run_mode();
    EXPECT_NE(out.text().find("calculation=vc-relax: ion dynamics damp ignored, 'bfgs' assumed"),
              std::string::npos);
  }
  // The three thresholds arrive unchanged; their different values would expose a mix-up between
  // them.
  EXPECT_DOUBLE_EQ(cf::relax_energy_thr, 1e-4);
  EXPECT_DOUBLE_EQ(cf::relax_force_thr, 1e-3);
  EXPECT_DOUBLE_EQ(cf::relax_press_thr, 0.5);

  reset_input_and_flags();
  ip::calculation = "vc-md";
  ip::cell_dynamics = "pr";
  // Molecular dynamics with a variable cell replaces "verlet" by "beeman", again with a note.
  ip::ion_dynamics = "verlet";
  ip::nstep = 40;
  {
    capture_unit6 out;
    iosys_sections::run_mode();
    EXPECT_NE(out.text().find("calculation=vc-md: ion_dynamics=verlet ignored, assuming 'beeman'"),
              std::string::npos);
  }
  // One more than nstep: 40 + 1.
  EXPECT_EQ(cf::cell_temp_check, 41);
}

// An unknown calculation ends the process with status 1 and leaves its message in "CRASH".
TEST(IosysExit, UnknownCalculationExitsWithStatusOne) {
  // Forked in place, so the child writes "CRASH" in this test's directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  // Removes a file left by an earlier run, so the text read below must come from this child.
  std::filesystem::remove("CRASH");
  // The handler is cleared inside the statement, which runs in the child process, so the parent
  // keeps its own handler. By the time the macro is done the child has ended and its file can be
  // read.
  EXPECT_EXIT(
      {
        set_fatal_stop_handler({});
        reset_input_and_flags();
        ip::calculation = "foo";
        iosys_sections::run_mode();
      },
      ::testing::ExitedWithCode(1), "");
  std::ifstream crash("CRASH");
  std::stringstream ss;
  ss << crash.rdbuf();
  EXPECT_NE(ss.str().find("calculation foo not implemented"), std::string::npos);
}

TEST_F(iosys_test, RestartAndDiskIo) {
  ip::calculation = "scf";
  iosys_sections::run_mode();
  // "default" depends on the kind of run: level 0 for scf here and level 1 for nscf below.
  ip::disk_io = "default";
  iosys_sections::restart_and_disk_io();
  EXPECT_FALSE(cf::restart_on);
  EXPECT_EQ(trim_trailing(cf::start_config), "input");
  EXPECT_EQ(cf::disk_level, 0);

  reset_input_and_flags();
  ip::calculation = "nscf";
  iosys_sections::run_mode();
  ip::disk_io = "default";
  iosys_sections::restart_and_disk_io();
  // An nscf run takes its configuration from file even without a restart, where the scf run took
  // it from the input.
  EXPECT_EQ(trim_trailing(cf::start_config), "file");
  EXPECT_EQ(cf::disk_level, 1);

  const std::pair<const char*, int> levels[] = {{"high", 2}, {"medium", 1}, {"low", 0}};
  for (auto [name, level] : levels) {
    ip::disk_io = name;
    iosys_sections::restart_and_disk_io();
    EXPECT_EQ(cf::disk_level, level) << name;
  }
  ip::disk_io = "none";
  // Turned on first, so the switch to FALSE can be seen.
  cf::collect_wfc = true;
  {
    capture_unit6 out;
    iosys_sections::restart_and_disk_io();
    EXPECT_NE(out.text().find("minimal I/O required, wf_collect reset to FALSE"),
              std::string::npos);
  }
  // "none" is one step below "low", which is 0.
  EXPECT_EQ(cf::disk_level, -1);
  EXPECT_FALSE(cf::collect_wfc);

  // A restart keeps startingwfc but turns startingpot into "file".
  ip::restart_mode = "restart";
  ip::startingwfc = "atomic";
  ip::startingpot = "atomic";
  // Asks for the positions of the input although the run restarts, which is why start_config ends
  // up as "input" below.
  ip::ion_positions = "from_input";
  {
    capture_unit6 out;
    iosys_sections::restart_and_disk_io();
    const std::string t = out.text();
    EXPECT_NE(t.find("WARNING: \"startingwfc\" set to atomic may spoil restart"),
              std::string::npos);
    EXPECT_NE(t.find("WARNING: \"startingpot\" set to atomic may spoil restart"),
              std::string::npos);
  }
  EXPECT_TRUE(cf::restart_on);
  EXPECT_EQ(trim_trailing(ip::startingwfc), "atomic");
  EXPECT_EQ(trim_trailing(ip::startingpot), "file");
  EXPECT_EQ(trim_trailing(cf::start_config), "input");

  // Names other than the known modes are refused and not taken as a fresh start.
  ip::restart_mode = "continue";
  EXPECT_EQ(fatal_of([] { iosys_sections::restart_and_disk_io(); }).message,
            "unknown restart_mode continue");
}

TEST_F(iosys_test, StartingPotentialAndWavefunctions) {
  struct start_case {
    bool scf;
    const char* pot;
    const char* wfc;
    bool one_atom;
    const char* pot_after;
    const char* wfc_after;
  };
  // An nscf run always ends up with the potential from file here, whatever was asked. In an scf
  // run an unknown potential name becomes "atomic". An unknown wavefunction name becomes
  // "atomic+random", except with one-atom occupations, where both "random" and "junk" are turned
  // into "atomic".
  const start_case cases[] = {
      {true, "atomic", "atomic", false, "atomic", "atomic"},
      {false, "atomic", "random", false, "file", "random"},
      {true, "junk", "file", false, "atomic", "file"},
      {false, "junk", "junk", false, "file", "atomic+random"},
      {true, "file", "random", true, "file", "atomic"},
      {true, "file", "junk", true, "file", "atomic"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pot) + " " + c.wfc);
    reset_input_and_flags();
    // Set directly, since the section is run here without run_mode.
    cf::scf_run = c.scf;
    ip::startingpot = c.pot;
    ip::startingwfc = c.wfc;
    ip::one_atom_occupations = c.one_atom;
    ip::diago_thr_init = 1e-3;
    iosys_sections::starting_pot_and_wfc();
    EXPECT_EQ(trim_trailing(ip::startingpot), c.pot_after);
    EXPECT_EQ(trim_trailing(ip::startingwfc), c.wfc_after);
    // The initial diagonalization threshold is passed on to the run by this same section.
    EXPECT_DOUBLE_EQ(cf::ethr, 1e-3);
  }
}

TEST_F(iosys_test, VerbosityAndPrefix) {
  // "medium" already counts as verbose; there are two levels, 0 and 1.
  for (const char* v : {"debug", "high", "medium"}) {
    ip::verbosity = v;
    iosys_sections::verbosity();
    EXPECT_EQ(cf::verbose_level, 1) << v;
  }
  // An unknown word such as "loud" gives level 0 and does not stop the run.
  for (const char* v : {"default", "low", "minimal", "loud"}) {
    ip::verbosity = v;
    iosys_sections::verbosity();
    EXPECT_EQ(cf::verbose_level, 0) << v;
  }
  // The prefix names files inside the scratch directory: it may not climb out of it.
  for (const char* bad : {"../run", "a/b", ".."}) {
    ip::prefix = bad;
    // The three names cover a separator with dots, a separator alone and dots alone.
    auto info = fatal_of([] { iosys_sections::plain_copies(); });
    EXPECT_EQ(info.routine, "iosys") << bad;
    EXPECT_NE(info.message.find("must be a plain name"), std::string::npos) << bad;
  }
  ip::prefix = "silicon";
  // Five characters more than the 75 that are kept, so the end of the title is cut without a stop.
  ip::title = std::string(80, 'T');
  EXPECT_EQ(fatal_of([] { iosys_sections::plain_copies(); }).message, "");
  EXPECT_EQ(trim_trailing(io_files::prefix), "silicon");
  EXPECT_EQ(io_files::title, std::string(75, 'T'));
}

}  // namespace
}  // namespace sorvane::test
