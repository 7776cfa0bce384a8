// Whole runs of atomforge on bad inputs: each stops with its message on every process before
// anything is computed, and leaves no file behind but the input and the CRASH record, neither in
// the working directory nor in the directories above it. A good run in the same place shows that
// the listing sees the files a run writes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "input/open_close_input_file.hpp"
#include "platform/file_units.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

namespace fs = std::filesystem;
using namespace sorvane;

// top/up/a/b is the working directory of a run; a name that climbs two levels lands in top/up.
struct run_place {
  fs::path previous = fs::current_path();
  fs::path top = previous / ("atomic_bad_runs_np" + std::to_string(world_size()));
  fs::path up = top / "up";
  fs::path work = up / "a" / "b";
  run_place() {
    if (world_rank() == 0) {
      fs::remove_all(up);
      fs::create_directories(work);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(work);
  }
  ~run_place() {
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(previous);
  }
  // Every file under top/up, relative to it.
  std::set<std::string> files() const {
    std::set<std::string> s;
    for (const auto& e : fs::recursive_directory_iterator(up))
      if (!e.is_directory()) s.insert(fs::relative(e.path(), up).string());
    return s;
  }
};

// The run as the program makes it, on input `text` (written on rank 0), the report kept apart.
int run_atomforge(const run_place& place, const std::string& text) {
  if (world_rank() == 0) std::ofstream("in.txt") << text;
  MPI_Barrier(MPI_COMM_WORLD);
  capture_unit6 report((place.top / ("unit6_" + std::to_string(world_rank()) + ".txt")).string());
  struct close_input {
    ~close_input() {
      if (file_units::is_connected(open_close_input_file::input_unit))
        open_close_input_file::close_input_file();
    }
  } closer;
  return atomforge_main("in.txt");
}

std::string carbon(const std::string& input_extra, const std::string& s_card,
                   const std::string& p_card, int pseudotype = 2) {
  return "&input\n atom='C', config='[He] 2s2 2p2', iswitch=3, dft='PZ', rel=0" + input_extra +
         "\n/\n&inputp\n pseudotype=" + std::to_string(pseudotype) +
         ", file_pseudopw='C.UPF', lloc=-1, rcloc=1.1\n/\n2\n" + s_card + "\n" + p_card + "\n";
}
std::string helium(const std::string& input_extra) {
  return "&input\n atom='He', config='1s2', iswitch=1, " + input_extra + "\n/\n";
}
const std::string s_nc = "2S 1 0 2.00 0.00 1.20 1.20";
const std::string p_nc = "2P 2 1 2.00 0.00 1.25 1.25";

TEST(AtomforgeBadRuns, StopOnEveryProcessAndWriteNothing) {
  struct bad_case {
    std::string label, input, message;
    int code;
  };
  run_place place;
  const std::string outside = (place.up / "evil").string();
  const std::vector<bad_case> cases = {
      {"zero rcut", carbon("", s_nc, "2P 2 1 2.00 0.00 0.0 1.25"),
       "rcut of 2P must be positive: 0.0000", 2},
      {"negative rcut, ultrasoft", carbon("", "2S 1 0 2.00 0.00 -0.50 -0.20", p_nc, 3),
       "rcut of 2S must be positive: -0.5000", 1},
      {"rcut not a number", carbon("", s_nc, "2P 2 1 2.00 0.00 NaN 1.25"),
       "rcut of 2P must be positive: NaN", 2},
      // The fourth point of the default grid (xmin = -7, dx = 0.0125) is at 1.578e-4 bohr.
      {"rcut inside the first grid points", carbon("", s_nc, "2P 2 1 2.00 0.00 1.0e-4 1.25"),
       "rcut of 2P is too small for the radial grid: 0.0001 (the fourth grid point is at "
       "1.578E-04)",
       2},
      {"prefix climbing two levels", carbon(", prefix='../../evil'", s_nc, p_nc),
       "prefix ../../evil must be a plain name, without \"/\" or \"..\"", 1},
      {"prefix in a subdirectory", carbon(", prefix='out/c'", s_nc, p_nc),
       "prefix out/c must be a plain name, without \"/\" or \"..\"", 1},
      {"absolute prefix", carbon(", prefix='" + outside + "'", s_nc, p_nc),
       "prefix " + outside + " must be a plain name, without \"/\" or \"..\"", 1},
      {"prefix of an all-electron run", helium("prefix='../../evil'"),
       "prefix ../../evil must be a plain name, without \"/\" or \"..\"", 1},
      // Counts that size the arrays of the scans.
      {"negative nld, scan step zero", helium("nld=-1, deld=0.0"),
       "the energies from eminld to emaxld by deld are too many (at most 2147483645)", 1},
      {"scan step zero", helium("nld=1, deld=0.0"),
       "the energies from eminld to emaxld by deld are too many (at most 2147483645)", 1},
      {"scan of 6e12 energies", helium("nld=1, deld=1e-12"),
       "the energies from eminld to emaxld by deld are too many (at most 2147483645)", 1},
  };
  const std::set<std::string> left = {"a/b/in.txt", "a/b/CRASH"};
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.label);
    if (world_rank() == 0) fs::remove(place.work / "CRASH");
    const fatal_stop_info info = stop_of([&] { run_atomforge(place, c.input); });
    EXPECT_EQ(info.routine, "atomforge_readin");
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.code, c.code);
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) {
      std::set<std::string> found = place.files();
      found.insert("a/b/CRASH");  // written by the stop on some process, or not at all
      EXPECT_EQ(found, left);
    }
  }
  // The same place and the good input: the run writes its files beside the input.
  EXPECT_EQ(run_atomforge(place, carbon(", prefix='c'", s_nc, p_nc)), 0);
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    const std::set<std::string> found = place.files();
    for (const char* f : {"a/b/C.UPF", "a/b/c.test", "a/b/c.wfc", "a/b/cps.wfc"})
      EXPECT_TRUE(found.count(f)) << f;
  }
  // A negative number of logarithmic derivatives is a run with none.
  EXPECT_EQ(run_atomforge(place, helium("nld=-1")), 0);
}

}  // namespace
