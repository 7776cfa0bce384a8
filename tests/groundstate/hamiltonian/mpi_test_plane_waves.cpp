// The plane-wave counts of the k points over pools and band groups, checked against the cut-off
// sphere counted by brute force; and the stops of a process left without plane waves or
// without dense G vectors.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/sphere_cutoff.hpp"
#include "fft/stick_base.hpp"
#include "groundstate/density/scf.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "numeric/ggen.hpp"
#include "numeric/gvect.hpp"
#include "numeric/realspace_grid.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"
#include "tests/numeric/basis_test_util.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;

namespace {

void free_comm(MPI_Comm& c) {
  if (c != MPI_COMM_NULL && c != MPI_COMM_WORLD && c != MPI_COMM_SELF) MPI_Comm_free(&c);
  c = MPI_COMM_NULL;
}

// The run cut into npool pools, each pool one band group.
struct layout {
  explicit layout(int npool) {
    mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_pools::mp_start_pools(npool, mp_images::image_comm);
    mp_bands::mp_start_bands(1, std::nullopt, mp_pools::pool_comm);
  }
  ~layout() {
    basistest::basis::release();
    kpoint_set::ngk.deallocate();
    free_comm(mp_bands::bgrp_comm);
    free_comm(mp_bands::bgrp_cross_comm);
    free_comm(mp_pools::pool_comm);
    free_comm(mp_pools::pool_cross_comm);
    mp_pools::npool = 1;
    mp_pools::pool_index = mp_pools::pool_rank = 0;
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

// Silicon's fcc cell, alat = 10.2 bohr.
basistest::lattice silicon_cell() {
  auto l = basistest::lattice_of({{{-0.5, 0.0, 0.5}, {0.0, 0.5, 0.5}, {-0.5, 0.5, 0.0}}});
  cell_base::alat = 10.2;
  cell_base::omega = std::pow(cell_base::alat, 3) / 4.0;
  cell_base::tpiba = 2.0 * std::numbers::pi / cell_base::alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      cell_base::at(i, j) = l.at(i, j);
      cell_base::bg(i, j) = l.bg(i, j);
    }
  return l;
}

// Cut-offs of an ecutwfc (Ry) run with the dense sphere at 4 ecutwfc and grids to fit.
void set_cutoffs(const basistest::lattice& l, double ecutwfc) {
  gvecw::ecutwfc = ecutwfc;
  gvecw::gcut_wave = ecutwfc / cell_base::tpiba2;
  gvect::gcutm = 4.0 * gvecw::gcut_wave;
  gvecs::gcut_smooth = gvect::gcutm;
  fft_base::dfft_dense = {};
  fft_base::dffts = {};
  realspace_grid_init(fft_base::dfft_dense, l.at.view(), l.bg.view(), gvect::gcutm);
  realspace_grid_init(fft_base::dffts, l.at.view(), l.bg.view(), gvecs::gcut_smooth);
}

// The k points of the whole run (2 pi/alat), in every pool's copy of the list.
const std::vector<std::array<double, 3>> k_list = {
    {0.0, 0.0, 0.0}, {0.5, 0.5, 0.5},  {0.0, 0.0, 1.0},   {0.25, -0.25, 0.75},
    {0.1, 0.2, 0.3}, {-0.5, 0.0, 0.5}, {0.75, 0.75, 0.0}, {0.3, -0.6, 0.1}};

std::vector<int> pool_counts() {
  std::vector<int> v;
  for (int n = 1; n <= mp_world::nproc; ++n)
    if (mp_world::nproc % n == 0 && static_cast<int>(k_list.size()) % n == 0) v.push_back(n);
  return v;
}

}  // namespace

TEST(PlaneWaves, CountsOverPoolsMatchTheSphereAndItsVolume) {
  namespace kp = kpoint_set;
  for (int npool : pool_counts()) {
    SCOPED_TRACE("pools: " + std::to_string(npool));
    layout run(npool);
    auto l = silicon_cell();
    set_cutoffs(l, 25.0);
    const int nkstot = static_cast<int>(k_list.size());
    for (int ik = 1; ik <= nkstot; ++ik) {
      for (int i = 1; i <= 3; ++i) kp::xk(i, ik) = k_list[ik - 1][i - 1];
      kp::wk(ik) = 1.0;
    }
    divide_et_impera(kp::xk.view(), kp::wk.view(), spin_layout::kpoint_spin.view(), false, nkstot,
                     kp::nks);
    {
      capture_unit6 quiet;
      data_structure(false);
    }
    ggen(false, l.at.view(), l.bg.view());
    kp::ngk.allocate(kp::nks);
    const int npwx = n_plane_waves(gvecw::gcut_wave, kp::nks, kp::xk.view(), gvect::g.view(),
                                   gvect::ngm, kp::ngk.view());

    // The pool's processes share its G vectors: their counts add up to the whole sphere's.
    farray<int, 1> pool_sum = kp::ngk;
    MPI_Allreduce(MPI_IN_PLACE, pool_sum.data(), kp::nks, MPI_INT, MPI_SUM, mp_pools::pool_comm);
    const auto sphere = basistest::sphere(l, gvect::gcutm);
    const double omega = cell_base::omega;
    const double kc = std::sqrt(gvecw::ecutwfc);  // bohr^-1
    const double volume_estimate =
        omega * kc * kc * kc / (6.0 * std::numbers::pi * std::numbers::pi);
    int local_max = 0;
    for (int ik = 1; ik <= kp::nks; ++ik) {
      int serial = 0;
      for (const auto& gv : sphere) {
        double q2 = 0.0;
        for (int c = 1; c <= 3; ++c) {
          const double q =
              kp::xk(c, ik) + gv.m[0] * l.bg(c, 1) + gv.m[1] * l.bg(c, 2) + gv.m[2] * l.bg(c, 3);
          q2 += q * q;
        }
        if (fft_support::inside_cutoff(q2, gvecw::gcut_wave)) ++serial;
      }
      EXPECT_EQ(pool_sum(ik), serial) << "k point " << ik;
      EXPECT_NEAR(serial, volume_estimate, 0.08 * volume_estimate) << "k point " << ik;
      local_max = std::max(local_max, kp::ngk(ik));
    }
    // npwx: the largest count of this process, then over the processes of equal rank in all
    // pools.
    MPI_Allreduce(MPI_IN_PLACE, &local_max, 1, MPI_INT, MPI_MAX, mp_pools::pool_cross_comm);
    EXPECT_EQ(npwx, local_max);
  }
}

TEST(PlaneWaves, AProcessWithoutPlaneWavesStops) {
  mp_pools::pool_cross_comm = MPI_COMM_SELF;
  farray<double, 2> xk(3, 1);
  farray<double, 2> g(3, 1);
  farray<int, 1> ngk(1);
  try {
    n_plane_waves(1.0, 1, xk.view(), g.view(), 0, ngk.view());
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "n_plane_waves");
    EXPECT_EQ(e.info.message, "No plane waves found: running on too many processors?");
    EXPECT_EQ(e.info.code, 1);
  }
  // A pool without k points takes its size from the others.
  EXPECT_EQ(n_plane_waves(1.0, 0, xk.view(), g.view(), 0, ngk.view()), 0);
  mp_pools::pool_cross_comm = MPI_COMM_NULL;
}

// More processes than sticks: the sphere of a tiny cut-off holds G = 0 alone, on one process.
TEST(PlaneWaves, AProcessWithoutDenseGVectorsStops) {
  layout run(1);
  auto l = silicon_cell();
  gvecw::gcut_wave = 0.01;
  gvect::gcutm = gvecs::gcut_smooth = 0.04;
  fft_base::dfft_dense = {};
  fft_base::dffts = {};
  for (auto* d : {&fft_base::dfft_dense, &fft_base::dffts}) {
    d->nr1 = d->nr2 = d->nr3 = 8;
    realspace_grid_init(*d, l.at.view(), l.bg.view(), gvect::gcutm);
  }
  kpoint_set::nks = 1;
  for (int i = 1; i <= 3; ++i) kpoint_set::xk(i, 1) = 0.0;
  control_flags::gamma_only = false;
  spin_layout::nspin = 1;
  ions_base::nat = 0;
  bool stopped = false;
  {
    capture_unit6 quiet;
    try {
      allocate_fft();
    } catch (const fatal_stop_error& e) {
      stopped = true;
      EXPECT_EQ(e.info.routine, "allocate_fft");
      EXPECT_EQ(e.info.message, "wrong ngm");
    }
  }
  EXPECT_EQ(stopped, gvect::ngm == 0);
  int with_g = gvect::ngm > 0 ? 1 : 0;
  MPI_Allreduce(MPI_IN_PLACE, &with_g, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(with_g, 1);
  for (auto* r : {&scf_state::rho, &scf_state::v, &scf_state::vnew})
    if (r->r_space.allocated()) scf::destroy_scf_type(*r);
  namespace lp = local_potential;
  for (auto* a : {&lp::vltot, &lp::rho_core}) a->deallocate();
  lp::kedtau.deallocate();
  lp::vrs.deallocate();
  lp::rhog_core.deallocate();
  lp::psic.deallocate();
}
