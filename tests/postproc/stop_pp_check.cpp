// stop_pp seen from outside: the probe tool runs on two processes and its exit status and the
// files it leaves are checked.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {
int run_probe(const std::string& mode, const fs::path& dir) {
  const std::string cmd = "cd '" + dir.string() + "' && timeout 300 " + MPIEXEC + " -n 2 " +
                          STOP_PP_PROBE + " " + mode + " > out.txt 2> err.txt";
  const int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}
}  // namespace

TEST(StopPp, EndsEveryProcessWithStatusZeroAndKeepsOrRemovesTheFile) {
  struct row {
    const char* mode;
    bool file_left;
  };
  for (const row r : {row{"never", false}, row{"opened", true}, row{"collected", false}}) {
    SCOPED_TRACE(r.mode);
    const fs::path dir = fs::current_path() / (std::string("stop_pp_") + r.mode);
    fs::create_directories(dir);
    EXPECT_EQ(run_probe(r.mode, dir), 0);
    for (const char* f : {"pp.wfc1", "pp.wfc2"}) EXPECT_EQ(fs::exists(dir / f), r.file_left) << f;
    EXPECT_EQ(fs::file_size(dir / "err.txt"), 0u);
  }
}
