// The MPI test main: one rank stopping fatally, unexpected, ends the whole run with a failure
// instead of leaving the others waiting in a collective.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

TEST(MpiTestMain, AnUnexpectedFatalStopOnOneRankEndsTheRun) {
  // The hang guard only; a correct run ends at once.
  const std::string here = std::filesystem::current_path().string();
  const std::string cmd = "SORVANE_FATAL_PROBE='" + here + "' timeout 300 " + MPIEXEC + " -n 2 " +
                          FATAL_PROBE + " > out.txt 2> err.txt";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  // The launcher's standard error, the stopping rank's own, and the output, where the stopping
  // rank's unit 6 writes its frame.
  std::string text;
  for (const char* name : {"err.txt", "err.1.txt", "out.txt"}) {
    std::ifstream e(name);
    text.append(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  }
  std::stringstream err(text);
  EXPECT_NE(WEXITSTATUS(rc), 124) << "the run hung\n" << err.str();
  EXPECT_NE(WEXITSTATUS(rc), 0) << err.str();
  EXPECT_NE(err.str().find("unexpected stop"), std::string::npos) << err.str();
}
