// The run initialization of a small silicon run, from the transferred input through the set-up
// to the screened coefficients: the band arrays with the starting band energies, the starting
// density's electron count, the plane-wave lists of every k point against the G vectors of the
// process, the norm-conserving coefficients, the summary; and hinit1 after a move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>

#include "fft/fft_base.hpp"
#include "fft/sphere_cutoff.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "input/input_parameters.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/groundstate/silicon_input.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace ip = input_parameters;
namespace kp = kpoint_set;

namespace {

std::string scratch_name() { return "scratch_init_" + std::to_string(mp_world::nproc) + "/"; }

// fcc silicon at 12 Ry on a 2x2x2 grid, one pool, one band group.
void transfer_and_set_up(const std::string& scratch) {
  mp_images::mp_init_image(mp_world::run_comm);
  mp_pools::mp_start_pools(1, mp_images::image_comm);
  mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
  using G = ip::group_id;
  for (G g : {G::control, G::system, G::electrons, G::ions, G::cell, G::press_ai, G::wannier,
              G::wannier_ac})
    ip::apply_defaults(g, "PW");
  silicon_input(scratch, 28.0855, 0);
  iosys();
  setup();
}

}  // namespace

TEST(InitRun, SiliconFromTheInputToTheScreenedCoefficients) {
  const std::string scratch = scratch_name();
  capture_unit6 cap;
  transfer_and_set_up(scratch);
  init_clocks(true);
  init_run();

  // Band arrays before the first electronic step: the starting wavefunctions' energies,
  // ascending at every k point of the pool, no occupations yet.
  ASSERT_EQ(band_set::et.extent(1), band_set::nbnd);
  ASSERT_EQ(band_set::et.extent(2), kp::nkstot);
  for (int ik = 1; ik <= kp::nkstot; ++ik)
    for (int ib = 1; ib <= band_set::nbnd; ++ib) {
      if (ik <= kp::nks) {
        EXPECT_TRUE(std::isfinite(band_set::et(ib, ik))) << ib << " " << ik;
        if (ib > 1) {
          EXPECT_LE(band_set::et(ib - 1, ik), band_set::et(ib, ik)) << ib << " " << ik;
        }
      }
      EXPECT_EQ(band_set::wg(ib, ik), 0.0);
      EXPECT_EQ(band_set::btype(ib, ik), 1);
    }

  // The starting density, the superposition of atomic charges, holds the 8 valence electrons.
  {
    const auto& d = fft_base::dfft_dense;
    double charge = 0.0;
    for (int p = 1; p <= d.nnr; ++p) charge += scf_state::rho.r_space(p, 1);
    mp::mp_sum(charge, mp_bands::bgrp_comm);
    EXPECT_NEAR(charge * cell_base::omega / (double(d.nr1) * d.nr2 * d.nr3), 8.0, 1e-6);
  }

  // Every k point's list: all G vectors of this process within the cut-off, once each,
  // ordered by |k + G|, zeros beyond.
  ASSERT_GT(kp::nks, 0);
  for (int ik = 1; ik <= kp::nks; ++ik) {
    auto q2 = [&](int ig) {
      double s = 0.0;
      for (int c = 1; c <= 3; ++c) s += std::pow(kp::xk(c, ik) + gvect::g(c, ig), 2);
      return s;
    };
    int inside = 0;
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      inside += fft_support::inside_cutoff(q2(ig), gvecw::gcut_wave);
    EXPECT_EQ(kp::ngk(ik), inside) << "k point " << ik;
    std::set<int> seen;
    for (int i = 1; i <= kp::ngk(ik); ++i) {
      const int ig = kp::igk_k(i, ik);
      ASSERT_GE(ig, 1);
      ASSERT_LE(ig, gvect::ngm);
      seen.insert(ig);
      if (i > 1) {
        EXPECT_LE(q2(kp::igk_k(i - 1, ik)), q2(ig) + 1e-8);
      }
    }
    EXPECT_EQ(static_cast<int>(seen.size()), kp::ngk(ik));
    for (int i = kp::ngk(ik) + 1; i <= kpoint_basis::npwx; ++i) EXPECT_EQ(kp::igk_k(i, ik), 0);
    EXPECT_LE(kp::ngk(ik), kpoint_basis::npwx);
  }

  // Norm-conserving silicon: the screened coefficients are the bare ones, without a timer.
  for (int na = 1; na <= ions_base::nat; ++na)
    for (int jh = 1; jh <= uspp_param::nh(1); ++jh)
      for (int ih = 1; ih <= uspp_param::nh(1); ++ih)
        EXPECT_EQ(uspp::deeq(ih, jh, na, 1), uspp::dvan(ih, jh, 1));
  for (int n = 1; n <= clocks::timer_count; ++n)
    EXPECT_NE(clocks::timer_name(n).substr(0, 5), "newd ");

  // The summary, with the dense sphere of all processes.
  const std::string text = cap.text();
  EXPECT_NE(text.find("     number of Kohn-Sham states=            4"), std::string::npos);
  char dense[80];
  std::snprintf(dense, sizeof dense, "     Dense  grid: %8d G-vectors", gvect::ngm_g);
  EXPECT_NE(text.find(dense), std::string::npos) << text;
  int ngm = gvect::ngm;
  mp::mp_sum(ngm, mp_bands::bgrp_comm);
  EXPECT_EQ(ngm, gvect::ngm_g);

  // After a move: vrs = vltot + v for the new positions, coefficients again.
  for (int i = 1; i <= scf_state::v.r_space.extent(1); ++i) scf_state::v.r_space(i, 1) = 0.25;
  uspp::deeq.fill(0.0);
  hinit1();
  for (int i = 1; i <= fft_base::dfft_dense.nnr; ++i)
    ASSERT_DOUBLE_EQ(local_potential::vrs(i, 1), local_potential::vltot(i) + 0.25) << i;
  EXPECT_EQ(uspp::deeq(1, 1, 1, 1), uspp::dvan(1, 1, 1));

  mp::mp_barrier(mp_world::run_comm);
  if (io_roles.image_io) fs::remove_all(scratch);
}
