// The restart directory of a transmission run on 1 and 2 processes: the information file
// written and checked against the same lists, then against changed ones (each stop carries the
// code that names the first difference), an information file without its header, and the pair
// files: written, read back to the digits of their real form, missing or unreadable.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/fatal_capture.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/world.hpp"
#include "toolkit/strata_error.hpp"
#include "transport/cond_restart.hpp"
#include "transport/cond_state.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;
namespace fs = std::filesystem;

void set_layout() {
  mp_world::run_comm = MPI_COMM_WORLD;
  mp_world::nproc = world_size();
  mp_world::world_rank = world_rank();
  if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
  if (mp_pools::pool_comm == MPI_COMM_NULL) mp_pools::mp_start_pools(1, mp_images::image_comm);
}

// The energies and k points of a run: 3 energies, 2 k points.
void lists() {
  cs::nenergy = 3, cs::nkpts = 2;
  cs::earr.deallocate(), cs::xyk.deallocate(), cs::wkpt.deallocate();
  cs::earr.allocate(3), cs::xyk.allocate(2, 2), cs::wkpt.allocate(2);
  cs::earr(1) = -0.1, cs::earr(2) = 0.0, cs::earr(3) = 0.1;
  cs::xyk(1, 1) = 0.0, cs::xyk(2, 1) = 0.0, cs::xyk(1, 2) = 0.25, cs::xyk(2, 2) = -0.125;
  cs::wkpt(1) = 1.0 / 3.0, cs::wkpt(2) = 2.0 / 3.0;
}

TEST(CondRestart, InformationAndPairFiles) {
  set_layout();
  const fs::path d = fs::temp_directory_path() / ("cond_restart_np" + std::to_string(world_size()));
  if (world_rank() == 0) {
    fs::remove_all(d);
    fs::create_directories(d);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  io_files::tmp_dir = fixed_text(d.string() + "/", io_files::name_length);
  cs::tran_prefix = "run";
  lists();
  cond_restart::cond_writefile_init();
  if (world_rank() == 0) {
    EXPECT_TRUE(fs::exists(d / "run.cond_save" / "data-file.xml"));
  }
  cond_restart::cond_readfile_init();  // the same lists: accepted
  struct change {
    const char* what;
    void (*apply)();
    const char* message;
    int code;
  };
  const change changes[] = {
      {"one energy less", [] { cs::nenergy = 2; }, "error while reading energies from info file",
       1},
      {"third energy by 1e-9", [] { cs::earr(3) += 1e-9; },
       "error while reading energies from info file", 4},
      {"energy within 1e-10", [] { cs::earr(2) += 5e-11; }, "", 0},
      {"one k point more", [] { cs::nkpts = 3; }, "error while reading k-points from info file", 1},
      {"second k point moved", [] { cs::xyk(2, 2) += 1e-9; },
       "error while reading k-points from info file", 3},
      {"second weight", [] { cs::wkpt(2) += 1e-9; }, "error while reading k-points from info file",
       2 + 3},
  };
  for (const change& c : changes) {
    lists();
    c.apply();
    const auto info = stop_or_none([] { cond_restart::cond_readfile_init(); });
    EXPECT_EQ(info.message, c.message) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(info.code, c.code) << c.what;
    }
  }
  lists();
  // Pair files: written and read back (the toolkit's default real form, 16 significant digits),
  // and a missing pair leaves tk alone.
  cond_restart::cond_writefile_tran(10, 3, 1.2345678901234567);
  if (world_rank() == 0) {
    EXPECT_TRUE(fs::exists(d / "run.cond_save" / "transmission_k10_e3"));
  }
  double tk = 0.0;
  EXPECT_EQ(cond_restart::cond_readfile_tran(10, 3, tk), 0);
  if (world_rank() == 0) {
    EXPECT_NEAR(tk, 1.2345678901234567, 1e-15);
  }  // read on the I/O process
  tk = -7.0;
  EXPECT_EQ(cond_restart::cond_readfile_tran(3, 10, tk), 1);
  EXPECT_EQ(tk, -7.0);
  if (world_rank() == 0)
    std::ofstream(d / "run.cond_save" / "transmission_k1_e1") << "<Root>\n</Root>\n";
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_EQ(cond_restart::cond_readfile_tran(1, 1, tk), 2);
  // The two entry points by what: another what reads nothing and stops the writer.
  int ierr = -1;
  tk = -7.0;
  cond_restart::cond_readfile("tran", ierr, 10, 3, tk);
  EXPECT_EQ(ierr, 0);
  cond_restart::cond_readfile("none", ierr, 10, 3, tk);
  EXPECT_EQ(ierr, 0);
  const auto unknown = stop_or_none([] { cond_restart::cond_writefile("none", 1, 1, 0.0); });
  EXPECT_EQ(unknown.message, "unknown what");
  // An information file without its header: the header is read without a status, so the
  // toolkit's handler stops the run (here its abort hook throws instead), on one process.
  if (world_rank() == 0)
    std::ofstream(d / "run.cond_save" / "data-file.xml") << "<Root>\n</Root>\n";
  MPI_Barrier(MPI_COMM_WORLD);
  int size = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  if (size == 1) {
    struct toolkit_stop {};
    strata_error_list::abort_hook = [] { throw toolkit_stop{}; };
    bool stopped = false;
    try {
      cond_restart::cond_readfile_init();
    } catch (const toolkit_stop&) {
      stopped = true;
    }
    strata_error_list::abort_hook = nullptr;
    EXPECT_TRUE(stopped);
  }
  // A missing information file: the open status stops the run with the header's message.
  if (world_rank() == 0) fs::remove(d / "run.cond_save" / "data-file.xml");
  MPI_Barrier(MPI_COMM_WORLD);
  const auto info = stop_of([] { cond_restart::cond_readfile_init(); });
  EXPECT_EQ(info.message, "error while reading header of info file");
}

}  // namespace
