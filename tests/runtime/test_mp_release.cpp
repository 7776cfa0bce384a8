// The process layout built and ended again and again in one process (MPI started by the
// caller, as by a driver that runs a program's entry point several times): every end releases
// the communicators and BLACS contexts its start-up made, and only those.
#include <gtest/gtest.h>
#include <mpi.h>

#include <string>

#include "runtime/command_line_options.hpp"
#include "runtime/mp_diag.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/live_communicators.hpp"

using namespace sorvane;
namespace opt = sorvane::command_line_options;

namespace {

int nproc() { return mp_world::nproc; }
int me() { return mp_world::world_rank; }

struct layout_case {
  const char* name;
  opt::preset_values values;
  mp_global::startup_options options;
};

// Start-ups of every kind the programs make, on this process count.
std::vector<layout_case> cases() {
  std::vector<layout_case> v = {
      {"one image", {}, {}},
      {"images started, one asked for", {}, {.start_images = true}},
      {"grid in the band groups", {}, {.start_images = true, .diag_in_band_group = true}},
  };
  if (nproc() % 2 == 0) {
    v.push_back({"two images", {.nimage = 2}, {.start_images = true}});
    v.push_back({"two pools", {.npool = 2}, {}});
    v.push_back({"two band groups with their grids",
                 {.nbgrp = 2},
                 {.start_images = true, .diag_in_band_group = true}});
  }
  if (nproc() % 4 == 0) {
    v.push_back({"grid of four", {.ndiag = 4}, {}});
    v.push_back({"two images of two pools", {.nimage = 2, .npool = 2}, {.start_images = true}});
  }
  return v;
}

class LayoutRelease : public testing::Test {
 protected:
  void TearDown() override {
    opt::cmd_nimage = opt::cmd_npool = opt::cmd_ntg = opt::cmd_nbgrp = 1;
    opt::cmd_ndiag = 0;
    opt::cmd_preset = false;
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

// A few hundred start-ups would exhaust the library's communicators if each kept one; the
// count shows the first one kept.
TEST_F(LayoutRelease, RepeatedStartUpsKeepNoCommunicator) {
  constexpr int repeats = 10;
  for (const layout_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const int before = free_communicator_slots();
    for (int k = 1; k <= repeats; ++k) {
      opt::cmd_nimage = opt::cmd_npool = opt::cmd_ntg = opt::cmd_nbgrp = 1;
      opt::cmd_ndiag = 0;
      opt::set_command_line(c.values);
      mp_global::mp_startup(c.options);
      EXPECT_EQ(mp_images::nimage, c.options.start_images ? c.values.nimage.value_or(1) : 1);
      mp_global::mp_global_end();
      ASSERT_EQ(free_communicator_slots(), before) << "after start-up and end " << k;
    }
    EXPECT_EQ(mp_diag::run_context, -1);
    EXPECT_EQ(mp_diag::grid_context, -1);
  }
}

// The end frees what the start-up split off, never the run's own communicator: a caller's
// communicator given as the world stays usable, and a run kept as one image keeps it as its
// image.
TEST_F(LayoutRelease, EndLeavesTheCallersCommunicator) {
  MPI_Comm half = MPI_COMM_NULL;
  MPI_Comm_split(MPI_COMM_WORLD, me() % 2, me(), &half);
  int half_size = 0;
  MPI_Comm_size(half, &half_size);
  const int before = free_communicator_slots();
  for (bool images : {false, true}) {
    SCOPED_TRACE(images ? "images started" : "one image");
    opt::set_command_line({});
    mp_global::mp_startup({.world = half, .start_images = images});
    EXPECT_EQ(mp_world::nproc, half_size);
    mp_global::mp_global_end();
    if (images) {
      EXPECT_EQ(mp_images::image_comm, MPI_COMM_NULL);
      EXPECT_EQ(mp_images::image_cross_comm, MPI_COMM_NULL);
    } else {
      EXPECT_EQ(mp_images::image_comm, half);
    }
    int total = 0, one = 1;
    ASSERT_EQ(MPI_Allreduce(&one, &total, 1, MPI_INT, MPI_SUM, half), MPI_SUCCESS);
    EXPECT_EQ(total, half_size);
    EXPECT_EQ(free_communicator_slots(), before);
  }
  MPI_Comm_free(&half);
  // The rest of the test run works on the world again.
  mp_world::mp_world_start(MPI_COMM_WORLD);
  mp_images::mp_init_image(MPI_COMM_WORLD);
}

}  // namespace
