// Global plane-wave maps of the data directory over pools and plane-wave processes: every k
// point's count, the largest index and the canonical position of every local plane wave
// (ascending global G index) come out the same on any layout; a count that does not match the
// plane waves found stops the run; the G-vector file lists the k point's G vectors in canonical
// order with their Miller indices.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <string>
#include <vector>

#include "groundstate/restart/pw_restart_kpoints.hpp"
#include "numeric/gvect.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"

using namespace sorvane;

namespace {

constexpr int ng = 60, nkstot = 3;
bool in_k(int ik, int g) { return g <= ng - 7 * ik && (g * 3 + ik) % 5 != 0; }
int miller(int c, int g) { return (g * (c + 2)) % 7 - 3; }

struct PlaneWaveMaps : testing::Test {
  fatal_stop_handler previous;
  void SetUp() override { previous = set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override { set_fatal_stop_handler(previous); }

  // npool pools of consecutive ranks; every pool's processes share the G vectors by g mod size.
  void layout(int npool) {
    const int r = world_rank(), n = world_size();
    mp_images::mp_init_image(MPI_COMM_WORLD);
    io_roles.image_io = r == 0;
    io_roles.image_io_rank = 0;
    mp_pools::npool = npool;
    mp_pools::nproc_pool = n / npool;
    mp_pools::pool_index = r / mp_pools::nproc_pool;
    mp_pools::kunit = 1;
    MPI_Comm_split(MPI_COMM_WORLD, mp_pools::pool_index, r, &mp_pools::pool_comm);
    MPI_Comm_split(MPI_COMM_WORLD, r % mp_pools::nproc_pool, r, &mp_pools::pool_cross_comm);
    mp_bands::bgrp_comm = mp_pools::pool_comm;
    mp_bands::nbgrp = 1;
    const int me = r % mp_pools::nproc_pool, np = mp_pools::nproc_pool;
    // Local G vectors in descending global order.
    std::vector<int> mine;
    for (int g = ng; g >= 1; --g)
      if (g % np == me) mine.push_back(g);
    gvect::ngm = static_cast<int>(mine.size());
    gvect::ig_l2g = farray<int, 1>(std::max(gvect::ngm, 1));
    gvect::mill = farray<int, 2>(3, std::max(gvect::ngm, 1));
    for (int i = 1; i <= gvect::ngm; ++i) {
      gvect::ig_l2g(i) = mine[i - 1];
      for (int c = 1; c <= 3; ++c) gvect::mill(c, i) = miller(c, mine[i - 1]);
    }
    int first = 0, last = 0;
    pw_restart::kpoint_range(nkstot, first, last);
    kpoint_set::nkstot = nkstot;
    kpoint_set::nks = last - first + 1;
    npwx = gvect::ngm;
    kpoint_set::ngk = farray<int, 1>(std::max(kpoint_set::nks, 1));
    kpoint_set::igk_k = farray<int, 2>(std::max(npwx, 1), std::max(kpoint_set::nks, 1));
    for (int j = 1; j <= kpoint_set::nks; ++j) {
      int n_pw = 0;
      for (int i = 1; i <= gvect::ngm; ++i)
        if (in_k(first + j - 1, gvect::ig_l2g(i))) kpoint_set::igk_k(++n_pw, j) = i;
      kpoint_set::ngk(j) = n_pw;
    }
  }
  void release() {
    MPI_Comm_free(&mp_pools::pool_comm);
    MPI_Comm_free(&mp_pools::pool_cross_comm);
  }
  int npwx = 0;
};

TEST_F(PlaneWaveMaps, CanonicalOrderDoesNotDependOnTheLayout) {
  std::vector<int> pools = {1};
  if (world_size() % 2 == 0) pools.push_back(2);
  if (world_size() == 3) pools.push_back(3);
  for (int npool : pools) {
    layout(npool);
    pw_restart::kpoint_maps m;
    pw_restart::build_maps(m, nkstot, kpoint_set::nks, npwx, true);
    EXPECT_EQ(m.ngm_global, ng);
    int want_max = 0, want_npw = 0;
    for (int ik = 1; ik <= nkstot; ++ik) {
      int count = 0;
      for (int g = 1; g <= ng; ++g)
        if (in_k(ik, g)) {
          ++count;
          want_max = std::max(want_max, g);
        }
      EXPECT_EQ(m.ngk_g(ik), count) << "pools " << npool;
      want_npw = std::max(want_npw, count);
    }
    EXPECT_EQ(m.max_gindex, want_max);
    EXPECT_EQ(m.max_npw_global, want_npw);
    for (int g = 1; g <= ng; ++g)
      for (int c = 1; c <= 3; ++c) ASSERT_EQ(m.mill_g(c, g), miller(c, g));
    for (int j = 1; j <= kpoint_set::nks; ++j) {
      const int ik = m.first_k + j - 1;
      for (int i = 1; i <= kpoint_set::ngk(j); ++i) {
        const int g = m.igk_l2g(i, j);
        int rank = 0;  // position of g among the k point's G vectors, ascending
        for (int h = 1; h <= g; ++h) rank += in_k(ik, h) ? 1 : 0;
        ASSERT_EQ(m.igk_l2g_kdip(i, j), rank) << ik << " " << g;
      }
    }
    // A global count that disagrees with the plane waves found.
    if (kpoint_set::nks > 0) {
      const auto info = stop_of([&] {
        pw_restart::gk_l2gmap_kdip(m.max_gindex, m.ngk_g(m.first_k) + 1, kpoint_set::ngk(1),
                                   m.igk_l2g.column(1), nullptr);
      });
      EXPECT_EQ(info.routine, "gk_l2gmap_kdip");
      EXPECT_EQ(info.message, "unexpected dimension in ngg");
    }
    // The G-vector file of k point 2.
    pw_restart::iunout = 44;
    const std::string file = "gk_" + std::to_string(npool) + ".dat";
    const double xk[3] = {0.5, -0.25, 0.125};
    control_flags::gamma_only = false;
    pw_restart::write_gk_file(m, 2, std::span<const double, 3>(xk, 3), file);
    MPI_Barrier(MPI_COMM_WORLD);
    if (world_rank() == 0) {
      strata_open_read(45, file);
      int n = 0, nmax = 0;
      bool gamma = true;
      strata_scan_dat(45, "NUMBER_OF_GK-VECTORS", n);
      strata_scan_dat(45, "MAX_NUMBER_OF_GK-VECTORS", nmax);
      strata_scan_dat(45, "GAMMA_ONLY", gamma);
      EXPECT_EQ(n, m.ngk_g(2));
      EXPECT_EQ(nmax, want_npw);
      EXPECT_FALSE(gamma);
      farray<double, 1> coords(3);
      strata_scan_dat(45, "K-POINT_COORDS", coords);
      EXPECT_EQ(coords(3), 0.125);
      farray<int, 1> index(n);
      farray<int, 2> grid(3, n);
      strata_scan_dat(45, "INDEX", index);
      strata_scan_dat(45, "GRID", grid);
      strata_close_read(45);
      int m_i = 0;
      for (int g = 1; g <= ng; ++g)
        if (in_k(2, g)) {
          ++m_i;
          ASSERT_EQ(index(m_i), g);
          for (int c = 1; c <= 3; ++c) ASSERT_EQ(grid(c, m_i), miller(c, g));
        }
    }
    MPI_Barrier(MPI_COMM_WORLD);
    release();
  }
}

}  // namespace
