// The diagonalization threshold of the SCF cycle on silicon (atomforge's norm-conserving
// pseudopotential, two atoms of the fcc cell at Gamma, 20 Ry). The cycle converges to 1e-10 Ry;
// from the second iteration on every threshold is min(ethr, 0.1 dr2 / nelec) of the iteration
// before, never below 1e-13, and at convergence the total energy and the Harris-Foulkes
// estimate, two functionals that agree to second order at self-consistency, agree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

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
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace ip = input_parameters;

namespace {

void si2_gamma_input(const std::string& outdir) {
  mp_images::mp_init_image(mp_world::run_comm);
  mp_pools::mp_start_pools(1, mp_images::image_comm);
  mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
  using G = ip::group_id;
  for (G g : {G::control, G::system, G::electrons, G::ions, G::cell, G::press_ai, G::wannier,
              G::wannier_ac})
    ip::apply_defaults(g, "PW");
  ip::calculation = "scf";
  ip::prefix = "si2";
  ip::outdir = outdir;
  ip::pseudo_dir = std::string(SORVANE_TEST_DATA) + "/pseudo/";
  ip::disk_io = "none";
  ip::ibrav = 2;
  ip::celldm(1) = 10.2;
  ip::nat = 2;
  ip::ntyp = 1;
  ip::ecutwfc = 20.0;
  ip::ecutrho = 0.0;
  ip::input_dft = "PZ";
  ip::conv_thr = 1.0e-10;
  ip::mixing_beta = 0.7;
  ip::electron_maxstep = 100;
  ip::allocate_input_ions(1, 2);
  ip::has_atomic_species = ip::has_atomic_positions = true;
  ip::species_label[0] = "Si ";
  ip::species_mass(1) = 28.0855;
  ip::species_pseudofile[0] = "Si_nc_pz.UPF";
  const double pos[2][3] = {{0, 0, 0}, {0.25, 0.25, 0.25}};
  for (int a = 1; a <= 2; ++a) {
    ip::sp_pos(a) = ip::sp_vel(a) = 1;
    for (int k = 1; k <= 3; ++k) ip::rd_pos(k, a) = pos[a - 1][k - 1];
  }
  ip::if_pos.fill(1);
  ip::rd_for.fill(0.0);
  ip::atomic_positions = "crystal";
  ip::k_points = "gamma";
  ip::k_count = 0;
  iosys();
  setup();
}

double number(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

}  // namespace

TEST(ScfThreshold, ThresholdsFollowTheEstimatedErrorToConvergence) {
  const std::string scratch = "scratch_scf_threshold_" + std::to_string(mp_world::nproc) + "/";
  capture_unit6 cap;
  si2_gamma_input(scratch);
  init_clocks(true);
  start_clock("TARVEL");
  check_stop::check_stop_init();
  init_run();
  ASSERT_EQ(band_set::nbnd, 4);

  electrons();
  const std::string text = cap.text();
  ASSERT_TRUE(scf_state::conv_elec) << text.substr(text.size() > 4000 ? text.size() - 4000 : 0);
  EXPECT_NE(text.find("     convergence has been achieved in"), std::string::npos);

  // Per iteration: the threshold of its last diagonalization (three significant digits) and
  // the bounds of its estimated error as printed (eight decimals, or two significant digits
  // at and below 1e-8).
  std::vector<double> ethr, lo, hi;
  const std::regex line(
      R"(ethr =\s*(\S+),\s+avg # of iterations|estimated scf accuracy\s+<\s*(\S+) Ry)");
  double last_ethr = 0.0;
  for (std::sregex_iterator m(text.begin(), text.end(), line), end; m != end; ++m) {
    if ((*m)[1].matched) {
      last_ethr = number((*m)[1]);
      continue;
    }
    const std::string v = (*m)[2];
    const double x = number(v);
    ethr.push_back(last_ethr);
    lo.push_back(v.find('E') != std::string::npos ? x * 0.95 : x - 5.0e-9);
    hi.push_back(v.find('E') != std::string::npos ? x * 1.05 : x + 5.0e-9);
  }
  ASSERT_GE(ethr.size(), 3u);
  // Converged below conv_thr: the last printed accuracy, within its two digits (a true 9.8e-11
  // prints as 1.0E-10).
  EXPECT_LT(lo.back(), 1.0e-10);
  const double nelec = 8.0, digits = 1.005;
  for (std::size_t k = 1; k < ethr.size(); ++k) {
    SCOPED_TRACE("iteration " + std::to_string(k + 1));
    // min(ethr, 0.1 dr2 / nelec) with the floor: the bound from the error before, and no more
    // than the threshold before (at most 1e-2 from iteration 2 on).
    const double bound = std::max(0.1 * lo[k - 1] / nelec, 1.0e-13);
    EXPECT_LE(ethr[k], digits * std::max(0.1 * hi[k - 1] / nelec, 1.0e-13));
    EXPECT_LE(ethr[k], digits * (k == 1 ? 1.0e-2 : ethr[k - 1]));
    EXPECT_GE(ethr[k], 1.0e-13 / digits);
    // Where the bound does not bite the threshold stays: no further tightening.
    if (k >= 2 && bound > digits * ethr[k - 1]) EXPECT_GE(ethr[k] * digits, ethr[k - 1]);
  }

  // At self-consistency the total energy and the Harris-Foulkes estimate coincide.
  std::smatch total, harris;
  const std::string tail = text.substr(text.rfind("!    total energy"));
  ASSERT_TRUE(std::regex_search(tail, total, std::regex(R"(total energy\s+=\s*(\S+) Ry)")));
  ASSERT_TRUE(
      std::regex_search(tail, harris, std::regex(R"(Harris-Foulkes estimate\s+=\s*(\S+))")));
  EXPECT_NEAR(number(total[1]), number(harris[1]), 1.0e-7);

  mp::mp_barrier(mp_world::run_comm);
  if (io_roles.image_io) {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  }
}
