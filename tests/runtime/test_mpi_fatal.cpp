// The MPI test main: one rank stopping fatally, unexpected, ends the whole run with a failure
// instead of leaving the others waiting in a collective.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

TEST(MpiTestMain, AnUnexpectedFatalStopOnOneRankEndsTheRun) {
  // The hang guard only; a correct run ends at once.
  const std::string cmd = std::string("SORVANE_FATAL_PROBE=1 timeout 100 ") + MPIEXEC + " -n 2 " +
                          FATAL_PROBE + " > out.txt 2> err.txt";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  std::ifstream e("err.txt");
  std::stringstream err;
  err << e.rdbuf();
  EXPECT_NE(WEXITSTATUS(rc), 124) << "the run hung\n" << err.str();
  EXPECT_NE(WEXITSTATUS(rc), 0) << err.str();
  EXPECT_NE(err.str().find("unexpected stop"), std::string::npos) << err.str();
}
