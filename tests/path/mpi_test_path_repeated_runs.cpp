// The path program's entry point run again and again in one process, MPI started by the
// caller: H2 stretched from 1.4 to 2.4 bohr (an analytic GTH LDA hydrogen written here from its
// published parameters, 15 Ry, Gamma point, cubic box of 12 bohr), four images, searched until
// the path converges (a few iterations, a full SCF and the forces per moving image each). Every
// run leaves the process with as many free communicators as before it, so that a driver can
// run the search as often as it likes; and every run finds the same path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "path/path_main.hpp"
#include "path/path_variables.hpp"
#include "runtime/command_line_options.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/path/path_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/live_communicators.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace opt = sorvane::command_line_options;

namespace {

// Goedecker, Teter, Hutter (1996), hydrogen: r_loc = 0.2, C1 = -4.0663326, C2 = 0.6778322, no
// projectors.
constexpr const char* hydrogen_gth = R"(H Goedecker-Teter-Hutter LDA pseudopotential
1.0 1.0 961231                 zatom, zion, date
10 1 0 0 2001 0.0              format, pspxc, lmax, lloc, mmax, r2well
0.2 2 -4.0663326 0.6778322     rloc, nloc, c1, c2
0                              number of non-local channels
0.0 0                          rs, ns
)";

constexpr const char* path_input = R"(BEGIN
BEGIN_PATH_INPUT
&PATH
  string_method = 'neb', nstep_path = 20, num_of_images = 4, path_thr = 0.5
/
END_PATH_INPUT
BEGIN_ENGINE_INPUT
&CONTROL
  calculation = 'scf', prefix = 'h2', outdir = './out/', pseudo_dir = '../'
  disk_io = 'low'
/
&SYSTEM
  ibrav = 1, celldm(1) = 12.0, nat = 2, ntyp = 1, ecutwfc = 15.0
  input_dft = 'PZ', occupations = 'smearing', smearing = 'gaussian', degauss = 0.02
/
&ELECTRONS
  conv_thr = 1.0d-12, mixing_beta = 0.5
/
&IONS
/
ATOMIC_SPECIES
  H 1.008 H.gth
BEGIN_POSITIONS
FIRST_IMAGE
ATOMIC_POSITIONS bohr
  H 0.0 0.0 0.0
  H 1.4 0.0 0.0
LAST_IMAGE
ATOMIC_POSITIONS bohr
  H 0.0 0.0 0.0
  H 2.4 0.0 0.0
END_POSITIONS
K_POINTS gamma
END_ENGINE_INPUT
END
)";

void write_file(const fs::path& p, const char* text) {
  std::ofstream f(p);
  f << text;
}

// The energies (eV, from the first image) of the ".dat" file, one per image.
std::vector<double> profile(const fs::path& dat) {
  std::vector<double> e;
  std::ifstream f(dat);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    double s = 0.0, de = 0.0;
    if (in >> s >> de) e.push_back(de);
  }
  return e;
}

TEST(PathProgram, RepeatedRunsKeepNoCommunicatorAndFindTheSamePath) {
  path_test::memory_dir work;
  const char* old_tmp = std::getenv("SORVANE_TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  if (world_rank() == 0) write_file("H.gth", hydrogen_gth);

  constexpr int runs = 3;
  std::vector<std::vector<double>> profiles;
  int before = 0;
  for (int run = 1; run <= runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Each run in its own directory, with its generated inputs there.
    const fs::path dir = work.dir / ("run" + std::to_string(run));
    if (world_rank() == 0) {
      fs::create_directories(dir);
      write_file(dir / "h2.in", path_input);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    fs::current_path(dir);
    setenv("SORVANE_TMPDIR", dir.c_str(), 1);
    // As "pathorn -ni <processes> -i h2.in": one image group per process.
    opt::cmd_input_file = fixed_text("h2.in", opt::input_file_length);
    opt::set_command_line({.nimage = world_size()});
    if (run == 1) before = free_communicator_slots();
    int status = -1;
    {
      capture_unit6 out("pathorn_" + std::to_string(world_rank()) + ".txt");
      status = path_main::pathorn_main();
    }
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(path_variables::path_converged);
    EXPECT_GT(path_variables::iterations_done, 1);  // steps of the path, not one evaluation
    EXPECT_EQ(free_communicator_slots(), before) << "communicators left by " << run << " runs";
    MPI_Barrier(MPI_COMM_WORLD);
    profiles.push_back(profile("h2.dat"));
    fs::current_path(work.dir);
  }
  // The same input gives the same path: nothing of a run is left to steer the next. conv_thr
  // 1e-12 Ry holds the energies far below 1e-8 eV and the forces to about 1e-6 Ry/bohr, whose
  // effect on the images after a few steps is of the same order; a run that started from
  // another state would differ by meV.
  ASSERT_EQ(profiles[0].size(), 4u);
  for (int run = 2; run <= runs; ++run) {
    ASSERT_EQ(profiles[run - 1].size(), profiles[0].size()) << "run " << run;
    for (std::size_t i = 0; i < profiles[0].size(); ++i)
      EXPECT_NEAR(profiles[run - 1][i], profiles[0][i], 1e-6)
          << "run " << run << " image " << i + 1;
  }
  EXPECT_GT(profiles[0][3], 0.5);  // the stretched molecule lies above the bound one

  if (old_tmp)
    setenv("SORVANE_TMPDIR", saved_tmp.c_str(), 1);
  else
    unsetenv("SORVANE_TMPDIR");
  opt::cmd_nimage = 1;
  opt::cmd_preset = false;
  mp_world::mp_world_start(MPI_COMM_WORLD);
  mp_images::mp_init_image(MPI_COMM_WORLD);
}

}  // namespace
