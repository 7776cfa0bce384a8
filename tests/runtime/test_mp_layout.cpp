#include <gtest/gtest.h>
#include <mpi.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/command_line_options.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/scalapack_api.hpp"

using namespace sorvane;
namespace opt = sorvane::command_line_options;

namespace {

int nproc() { return mp_world::nproc; }
int me() { return mp_world::world_rank; }

// World ranks of the members of comm, in comm's rank order, by MPI directly.
std::vector<int> members(MPI_Comm comm) {
  int n = 0;
  MPI_Comm_size(comm, &n);
  std::vector<int> all(n);
  int r = me();
  MPI_Allgather(&r, 1, MPI_INT, all.data(), 1, MPI_INT, comm);
  return all;
}

std::vector<int> range(int first, int count, int step) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(first + i * step);
  return v;
}

void free_unless_world(MPI_Comm& c) {
  if (c != MPI_COMM_NULL && c != MPI_COMM_WORLD) MPI_Comm_free(&c);
  c = MPI_COMM_NULL;
}

// Every test starts from the state before start-up.
class Layout : public testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    mp_diag::clean_ortho_group();
    reset();
    MPI_Barrier(MPI_COMM_WORLD);
  }
  static void reset() {
    free_unless_world(mp_images::image_comm);
    free_unless_world(mp_images::image_cross_comm);
    free_unless_world(mp_pools::pool_comm);
    free_unless_world(mp_pools::pool_cross_comm);
    free_unless_world(mp_bands::bgrp_comm);
    free_unless_world(mp_bands::bgrp_cross_comm);
    mp_images::nimage = mp_images::nproc_image = 1;
    mp_images::image_index = mp_images::image_rank = 0;
    mp_pools::npool = mp_pools::nproc_pool = mp_pools::parent_nproc = 1;
    mp_pools::pool_index = mp_pools::pool_rank = mp_pools::parent_rank = 0;
    mp_bands::nbgrp = mp_bands::nproc_bgrp = mp_bands::parent_nproc = mp_bands::ntask_groups = 1;
    mp_bands::bgrp_index = mp_bands::bgrp_rank = mp_bands::parent_rank = 0;
    mp_bands::hpsi_band_split = false;
    io_roles.image_io = true;
    io_roles.image_io_rank = 0;
    opt::cmd_nimage = opt::cmd_npool = opt::cmd_ntg = opt::cmd_nbgrp = 1;
    opt::cmd_ndiag = 0;
    opt::cmd_preset = false;
  }
  // The routine and message of the fatal stop of f, "" when none; every process must agree.
  static std::string fatal_message(const std::function<void()>& f) {
    try {
      f();
    } catch (const fatal_stop_error& e) {
      // The first line, and what would follow it.
      const std::string first = e.info.message.substr(0, e.info.message.find('\n'));
      last_detail = e.info.message.size() > first.size() ? e.info.message.substr(first.size() + 1)
                                                         : std::string();
      return e.info.routine + ": " + first + " (" + std::to_string(e.info.code) + ")";
    }
    return "";
  }
  static inline std::string last_detail;
};

struct level_case {
  const char* name;
  std::function<void(int)> start;  // splits MPI_COMM_WORLD into n groups
  std::function<int()> count, nproc_group, index, rank;
  std::function<MPI_Comm()> intra, cross;
  std::string out_of_range, divisibility;
};

std::vector<level_case> levels() {
  using namespace mp_images;
  return {
      {"images", [](int n) { mp_start_images(n, MPI_COMM_WORLD); }, [] { return nimage; },
       [] { return nproc_image; }, [] { return image_index; }, [] { return image_rank; },
       [] { return image_comm; }, [] { return image_cross_comm; },
       "mp_start_images: invalid number of images, out of range (1)",
       "mp_start_images: n. of images must be divisor of nproc (1)"},
      {"pools", [](int n) { mp_pools::mp_start_pools(n, MPI_COMM_WORLD); },
       [] { return mp_pools::npool; }, [] { return mp_pools::nproc_pool; },
       [] { return mp_pools::pool_index; }, [] { return mp_pools::pool_rank; },
       [] { return mp_pools::pool_comm; }, [] { return mp_pools::pool_cross_comm; },
       "mp_start_pools: invalid number of pools, out of range (1)",
       "mp_start_pools: invalid number of pools, parent_nproc /= nproc_pool * npool (1)"},
      {"band groups", [](int n) { mp_bands::mp_start_bands(n, std::nullopt, MPI_COMM_WORLD); },
       [] { return mp_bands::nbgrp; }, [] { return mp_bands::nproc_bgrp; },
       [] { return mp_bands::bgrp_index; }, [] { return mp_bands::bgrp_rank; },
       [] { return mp_bands::bgrp_comm; }, [] { return mp_bands::bgrp_cross_comm; },
       "mp_start_bands: invalid number of band groups, out of range (1)",
       "mp_start_bands: n. of band groups  must be divisor of parent_nproc (1)"},
  };
}

}  // namespace

TEST_F(Layout, EveryLevelCutsConsecutiveRanksOrStopsWithItsMessage) {
  for (const level_case& L : levels()) {
    for (int n = -1; n <= nproc() + 1; ++n) {
      SCOPED_TRACE(std::string(L.name) + " " + std::to_string(n));
      std::string expected;
      if (n <= 0 || n > nproc())
        expected = L.out_of_range;
      else if (nproc() % n != 0)
        expected = L.divisibility;
      EXPECT_EQ(fatal_message([&] { L.start(n); }), expected);
      EXPECT_EQ(last_detail, "");  // the message is the text alone
      EXPECT_EQ(L.count(), n);
      if (!expected.empty()) continue;
      const int p = nproc() / n;
      EXPECT_EQ(L.nproc_group(), p);
      EXPECT_EQ(L.index(), me() / p);
      EXPECT_EQ(L.rank(), me() % p);
      EXPECT_EQ(members(L.intra()), range(L.index() * p, p, 1));
      EXPECT_EQ(members(L.cross()), range(L.rank(), n, p));
      reset();
    }
  }
}

TEST_F(Layout, ImagesSetTheImageIoRole) {
  if (nproc() % 2 != 0) GTEST_SKIP() << "needs an even number of processes";
  mp_images::mp_start_images(2, MPI_COMM_WORLD);
  EXPECT_EQ(io_roles.image_io, me() % (nproc() / 2) == 0);
  EXPECT_EQ(io_roles.image_io_rank, 0);
  reset();
  mp_images::mp_init_image(MPI_COMM_WORLD);
  EXPECT_EQ(mp_images::image_comm, MPI_COMM_WORLD);  // the parent itself, no copy
  EXPECT_EQ(mp_images::nproc_image, nproc());
  EXPECT_EQ(mp_images::image_rank, me());
  EXPECT_EQ(mp_images::nimage, 1);
  EXPECT_EQ(mp_images::image_cross_comm, MPI_COMM_NULL);
  EXPECT_EQ(io_roles.image_io, me() == 0);
  mp_images::image_comm = MPI_COMM_NULL;
}

TEST_F(Layout, BandGroupsRecordTaskGroupsAndTheBandSplit) {
  mp_bands::mp_start_bands(1, std::nullopt, MPI_COMM_WORLD);
  EXPECT_FALSE(mp_bands::hpsi_band_split);
  EXPECT_EQ(mp_bands::ntask_groups, 1);
  reset();
  if (nproc() == 1) return;
  mp_bands::mp_start_bands(nproc(), 3, MPI_COMM_WORLD);
  EXPECT_TRUE(mp_bands::hpsi_band_split);
  EXPECT_EQ(mp_bands::ntask_groups, 3);
  EXPECT_EQ(mp_bands::parent_nproc, nproc());
  EXPECT_EQ(mp_bands::parent_rank, me());
}

TEST(BandRanges, GroupsShareTheBandsInOrder) {
  const struct {
    int nbnd, nbgrp;
    std::vector<std::pair<int, int>> ranges;
  } cases[] = {{10, 4, {{1, 3}, {4, 6}, {7, 8}, {9, 10}}},
               {2, 4, {{1, 1}, {2, 2}, {3, 2}, {3, 2}}},
               {7, 1, {{1, 7}}},
               {0, 3, {{1, 0}, {1, 0}, {1, 0}}}};
  const int saved_n = mp_bands::nbgrp, saved_k = mp_bands::bgrp_index;
  for (const auto& c : cases) {
    mp_bands::nbgrp = c.nbgrp;
    for (int k = 0; k < c.nbgrp; ++k) {
      mp_bands::bgrp_index = k;
      int first = -1, last = -1;
      mp_bands::set_bgrp_indices(c.nbnd, first, last);
      EXPECT_EQ(std::make_pair(first, last), c.ranges[k]) << c.nbnd << " on " << c.nbgrp;
      EXPECT_EQ(mp_bands::bgrp_start(c.nbnd), first);
      EXPECT_EQ(mp_bands::bgrp_end(c.nbnd), last);
    }
  }
  // Any count: consecutive ranges that cover 1..nbnd, sizes differing by at most one, the
  // larger ones first.
  for (int nbnd = 0; nbnd <= 40; ++nbnd)
    for (int g = 1; g <= 9; ++g) {
      mp_bands::nbgrp = g;
      int next = 1, previous_size = nbnd + 1;
      for (int k = 0; k < g; ++k) {
        mp_bands::bgrp_index = k;
        int first = 0, last = 0;
        mp_bands::set_bgrp_indices(nbnd, first, last);
        const int size = last - first + 1;
        EXPECT_EQ(first, next) << nbnd << " " << g << " " << k;
        EXPECT_LE(size, previous_size);
        EXPECT_GE(size * g, nbnd - g + 1);
        EXPECT_LE(size * g, nbnd + g - 1);
        next = last + 1;
        previous_size = size;
      }
      EXPECT_EQ(next, nbnd + 1) << nbnd << " " << g;
    }
  mp_bands::nbgrp = saved_n;
  mp_bands::bgrp_index = saved_k;
}

TEST_F(Layout, BandGroupsOfARealSplitCoverEveryBandOnce) {
  if (nproc() % 4 != 0) GTEST_SKIP() << "needs a multiple of 4 processes";
  mp_bands::mp_start_bands(4, std::nullopt, MPI_COMM_WORLD);
  std::vector<int> owners(10, 0);
  if (mp_bands::bgrp_rank == 0)
    for (int b = mp_bands::bgrp_start(10); b <= mp_bands::bgrp_end(10); ++b) ++owners[b - 1];
  MPI_Allreduce(MPI_IN_PLACE, owners.data(), 10, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  EXPECT_EQ(owners, std::vector<int>(10, 1));
}

namespace {

// The grid against what MPI and BLACS say of it.
void check_grid(int rows, int stride, int parent_size) {
  using namespace mp_diag;
  const int parent_rank = [] {
    int r = 0;
    MPI_Comm_rank(grid_parent_comm, &r);
    return r;
  }();
  EXPECT_EQ(grid_dims[0], rows);
  EXPECT_EQ(grid_dims[1], rows);
  EXPECT_EQ(nproc_ortho, rows * rows);
  EXPECT_EQ(grid_stride, stride);
  const bool member = parent_rank % stride == 0 && parent_rank / stride < rows * rows;
  EXPECT_EQ(in_grid, member ? 1 : 0);
  int grid_size = 0;
  MPI_Comm_size(grid_comm, &grid_size);
  EXPECT_EQ(grid_size, member ? rows * rows : parent_size - rows * rows);
  if (!member) {
    EXPECT_EQ(grid_context, -1);
    EXPECT_EQ(grid_coords[0], grid_member_rank);
    EXPECT_EQ(grid_coords[1], grid_member_rank);
    EXPECT_EQ(grid_row_comm, MPI_COMM_NULL);
    return;
  }
  EXPECT_EQ(grid_member_rank * stride, parent_rank);
  EXPECT_EQ(grid_coords[0], grid_member_rank / rows);
  EXPECT_EQ(grid_coords[1], grid_member_rank % rows);
  // Rows and columns: ordered by column and by row.
  std::vector<int> in_row(rows), in_column(rows);
  MPI_Allgather(&grid_coords[1], 1, MPI_INT, in_row.data(), 1, MPI_INT, grid_row_comm);
  MPI_Allgather(&grid_coords[0], 1, MPI_INT, in_column.data(), 1, MPI_INT, grid_col_comm);
  EXPECT_EQ(in_row, range(0, rows, 1));
  EXPECT_EQ(in_column, range(0, rows, 1));
  // BLACS's own view of the grid: its shape and this member's place in it.
  blacs::grid_info g = blacs::blacs_gridinfo(grid_context);
  EXPECT_EQ(g.nprow, rows);
  EXPECT_EQ(g.npcol, rows);
  EXPECT_EQ(g.myrow, grid_coords[0]);
  EXPECT_EQ(g.mycol, grid_coords[1]);
}

}  // namespace

TEST_F(Layout, StartupBuildsTheGridTheSizesPrescribe) {
  // nproc, grid size asked, pools, band groups (grid in the band group): rows and stride.
  const struct {
    int nproc, ndiag, npool, nbgrp;
    int rows, stride;
  } cases[] = {
      {1, 0, 1, 0, 1, 1}, {1, 4, 1, 0, 1, 1}, {4, 0, 1, 0, 1, 4}, {4, 4, 1, 0, 2, 1},
      {4, 9, 1, 0, 2, 1}, {4, 0, 2, 0, 1, 2}, {6, 0, 1, 0, 1, 4}, {6, 5, 1, 0, 2, 1},
      {6, 6, 1, 0, 2, 1}, {6, 3, 1, 0, 1, 4}, {6, 0, 2, 0, 1, 2}, {6, 0, 3, 0, 1, 2},
      {6, 0, 6, 0, 1, 1}, {8, 0, 1, 0, 2, 2}, {8, 4, 1, 0, 2, 2}, {8, 9, 1, 0, 2, 2},
      {8, 2, 1, 0, 1, 4}, {8, 0, 2, 0, 1, 4}, {8, 0, 4, 0, 1, 2}, {8, 0, 8, 0, 1, 1},
      {8, 0, 1, 2, 1, 4}, {8, 0, 2, 2, 1, 2},
  };
  for (const auto& c : cases) {
    if (c.nproc != nproc()) continue;
    SCOPED_TRACE("ndiag " + std::to_string(c.ndiag) + " npool " + std::to_string(c.npool) +
                 " nbgrp " + std::to_string(c.nbgrp));
    opt::set_command_line({.npool = c.npool, .nbgrp = std::max(c.nbgrp, 1), .ndiag = c.ndiag});
    mp_global::mp_startup({.diag_in_band_group = c.nbgrp > 0});
    const MPI_Comm parent = c.nbgrp > 0 ? mp_bands::bgrp_comm : mp_pools::pool_comm;
    EXPECT_EQ(mp_diag::grid_parent_comm, parent);
    check_grid(c.rows, c.stride, c.nbgrp > 0 ? mp_bands::nproc_bgrp : mp_pools::nproc_pool);
    EXPECT_EQ(mp_diag::run_grid_size, nproc());
    EXPECT_EQ(mp_diag::run_grid_rank, me());
    EXPECT_EQ(blacs::blacs_gridinfo(mp_diag::run_context).npcol, nproc());
    const int context = mp_diag::grid_context;
    mp_global::mp_global_end();
    EXPECT_EQ(mp_diag::grid_context, -1);
    EXPECT_EQ(blacs::blacs_gridinfo(context).nprow, -1);  // released in BLACS too
    EXPECT_EQ(mp_diag::grid_comm, MPI_COMM_NULL);
    EXPECT_EQ(mp_diag::grid_row_comm, MPI_COMM_NULL);
    EXPECT_EQ(mp_diag::grid_col_comm, MPI_COMM_NULL);
    EXPECT_EQ(mp_pools::pool_comm, MPI_COMM_NULL);
    EXPECT_EQ(mp_pools::pool_cross_comm, MPI_COMM_NULL);
    EXPECT_EQ(mp_bands::bgrp_comm, MPI_COMM_NULL);
    EXPECT_EQ(mp_bands::bgrp_cross_comm, MPI_COMM_NULL);
    reset();
  }
}

TEST_F(Layout, PoolsOfEightWithTheirCrossCommunicators) {
  if (nproc() != 8) GTEST_SKIP() << "needs 8 processes";
  opt::set_command_line({.npool = 2});
  mp_global::mp_startup();
  EXPECT_EQ(mp_pools::nproc_pool, 4);
  EXPECT_EQ(members(mp_pools::pool_comm), range(me() < 4 ? 0 : 4, 4, 1));
  EXPECT_EQ(members(mp_pools::pool_cross_comm), (std::vector<int>{me() % 4, me() % 4 + 4}));
  EXPECT_EQ(mp_pools::parent_nproc, 8);
  EXPECT_EQ(mp_bands::nbgrp, 1);
  EXPECT_EQ(members(mp_bands::bgrp_comm), members(mp_pools::pool_comm));
  check_grid(1, 4, 4);  // each pool has its own 1 x 1 grid
  mp_global::mp_global_end();
}

TEST_F(Layout, ImagesAskedForButNotStartedLeaveOneImage) {
  // A program that runs one image while the command line names two.
  opt::set_command_line({.nimage = 2});
  mp_global::mp_startup();
  EXPECT_EQ(mp_images::nimage, 1);
  EXPECT_EQ(mp_images::image_comm, mp_world::run_comm);
  const int rows = nproc() == 8 ? 2 : 1;
  check_grid(rows, nproc() == 8 ? 2 : (nproc() >= 4 ? 4 : 1), nproc());
  mp_global::mp_global_end();
  if (nproc() % 2 != 0) return;
  // Started: one grid per image.
  reset();
  opt::set_command_line({.nimage = 2});
  mp_global::mp_startup({.start_images = true});
  EXPECT_EQ(mp_images::nimage, 2);
  EXPECT_EQ(members(mp_images::image_comm),
            range(me() < nproc() / 2 ? 0 : nproc() / 2, nproc() / 2, 1));
  EXPECT_EQ(mp_diag::grid_parent_comm, mp_pools::pool_comm);
  check_grid(1, nproc() / 2 >= 4 ? 4 : 2, nproc() / 2);
  mp_global::mp_global_end();
}

TEST_F(Layout, RebuildsAndParentGroupsThatDoNotExist) {
  opt::set_command_line({});
  mp_global::mp_startup();
  // More parent groups named than exist: the grid of the one that does is built all the same.
  mp_diag::init_ortho_group(4, MPI_COMM_WORLD, 3, 0);
  check_grid(nproc() >= 4 ? 2 : 1, nproc() >= 8 ? 2 : 1, nproc());
  mp_diag::init_ortho_group(1, MPI_COMM_WORLD, 1, 0);
  check_grid(1, nproc() >= 4 ? 4 : (nproc() >= 2 ? 2 : 1), nproc());
  if (nproc() >= 2) {
    // Two groups that claim the same grid cannot share a BLACS map.
    MPI_Comm halves;
    MPI_Comm_split(MPI_COMM_WORLD, me() % 2, me(), &halves);
    EXPECT_EQ(fatal_message([&] { mp_diag::init_ortho_group(1, halves, 2, 0); }),
              " init_ortho_group :  inconsistent parent groups of the ortho group  (1)");
    mp_diag::clean_ortho_group();
    MPI_Comm_free(&halves);
  }
  mp_global::mp_global_end();
}

TEST_F(Layout, StartupStopsOnCountsTheLayoutCannotHold) {
  opt::set_command_line({.npool = nproc() + 1});
  EXPECT_EQ(fatal_message([] { mp_global::mp_startup(); }),
            "mp_start_pools: invalid number of pools, out of range (1)");
  if (nproc() == 6) {
    reset();
    opt::set_command_line({.npool = 4});
    EXPECT_EQ(fatal_message([] { mp_global::mp_startup(); }),
              "mp_start_pools: invalid number of pools, parent_nproc /= nproc_pool * npool (1)");
    reset();
    opt::set_command_line({.npool = 2, .nbgrp = 2});  // pools of 3 cannot hold 2 band groups
    EXPECT_EQ(fatal_message([] { mp_global::mp_startup(); }),
              "mp_start_bands: n. of band groups  must be divisor of parent_nproc (1)");
    reset();
    for (int n : {0, 7}) {
      opt::set_command_line({.nimage = n});
      EXPECT_EQ(fatal_message([] { mp_global::mp_startup({.start_images = true}); }),
                "mp_start_images: invalid number of images, out of range (1)");
      reset();
    }
  }
}
