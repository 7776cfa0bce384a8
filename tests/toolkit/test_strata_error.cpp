#include <fcntl.h>
#include <gtest/gtest.h>
#include <mpi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/toolkit/toolkit_test_util.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_str.hpp"

using namespace sorvane;
using toolkit_test::error_lines;
using Lines = std::vector<std::string>;

namespace {
struct ErrorList : testing::Test {
  toolkit_test::settings_guard settings;
  void SetUp() override { toolkit_test::clear_pool(); }
  void TearDown() override { toolkit_test::clear_pool(); }
};

// Runs the handler in a child process with the error unit on a file; returns the exit status
// and the report.
struct handler_run {
  int status = -1;
  std::string report;
};
handler_run run_handler(int ierr) {
  const std::string path = toolkit_test::scratch_path("handler");
  std::filesystem::remove(path);
  file_units::flush(6);
  std::fflush(nullptr);  // nothing buffered may be written twice
  pid_t pid = fork();
  if (pid == 0) {
    file_units::open_spec s;
    s.file = path;
    s.status = "replace";
    file_units::open(77, s);
    strata_error_unit = 77;
    strata_error_handler(ierr);
    std::_Exit(0);  // the handler must not return
  }
  int st = 0;
  waitpid(pid, &st, 0);
  handler_run r;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.report = toolkit_test::read_file(path);
  std::filesystem::remove(path);
  return r;
}
}  // namespace

TEST_F(ErrorList, EntriesOnAZeroHandleOpenOneRecordAndExtendIt) {
  int e = 0;
  strata_error_issue(e, "strata_op  ", "strata_src ", 42);
  EXPECT_EQ(e, 1);
  strata_error_msg(e, "text with trailing blanks  ");
  EXPECT_EQ(e, 1);
  EXPECT_EQ(strata_error_pool_pending(), 1);
  EXPECT_EQ(error_lines(e),
            (Lines{"# ERROR IN: strata_op (strata_src:42)", "# text with trailing blanks  "}));
  int neg = -e;
  EXPECT_TRUE(strata_error_check(e));
  EXPECT_TRUE(strata_error_check(neg));
  EXPECT_EQ(error_lines(neg), error_lines(e));
  // Handles that name no record.
  EXPECT_FALSE(strata_error_check(0));
  EXPECT_FALSE(strata_error_check(2));
  EXPECT_TRUE(error_lines(2).empty());
}

TEST_F(ErrorList, LinesAreCutAt120Characters) {
  int e = 0;
  strata_error_msg(e, std::string(150, 'x'));
  Lines l = error_lines(e);
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "# " + std::string(118, 'x'));
}

TEST_F(ErrorList, NamedValuesAreWrittenAndReadBack) {
  int e = 0;
  strata_error_write(e, "iostat", -1);
  strata_error_write(e, "file", "abc\0def");
  strata_error_write(e, "ok", true);
  strata_error_write(e, "my name", 5);  // the name ends at the blank
  strata_error_write(e, "a(1)%b.c_d", false);
  EXPECT_EQ(error_lines(e), (Lines{"iostat=-1", "file=abc", "ok=T", "my=5", "a(1)%b.c_d=F"}));
  int i = 0;
  strata_error_scan(e, "iostat", i);
  EXPECT_EQ(i, -1);
  strata_error_write(e, "iostat", 5010);
  strata_error_scan(-e, "iostat", i);  // the later line wins
  EXPECT_EQ(i, 5010);
  std::string s;
  strata_error_scan(e, "file", s);
  EXPECT_EQ(s, "abc");
  bool b = false;
  strata_error_scan(e, "ok", b);
  EXPECT_TRUE(b);
  strata_error_scan(e, "a(1)%b.c_d", b);
  EXPECT_FALSE(b);
  // Missing names and handles without a record give blank, false and 0.
  strata_error_scan(e, "io", i);
  EXPECT_EQ(i, 0);
  strata_error_scan(e, "missing", s);
  EXPECT_EQ(s, "");
  strata_error_scan(3, "iostat", i);
  EXPECT_EQ(i, 0);
}

TEST_F(ErrorList, ClearFreesTheSlotForTheNextError) {
  int a = 0, b = 0, c = 0;
  strata_error_msg(a, "a");
  strata_error_msg(b, "b");
  strata_error_msg(c, "c");
  EXPECT_EQ(strata_error_pool_pending(), 3);
  int copy = b;
  strata_error_clear(b);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(strata_error_pool_pending(), 2);
  EXPECT_FALSE(strata_error_check(copy));
  int d = 0;
  strata_error_msg(d, "d");
  EXPECT_EQ(d, copy);
  EXPECT_EQ(error_lines(d), Lines{"# d"});
}

TEST_F(ErrorList, AFullPoolEvictsTheOldestAndItsHandlesReachTheSuccessor) {
  std::vector<int> h(100, 0);
  for (int k = 0; k < 100; ++k) strata_error_msg(h[k], "error " + std::to_string(k));
  // Free and retake a slot: the record in slot 1 stays the oldest.
  strata_error_clear(h[50]);
  strata_error_msg(h[50], "error 50 again");
  EXPECT_EQ(strata_error_pool_pending(), 100);

  toolkit_test::captured_unit eu(78, "overflow");
  strata_error_unit = eu.unit;
  strata_overflow_warning = true;
  int fresh = 0;
  strata_error_msg(fresh, "the new one");
  EXPECT_EQ(toolkit_test::split_lines(eu.text()), (Lines{"Warning: ERROR OVERFLOW", "# error 0"}));
  EXPECT_EQ(strata_error_pool_pending(), 100);
  // The new record takes slot 1: its handle is 1, and the evicted handle now refers to it.
  EXPECT_EQ(fresh, 1);
  EXPECT_EQ(h[0], 1);
  EXPECT_EQ(error_lines(fresh), Lines{"# the new one"});
  strata_error_write(h[0], "code", 3);
  EXPECT_EQ(error_lines(fresh), (Lines{"# the new one", "code=3"}));
  // Handles beyond the pool refer to nothing.
  int beyond = 101, i = 7;
  EXPECT_FALSE(strata_error_check(beyond));
  strata_error_scan(beyond, "code", i);
  EXPECT_EQ(i, 0);
  EXPECT_TRUE(error_lines(beyond).empty());

  // The next eviction takes the next oldest, without a warning when it is off.
  strata_overflow_warning = false;
  int next = 0;
  strata_error_msg(next, "another");
  EXPECT_EQ(next, h[1]);
  EXPECT_EQ(error_lines(h[1]), Lines{"# another"});
  EXPECT_TRUE(strata_error_check(h[50]));
  EXPECT_EQ(toolkit_test::split_lines(eu.text()).size(), 2u);
}

TEST_F(ErrorList, HandlerReportsTheRecordWithThePendingOnesAndExitsWithStatusOne) {
  int a = 0, b = 0, c = 0;
  strata_error_issue(a, "op_a", "src", 1);
  strata_error_msg(b, "b message");
  strata_error_issue(c, "op_c", "src", 3);
  strata_error_write(c, "unit", 90000);
  const std::string frame(120, '#');
  handler_run r = run_handler(-b);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report, frame + "\n" +
                          "# WARNING: there are pending errors\n"
                          "# PENDING ERROR (ierr=1)\n"
                          "# ERROR IN: op_a (src:1)\n"
                          "# PENDING ERROR (ierr=3)\n"
                          "# ERROR IN: op_c (src:3)\n"
                          "unit=90000\n"
                          "# FROM STRATA LIBRARY, VERSION 1.2.0\n"
                          "# UNRECOVERABLE ERROR (ierr=-2)\n"
                          "# b message\n" +
                          frame + "\n");

  const int stale = a;
  strata_error_clear(a);
  strata_error_clear(b);
  r = run_handler(c);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report, frame +
                          "\n# FROM STRATA LIBRARY, VERSION 1.2.0\n"
                          "# UNRECOVERABLE ERROR (ierr=3)\n"
                          "# ERROR IN: op_c (src:3)\nunit=90000\n" +
                          frame + "\n");
  // A cleared copy refers to nothing; the one live record is not listed as pending.
  r = run_handler(stale);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.report, frame +
                          "\n# FROM STRATA LIBRARY, VERSION 1.2.0\n"
                          "# UNRECOVERABLE ERROR (ierr=1)\n" +
                          frame + "\n");
  // A zero handle returns at once.
  strata_error_handler(0);
}

// Under MPI the handler aborts every process of the run. The test starts itself again under
// mpiexec; the started copies run the handler. Each copy writes its standard error to a file of
// its own, so the report does not depend on the launcher forwarding the last lines of a process
// that is being killed.
TEST(ErrorHandler, AbortsAllProcessesUnderMpi) {
  if (const char* prefix = std::getenv("SORVANE_TOOLKIT_ABORT_PROBE")) {
    MPI_Init(nullptr, nullptr);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    const std::string mine = std::string(prefix) + "." + std::to_string(rank);
    const int fd = ::open(mine.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) ::dup2(fd, 2);
    int e = 0;
    strata_error_msg(e, "probe failure");
    strata_error_handler(e);
    MPI_Finalize();
    std::_Exit(0);  // not reached when the handler works
  }
  std::string mpiexec =
      std::filesystem::exists("/usr/bin/mpiexec.mpich") ? "/usr/bin/mpiexec.mpich" : "mpiexec";
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string prefix = toolkit_test::scratch_path("mpi_abort");
  std::string cmd = "SORVANE_TOOLKIT_ABORT_PROBE=" + prefix + " " + mpiexec + " -n 2 " + self +
                    " --gtest_filter=ErrorHandler.AbortsAllProcessesUnderMpi > /dev/null 2> " +
                    prefix + ".launcher";
  int rc = std::system(cmd.c_str());
  // The process that aborts first has written its whole report; the other may be ended before.
  std::string report =
      toolkit_test::read_file(prefix + ".0") + toolkit_test::read_file(prefix + ".1");
  const std::string launcher = toolkit_test::read_file(prefix + ".launcher");
  for (const char* ext : {".0", ".1", ".launcher"}) std::filesystem::remove(prefix + ext);
  ASSERT_TRUE(WIFEXITED(rc)) << launcher;
  EXPECT_EQ(WEXITSTATUS(rc), 1) << report << launcher;
  EXPECT_NE(report.find("# UNRECOVERABLE ERROR (ierr=1)"), std::string::npos) << report;
  EXPECT_NE(report.find("# probe failure"), std::string::npos) << report;
}
