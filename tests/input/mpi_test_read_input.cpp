// Whole readings of a run input under mpiexec: the I/O process reads, every process ends with
// the same store; defaults of each program, fixval's replacements and starting guesses; the
// failures of reading; input lines handed to every process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "input/input_parameters.hpp"
#include "input/open_close_input_file.hpp"
#include "input/parser.hpp"
#include "input/read_input.hpp"
#include "input_test_util.hpp"
#include "platform/file_units.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_files.hpp"

using namespace sorvane;
namespace ip = sorvane::input_parameters;
namespace oc = sorvane::open_close_input_file;
namespace fs = std::filesystem;
using input_test::repeated;
using input_test::stop;
using input_test::stop_of;

namespace {

// Ranks come from the world communicator, and rank 0 is the process that writes the input files,
// owns the open input unit and is the source of the broadcasts in these tests.
int me() { return mp_world::world_rank; }
void barrier() { mp::mp_barrier(mp_world::run_comm); }

// Collective: every process must call it, because it ends in a barrier. The barrier comes after
// the write, so no process can start a reading before rank 0 has finished the file.
void write_on_root(const std::string& name, const std::string& text) {
  if (me() == 0) input_test::write_file(name, text);
  barrier();
}

// The root's text on every process.
std::string root_text(std::string s) {
  // The parameter is a copy, so the broadcast overwrites the local string and leaves the caller's
  // alone. A caller can therefore compare its own text with the result. All processes must reach
  // this call in the same order, or the broadcast waits for a partner.
  mp::mp_bcast(s, 0, mp_world::run_comm);
  return s;
}

// Appended to the control group by the ground-state inputs. The group is complete, with its
// closing slash, so another group may follow directly.
const std::string pw_system =
    "&system\n  ibrav = 2, celldm(1) = 10.2, nat = 2, ntyp = 1, ecutwfc = 12.0\n/\n";

// Drives whole readings in a store that is global to the process. Values set by one reading are
// still there when the next begins, and several tests below read two or three inputs in a row to
// see what is reset and what stays.
class ReadInput : public testing::Test {
 protected:
  void SetUp() override { mp_images::mp_init_image(mp_world::run_comm); }
  void TearDown() override {
    // A reading stopped half-way leaves the input open on the I/O process.
    if (me() == 0 && file_units::is_connected(oc::input_unit)) oc::close_input_file();
    // Holds all processes until rank 0 has closed the unit, so that the next test starts from the
    // same state everywhere.
    barrier();
  }

  // Reads the input on every process; returns the store printed as name=value lines, after
  // checking that every process holds the same.
  std::map<std::string, std::string> read(const std::string& prog, const std::string& name) {
    // The name is padded with blanks to 256 characters here, while failing_read hands over the
    // bare string. The reader is thus exercised with both forms of a file name.
    read_input::read_input_file(prog, fixed_text(name, 256));
    const std::string dump = input_test::store_dump();
    // Comparing printed stores instead of numbers lets a NaN agree with a NaN, which a numeric
    // comparison would refuse. Only a process that differs from rank 0 reports, and it names
    // itself.
    EXPECT_EQ(dump, root_text(dump)) << "the store differs on process " << me();
    EXPECT_TRUE(read_input::input_read_done);
    EXPECT_FALSE(file_units::is_connected(oc::input_unit));
    return input_test::store_values();
  }

  // The fatal stop of a reading, the same on every process, and the root's report lines.
  stop failing_read(const std::string& prog, const std::string& name, std::string* report) {
    stop s;
    {
      // The capture file carries the rank in its name, so processes sharing a directory do not
      // write over each other's report. The text has to be fetched inside this block, while the
      // capture object exists.
      input_test::capture_unit6 out("unit6_" + std::to_string(me()));
      s = stop_of([&] { read_input::read_input_file(prog, name); });
      // A broadcast hides behind this test of the pointer, so either all processes pass a report
      // or none does. A mixture would leave some of them waiting. The text returned is rank 0's on
      // every process.
      if (report) *report = root_text(out.text());
    }
    EXPECT_EQ(s.routine, root_text(s.routine)) << "process " << me();
    EXPECT_EQ(s.message, root_text(s.message)) << "process " << me();
    return s;
  }
};

// Checks a subset: names in the store that are not listed are ignored. A listed name that the
// store lacks makes at() throw, so a misspelt name fails the test instead of passing unnoticed.
void expect_values(const std::map<std::string, std::string>& got,
                   const std::map<std::string, std::string>& want) {
  for (const auto& [k, v] : want) EXPECT_EQ(got.at(k), v) << k;
}

}  // namespace

TEST_F(ReadInput, GroundStateScfTakesDefaultsAndStartsFromAtoms) {
  // Mixed-case group and variable names, free text ahead of the first group, a trailing comment
  // and a Fortran d exponent are all put into one input that must still be read.
  write_on_root("si.in",
                "Silicon, any text before the first group\n&CONTROL\n"
                "  Calculation = 'scf', prefix = 'si' ! a comment\n/\n" +
                    pw_system + "&electrons\n  conv_thr = 1.0d-8\n/\n\n");
  const auto v = read("PW", "si.in");
  // Reals are printed with 17 significant digits, so 10.2 appears as 10.199999999999999 and 1.0d-8
  // as 1e-08. Names such as tempw, p_ext and calwf belong to groups this input does not contain;
  // their defaults must be in the store all the same.
  expect_values(v, {
                       {"calculation", "'scf'"},
                       {"title", "''"},
                       {"prefix", "'si'"},
                       {"restart_mode", "'from_scratch'"},
                       {"iprint", "100000"},
                       {"dt", "20"},
                       {"ibrav", "2"},
                       {"celldm", "10.199999999999999,0,0,0,0,0"},
                       {"nat", "2"},
                       {"ecutwfc", "12"},
                       {"conv_thr", "1e-08"},
                       {"startingwfc", "'atomic+random'"},
                       {"startingpot", "'atomic'"},
                       {"electron_dynamics", "'none'"},
                       {"ion_dynamics", "'none'"},
                       {"cell_dynamics", "'none'"},
                       {"tempw", "300"},
                       {"fnosep", "1,-1,-1,-1"},
                       {"p_ext", "0"},
                       {"axis", "0"},
                       {"calwf", "3"},
                       {"plot_wan_spin", "1"},
                   });
  // The printed form drops trailing blanks, so the stored lengths are checked on the variables
  // themselves: 80 characters for this keyword and 256 for the prefix.
  EXPECT_EQ(ip::calculation.size(), 80u);
  EXPECT_EQ(ip::prefix.size(), 256u);
  EXPECT_EQ(ip::k_count, 1);  // the card reader's starting values
  // An input named by the user stays on disk after the reading, in contrast to the temporary copy
  // of standard input, which is removed.
  EXPECT_TRUE(fs::exists("si.in"));
}

// For nscf only the potential comes from a file, while a restart takes both potential and
// wavefunctions from it. The three inputs are read one after another, so each must also undo the
// guesses left by the one before.
TEST_F(ReadInput, StartingGuessesFollowTheCalculation) {
  write_on_root("nscf.in", "&control\n calculation='nscf'\n/\n" + pw_system + "&electrons\n/\n");
  auto v = read("PW", "nscf.in");
  EXPECT_EQ(v.at("startingpot"), "'file'");
  EXPECT_EQ(v.at("startingwfc"), "'atomic+random'");

  write_on_root("restart.in",
                "&control\n restart_mode='restart'\n/\n" + pw_system + "&electrons\n/\n");
  v = read("PW", "restart.in");
  EXPECT_EQ(v.at("startingpot"), "'file'");
  EXPECT_EQ(v.at("startingwfc"), "'file'");

  // The input overrides what fixval set.
  write_on_root("given.in", "&control\n/\n" + pw_system + "&electrons\n startingwfc='random'\n/\n");
  // The preceding reading left 'file' in both variables. Here one is given as 'random' and the
  // other returns to 'atomic', which shows that the guesses are set afresh before the input is
  // applied.
  v = read("PW", "given.in");
  EXPECT_EQ(v.at("startingwfc"), "'random'");
  EXPECT_EQ(v.at("startingpot"), "'atomic'");
}

TEST_F(ReadInput, RelaxationsReadIonsAndCell) {
  // A vc-relax input must bring the ions and cell groups after electrons. The ions group names its
  // dynamics and the cell group gives only the pressure, so cell_dynamics shows the value chosen
  // for this calculation.
  write_on_root("vc.in",
                "&control\n calculation='vc-relax'\n/\n" + pw_system +
                    "&electrons\n/\n&ions\n ion_dynamics='damp'\n/\n&cell\n press=10.0\n/\n");
  const auto v = read("PW", "vc.in");
  EXPECT_EQ(v.at("ion_dynamics"), "'damp'");
  EXPECT_EQ(v.at("cell_dynamics"), "'bfgs'");
  EXPECT_EQ(v.at("press"), "10");
}

TEST_F(ReadInput, MolecularDynamicsDefaults) {
  write_on_root("cp.in",
                "&control\n/\n&system\n ibrav=1, celldm(1)=10.0, nat=1, ntyp=1, ecutwfc=20\n/\n"
                "&electrons\n/\n&ions\n/\n");
  const auto v = read("CP", "cp.in");
  // With an empty control group the program name alone decides these values: compare 'restart',
  // iprint 10 and dt 1 here with 'from_scratch', 100000 and 20 for PW above. No starting potential
  // is chosen, so startingpot stays blank.
  expect_values(v, {
                       {"title", "'MD Simulation'"},
                       {"calculation", "'cp'"},
                       {"restart_mode", "'restart'"},
                       {"iprint", "10"},
                       {"isave", "100"},
                       {"dt", "1"},
                       {"prefix", "'cp'"},
                       {"wf_collect", "T"},
                       {"electron_dynamics", "'verlet'"},
                       {"ion_dynamics", "'verlet'"},
                       {"cell_dynamics", "'none'"},
                       {"startingwfc", "'random'"},
                       {"startingpot", "''"},
                   });

  write_on_root("vccp.in",
                "&control\n calculation = 'vc-cp'\n/\n&system\n ibrav=1, a=5.0\n/\n"
                "&electrons\n/\n&ions\n/\n&cell\n/\n");
  // The same program with a variable cell changes cell_dynamics from 'none' to 'pr', although the
  // cell group in the input is empty.
  EXPECT_EQ(read("CP", "vccp.in").at("cell_dynamics"), "'pr'");
}

TEST_F(ReadInput, OptionalGroupsFollowTheirSwitches) {
  // The groups appear in the order in which they are read. Order matters, since a group that
  // stands ahead of its turn is passed over and then counts as missing.
  write_on_root("opt.in",
                "&control\n calculation='cp-wf', tabps=.true., use_wannier=.true.\n/\n"
                "&system\n ibrav=0\n/\n&electrons\n/\n&ions\n/\n"
                "&press_ai\n p_ext=0.5, cntr(2)=.true.\n/\n"
                "&wannier\n calwf=5, nwf=4\n/\n&wannier_ac\n nwan=4, plot_wan_num=2\n/\n");
  const auto v = read("CP", "opt.in");
  EXPECT_EQ(v.at("p_ext"), "0.5");
  // Indices in the input count from 1, so cntr(2) sets the second of ten flags and the other nine
  // stay false.
  EXPECT_EQ(v.at("cntr"), "F,T," + repeated("F", 8));
  EXPECT_EQ(v.at("calwf"), "5");
  EXPECT_EQ(v.at("nwf"), "4");
  EXPECT_EQ(v.at("nwan"), "4");
  EXPECT_EQ(v.at("plot_wan_num"), "2");

  // A later input resets wannier and wannier_ac to their defaults, while press_ai keeps what
  // the first one gave.
  write_on_root(
      "plain.in",
      "&control\n use_wannier=.false.\n/\n&system\n ibrav=0\n/\n&electrons\n/\n&ions\n/\n");
  const auto w = read("CP", "plain.in");
  // Relies on the store surviving between readings: the 0.5 was put there by opt.in, and plain.in
  // has no press_ai group.
  EXPECT_EQ(w.at("p_ext"), "0.5");
  EXPECT_EQ(w.at("calwf"), "3");
  EXPECT_EQ(w.at("nwan"), "0");
}

TEST_F(ReadInput, EveryProcessTakesTheRootsEnvironment) {
  const char* saved = std::getenv("SORVANE_TMPDIR");
  // A copy is taken because the pointer from getenv may no longer be valid once setenv has changed
  // the variable.
  const std::string keep = saved ? saved : "";
  // Each process gets a directory with its own rank in it. Only if rank 0's value is handed round
  // can all of them end with /scratch/rank0/ in outdir.
  setenv("SORVANE_TMPDIR", ("/scratch/rank" + std::to_string(me()) + "/").c_str(), 1);
  write_on_root("env.in", "&control\n/\n" + pw_system + "&electrons\n/\n");
  const auto v = read("PW", "env.in");
  EXPECT_EQ(v.at("outdir"), "'/scratch/rank0/'");
  // Puts the variable back as found, or removes it if it was not set, so that later tests in this
  // process see the environment they would have seen alone.
  if (saved)
    setenv("SORVANE_TMPDIR", keep.c_str(), 1);
  else
    unsetenv("SORVANE_TMPDIR");
}

TEST_F(ReadInput, CopyOfStandardInputIsReadAndRemoved) {
  // Leaves a file under the name of the temporary copy, with no group in it. The reading can
  // succeed only if this text is replaced by what arrives on standard input.
  write_on_root("input_tmp.in", "an earlier copy\n");
  write_on_root("stdin.txt", "&control\n/\n" + pw_system + "&electrons\n/\nMAGICALME\ngarbage\n");
  // Rank 0 connects unit 5, the standard input unit, to a prepared file; the other processes have
  // no input of their own.
  if (me() == 0) {
    file_units::open_spec s;
    s.file = "stdin.txt";
    s.status = "old";
    ASSERT_EQ(file_units::open(5, s), 0);
  }
  std::string report;
  {
    input_test::capture_unit6 out("unit6_" + std::to_string(me()));
    read("PW", "");
    report = root_text(out.text());
  }
  // Gives unit 5 back to the real standard input, which later tests in the same process expect to
  // find there.
  if (me() == 0) file_units::reconnect_standard(5);
  EXPECT_NE(report.find("     Waiting for input...\n"), std::string::npos) << report;
  EXPECT_NE(report.find("     Reading input from standard input\n"), std::string::npos);
  if (me() == 0) EXPECT_FALSE(fs::exists("input_tmp.in"));
  barrier();
}

TEST_F(ReadInput, MalformedGroupsNameTheGroupAndTheText) {
  // One row per malformed input. The routine and message are compared exactly, including their
  // leading and trailing blanks; quoted is a piece of text that the printed report must contain,
  // and stays blank where the report is not inspected.
  struct {
    std::string text, routine, message, quoted;
    int code;  // 0: any positive code
  } cases[] = {
      {"&control\n  calculation='scf', foobar=1\n/\n", " read_namelists ",
       " reading namelist control ", "foobar=1", 0},
      {"&control\n  nstep = 'many'\n/\n", " read_namelists ", " reading namelist control ", "nstep",
       0},
      {"&control\n  calculation='scf'\n", " read_namelists ", " reading namelist control ",
       "missing '/'", 0},
      {"&control\n/\n" + pw_system + "&electrons\n mixing_beta = 0.3 0.4\n/\n", " read_namelists ",
       " reading namelist electrons ", "mixing_beta", 0},
      {"&control\n/\n", " read_namelists ", " reading namelist system ", "&system", 1},
      // A misspelt group is passed over: the system group is then missing.
      {"&control\n/\n&systme\n ibrav=1\n/\n&electrons\n/\n", " read_namelists ",
       " reading namelist system ", "&system", 1},
      {"&control\n calculation='SCF'\n/\n", " control_checkin", " calculation 'SCF' not allowed ",
       "", 1},
      {"&control\n calculation='smd'\n/\n", " fixval", " calculation smd not implemented ", "", 1},
      // An ions group before electrons is passed over and then missing.
      {"&control\n calculation='relax'\n/\n" + pw_system + "&ions\n/\n&electrons\n/\n",
       " read_namelists ", " reading namelist ions ", "&ions", 1},
      {"&control\n/\n&system\n ntyp=11, ibrav=0\n/\n", " system_checkin",
       " ntyp too large, increase NSX ", "", 11},
  };
  int n = 0;
  // Taken together the rows show that variable names ignore case but keyword values do not ('SCF'
  // is refused), and that a count that is too large comes back as the stop code: ntyp = 11 stops
  // with 11.
  for (const auto& c : cases) {
    const std::string name = "bad" + std::to_string(++n) + ".in";
    write_on_root(name, c.text);
    std::string report;
    const stop s = failing_read("PW", name, &report);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s.routine, c.routine);
    EXPECT_EQ(s.message, c.message);
    if (c.code)
      EXPECT_EQ(s.code, c.code);
    else
      EXPECT_GT(s.code, 0);
    // Only the stops raised while reading a group print a report that quotes the input. The stops
    // of the value checks and of fixval carry everything in their message.
    if (!c.quoted.empty()) {
      EXPECT_NE(report.find("Message from routine  read_namelists :"), std::string::npos) << report;
      EXPECT_NE(report.find(c.quoted), std::string::npos) << report;
    }
    // TearDown runs once, after the last row, so the unit that a stopped reading leaves open is
    // closed here, before the next row.
    if (me() == 0 && file_units::is_connected(oc::input_unit)) oc::close_input_file();
    barrier();
  }
}

// An infinity or a NaN in tot_charge would size the bands (nbnd from the electron count): the
// reading stops on it, naming the variable. Every other real is read as it stands.
TEST_F(ReadInput, NonFiniteRealsAreReadAsTheyStandButTheCharge) {
  // Left open on purpose: it ends in a comma, and each input adds its own ecutwfc, the variable
  // under test and the closing slash.
  const std::string system_head = "&system\n  ibrav = 2, celldm(1) = 10.2, nat = 2, ntyp = 1,";
  const std::string cards =
      "ATOMIC_SPECIES\n Si 28.086 Si.UPF\nATOMIC_POSITIONS alat\n"
      " Si 0 0 0\n Si 0.25 0.25 0.25\nK_POINTS gamma\n";
  // NaN is written as a word, while -1d400 is a number beyond the range of a double and turns into
  // -Infinity on reading. The message shows the converted value, not the text of the input.
  struct {
    std::string text, message;
  } cases[] = {
      {"&control\n/\n" + system_head + " ecutwfc = 12, tot_charge = NaN\n/\n",
       " namelist system: tot_charge = NaN is not a finite number"},
      {"&control\n/\n" + system_head + " ecutwfc = 12, tot_charge = -1d400\n/\n",
       " namelist system: tot_charge = -Infinity is not a finite number"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "nonfinite" + std::to_string(++n) + ".in";
    write_on_root(name, c.text);
    // No report is asked for, so no process takes part in that broadcast; the stop alone names the
    // variable and its value.
    const stop s = failing_read("PW", name, nullptr);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(s.routine, " read_namelists ");
    EXPECT_EQ(s.message, c.message);
    EXPECT_EQ(s.code, 1);
    if (me() == 0 && file_units::is_connected(oc::input_unit)) oc::close_input_file();
    barrier();
  }
  // Values that size nothing are read as they stand.
  write_on_root("nan.in", "&control\n  max_seconds = 1d400\n/\n" + system_head +
                              " ecutwfc = 12, celldm(3) = -Infinity, hubbard_j(2,3) = nan\n/\n"
                              "&electrons\n mixing_beta = inf\n/\n" +
                              cards);
  // Four variables carry non-finite values: max_seconds by overflow, celldm(3), hubbard_j(2,3) and
  // mixing_beta by name. The comparison between processes inside read works on text, so the NaN
  // does not upset it.
  const auto values = read("PW", "nan.in");
  EXPECT_EQ(values.at("mixing_beta"), "inf");
  EXPECT_EQ(values.at("max_seconds"), "inf");
  // Large finite values pass.
  write_on_root("large.in",
                "&control\n/\n" + system_head + " ecutwfc = 1d300\n/\n&electrons\n/\n" + cards);
  // 1d300 is large but still a finite double. Its 17-digit form ends in 1e+300 with a stray last
  // digit, hence the odd-looking string.
  EXPECT_EQ(read("PW", "large.in").at("ecutwfc"), "1.0000000000000001e+300");
}

TEST_F(ReadInput, InputsThatCannotBeReadYet) {
  write_on_root("nl.in", "&control\n/\n" + pw_system + "&electrons\n/\n");
  // The program name is examined only after the file has been opened, which is why the unit has to
  // be closed on rank 0 afterwards.
  stop s = failing_read("XX", "nl.in", nullptr);
  EXPECT_EQ(s.routine, " read_namelists ");
  EXPECT_EQ(s.message, " unknown calling program ");
  EXPECT_EQ(s.code, 1);
  if (me() == 0) oc::close_input_file();

  std::string report;
  // Opening itself fails here, so there is no connected unit to close after this stop. The report
  // names the file that could not be opened.
  s = failing_read("PW", "missing.in", &report);
  EXPECT_EQ(s.routine, "read_input");
  EXPECT_EQ(s.message, "opening input file");
  EXPECT_EQ(s.code, 2);
  EXPECT_NE(report.find("Open_input_file: error opening missing.in"), std::string::npos);

  if (me() == 0) {
    // Writes a document whose root has the calculation attribute but no content. That is enough
    // for the input to be recognised as XML and sent to the other reader.
    strata_open_write(40, "run.xml", {.attr = " calculation=\"scf\""});
    strata_close_write(40);
  }
  barrier();
  // An XML input goes to the XML reader, which finds no cell in this one.
  s = failing_read("PW", "run.xml", nullptr);
  EXPECT_EQ(s.routine, "read_xml_pw");
  EXPECT_EQ(s.message, "cell card not found");
  if (me() == 0) oc::close_input_file();

  write_on_root("cards.in", "&control\n/\n" + pw_system +
                                "&electrons\n/\n# rules\nAUTOPILOT\n on_step = 5 : ion_dynamics"
                                " = verletx\nENDRULES\n");
  // The rule asks for verletx, yet the message shows VERLETX: card lines are turned to upper case
  // before they are interpreted.
  s = failing_read("PW", "cards.in", nullptr);
  EXPECT_EQ(s.routine, " autopilot ");
  EXPECT_EQ(s.message, " unknown ion_dynamics VERLETX");
  EXPECT_EQ(s.code, 1);

  // Retired cards stop the run; unknown words and cards of other programs are passed over with
  // a warning.
  write_on_root("dipole.in", "&control\n/\n" + pw_system + "&electrons\n/\nDIPOLE\n");
  s = failing_read("PW", "dipole.in", nullptr);
  EXPECT_EQ(s.routine, "read_cards");
  EXPECT_EQ(s.message, "card DIPOLE no longer existing");
  EXPECT_EQ(s.code, 1);
  write_on_root("warn.in",
                "&control\n/\n&system\n ibrav=0\n/\n&electrons\n/\n&ions\n/\n"
                "K_POINTS {gamma}\n! comment\nwannier_ac\nbogus, card\n");
  {
    input_test::capture_unit6 out("unit6_" + std::to_string(me()));
    // Goes through read, not failing_read, as ignored cards must not stop the run or leave the
    // store different between processes.
    read("CP", "warn.in");
    report = root_text(out.text());
  }
  EXPECT_NE(report.find("\nWarning: card K_POINTS {GAMMA} ignored\n"), std::string::npos) << report;
  EXPECT_NE(report.find("\nWarning: card WANNIER_AC ignored\n"), std::string::npos);
  EXPECT_NE(report.find("\nWarning: card BOGUS, CARD ignored\n"), std::string::npos);
  // Warnings repeat the card in upper case, so the comment line of the input would show up as
  // COMMENT if it had been taken for a card.
  EXPECT_EQ(report.find("COMMENT"), std::string::npos);
}

TEST_F(ReadInput, ReadLineHandsEveryProcessTheSameLine) {
  // The first three records (blank, comment, only spaces) must be skipped in a single call, as
  // must the blank one before the last. The hash counts as a comment mark only in the first
  // column.
  write_on_root("lines.txt", "\n# a comment\n   \nATOMIC_SPECIES\n\t\n  # not a comment\n" +
                                 std::string(300, 'x') + "\nlast\n");
  // Points the line reader at a unit of its own, because unit 5 is the default. The setting is
  // global and is put back at the end of the test.
  parser::line_unit = 31;
  if (me() == 0) {
    file_units::open_spec s;
    s.file = "lines.txt";
    s.status = "old";
    ASSERT_EQ(file_units::open(31, s), 0);
  }
  // The length of the string passed in is the length of the line wanted; read_line fills it and
  // pads with blanks.
  std::string line(256, ' ');
  parser::read_line(line);
  EXPECT_EQ(line, fixed_text("ATOMIC_SPECIES", 256));
  parser::read_line(line);  // only blanks make a blank line: a tab is handed on
  EXPECT_EQ(line, fixed_text("\t", 256));
  parser::read_line(line);
  EXPECT_EQ(line, fixed_text("  # not a comment", 256));
  std::string longer(300, ' ');
  parser::read_line(longer);  // 256 characters of the record, then blanks
  EXPECT_EQ(longer, std::string(256, 'x') + std::string(44, ' '));
  // The line holds one field where three are asked for. The string is still filled with "last"
  // when the stop comes, so the fields are counted after the line has been handed out.
  stop s = stop_of([&] { parser::read_line(line, {.nfield = 3, .field = "label mass file"}); });
  EXPECT_EQ(s.routine, " field_compare ");
  EXPECT_EQ(s.message, " wrong number of fields: label mass file");
  EXPECT_EQ(s.code, 1);
  EXPECT_EQ(line, fixed_text("last", 256));

  bool eof = false;
  // With a flag supplied, the end of the file is reported through it. The call below omits the
  // flag: it returns normally too, but prints a notice.
  parser::read_line(line, {.end_of_file = &eof});
  EXPECT_TRUE(eof);
  std::string report;
  {
    input_test::capture_unit6 out("unit6_" + std::to_string(me()));
    parser::read_line(line);  // no flag asked for: a notice
    report = root_text(out.text());
  }
  EXPECT_NE(report.find("Message from routine  read_line :\n      end of file "), std::string::npos)
      << report;

  std::string short_line(80, ' ');
  // The unit already stands at its end, yet the stop concerns the length of the string: a buffer
  // of 80 characters is refused, and the code carries that length.
  s = stop_of([&] { parser::read_line(short_line); });
  EXPECT_EQ(s.routine, " read_line ");
  EXPECT_EQ(s.message, " input line too short ");
  EXPECT_EQ(s.code, 80);
  if (me() == 0) file_units::close(31);
  parser::line_unit = 5;
  barrier();
}
