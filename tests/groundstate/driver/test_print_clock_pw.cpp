// The timing report: which timer lines and headings appear, in which order, for the run's
// solver, basis and physics switches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/driver/print_clock_pw.hpp"
#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

// The report for settings s, with one completed call of every timer in `run`.
std::string report(const clock_report_settings& s, std::initializer_list<const char*> run) {
  // The clocks are initialized again for every report, since the tests build many reports in one
  // process, sometimes several in one test. A start directly followed by a stop gives the timer
  // one completed call.
  init_clocks(true);
  for (const char* label : run) {
    start_clock(label);
    stop_clock(label);
  }
  // Capturing begins after the timers have run, so the text holds just what print_clock_pw writes.
  capture_unit6 out;
  print_clock_pw(s);
  return out.text();
}

// Whether a timer line for label (its first 12 characters) is printed.
bool has_timer(const std::string& text, std::string label) {
  // Labels are compared in the cut form, so "cegterg:overlap" is looked up as "cegterg:over". Two
  // labels that agree in their first 12 characters could not be told apart here.
  label = label.substr(0, 12);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const auto from = line.find_first_not_of(' ');
    if (from == std::string::npos) continue;
    // The label must be the first word of the line and end there: "h_psi" does not match a line of
    // "h_psi:vloc", nor "PAW_newd" one of "PAW_newdxx". Asking for "CPU" as well keeps headings
    // from counting as timers.
    if (line.compare(from, label.size(), label) == 0 &&
        (line.size() == from + label.size() || line[from + label.size()] == ' ') &&
        line.find("CPU") != std::string::npos)
      return true;
  }
  return false;
}

bool has_heading(const std::string& text, const std::string& heading) {
  // A heading counts when an empty line precedes it, it is indented by five blanks and nothing
  // follows it on its line.
  return text.find("\n\n     " + heading + "\n") != std::string::npos;
}

}  // namespace

TEST(PrintClockPw, GammaDavidsonDefaultVerbosity) {
  clock_report_settings s;
  s.gamma_only = true;
  // Both the real (regterg, rdiaghg) and the complex (cegterg, cdiaghg) timers have run, so an
  // absent line comes from the settings and not from a timer without calls.
  const std::string t = report(s, {"init_run", "electrons", "regterg", "cegterg", "rdiaghg",
                                   "cdiaghg", "h_psi", "regterg:overlap", "h_psi:vloc"});
  EXPECT_TRUE(has_timer(t, "init_run") && has_timer(t, "electrons"));
  EXPECT_TRUE(has_timer(t, "regterg") && has_timer(t, "rdiaghg") && has_timer(t, "h_psi"));
  EXPECT_FALSE(has_timer(t, "cegterg") || has_timer(t, "cdiaghg"));
  EXPECT_FALSE(has_timer(t, "regterg:overlap") || has_timer(t, "h_psi:vloc"));
  EXPECT_TRUE(has_heading(t, "Called by *egterg:"));
  // The groups come in their order, each heading after an empty line.
  std::size_t at = 0;
  for (const char* h :
       {"Called by init_run:", "Called by electrons:", "Called by c_bands:", "Called by sum_band:",
        "Called by *egterg:", "Called by h_psi:", "General routines", "Parallel routines"}) {
    // Each search starts just past the previous match, so a heading that comes too early is not
    // found.
    const std::size_t next = t.find("\n\n     " + std::string(h) + "\n", at);
    // The test has to stop here on a miss: npos + 1 wraps to 0, and the next search would start
    // again from the top.
    ASSERT_NE(next, std::string::npos) << h;
    at = next + 1;
  }
  // The first "init_run" in the text must be the timer line. If the name stood in its heading
  // alone, its position would lie after the start of that heading and the comparison would fail.
  EXPECT_LT(t.find("init_run"), t.find("Called by init_run:"));
  EXPECT_GT(t.find("rdiaghg"), t.find("Called by *egterg:"));
  // None of the physics switches is set in s, so none of their groups may appear.
  EXPECT_FALSE(has_heading(t, "Hubbard U routines") || has_heading(t, "EXX routines") ||
               has_heading(t, "PAW routines") || has_heading(t, "Electric-field routines"));
}

TEST(PrintClockPw, VerboseKPointsConjugateGradient) {
  clock_report_settings s;
  s.verbose_level = 1;
  s.diag_kind = 1;
  const std::string t =
      report(s, {"ccgdiagg", "rcgdiagg", "cegterg", "wfcrot", "cdiaghg", "cdiaghg:choldc",
                 "cegterg:overlap", "rdiaghg:choldc", "h_psi:vloc", "v_xc", "realus:boxes"});
  EXPECT_TRUE(has_timer(t, "ccgdiagg") && has_timer(t, "wfcrot") && has_timer(t, "cdiaghg"));
  EXPECT_TRUE(has_timer(t, "cdiaghg:choldc") && has_timer(t, "cegterg:overlap"));
  EXPECT_TRUE(has_timer(t, "h_psi:vloc") && has_timer(t, "v_xc") && has_timer(t, "realus:boxes"));
  // These two did run, but they belong to the gamma-only variant, and gamma_only is not set here.
  EXPECT_FALSE(has_timer(t, "rcgdiagg") || has_timer(t, "rdiaghg:choldc"));
  // cegterg only appears among the detailed diagonalization timers, not as the solver.
  EXPECT_GT(t.find("cegterg:over"), t.find("Called by *cgdiagg:"));
  // The heading of the detailed group follows diag_kind: *cgdiagg here, *egterg in the Davidson
  // test.
  EXPECT_TRUE(has_heading(t, "Called by *cgdiagg:"));
  EXPECT_FALSE(has_heading(t, "Called by *egterg:"));
}

TEST(PrintClockPw, RealSpaceReplacesTheOperatorTimers) {
  clock_report_settings s;
  s.real_space = true;
  const std::string t = report(s, {"h_psi", "s_psi", "g_psi", "calbec_rs", "v_loc_psir"});
  EXPECT_TRUE(has_heading(t, "Called by real space routines:"));
  EXPECT_TRUE(has_timer(t, "calbec_rs") && has_timer(t, "v_loc_psir"));
  // The three operator timers have completed calls like the others; real_space alone keeps them
  // out.
  EXPECT_FALSE(has_timer(t, "h_psi") || has_timer(t, "s_psi") || has_timer(t, "g_psi"));
}

TEST(PrintClockPw, PhysicsGroups) {
  // Every block below starts the same timers, so the reports differ through the settings alone.
  // The array behind the list lives as long as run does.
  const std::initializer_list<const char*> run = {"PAW_pot", "PAW_newd",   "new_ns",    "exx_grid",
                                                  "becxx",   "PAW_newdxx", "h_epsi_set"};
  {
    clock_report_settings s;  // PAW at default verbosity
    s.okvan = s.okpaw = true;
    const std::string t = report(s, run);
    // At default verbosity PAW_pot is still printed, but outside a group of its own; the heading
    // and PAW_newd need verbose_level 1.
    EXPECT_FALSE(has_heading(t, "PAW routines"));
    EXPECT_TRUE(has_timer(t, "PAW_pot"));
    EXPECT_FALSE(has_timer(t, "PAW_newd"));
  }
  {
    clock_report_settings s;  // PAW, verbose
    s.okvan = s.okpaw = true;
    s.verbose_level = 1;
    const std::string t = report(s, run);
    EXPECT_TRUE(has_heading(t, "PAW routines") && has_timer(t, "PAW_newd"));
  }
  {
    clock_report_settings s;  // norm-conserving hybrid
    s.hybrid = true;
    const std::string t = report(s, run);
    EXPECT_TRUE(has_heading(t, "EXX routines") && has_timer(t, "exx_grid"));
    EXPECT_FALSE(has_heading(t, "EXX+US  routines") || has_heading(t, "EXX+PAW routines"));
    // becxx needs hybrid and okvan together: it is absent here without okvan, and absent in the
    // ultrasoft block without hybrid.
    EXPECT_FALSE(has_timer(t, "becxx"));
  }
  {
    clock_report_settings s;  // PAW hybrid
    s.hybrid = s.okvan = s.okpaw = true;
    const std::string t = report(s, run);
    // The two blanks in "EXX+US  routines" are part of the heading, and has_heading compares it
    // literally.
    EXPECT_TRUE(has_heading(t, "EXX+US  routines") && has_heading(t, "EXX+PAW routines"));
    EXPECT_TRUE(has_timer(t, "becxx") && has_timer(t, "PAW_newdxx"));
  }
  {
    clock_report_settings s;  // ultrasoft without exact exchange
    s.okvan = true;
    const std::string t = report(s, run);
    EXPECT_FALSE(has_heading(t, "EXX+US  routines") || has_timer(t, "becxx"));
  }
  {
    clock_report_settings s;
    s.lda_plus_u = true;
    s.lelfield = true;
    const std::string t = report(s, run);
    EXPECT_TRUE(has_heading(t, "Hubbard U routines") && has_timer(t, "new_ns"));
    EXPECT_TRUE(has_heading(t, "Electric-field routines") && has_timer(t, "h_epsi_set"));
  }
}
