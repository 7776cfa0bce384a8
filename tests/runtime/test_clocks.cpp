// Named timers: the table, the print forms and the messages, read back from unit 6.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/clocks.hpp"
#include "runtime/wrappers.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {


// A stopped timer n with the given totals and calls.
void set_timer(int n, const std::string& name, double cpu, double wall, int calls) {
  clocks::timer_count = std::max(clocks::timer_count, n);
  clocks::timer_name(n) = name + std::string(12 - name.size(), ' ');
  clocks::cpu_total(n) = cpu;
  clocks::wall_total(n) = wall;
  clocks::cpu_start(n) = clocks::wall_start(n) = -1;
  clocks::calls_done(n) = calls;
}

}  // namespace

TEST(Clocks, ProgramTimerPrintsInTheFirstFormThatApplies) {
  const struct {
    double cpu, wall;
    const char* line;
  } cases[] = {
      // 90061.5 s = 1 d 1 h 1 min 1.5 s; 90100 s = 1 d 1 h 1 min 40 s.
      {90061.5, 90100.0, "     TARVEL       :     1d    1h 1m CPU        1d    1h 1m WALL"},
      // Days on one side only still select the days form for both.
      {100.0, 86400.0, "     TARVEL       :     0d    0h 1m CPU        1d    0h 0m WALL"},
      {3661.0, 7322.5, "     TARVEL       :     1h 1m CPU        2h 2m WALL"},
      {75.0, 59.0, "     TARVEL       :  1m15.00s CPU     0m59.00s WALL"},
      {59.2, 59.994, "     TARVEL       :    59.20s CPU        59.99s WALL"},
      {0.0, 0.004, "     TARVEL       :     0.00s CPU         0.00s WALL"},
  };
  for (const auto& c : cases) {
    init_clocks(true);
    set_timer(1, "TARVEL", c.cpu, c.wall, 1);
    capture_unit6 out;
    print_this_clock(1);
    EXPECT_EQ(out.text(), std::string(c.line) + "\n\n") << c.cpu << " " << c.wall;
  }
}

TEST(Clocks, OtherTimersPrintSecondsAndCalls) {
  init_clocks(true);
  set_timer(1, "TARVEL", 1, 1, 1);
  set_timer(2, "h_psi", 1234.5, 1300.257, 12345678);
  set_timer(3, "init_run", 0, 0, 0);  // made, never run
  capture_unit6 out;
  print_clock("  ");
  EXPECT_EQ(out.text(),
            "\n"
            "     TARVEL       :     1.00s CPU         1.00s WALL\n\n"
            "     h_psi        :   1234.50s CPU   1300.26s WALL (12345678 calls)\n"
            "print_this: clock #  3 for init_run     never called !\n\n");
}

TEST(Clocks, IntervalsAddUpAndLabelsMatchOnTwelveCharacters) {
  init_clocks(true);
  start_clock("PROG");
  start_clock("h_psi");
  start_clock("h_psi   ");  // the same timer, already running: ignored
  EXPECT_EQ(clocks::timer_count, 2);
  const double first_start = clocks::wall_start(2);
  start_clock("h_psi");
  EXPECT_EQ(clocks::wall_start(2), first_start);  // a second start does not restart
  stop_clock("h_psi     ");
  EXPECT_EQ(clocks::calls_done(2), 1);
  EXPECT_EQ(clocks::cpu_start(2), -1);
  EXPECT_EQ(clocks::wall_start(2), -1);
  EXPECT_GE(clocks::wall_total(2), 0);

  start_clock("electrons_scf_a");
  stop_clock("electrons_scf_b");  // equal in the first 12 characters
  EXPECT_EQ(clocks::timer_count, 3);
  EXPECT_EQ(clocks::timer_name(3), "electrons_sc");
  EXPECT_EQ(clocks::calls_done(3), 1);

  // A running timer printed twice counts its interval each time.
  {
    capture_unit6 out;
    print_clock("PROG");
    print_clock("PROG");
  }
  EXPECT_EQ(clocks::calls_done(1), 2);
  EXPECT_GE(clocks::cpu_start(1), 0);  // still running
}

TEST(Clocks, MessagesForUnknownAndStoppedTimers) {
  init_clocks(true);
  start_clock("PROG");
  start_clock("wfcinit");
  stop_clock("wfcinit");
  capture_unit6 out;
  stop_clock("ghost");
  stop_clock("wfcinit");
  stop_clock("a_label_longer_than_twelve");
  print_clock("ghost");  // unknown: nothing
  EXPECT_EQ(out.text(),
            "stop_clock: no clock for        ghost found !\n"
            "stop_clock: clock #  2 for      wfcinit not running\n"
            "stop_clock: no clock for a_label_long found !\n");
  EXPECT_EQ(clocks::calls_done(2), 1);
}

TEST(Clocks, TooManyClocks) {
  init_clocks(true);
  for (int n = 1; n <= 101; ++n) start_clock("t" + std::to_string(n));
  EXPECT_EQ(clocks::timer_count, 101);
  capture_unit6 out;
  start_clock("one more  ");
  stop_clock("one more");
  stop_clock("t57");
  EXPECT_EQ(out.text(),
            "start_clock(one more  ): Too many clocks! call ignored\n"
            "stop_clock: no clock for     one more found !\n");
  EXPECT_EQ(clocks::timer_count, 101);
  EXPECT_EQ(clocks::calls_done(57), 1);
}

TEST(Clocks, GetClockComparesTheWholeLabel) {
  init_clocks(true);
  set_timer(1, "PROG", 1, 2, 1);
  set_timer(2, "cdiaghg_long", 0.5, 3.25, 4);
  EXPECT_EQ(get_clock("cdiaghg_long"), 3.25);
  EXPECT_EQ(get_clock("cdiaghg_long   "), 3.25);
  EXPECT_EQ(get_clock("cdiaghg_longer"), -1);  // longer than 12: never found
  EXPECT_EQ(get_clock("nothing"), -1);
  start_clock("cdiaghg_longer");  // the same timer for start_clock
  const double running = get_clock("cdiaghg_long");
  EXPECT_GE(running, 3.25);
}

TEST(Clocks, TimingOffKeepsOnlyTheProgramTimer) {
  init_clocks(false);
  start_clock("PROG");
  start_clock("h_psi");
  EXPECT_EQ(clocks::timer_count, 1);
  stop_clock("PROG");  // does nothing with timing off
  EXPECT_GE(clocks::wall_start(1), 0);
  EXPECT_EQ(clocks::calls_done(1), 0);
  const double before = cclock();
  EXPECT_GE(get_clock("PROG"), before);  // the wall clock itself
  EXPECT_EQ(get_clock("h_psi"), -1);
}
