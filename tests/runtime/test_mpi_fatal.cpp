// The MPI test main: one rank stopping fatally, unexpected, ends the whole run with a failure
// instead of leaving the others waiting in a collective.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

TEST(MpiTestMain, AnUnexpectedFatalStopOnOneRankEndsTheRun) {
  namespace fs = std::filesystem;
  // A directory of its own for the launcher's and the ranks' files.
  const fs::path dir = fs::temp_directory_path() / ("sorvane_mpi_fatal_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The hang guard only; a correct run ends at once.
  const std::string cmd = "cd '" + dir.string() + "' && SORVANE_FATAL_PROBE='" + dir.string() +
                          "' timeout 300 " + MPIEXEC + " -n 2 " + FATAL_PROBE +
                          " > out.txt 2> err.txt";
  const int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  // What the launcher printed and what the stopping rank wrote to its own files: its unit 6 frame
  // must be there, as the launcher may be stopped by the abort before it forwards the output.
  std::string text;
  for (const char* name : {"err.txt", "out.txt", "err.1.txt", "out.1.txt"}) {
    std::ifstream e(dir / name);
    text.append(std::istreambuf_iterator<char>(e), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(WEXITSTATUS(rc), 124) << "the run hung\n" << text;
  EXPECT_NE(WEXITSTATUS(rc), 0) << text;
  std::ifstream own(dir / "out.1.txt");
  const std::string frame((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
  EXPECT_NE(frame.find("unexpected stop"), std::string::npos) << text;
  fs::remove_all(dir);
}
