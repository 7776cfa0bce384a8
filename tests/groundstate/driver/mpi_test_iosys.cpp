// The whole input transfer on a small silicon input, on every process of the run, and the
// scratch-directory outcomes of restarted and non-SCF runs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "input/input_parameters.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/pseudo_files.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/start_k.hpp"
#include "tests/groundstate/silicon_input.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace ip = input_parameters;
namespace cf = control_flags;

namespace {

// One directory per process count: the runs under 1, 2 and 4 processes may overlap in time.
std::string scratch_name() { return "scratch_iosys_" + std::to_string(mp_world::nproc) + "/"; }

void barrier() { mp::mp_barrier(mp_world::run_comm); }

class Iosys : public testing::Test {
 protected:
  const std::string scratch = scratch_name();
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    using G = ip::group_id;
    for (G g : {G::control, G::system, G::electrons, G::ions, G::cell, G::press_ai, G::wannier,
                G::wannier_ac})
      ip::apply_defaults(g, "PW");
    cf::scf_run = cf::bands_run = cf::md_run = cf::relax_run = cf::variable_cell = false;
    cf::restart_on = false;
  }
  void TearDown() override {
    barrier();
    if (io_roles.image_io) fs::remove_all(scratch);
    barrier();
  }
};

// fcc silicon, two atoms in crystal coordinates, an automatic 2x2x2 grid, ecutwfc only.
TEST_F(Iosys, SiliconScfEndToEnd) {
  silicon_input(scratch, 0.0, 0);

  iosys();

  EXPECT_TRUE(cf::scf_run);
  EXPECT_FALSE(cf::want_forces);
  EXPECT_EQ(cf::nstep, 1);
  EXPECT_FALSE(cf::gamma_only);
  EXPECT_EQ(ions_base::nat, 2);
  EXPECT_DOUBLE_EQ(cell_base::alat, 10.2);
  // Crystal (1/4, 1/4, 1/4) of fcc is (-1/4, 1/4, 1/4) + ... = a1 + a2 + a3 over 4 in alat.
  double sum[3] = {};
  for (int j = 1; j <= 3; ++j)
    for (int k = 1; k <= 3; ++k) sum[k - 1] += 0.25 * cell_base::at(k, j);
  for (int k = 1; k <= 3; ++k) EXPECT_NEAR(ions_base::tau(k, 2), sum[k - 1], 1e-14);
  EXPECT_NEAR(ions_base::amass[0], 28.0855, 0.01);
  EXPECT_DOUBLE_EQ(ip::ecutrho, 48.0);
  EXPECT_DOUBLE_EQ(gvecs::dual, 4.0);
  EXPECT_EQ(start_k::nk1, 2);
  EXPECT_EQ(trim_trailing(io_files::tmp_dir), scratch);
  EXPECT_EQ(io_files::wfc_dir, io_files::tmp_dir);
  EXPECT_EQ(trim_trailing(io_files::species_file[0]), "Si.gth");
  EXPECT_DOUBLE_EQ(ions_mover::start_omega, cell_base::omega);
  EXPECT_NEAR(cell_base::omega, std::pow(10.2, 3) / 4.0, 1e-9);
  EXPECT_FALSE(ip::rd_pos.allocated());  // the input arrays are freed
  EXPECT_TRUE(fs::is_directory(scratch));
}

// A missing scratch directory: a restart goes on from scratch, a non-SCF run stops.
TEST_F(Iosys, MissingScratchDirectory) {
  io_files::tmp_dir = fixed_text(scratch, io_files::name_length);
  io_files::wfc_dir = io_files::tmp_dir;
  barrier();
  if (io_roles.image_io) fs::remove_all(scratch);
  barrier();
  cf::restart_on = true;
  iosys_sections::scratch_directory();
  EXPECT_FALSE(cf::restart_on);

  barrier();
  if (io_roles.image_io) fs::remove_all(scratch);
  barrier();
  cf::scf_run = false;
  try {
    iosys_sections::scratch_directory();
    ADD_FAILURE() << "a non-scf run without its files went on";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message,
              "bands or non-scf calculation not possible: needed files are missing");
  }
}

}  // namespace
