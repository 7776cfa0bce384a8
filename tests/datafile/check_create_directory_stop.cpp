// create_directory run by four processes under mpiexec: a directory that cannot be used stops
// every process with status 1 (none is left waiting), a usable one lets them all return.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

struct run_result {
  int status = -1;
  std::string text;  // launcher's output and error, then each rank's own output
};

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

run_result run_probe(const fs::path& work, const std::string& target) {
  // timeout only guards against a hang; a correct run ends at once.
  const std::string cmd = "cd '" + work.string() + "' && timeout 300 " + MPIEXEC + " -n 4 " +
                          CREATE_DIRECTORY_PROBE + " '" + target + "' > out.txt 2> err.txt";
  const int rc = std::system(cmd.c_str());
  run_result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.text = slurp(work / "out.txt") + slurp(work / "err.txt");
  for (int rank = 0; rank < 4; ++rank)
    r.text += slurp(work / ("out." + std::to_string(rank) + ".txt"));
  return r;
}

struct CreateDirectoryStop : testing::Test {
  fs::path work;
  void SetUp() override {
    work = fs::current_path() / "probe_run";
    fs::remove_all(work);
    fs::create_directories(work);
  }
};

TEST_F(CreateDirectoryStop, AnUnwritableDirectoryStopsEveryProcessWithStatusOne) {
  // /proc exists and passes the permission check of a privileged user, but no file can be
  // made in it. An unprivileged user is refused at the creation step already (covered below).
  if (geteuid() != 0) GTEST_SKIP() << "needs a directory that only refuses the file probe";
  const run_result r = run_probe(work, "/proc");
  EXPECT_NE(r.status, 124) << "the run hung\n" << r.text;
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_NE(r.text.find("/proc non existent or non writable"), std::string::npos) << r.text;
  EXPECT_NE(r.text.find("create_directory:"), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("returned"), std::string::npos) << r.text;
}

TEST_F(CreateDirectoryStop, ADirectoryThatCannotBeCreatedStopsEveryProcess) {
  // A regular file in the way of the path.
  std::ofstream(work / "plain") << "x";
  const std::string target = (work / "plain" / "sub").string();
  const run_result r = run_probe(work, target);
  EXPECT_NE(r.status, 124) << "the run hung\n" << r.text;
  EXPECT_EQ(r.status, 1) << r.text;
  EXPECT_NE(r.text.find("unable to create directory " + target), std::string::npos) << r.text;
  EXPECT_EQ(r.text.find("returned"), std::string::npos) << r.text;
}

TEST_F(CreateDirectoryStop, AUsableDirectoryLetsEveryProcessReturn) {
  const std::string target = (work / "new.save").string();
  const run_result r = run_probe(work, target);
  EXPECT_EQ(r.status, 0) << r.text;
  EXPECT_TRUE(fs::is_directory(target));
  std::size_t returned = 0;
  for (std::size_t p = r.text.find("returned"); p != std::string::npos;
       p = r.text.find("returned", p + 1))
    ++returned;
  EXPECT_EQ(returned, 4u) << r.text;
  // The probe file is gone again.
  EXPECT_TRUE(fs::is_empty(target));
}

}  // namespace
