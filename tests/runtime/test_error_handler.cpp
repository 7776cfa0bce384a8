/*
 * Checks what the error reports print, what they throw and what they leave on disk. A fatal call
 * ends in fatal_stop_error, so the tests catch it and compare its fields with the output held by
 * capture_unit6 and, for errore, with the record in CRASH. The tests share process-wide state: the
 * CRASH file, the connected units, the I/O role flag and the stack of routine names. What later
 * checks depend on is therefore cleared or restored. Relative file names resolve in a directory
 * per process, entered before the first test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

std::string read_file(const std::string& name) {
  std::ifstream f(name);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

const std::string pct = " " + std::string(78, '%');

// Each process works in a directory of its own: every one of them writes its own "CRASH".
struct own_directory : testing::Environment {
  void SetUp() override {
    fs::path d = "rank_" + std::to_string(mp_world::world_rank);
    fs::create_directories(d);
    fs::current_path(d);
  }
};
// Initializing this pointer performs the registration, before main. googletest owns the object and
// calls SetUp when the tests are run, so world_rank must be set by then.
const auto* own_dir = testing::AddGlobalTestEnvironment(new own_directory);
}  // namespace

TEST(Errore, FrameRecordAndStop) {
  // Records left by another test could break the size check below, which expects whole copies of
  // this one record.
  fs::remove("CRASH");
  capture_unit6 out;
  try {
    errore("mp_start_pools  ", "invalid number of pools, out of range  ", 1);
    FAIL() << "errore returned";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.source, "errore");
    EXPECT_EQ(e.info.routine, "mp_start_pools  ");
    EXPECT_EQ(e.info.message, "invalid number of pools, out of range  ");
    EXPECT_EQ(e.info.code, 1);
    EXPECT_EQ(e.info.abort_code, 1);
  }
  // The headline drops the trailing blanks of routine and message, while the exception above still
  // carries them.
  EXPECT_EQ(out.text(), "\n" + pct + "\n     Error in routine mp_start_pools (1):\n" +
                            "     invalid number of pools, out of range\n" + pct +
                            "\n\n     stopping ...\n");
  // Every process that fails appends its own record; the routine keeps its trailing blanks.
  std::string crash = read_file("CRASH");
  char task[16];
  std::snprintf(task, sizeof task, "%10d", mp_world::world_rank);
  std::string rec = "\n" + pct + "\n     task #" + task +
                    "\n     from mp_start_pools   : error #         1\n" +
                    "     invalid number of pools, out of range  \n" + pct + "\n\n";
  EXPECT_NE(crash.find(rec), std::string::npos) << crash;
  // A remainder would mean a partial record or foreign text in the file.
  EXPECT_EQ(crash.size() % rec.size(), 0u);
  // A second error appends below the first.
  EXPECT_THROW(errore("again", "second", 2), fatal_stop_error);
  EXPECT_GT(read_file("CRASH").size(), crash.size());
}

TEST(Errore, ZeroOrNegativeCodeDoesNothing) {
  capture_unit6 out;
  // Starting without the file makes its absence at the end proof that neither call wrote a record.
  fs::remove("CRASH");
  errore("r", "m", 0);
  errore("r", "m", -3);
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(fs::exists("CRASH"));
}

TEST(Errore, SevenDigitCodeShowsAsterisksInHeadline) {
  capture_unit6 out;
  EXPECT_THROW(errore("big", "code", 1234567), fatal_stop_error);
  // The code has six columns in the headline, so seven digits turn into six asterisks; the record
  // has ten and shows 1234567 in full.
  EXPECT_NE(out.text().find("     Error in routine big (******):\n"), std::string::npos);
  EXPECT_NE(read_file("CRASH").find("     from big : error #   1234567\n"), std::string::npos);
}

TEST(Infomsg, PrintedOnTheImageIoProcessOnly) {
  capture_unit6 out;
  // The flag is global, so it is put back before the check for the tests that follow.
  bool saved = io_roles.image_io;
  io_roles.image_io = true;
  infomsg("readpp ", "file not found ");
  io_roles.image_io = false;
  infomsg("readpp", "silent");
  io_roles.image_io = saved;
  EXPECT_EQ(out.text(), "     Message from routine readpp :\n     file not found \n");
}

TEST(MpStop, TwoLinesAndAbortWithTheCode) {
  capture_unit6 out;
  try {
    mp::mp_stop(8066);
    FAIL();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.source, "mp_stop");
    EXPECT_EQ(e.info.abort_code, 8066);
  }
  EXPECT_EQ(out.text(), "*** error in Message Passing (mp) module ***\n*** error code:  8066\n");
}

TEST(FindFreeUnit, HighestUnconnectedUnit) {
  EXPECT_EQ(find_free_unit(), 99);
  file_units::open_spec s;
  s.file = "unit99_" + std::to_string(mp_world::world_rank);
  s.status = "replace";
  ASSERT_EQ(file_units::open(99, s), 0);
  EXPECT_EQ(find_free_unit(), 98);
  EXPECT_EQ(find_free_unit(), 98);  // reserves nothing
  file_units::close(99, "delete");
}

TEST(FindFreeUnit, AllTakenIsFatalAndErroreStillStops) {
  // Holds just the units opened here, so the loop at the end leaves alone those that were
  // connected before.
  std::vector<int> opened;
  for (int u = 1; u <= 99; ++u) {
    if (file_units::is_connected(u)) continue;
    file_units::open_spec s;
    // This file can be open on many units at once and leaves nothing to delete.
    s.file = "/dev/null";
    s.action = "write";
    if (file_units::open(u, s) == 0) opened.push_back(u);
  }
  capture_unit6 out;
  try {
    find_free_unit();
    FAIL();
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "find_free_unit()");
    EXPECT_EQ(e.info.message, "free unit not found ?!?");
  }
  for (int u : opened) file_units::close(u);
}

TEST(NameStack, WarningAndFatalReports) {
  capture_unit6 out;
  error_handler::init_error("outer");
  error_handler::add_name("middle");
  error_handler::add_name("inner");
  error_handler::warning("watch out");
  // Names are padded to 35 characters. The caller lines print that full width: "middle" is
  // followed by 29 blanks, "outer" by 30.
  EXPECT_EQ(error_handler::name_stack_top->entry_name.size(), 35u);
  // The throw does not unwind the name stack, so all three names still have to be chopped below.
  EXPECT_THROW(error_handler::error_mem("broken", 2), fatal_stop_error);
  error_handler::chop_name();
  error_handler::chop_name();
  // Code 0 reports nothing, which is why the expected text holds only two reports.
  error_handler::error_mem("nothing", 0);
  const std::string plus = " " + [] {
    std::string s;
    for (int i = 0; i < 15; ++i) s += " +++";
    return s;
  }();
  std::string called = "    Called by middle" + std::string(29, ' ') + "\n    Called by outer" +
                       std::string(30, ' ') + "\n";
  EXPECT_EQ(out.text(), " \n" + plus + "\n    Warning from routine `inner': watch out\n" + plus +
                            "\n" + called + plus + "\n \n" + " \n" + plus +
                            "\n    Fatal error in routine `inner': broken\n" + plus + "\n" +
                            called + plus + "\n \n");
  error_handler::chop_name();
  EXPECT_EQ(error_handler::name_stack_top, nullptr);
}
