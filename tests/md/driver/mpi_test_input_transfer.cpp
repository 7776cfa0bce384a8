// The input of swirl into its flags and modules, read the whole way: input fragments through the
// input reader, set_control_flags and, where the case needs it, the pseudopotentials, the
// module set-up and the run summary. Every process reads the same input, so every process must
// end with the same flags, take the same fatal stop, and agree on a digest of everything the
// set-up decided.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/read_input.hpp"
#include "md/driver/input_transfer.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostats.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/tables/cutoffs.hpp"
#include "numeric/gvect.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/constraints_module.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;
namespace cf = sorvane::control_flags;
namespace fs = std::filesystem;

namespace {

int me() { return mp_world::world_rank; }
void barrier() { mp::mp_barrier(mp_world::run_comm); }
// Takes its argument by value and overwrites it with the text of process 0, so the caller's own
// string stays intact for comparison. The broadcast is collective: a call made on some processes
// but not on others would leave the callers waiting.
std::string root_text(std::string s) {
  mp::mp_bcast(s, 0, mp_world::run_comm);
  return s;
}

using group = std::map<std::string, std::string>;

// A swirl input: Si8 in its simple-cubic cell, each namelist a map of assignments that a case
// edits (an empty value removes the key).
struct input_text {
  // Values are written to the file as they stand here, so a text value carries its own single
  // quotes inside the C++ string. The prefix frag also fixes the slot name that make_slot builds
  // and the table test deletes.
  group control = {{"calculation", "'cp'"},
                   {"prefix", "'frag'"},
                   {"restart_mode", "'from_scratch'"},
                   {"pseudo_dir", "'" SORVANE_TEST_DATA "/pseudo/'"},
                   {"outdir", "'./'"},
                   {"dt", "5.0"}};
  // nat = 8 has to agree with the eight position lines in cards. The key celldm(1) is copied as it
  // is, index included, and the ibrav 0 case blanks it to take it out of the namelist.
  group system = {
      {"ibrav", "1"}, {"celldm(1)", "10.26"}, {"nat", "8"}, {"ntyp", "1"}, {"ecutwfc", "20.0"}};
  // Damped electrons are the default here, and several cases rest on it without saying so: the one
  // where the electron thermostat is dropped sets only the temperature keys.
  group electrons = {{"emass", "400.0"},
                     {"emass_cutoff", "2.5"},
                     {"electron_dynamics", "'damp'"},
                     {"electron_damping", "0.2"}};
  // The ions stay fixed unless a case says otherwise. The convergence case with no force bound and
  // the case of the dropped random start both depend on this default.
  group ions = {{"ion_dynamics", "'none'"}};
  group cell;  // written only when not empty
  std::string cards =
      "ATOMIC_SPECIES\n Si 28.086 Si_nc_pz.UPF\nATOMIC_POSITIONS crystal\n"
      " Si 0.00 0.00 0.00\n Si 0.50 0.50 0.00\n Si 0.50 0.00 0.50\n Si 0.00 0.50 0.50\n"
      " Si 0.25 0.25 0.25\n Si 0.75 0.75 0.25\n Si 0.75 0.25 0.75\n Si 0.25 0.75 0.75\n";

  // Builds the whole input: the four namelists in a fixed order, then the cell namelist if a case
  // filled it, then the cards. The object is not changed, so the same input can be run twice, as
  // the system charge test does.
  std::string text() const {
    auto nl = [](const char* name, const group& g) {
      std::string s = std::string("&") + name + "\n";
      // The map hands out its keys in sorted order, so the file is the same whatever order a case
      // set them in. A key with an empty value is skipped, which lets the reader's own default
      // apply.
      for (const auto& [k, v] : g)
        if (!v.empty()) s += "  " + k + " = " + v + "\n";
      return s + "/\n";
    };
    std::string s = nl("control", control) + nl("system", system) + nl("electrons", electrons) +
                    nl("ions", ions);
    if (!cell.empty()) s += nl("cell", cell);
    return s + cards;
  }
};

// Module state that a single run sets once: back to its state at program start.
void fresh_modules() {
  // The cases run one after another in one process and share these modules. Without the release,
  // arrays sized or filled by the previous input would still be there when the next one is read.
  ions_base::deallocate_ions_base();
  electrons_base::deallocate_elct();
  electrons_module::deallocate_electrons();
  ions_nose::ions_nose_deallocate();
  // Chain length and dimension go back to 1 and the three switches to 0, so a case with a Nose
  // thermostat does not shape the ion thermostat of the case after it.
  ions_nose::nhpcl = ions_nose::nhpdim = 1;
  ions_nose::nhptyp = ions_nose::nhp_global = ions_nose::nhp_skip = 0;
  // The change_step case leaves 10.0 here. The value -1.0 is put back so that a later case cannot
  // pass on a previous time step it did not set.
  cf::previous_dt = -1.0;
  cf::auto_restart_detected = false;
  // The restart cases expect -2 here. Starting each run from -1 makes that expectation show a
  // value written by the run itself and not one left by the case before.
  cf::nprint_nfi = -1;
  ip::tefield = ip::tefield2 = false;  // kept from one reading to the next
}

// The routine name "none" stands for a run that ended without a fatal stop, so a default-made
// value serves both as the starting result of run and as the expectation of a case that should
// succeed.
struct stop {
  std::string routine = "none", message;
};

// With flags the run ends after set_control_flags, so values are seen as that step leaves them.
// With setup it goes on through iosys_pseudo and iosys, where some are changed again: an ion
// friction of 0.3 becomes 0.0 under a Nose thermostat.
enum class stage { flags, setup };

// Reads the input on every process and runs the stage; the fatal stop (the same on every
// process) and the report of the root.
stop run(const input_text& in, stage s, std::string* report = nullptr,
         const std::function<void()>& between = {}) {
  // The whole sequence is collective: each process resets its modules, reads the file written by
  // the root, runs the stage and compares its outcome with that of the root. What the run decided
  // stays in the modules for the caller to check.
  fresh_modules();
  // Only the root writes, so the processes do not overwrite each other's file. The stream is a
  // temporary, so the file is flushed and closed at the end of that statement, before the barrier
  // is reached.
  if (me() == 0) {
    std::ofstream("frag.in") << in.text();
  }
  // Without this wait another process could open frag.in before the root has finished it, or read
  // the text of the previous case.
  barrier();
  stop st;
  {
    // The rank in the name gives each process its own capture file. The inner block ends the
    // capture before the comparisons below.
    capture_unit6 out("unit6_" + std::to_string(me()));
    try {
      read_input::read_input_file("CP", fixed_text("frag.in", 256));
      // The flags stage bypasses the rest of the set-up, so prefix and scratch directory must be
      // filled by hand before set_control_flags; the automatic restart looks for its slot with
      // them.
      if (s == stage::flags) {
        // The names set-up would take from the input, as set_control_flags finds them.
        io_files::prefix = fixed_text(trim_trailing(ip::prefix), 256);
        io_files::tmp_dir = trimcheck(ip::outdir);
        input::set_control_flags();
      } else {
        input::iosys_pseudo();
        // The hook runs after the pseudopotentials are read and before iosys uses them, which is
        // the one place where a test can alter a valence charge and have the set-up see it.
        if (between) between();
        input::iosys();
      }
    } catch (const fatal_stop_error& e) {
      // The stop is kept as data instead of ending the test, so the table can compare it. Routine
      // and message are copied with their blanks, and the expectations must match these exactly.
      st.routine = e.info.routine;
      st.message = e.info.message;
    }
    // Taken after the catch, so text printed before a fatal stop is kept too. The broadcast means
    // that all processes must pass a report pointer, or none of them.
    if (report) *report = root_text(out.text());
  }
  // Each process compares its own stop with that of the root. A process that stopped elsewhere, or
  // did not stop, fails here under its own rank.
  EXPECT_EQ(st.routine, root_text(st.routine)) << "process " << me();
  EXPECT_EQ(st.message, root_text(st.message)) << "process " << me();
  // A fatal stop can leave the run before the input file is closed. Closing it if it is still
  // connected frees the unit for the next call.
  if (me() == 0 && file_units::is_connected(open_close_input_file::input_unit))
    open_close_input_file::close_input_file();
  barrier();
  return st;
}

// A restart slot as the restart writer leaves it: dir/prefix_<ndr>.save/data-file.xml.
void make_slot(const std::string& dir, int ndr) {
  // The root alone creates the directory and the file, but the barrier at the end makes this a
  // collective call, so a case must invoke it on all processes. The file holds just a stub
  // element, enough for cases that end at the flags stage.
  if (me() == 0) {
    const fs::path d = fs::path(dir) / ("frag_" + std::to_string(ndr) + ".save");
    fs::create_directories(d);
    std::ofstream(d / "data-file.xml") << "<slot/>\n";
  }
  barrier();
}

// One row of the table: edit changes the default input, at picks the stage, and expected, check
// and report_has are compared after the run. The trailing members have defaults, so a row can stop
// early, but a later member needs empty braces for those it skips.
struct fragment {
  std::string name;
  std::function<void(input_text&)> edit;
  stage at = stage::flags;
  stop expected{};  // routine "none": the case ends without a stop
  std::function<void()> check{};
  std::vector<std::string> report_has{};
  std::function<void()> before{};  // files the case needs, made on the root
};

class InputTransfer : public testing::Test {
 protected:
  void SetUp() override {
    // These roles are assigned after mp_init_image, so they hold whatever that call left in them.
    // Process 0 becomes the one with the output role, which matches run, where the report is taken
    // from process 0.
    mp_images::mp_init_image(mp_world::run_comm);
    mp_images::image_rank = me();
    io_roles.image_io = me() == 0;
  }
};

}  // namespace

// The cases share one loop, so they must not depend on each other: input, modules and slots are
// renewed each time. Expected stops are compared as whole strings, blanks included, while report
// lines are searched for as parts of the output.
TEST_F(InputTransfer, FragmentsGiveTheirFlagsOrTheirFramedMessage) {
  const std::vector<fragment> cases = {
      {"verbosity spelt with a capital",
       [](input_text& t) { t.control["verbosity"] = "'Debug'"; },
       stage::flags,
       {"control_flags ", "unknown verbosity Debug"}},
      {"verbosity high",
       [](input_text& t) { t.control["verbosity"] = "'high'"; },
       stage::flags,
       {},
       [] {
         EXPECT_EQ(cf::iverbosity, 2);
         EXPECT_TRUE(cf::verbose_high);
       }},
      {"auto without a slot, positions from input",
       [](input_text& t) {
         t.control["restart_mode"] = "'auto'";
         t.ions["ion_positions"] = "'from_input'";
       },
       stage::flags,
       {},
       [] {
         // With no slot on disk, auto is rewritten to from_scratch in the input variable itself,
         // so code reading restart_mode later sees the resolved mode. Positions from input give
         // -1; the next case leaves them out and gets -2.
         EXPECT_EQ(cf::start_mode, -1);
         EXPECT_EQ(trim_trailing(ip::restart_mode), "from_scratch");
         EXPECT_FALSE(cf::auto_restart_detected);
       }},
      {"auto without a slot",
       [](input_text& t) { t.control["restart_mode"] = "'auto'"; },
       stage::flags,
       {},
       [] { EXPECT_EQ(cf::start_mode, -2); }},
      {"auto finds the slot under outdir",
       [](input_text& t) {
         t.control["restart_mode"] = "'auto'";
         t.control["outdir"] = "'scratch_a/'";
       },
       stage::flags,
       {},
       [] {
         // The slot was made with number 50 under the same outdir as the input names. Finding it
         // turns auto into restart: start mode 1, the detection flag set and the print counter at
         // -2.
         EXPECT_EQ(cf::start_mode, 1);
         EXPECT_TRUE(cf::auto_restart_detected);
         EXPECT_EQ(cf::nprint_nfi, -2);
         EXPECT_EQ(trim_trailing(ip::restart_mode), "restart");
       },
       {},
       [] { make_slot("scratch_a", 50); }},
      {"auto with positions from input restarts the electrons only",
       [](input_text& t) {
         t.control["restart_mode"] = "'auto'";
         t.control["outdir"] = "'scratch_a/'";
         t.ions["ion_positions"] = "'from_input'";
       },
       stage::flags,
       {},
       [] {
         // The slot is found, as the flag shows, yet the start mode is -1 and not 1, because
         // ion_positions asks for the coordinates of the input.
         EXPECT_EQ(cf::start_mode, -1);
         EXPECT_TRUE(cf::positions_from_input);
         EXPECT_TRUE(cf::auto_restart_detected);
       },
       {},
       [] { make_slot("scratch_a", 50); }},
      {"auto does not take a slot outside outdir",
       [](input_text& t) {
         t.control["restart_mode"] = "'auto'";
         t.control["outdir"] = "'scratch_b/'";
       },
       stage::flags,
       {},
       [] {
         // The slot exists, but in the working directory, while the input names scratch_b. A
         // search that ignored outdir would find it and give start mode 1 instead of -2.
         EXPECT_EQ(cf::start_mode, -2);
         EXPECT_FALSE(cf::auto_restart_detected);
       },
       {},
       [] { make_slot(".", 50); }},
      {"unknown restart mode",
       [](input_text& t) { t.control["restart_mode"] = "'later'"; },
       stage::flags,
       {"iosys ", "unknown restart_mode later"}},
      {"random start with no amplitude from scratch",
       [](input_text& t) {
         t.electrons["startingwfc"] = "'random'";
         t.electrons["ampre"] = "0.0";
       },
       stage::flags,
       {},
       [] {
         // An amplitude of zero would leave a random start without any randomness, so a run from
         // scratch replaces it by 0.02. The next case shows that a restart keeps the zero and
         // turns the random start off.
         EXPECT_EQ(cf::ampre, 0.02);
         EXPECT_TRUE(cf::random_wfc);
         EXPECT_EQ(cf::start_mode, -1);
       }},
      {"random start with no amplitude on a restart",
       [](input_text& t) {
         t.control["restart_mode"] = "'restart'";
         t.electrons["startingwfc"] = "'random'";
         t.electrons["ampre"] = "0.0";
       },
       stage::flags,
       {},
       [] {
         EXPECT_EQ(cf::ampre, 0.0);
         EXPECT_FALSE(cf::random_wfc);
         EXPECT_EQ(cf::start_mode, 1);
         EXPECT_EQ(cf::nprint_nfi, -2);
       }},
      {"reset counters keeps the amplitude",
       [](input_text& t) {
         t.control["restart_mode"] = "'reset_counters'";
         t.electrons["ampre"] = "0.0";
       },
       stage::flags,
       {},
       [] {
         // Start mode 0 lies between the restart (1) and the starts from scratch (-1 and -2). The
         // random start is off here as well.
         EXPECT_EQ(cf::start_mode, 0);
         EXPECT_FALSE(cf::random_wfc);
       }},
      {"conjugate gradients turn the iterative orthonormality off",
       [](input_text& t) {
         t.electrons["electron_dynamics"] = "'cg'";
         t.electrons["orthogonalization"] = "'ortho'";
       },
       stage::flags,
       {},
       [] {
         // The input asks for both cg and ortho. The conjugate gradient choice wins, so the
         // iterative scheme ends off although it was requested by name.
         EXPECT_FALSE(cf::ortho_iterative);
         EXPECT_TRUE(ip::tcg);
         EXPECT_FALSE(cf::electrons_by_sd);
       }},
      {"unknown orthogonalization",
       [](input_text& t) { t.electrons["orthogonalization"] = "'gs'"; },
       stage::flags,
       {" iosys ", " unknown orthogonalization gs"}},
      {"a moving cell computes the stress whatever tstress says",
       [](input_text& t) {
         t.control["calculation"] = "'vc-cp'";
         t.control["tstress"] = ".false.";
         t.cell["cell_dynamics"] = "'pr'";
       },
       stage::flags,
       {},
       [] {
         // stress_on and tstress are separate: the first tells whether the stress is computed, the
         // second keeps what the input said. The moving cell forces the first and leaves the
         // second false.
         EXPECT_TRUE(cf::stress_on);
         EXPECT_FALSE(cf::tstress);
         EXPECT_TRUE(cf::cell_in_motion);
         EXPECT_FALSE(cf::cell_by_sd);
         EXPECT_FALSE(cf::ion_convergence.test_on);
       }},
      {"inner steps",
       [](input_text& t) {
         t.control["calculation"] = "'vc-cp'";
         t.ions["ion_nstepe"] = "1";
         t.cell["cell_dynamics"] = "'damp-pr'";
         t.cell["cell_damping"] = "0.3";
         t.cell["cell_nstepe"] = "3";
       },
       stage::flags,
       {},
       [] {
         // The ions ask for 1 inner step and the cell for 3, and the result is 3. The friction
         // still equals cell_damping, since no thermostat is asked for and the run ends at the
         // flags stage.
         EXPECT_TRUE(cf::inner_steps_on);
         EXPECT_EQ(cf::inner_steps, 3);
         EXPECT_EQ(cell_base::cell_friction, 0.3);
       },
       {"  ion_nstepe or cell_nstepe have no effects "}},
      {"electrons only: the convergence test without a force bound",
       [](input_text&) {},
       stage::flags,
       {},
       [] {
         // With fixed ions the force bound is set to 1.0e10, so large that it cannot hold back
         // convergence, and the kinetic energy threshold of the input decides. Damped ions, in the
         // next case, get the real force threshold.
         EXPECT_TRUE(cf::ion_convergence.test_on);
         EXPECT_EQ(cf::ion_convergence.maxforce_thr, 1.0e10);
         EXPECT_EQ(cf::ion_convergence.ekinc_thr, ip::ekin_conv_thr);
         EXPECT_FALSE(cf::ions_in_motion);
       }},
      {"damped ions test their convergence on the force",
       [](input_text& t) {
         t.ions["ion_dynamics"] = "'damp'";
         t.ions["ion_damping"] = "0.15";
       },
       stage::flags,
       {},
       [] {
         EXPECT_TRUE(cf::ion_convergence.test_on);
         EXPECT_EQ(cf::ion_convergence.maxforce_thr, ip::forc_conv_thr);
         EXPECT_EQ(ion_dynamics_settings::ion_friction, 0.15);
         EXPECT_TRUE(cf::ions_in_motion);
       }},
      {"the previous time step is a time step of its own",
       [](input_text& t) {
         t.ions["ion_dynamics"] = "'verlet'";
         t.ions["ion_velocities"] = "'change_step'";
         t.ions["tolp"] = "10.0";
       },
       stage::flags,
       {},
       [] {
         // With change_step, tolp is read as the earlier time step: 10.0 goes to previous_dt while
         // the current step keeps the 5.0 of the control namelist.
         EXPECT_EQ(cf::previous_dt, 10.0);
         EXPECT_EQ(time_step::dt, 5.0);
       }},
      {"ion velocities from input without the card",
       [](input_text& t) {
         t.ions["ion_dynamics"] = "'verlet'";
         t.ions["ion_velocities"] = "'from_input'";
       },
       stage::flags,
       {" iosys ", " ION_VELOCITIES not present in stdin "}},
      {"ibrav 0 without the card",
       [](input_text& t) {
         t.system["ibrav"] = "0";
         t.system["celldm(1)"] = "";
       },
       stage::flags,
       {" iosys ", " ibrav = 0 but CELL_PARAMETERS not present in stdin "}},
      {"two dispersion corrections",
       [](input_text& t) {
         // Two ways of choosing a correction are set at once, the keyword and the older switch.
         // The notice on the older switch is printed before the stop, so the case checks both the
         // message and the report.
         t.system["vdw_corr"] = "'grimme-d2'";
         t.system["ts_vdw"] = ".true.";
       },
       stage::setup,
       {"iosys", "must choose a unique vdW correction!"},
       {},
       {"ts_vdw is obsolete, use ''vdw_corr='ts-vdw''' instead"}},
      {"a temperature control with steepest-descent ions",
       [](input_text& t) {
         t.ions["ion_dynamics"] = "'sd'";
         t.ions["ion_temperature"] = "'nose'";
         t.ions["fnosep"] = "10.0";
       },
       stage::setup,
       {" ions_print_info", " Temperature control not allowed with steepest descent"}},
      {"damped electrons drop their thermostat",
       [](input_text& t) {
         t.electrons["electron_temperature"] = "'nose'";
         t.electrons["fnosee"] = "10.0";
       },
       stage::setup,
       {},
       [] { EXPECT_FALSE(cf::electron_thermostat); },
       {"   Electron dynamics : the temperature is not controlled\n"}},
      {"fixed ions drop their random start and steepest-descent electrons their thermostat",
       [](input_text& t) {
         t.ions["ion_velocities"] = "'random'";
         t.electrons["electron_dynamics"] = "'sd'";
         t.electrons["electron_temperature"] = "'nose'";
         t.electrons["fnosee"] = "10.0";
       },
       stage::setup,
       {},
       [] {
         EXPECT_FALSE(cf::tcap);
         EXPECT_FALSE(cf::electron_thermostat);
       }},
      {"moving ions under a Nose thermostat have no friction",
       [](input_text& t) {
         // The flags stage would keep the 0.3, but the set-up clears it, because the thermostat
         // takes over the control of the ion velocities. The summary is checked too, so the
         // printed friction must be the cleared one.
         t.ions["ion_dynamics"] = "'damp'";
         t.ions["ion_damping"] = "0.3";
         t.ions["ion_temperature"] = "'nose'";
         t.ions["fnosep"] = "10.0";
       },
       stage::setup,
       {},
       [] { EXPECT_EQ(ion_dynamics_settings::ion_friction, 0.0); },
       {"   ion dynamics with fricp =  0.0000 and greasp =  1.0000\n",
        "   time steps per nose osc.  =    826\n",
        "   Ionic temperature control via nose thermostat\n"}},
      {"the Si8 summary",
       [](input_text&) {},
       stage::setup,
       {},
       [] {
         // Eight atoms with four valence electrons each give 32 electrons, hence 16 states of
         // occupation 2.00. The summary prints them as a line of ten and a line of six, and the
         // ionic charge cancels them to exactly zero.
         EXPECT_EQ(electrons_base::nbsp, 16);
         EXPECT_EQ(electrons_base::system_charge, 0.0);
       },
       {"   Main Simulation Parameters (from input)\n   ---------------------------------------\n",
        "   NOTA BENE: refg, mmx =   0.050000  1920\n",
        "   Occupation numbers :\n"
        "   2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00 2.00\n"
        "   2.00 2.00 2.00 2.00 2.00 2.00\n\n",
        "   Ions are not allowed to move\n", "   Constant VOLUME Molecular dynamics\n",
        "   Verbosity: iverbosity =  0\n"}},
      {"electron dynamics 'none' has no summary line",
       [](input_text& t) { t.electrons["electron_dynamics"] = "'none'"; },
       stage::setup,
       {" input_info ", " unknown electron dynamics "}},
      {"Verlet electrons",
       [](input_text& t) { t.electrons["electron_dynamics"] = "'verlet'"; },
       stage::setup,
       {},
       [] { EXPECT_FALSE(cf::electrons_by_sd); },
       {"   Electron dynamics with newton equations\n"}},
      {"a prefix that would leave the scratch directory",
       [](input_text& t) { t.control["prefix"] = "'../escape'"; },
       stage::setup,
       {"iosys_pseudo", "prefix ../escape must be a plain name, without \"/\" or \"..\""}},
      {"a field switched on: stored and summarised",
       [](input_text& t) {
         t.control["tefield"] = ".true.";
         t.electrons["epol"] = "1";
         t.electrons["efield"] = "0.002";
       },
       stage::setup,
       {},
       [] {
         // The direction and strength of the field are stored in the module and printed in the
         // summary, so a mismatch between the two shows. The next case gives direction 4, which is
         // refused with a stop.
         EXPECT_EQ(efield_module::epol, 1);
         EXPECT_EQ(efield_module::efield, 0.002);
       },
       {"    |  BERRY PHASE ELECTRIC FIELD 1        \n"
        "    =====================================\n"
        "    | direction    =         1            \n"
        "    | intensity    =   0.00200 a.u.     \n"}},
      {"a field along no cell axis",
       [](input_text& t) {
         t.control["tefield"] = ".true.";
         t.electrons["epol"] = "4";
       },
       stage::setup,
       {"efield_init", "epol must be 1, 2 or 3 with the field on"}},
  };

  // All processes walk the table in the same order, because run and make_slot are collective.
  // Failed expectations do not leave the loop, so the processes stay in step when one of them
  // fails.
  for (const fragment& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs before the input is read, since the search for a slot happens while the flags are set.
    if (c.before) c.before();
    // A new default input for each row, so an edit made by one case does not reach the next.
    input_text in;
    c.edit(in);
    std::string report;
    const stop s = run(in, c.at, &report);
    EXPECT_EQ(s.routine, c.expected.routine);
    EXPECT_EQ(s.message, c.expected.message);
    if (c.check) c.check();
    for (const auto& line : c.report_has)
      EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;
    // Both possible slots are removed, or a later auto case would find them and restart. The error
    // code form of remove_all takes a path that does not exist without throwing, which is the
    // usual situation here.
    if (me() == 0) {
      std::error_code ec;
      fs::remove_all("scratch_a", ec);
      fs::remove_all("frag_50.save", ec);
    }
    barrier();
  }
}

TEST_F(InputTransfer, ASystemChargeOfOneInATrillionIsReported) {
  input_text in;
  std::string report;
  // The valence charge as the pseudopotential reader left it, raised by 1e-12 over 8 atoms.
  run(in, stage::setup, &report, [] { ions_base::zv[0] += 1.25e-13; });
  // Eight atoms at 1.25e-13 each add up to 1e-12. The line prints six decimals and so shows zero,
  // yet it must appear: the test for a charged system looks at the number and not at its printed
  // form.
  EXPECT_NE(report.find("   WARNING: system charge =     0.000000\n"), std::string::npos) << report;
  // The charge is a small difference of two numbers near 32, where neighbouring doubles lie up to
  // about 7e-15 apart. The tolerance of 1e-14 leaves room for that rounding and still fixes the
  // result to one percent.
  EXPECT_NEAR(electrons_base::system_charge, 1.0e-12, 1e-14);
  // The second run has no hook. It reads the pseudopotential again, so the raised valence charge
  // is gone and the warning must be too.
  run(in, stage::setup, &report);
  EXPECT_EQ(report.find("WARNING: system charge"), std::string::npos);
}

// Everything the set-up decided, as text: flags, frictions, cut-offs, thermostats, time step.
std::string digest() {
  char b[64];
  std::string s;
  auto add = [&](const char* name, double v) {
    // Seventeen significant digits tell any two different doubles apart, so equal text means equal
    // values. The longest name has 19 characters and a double takes at most 24, which fits the
    // buffer of 64 with room to spare.
    std::snprintf(b, sizeof b, "%s=%.17g;", name, v);
    s += b;
  };
  // Flags and integers are converted to double so that one helper serves them all. The order is
  // fixed, so a difference between two digests can be traced to the first name that differs.
  add("ndw", cf::ndw), add("ndr", cf::ndr), add("iprint", cf::iprint), add("isave", cf::isave);
  add("tstress", cf::tstress), add("stress_on", cf::stress_on), add("tprnfor", cf::tprnfor);
  add("gamma_only", cf::gamma_only), add("small_memory", cf::small_memory);
  add("iverbosity", cf::iverbosity), add("start_mode", cf::start_mode);
  add("md_steps", cf::md_steps), add("nprint_nfi", cf::nprint_nfi);
  add("random_wfc", cf::random_wfc), add("ampre", cf::ampre);
  add("ortho_iterative", cf::ortho_iterative), add("ortho_eps", cf::ortho_eps);
  add("electrons_by_sd", cf::electrons_by_sd), add("electron_thermostat", cf::electron_thermostat);
  add("ions_in_motion", cf::ions_in_motion), add("ions_by_sd", cf::ions_by_sd);
  add("tnosep", cf::tnosep), add("tcp", cf::tcp), add("tcap", cf::tcap);
  add("cell_in_motion", cf::cell_in_motion), add("cell_nose", cf::cell_nose);
  add("conv", cf::ion_convergence.test_on), add("conv_f", cf::ion_convergence.maxforce_thr);
  add("frice", electron_dynamics_settings::electron_friction);
  add("grease", electron_dynamics_settings::grease);
  add("fricp", ion_dynamics_settings::ion_friction), add("greasp", ion_dynamics_settings::greasp);
  add("frich", cell_base::cell_friction), add("greash", cell_base::greash);
  add("ecutwfc", gvecw::ecutwfc), add("ecutrho", gvect::ecutrho), add("ecuts", cutoffs::ecuts);
  add("gcutm", gvect::gcutm), add("gcutw", gvecw::gcut_wave), add("mmx", cutoffs::mmx);
  add("dt", time_step::dt), add("ndega", ions_nose::ndega), add("nhpdim", ions_nose::nhpdim);
  add("nhp_mass", ions_nose::nhp_mass(1, 1)), add("nhh_mass", cell_nose::nhh_mass);
  add("nhe_mass", electrons_nose::nhe_mass), add("emass", electrons_module::emass);
  return s;
}

TEST_F(InputTransfer, EveryProcessEndsTheSetUpWithTheSameDecisions) {
  input_text in;
  // This input switches on as many choices as it can at once: moving cell, damped ions and
  // thermostats on ions, cell and electrons. More of the set-up then enters the digest than with
  // the default input.
  in.control["calculation"] = "'vc-cp'";
  in.electrons["electron_temperature"] = "'nose'";  // dropped by the damped electrons
  in.electrons["fnosee"] = "20.0";
  in.ions["ion_dynamics"] = "'damp'";
  in.ions["ion_damping"] = "0.3";
  in.ions["ion_temperature"] = "'nose'";
  in.ions["fnosep"] = "10.0";
  in.cell["cell_dynamics"] = "'damp-pr'";
  in.cell["cell_damping"] = "0.2";
  in.cell["cell_temperature"] = "'nose'";
  in.cell["fnoseh"] = "5.0";
  std::string report;
  const stop s = run(in, stage::setup, &report);
  EXPECT_EQ(s.routine, "none") << s.message;
  // The thermostats leave no friction, on every process.
  EXPECT_EQ(ion_dynamics_settings::ion_friction, 0.0);
  // The cell was given a damping of 0.2 and the ions 0.3. Both must be zero after the set-up, as
  // each has its own Nose thermostat.
  EXPECT_EQ(cell_base::cell_friction, 0.0);
  EXPECT_FALSE(cf::electron_thermostat);
  EXPECT_NE(report.find("cell parameters dynamics with nose` temp. control"), std::string::npos);
  // Each process builds its own digest and compares it with that of the root. The thresholds are
  // exact, so even a last-digit difference between processes fails.
  const std::string mine = digest();
  EXPECT_EQ(mine, root_text(mine)) << "process " << me();
}

TEST_F(InputTransfer, MeshReportGathersTheCountsOfTheBandGroup) {
  const int np = mp_world::nproc;
  // The whole run acts as one band group for this test. The communicator is borrowed and not
  // duplicated, so at the end it is set back to the null value and not freed.
  mp_bands::bgrp_comm = mp_world::run_comm;
  mp_bands::nproc_bgrp = np;
  mp_bands::bgrp_rank = me();
  // Process p holds 100 + p dense, 40 + p smooth and 10 + p wavefunction vectors.
  auto counts = [&](int empty_rank) {
    // The counts differ from process to process, so minimum, maximum and average are three
    // different numbers once there is more than one process. The argument -1 matches no rank and
    // leaves nobody empty.
    gvect::ngm = 100 + me();
    gvecs::ngms = 40 + me();
    gvecw::ngw = me() == empty_rank ? 0 : 10 + me();
    // Each process works out the global sums by itself. With four processes the dense mesh has 100
    // + 101 + 102 + 103 = 406 vectors, and the expected line shows 406, 100, 103 and 101.50.
    gvect::ngm_g = gvecs::ngms_g = gvecw::ngw_g = 0;
    for (int p = 0; p < np; ++p) {
      gvect::ngm_g += 100 + p;
      gvecs::ngms_g += 40 + p;
      gvecw::ngw_g += p == empty_rank ? 0 : 10 + p;
    }
  };
  counts(-1);
  std::string report;
  {
    capture_unit6 out("unit6_" + std::to_string(me()));
    input::gmeshinfo(7);
    report = root_text(out.text());
  }
  char line[80];
  std::snprintf(line, sizeof line, "%15d%15d%15d%15.2f\n", gvect::ngm_g, 100, 100 + np - 1,
                100 + (np - 1) / 2.0);
  EXPECT_NE(report.find(std::string("   Large Mesh\n     Global(ngm_g)    MinLocal       MaxLocal"
                                    "      Average\n") +
                        line),
            std::string::npos)
      << report;
  // The wavefunction line is built in the same way: with four processes the sum is 46, the range
  // 10 to 13 and the average 11.50.
  std::snprintf(line, sizeof line, "%15d%15d%15d%15.2f\n", gvecw::ngw_g, 10, 10 + np - 1,
                10 + (np - 1) / 2.0);
  EXPECT_NE(report.find(line), std::string::npos) << report;
  EXPECT_NE(report.find("   ngb =            7 not distributed to processors\n"),
            std::string::npos);

  // A process without wavefunction vectors stops every process.
  counts(np - 1);
  std::string routine;
  {
    capture_unit6 out("unit6_" + std::to_string(me()));
    try {
      // The last process has been given no wavefunction vectors. The others have some, yet they
      // must raise the same stop, so the check has to use the gathered counts and not the local
      // one.
      input::gmeshinfo(0);
    } catch (const fatal_stop_error& e) {
      routine = e.info.routine + e.info.message;
    }
  }
  EXPECT_EQ(routine, " gmeshinfo  Wow! some processors have no G-vectors ");
  // The later tests in this program share these globals, so they are put back to a single group of
  // one process.
  mp_bands::bgrp_comm = MPI_COMM_NULL;
  mp_bands::nproc_bgrp = 1;
  mp_bands::bgrp_rank = 0;
}

// new_atomind_constraints: the atom entries of the constraints (positive values, rounded to the
// nearest integer) become the slots of those atoms after the species sorting; the other
// parameters (zero or negative) stay.
TEST_F(InputTransfer, ConstraintAtomsFollowTheSpeciesSorting) {
  namespace cm = constraints_module;
  const int nat = 5;
  // The test replaces module arrays, so it keeps copies of them and restores them at the end.
  farray<int, 1> saved_bck = ions_base::ind_bck;
  ions_base::ind_bck = farray<int, 1>(nat);
  const int slot[nat] = {3, 5, 1, 4, 2};  // input atom k sits at slot[k - 1]
  for (int k = 1; k <= nat; ++k) ions_base::ind_bck(k) = slot[k - 1];
  const int saved_n = cm::nconstr;
  farray<double, 2> saved_constr = cm::constr;
  cm::nconstr = 2;
  cm::constr = farray<double, 2>(4, 2);
  // In the first constraint, atom 1 goes to slot 3, and 4.0000001 rounds to atom 4, which is at
  // slot 4. In the second, atoms 2 and 5 go to slots 5 and 2, and 3.4999 rounds to atom 3, at slot
  // 1. Zero and -2.5 are not atom numbers and keep their exact value.
  const double in[2][4] = {{1.0, 4.0000001, 0.0, -2.5}, {2.0, 5.0, 3.4999, 0.0}};
  const double want[2][4] = {{3.0, 4.0, 0.0, -2.5}, {5.0, 2.0, 1.0, 0.0}};
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 4; ++k) cm::constr(k, i) = in[i - 1][k - 1];
  input::new_atomind_constraints();
  for (int i = 1; i <= 2; ++i)
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(cm::constr(k, i), want[i - 1][k - 1]) << k << " " << i;
  cm::nconstr = saved_n;
  cm::constr = saved_constr;
  ions_base::ind_bck = saved_bck;
}
