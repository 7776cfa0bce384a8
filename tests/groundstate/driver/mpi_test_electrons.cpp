// The electronic step of a small silicon run, from the transferred input through the
// initialization: the SCF cycle converges, and the band step at the converged potential gives
// back the SCF's eigenvalues and occupations at the same k points (on two pools when there are
// processes for them).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "input/input_parameters.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/groundstate/silicon_input.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace ip = input_parameters;
namespace kp = kpoint_set;

namespace {

// Diamond silicon at 12 Ry on the shifted 2x2x2 grid, 8 bands, without disk I/O.
void transfer_and_set_up(const std::string& scratch, int npool) {
  mp_images::mp_init_image(mp_world::run_comm);
  mp_pools::mp_start_pools(npool, mp_images::image_comm);
  mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
  using G = ip::group_id;
  for (G g : {G::control, G::system, G::electrons, G::ions, G::cell, G::press_ai, G::wannier,
              G::wannier_ac})
    ip::apply_defaults(g, "PW");
  silicon_input(scratch, 28.0855, 1);
  ip::disk_io = "none";
  ip::nbnd = 8;
  ip::conv_thr = 1.0e-10;
  ip::mixing_beta = 0.7;
  iosys();
  setup();
}

}  // namespace

TEST(Electrons, BandStepAtTheConvergedPotentialGivesTheScfBands) {
  const int npool = mp_world::nproc >= 2 ? 2 : 1;
  const std::string scratch = "scratch_electrons_" + std::to_string(mp_world::nproc) + "/";
  capture_unit6 cap;
  transfer_and_set_up(scratch, npool);
  init_clocks(true);
  start_clock("TARVEL");
  check_stop::check_stop_init();
  init_run();
  ASSERT_GE(kp::nkstot, 2);
  ASSERT_EQ(band_set::nbnd, 8);

  electrons();
  ASSERT_TRUE(scf_state::conv_elec);
  EXPECT_TRUE(control_flags::scf_converged);
  const std::string scf_text = cap.text();
  EXPECT_NE(scf_text.find("     convergence has been achieved in"), std::string::npos);
  EXPECT_NE(scf_text.find("!    total energy"), std::string::npos);

  // The pool's bands and weights of the SCF.
  const int nks = kp::nks, nbnd = band_set::nbnd;
  farray<double, 2> et_scf(nbnd, nks), wg_scf(nbnd, nks);
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) {
      et_scf(ib, ik) = band_set::et(ib, ik);
      wg_scf(ib, ik) = band_set::wg(ib, ik);
    }
  // The converged bands are the eigenvalues of the potential they were made from only to the
  // SCF accuracy: a band step on a fresh start must find them again.
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) band_set::et(ib, ik) = 0.0;
  control_flags::ethr = 1.0e-10;
  non_scf();
  EXPECT_TRUE(scf_state::conv_elec);
  EXPECT_NE(cap.text().find("     End of band structure calculation"), std::string::npos);
  double worst = 0.0;
  for (int ik = 1; ik <= nks; ++ik)
    for (int ib = 1; ib <= nbnd; ++ib) {
      worst = std::max(worst, std::abs(band_set::et(ib, ik) - et_scf(ib, ik)));
      EXPECT_NEAR(band_set::wg(ib, ik), wg_scf(ib, ik), 1.0e-12) << ib << "," << ik;
    }
  EXPECT_LT(worst, 1.0e-5);
  // The occupied bands carry the k weights, the empty ones nothing.
  for (int ik = 1; ik <= nks; ++ik) {
    EXPECT_NEAR(band_set::wg(1, ik), kp::wk(ik), 1.0e-12);
    EXPECT_EQ(band_set::wg(8, ik), 0.0);
  }

  mp::mp_barrier(mp_world::run_comm);
  if (io_roles.image_io) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
}
