// Whole start-ups from a real command line, run under mpiexec.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// A file that can't be opened reads as an empty string, so callers see missing output as no
// output.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Status stays -1 unless the command exits normally, and layout stays empty when rank 0 left no
// layout file.
struct run_result {
  int status = -1;
  std::string out;
  std::string crash;
  std::vector<std::map<std::string, std::string>> layout;  // per world rank: key -> rest
};

// Runs the probe on np ranks in a directory of its own and collects what it left there. Everything
// is copied into the result before the directory is removed, so nothing returned refers to a file.
run_result run_probe(int np, const std::string& args) {
  static int serial = 0;
  // The process id separates test programs running at the same time, the counter separates runs
  // within one program.
  fs::path dir = fs::temp_directory_path() /
                 ("sorvane_startup_" + std::to_string(getpid()) + "_" + std::to_string(++serial));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The cd comes first so that CRASH and the layout files, written under relative names, land in
  // the run's own directory. args goes in unquoted, so the shell splits it into separate
  // arguments.
  std::string cmd = "cd '" + dir.string() + "' && " + MPIEXEC + " -n " + std::to_string(np) + " " +
                    LAYOUT_PROBE + " " + args + " > out.txt 2> err.txt";
  int rc = std::system(cmd.c_str());
  run_result r;
  // A command ended by a signal has no exit code; -1 keeps it from passing for a success.
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(dir / "out.txt");
  if (fs::exists(dir / "CRASH")) r.crash = slurp(dir / "CRASH");
  // Reading stops at the first missing rank, so layout.size() equals np only if every rank wrote
  // its file. The tests check the size before they index by rank.
  for (int k = 0; k < np && fs::exists(dir / ("layout." + std::to_string(k))); ++k) {
    std::ifstream in(dir / ("layout." + std::to_string(k)));
    std::map<std::string, std::string> m;
    std::string line;
    while (std::getline(in, line)) {
      auto sp = line.find(' ');
      // Only the first blank splits the line, so values may hold blanks: "pool 2 1 1" gives key
      // "pool" and value "2 1 1". A line without a blank becomes a key with an empty value.
      m[line.substr(0, sp)] = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    r.layout.push_back(m);
  }
  fs::remove_all(dir);
  return r;
}

// Comma-separated arithmetic sequence: list(1, 2, 4) gives "1,5", and a count of 0 gives an empty
// string.
std::string list(int first, int count, int step) {
  std::string s;
  for (int i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(first + i * step);
  return s;
}

}  // namespace

TEST(Startup, PoolsOfFourFromEightWithInputFileAndOtherArguments) {
  run_result r = run_probe(8, "-nk 2 -i my.in extra -ntg 3");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.layout.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    const auto& m = r.layout[k];
    SCOPED_TRACE("rank " + std::to_string(k));
    EXPECT_EQ(m.at("input_file"), "my.in");
    EXPECT_EQ(m.at("other_arguments"), std::string(LAYOUT_PROBE) + " extra");
    EXPECT_EQ(m.at("ntg"), "3");
    EXPECT_EQ(m.at("image"), "1 0 " + std::to_string(k) + " " + list(0, 8, 1) + " none");
    // Pool p holds ranks 4p..4p+3; the cross communicator joins equal pool ranks.
    EXPECT_EQ(m.at("pool"), "2 " + std::to_string(k / 4) + " " + std::to_string(k % 4) + " " +
                                list(k / 4 * 4, 4, 1) + " " + list(k % 4, 2, 4));
    EXPECT_EQ(m.at("bgrp"), "1 0 " + std::to_string(k % 4) + " " + list(k / 4 * 4, 4, 1) + " " +
                                std::to_string(k) + " 3");
    // Each pool tries 2 processes: a 1 x 1 grid on its root, stride 4.
    if (k % 4 == 0) {
      EXPECT_EQ(m.at("grid"), "1x1 stride 4 member 1 at 0,0");
      EXPECT_EQ(m.at("blacs"), "1x1 at 0,0");
    } else {
      // The 25 characters end just after "at ", so the coordinates of a process outside the grid
      // are left open.
      EXPECT_EQ(m.at("grid").substr(0, 25), "1x1 stride 4 member 0 at ");
      EXPECT_EQ(m.at("blacs"), "-1x-1 at -1,-1");
    }
  }
}

TEST(Startup, OneImageWhateverTheCommandLineNamesGivesTheSquareGridOfEight) {
  // Two images asked for by a program that runs one: the grid of the one image stands.
  run_result r = run_probe(8, "-nimages 2");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.layout.size(), 8u);
  // Coordinates run row by row over the even ranks: rank 4 has index 4 / 2 = 2 and sits at "1,0".
  const char* coords[] = {"0,0", "0,1", "1,0", "1,1"};
  for (int k = 0; k < 8; ++k) {
    const auto& m = r.layout[k];
    SCOPED_TRACE("rank " + std::to_string(k));
    EXPECT_EQ(m.at("image").substr(0, 4), "1 0 ");
    if (k % 2 == 0) {
      EXPECT_EQ(m.at("grid"), std::string("2x2 stride 2 member 1 at ") + coords[k / 2]);
      EXPECT_EQ(m.at("blacs"), std::string("2x2 at ") + coords[k / 2]);
    } else {
      EXPECT_EQ(m.at("blacs"), "-1x-1 at -1,-1");
    }
  }
}

// Each level halves the one above: 8 processes, images of 4, pools of 2, band groups of 1. World
// rank 6 is rank 2 of image 1 and rank 0 of pool 1, whose members are 6,7 and whose cross list is
// 4,6.
TEST(Startup, ImagesPoolsAndBandGroupsNested) {
  run_result r = run_probe(8, "--start-images -npot 2 -npools 2 -nband 2 --diag-in-band-group");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.layout.size(), 8u);
  for (int k = 0; k < 8; ++k) {
    const auto& m = r.layout[k];
    SCOPED_TRACE("rank " + std::to_string(k));
    EXPECT_EQ(m.at("image"), "2 " + std::to_string(k / 4) + " " + std::to_string(k % 4) + " " +
                                 list(k / 4 * 4, 4, 1) + " " + list(k % 4, 2, 4));
    EXPECT_EQ(m.at("image_io"), k % 4 == 0 ? "1" : "0");
    EXPECT_EQ(m.at("pool"), "2 " + std::to_string(k % 4 / 2) + " " + std::to_string(k % 2) + " " +
                                list(k / 2 * 2, 2, 1) + " " + list(k / 4 * 4 + k % 2, 2, 2));
    EXPECT_EQ(m.at("bgrp"), "2 " + std::to_string(k % 2) + " 0 " + std::to_string(k) + " " +
                                list(k / 2 * 2, 2, 1) + " 1");
    // Every band group of one process is its own 1 x 1 grid, with its own BLACS context.
    EXPECT_EQ(m.at("grid"), "1x1 stride 1 member 1 at 0,0");
    EXPECT_EQ(m.at("blacs"), "1x1 at 0,0");
  }
}

TEST(Startup, ACountThatDoesNotDivideStopsEveryProcess) {
  // Three equal pools of 2 use only 6 of the 8 processes, so the split is refused.
  run_result r = run_probe(8, "-nk 3");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("     Error in routine mp_start_pools (1):\n"
                       "     invalid number of pools, parent_nproc /= nproc_pool * npool\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.crash.find("invalid number of pools, parent_nproc /= nproc_pool * npool"),
            std::string::npos);
  // No layout file from rank 0: the run ended before the probe reported anything.
  EXPECT_TRUE(r.layout.empty());
}

TEST(Startup, DanglingOptionNoticeAndPluginSwitches) {
  run_result r = run_probe(2, "--Environ -PLUMED ---tarvel2casino -nd");
  ASSERT_EQ(r.status, 0) << r.out;
  // Argument 4 is "-nd", so the missing value is argument 5; the notice appears once.
  const std::string notice =
      "     Message from routine get_command_line:\n     unexpected argument # 5     :\n";
  const auto at = r.out.find(notice);
  EXPECT_NE(at, std::string::npos) << r.out;
  // If the notice was never found, at + 1 wraps round to 0 and this search just repeats the first
  // one.
  EXPECT_EQ(r.out.find(notice, at + 1), std::string::npos) << r.out;
  ASSERT_EQ(r.layout.size(), 2u);
  for (const auto& m : r.layout) {
    // The argument with three dashes leaves the middle digit at 0, while one or two dashes switch
    // the others on.
    EXPECT_EQ(m.at("plugins"), "101");  // plumed, casino export, environ
    EXPECT_EQ(m.at("other_arguments"),
              std::string(LAYOUT_PROBE) + " --Environ -PLUMED ---tarvel2casino");
  }
}
