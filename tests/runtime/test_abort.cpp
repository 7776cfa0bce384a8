/*
 * Runs a small probe program under mpiexec and checks how a run ends: its exit status, its two
 * output streams and the "CRASH" file. A test makes a scratch directory with fresh_dir, passes it
 * to run_probe with the word that selects the ending, and compares the run_result that comes back.
 * Since the abort happens in child processes, the test process lives on to examine what they left.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace fs = std::filesystem;

namespace {
struct run_result {
  int status = -1;
  std::string out;
  std::string crash;
  std::string err;
};

run_result run_probe(int np, const std::string& code, const fs::path& dir) {
  // The cd makes "out.txt", "err.txt" and a relative "CRASH" land in the test's own directory. The
  // redirections apply to mpiexec, so both processes share the two files.
  std::string cmd = "cd '" + dir.string() + "' && " + MPIEXEC + " -n " + std::to_string(np) + " " +
                    ERRORE_PROBE + " " + code + " > out.txt 2> err.txt";
  int rc = std::system(cmd.c_str());
  run_result r;
  // A shell ended by a signal gives -1, which matches no status expected here.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  std::ifstream o(dir / "out.txt");
  std::stringstream so;
  so << o.rdbuf();
  r.out = so.str();
  std::ifstream e(dir / "err.txt");
  std::stringstream se;
  se << e.rdbuf();
  r.err = se.str();
  // A missing "CRASH" and an empty one both leave r.crash empty; where the difference matters,
  // look at the file itself.
  if (fs::exists(dir / "CRASH")) {
    std::ifstream c(dir / "CRASH");
    std::stringstream sc;
    sc << c.rdbuf();
    r.crash = sc.str();
  }
  return r;
}

fs::path fresh_dir(const std::string& name) {
  fs::path d =
      fs::temp_directory_path() / ("sorvane_abort_" + name + "_" + std::to_string(getpid()));
  // Process ids are reused, so a directory of this name may remain from an earlier run.
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}
}  // namespace

TEST(Errore, RealAbortEndsEveryProcessWithStatusOneAndAppendsToCrash) {
  fs::path dir = fresh_dir("real");
  { std::ofstream(dir / "CRASH") << "earlier record\n"; }
  // The status is 1 whatever the code: 1234567 cut to the eight bits of an exit status would be
  // 135.
  run_result r = run_probe(2, "1234567", dir);
  EXPECT_EQ(r.status, 1);
  const std::string pct = " " + std::string(78, '%');
  // The headline cannot hold seven digits; the record shows the full number.
  EXPECT_NE(r.out.find("\n" + pct +
                       "\n     Error in routine probe_routine (******):\n"
                       "     probe message\n" +
                       pct + "\n\n     stopping ...\n"),
            std::string::npos)
      << r.out;
  // The frame goes to unit 6 only, not to standard error.
  EXPECT_EQ(r.err.find("Error in routine"), std::string::npos) << r.err;
  // Comparing the whole file shows that the earlier line survives and that two processes leave one
  // record between them.
  EXPECT_EQ(r.crash, "earlier record\n\n" + pct +
                         "\n     task #         1\n"
                         "     from probe_routine   : error #   1234567\n"
                         "     probe message  \n" +
                         pct + "\n\n");
  fs::remove_all(dir);
}

TEST(Errore, CodeZeroOrLessReturnsWithoutRecord) {
  for (const char* code : {"0", "-3"}) {
    fs::path dir = fresh_dir(std::string("zero") + code);
    run_result r = run_probe(2, code, dir);
    EXPECT_EQ(r.status, 0) << code;
    EXPECT_TRUE(r.crash.empty()) << code;
    EXPECT_EQ(r.out.find("Error in routine"), std::string::npos);
    fs::remove_all(dir);
  }
}

TEST(AllocationFailure, AnUnhandledFailedAllocationEndsWithTheRunTimeMessageAlone) {
  // More memory than the machine has; an element count that does not fit the index type.
  for (const auto& [mode, message] :
       {std::pair<std::string, std::string>{"alloc", "Allocation would exceed memory limit"},
        {"overflow", "Integer overflow when calculating the amount of memory to allocate"}}) {
    fs::path dir = fresh_dir(mode);
    run_result r = run_probe(2, mode, dir);
    EXPECT_EQ(r.status, 1) << mode;
    // The message on standard error, as the run-time writes it; no frame, no CRASH record.
    EXPECT_NE(r.err.find(message + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Error in routine"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "CRASH"));
    fs::remove_all(dir);
  }
}
