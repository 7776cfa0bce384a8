// The Hubbard projector file read by U_projection_type "file": records written by another run
// (as a file, one record per k point) come back into basis::wfcU as they were written, from a
// buffer held in memory as from a file buffer; a missing file, a missing record and a record
// of another length stop the run; the end of the run keeps the file even where work files are
// deleted.
#include <gtest/gtest.h>
#include <mpi.h>
#include <unistd.h>

#include <complex>
#include <filesystem>
#include <string>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/driver/wvfct.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "pseudo/ldau.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/control_flags.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int npwx = 7, nwfc = 3, nks = 2;

cplx value(int ik, long i, int rank) { return cplx(ik + 0.1 * i, -0.01 * i + rank); }

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

struct hub_file_scope {
  std::string dir;
  explicit hub_file_scope(int npol) {
    dir = std::filesystem::temp_directory_path().string() + "/hubfile_" + std::to_string(getpid()) +
          "_" + std::to_string(rank()) + "/";
    std::filesystem::create_directories(dir);
    io_files::wfc_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("feo", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank() + 1);
    kpoint_basis::npwx = npwx;
    noncollin_module::npol = npol;
    noncollin_module::noncolin = npol == 2;
    kpoint_set::nks = nks;
    ldaU::nwfc_hub = nwfc;
    ldaU::u_projection = fixed_text("file", 30);
    work_buffers::hub.nword = long(npwx) * nwfc * npol;
  }
  // The file another run leaves: records 1..count of length nword.
  void write_file(long nword, int count) const {
    auto& hub = work_buffers::hub;
    buffers::open_buffer(hub.unit, hub.extension, nword, 1);
    for (int ik = 1; ik <= count; ++ik) {
      std::vector<cplx> rec(static_cast<std::size_t>(nword));
      for (long i = 0; i < nword; ++i) rec[static_cast<std::size_t>(i)] = value(ik, i, rank());
      buffers::save_buffer(rec, nword, hub.unit, ik);
    }
    buffers::close_buffer(hub.unit, "keep");
  }
  ~hub_file_scope() {
    if (work_buffers::hub.opened) buffers::close_buffer(work_buffers::hub.unit, "delete");
    work_buffers::hub.opened = false;
    basis::wfcU.deallocate();
    ldaU::nwfc_hub = 0;
    ldaU::u_projection = std::string(30, ' ');
    noncollin_module::npol = 1;
    noncollin_module::noncolin = false;
    kpoint_set::nks = 0;
    control_flags::disk_level = 0;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  hub_file_scope(const hub_file_scope&) = delete;
  hub_file_scope& operator=(const hub_file_scope&) = delete;
};

void open_run_buffer(int level) {
  auto& hub = work_buffers::hub;
  buffers::open_buffer(hub.unit, hub.extension, hub.nword, level);
  hub.opened = true;
}

TEST(HubFile, RecordsComeBackAsWritten) {
  for (const int npol : {1, 2})
    for (const int level : {0, 1}) {
      SCOPED_TRACE("npol " + std::to_string(npol) + ", level " + std::to_string(level));
      hub_file_scope scope(npol);
      scope.write_file(work_buffers::hub.nword, nks);
      open_run_buffer(level);
      std::string text;
      {
        capture_unit6 out;
        orthouwfc();
        text = out.text();
      }
      if (rank() == 0) {
        EXPECT_NE(text.find("LDA+U Projector read from file"), std::string::npos);
      }
      const auto& w = basis::wfcU;
      ASSERT_EQ(w.extent(1), long(npwx) * npol);
      ASSERT_EQ(w.extent(2), nwfc);
      // The first k point's projectors are left in wfcU.
      for (long i = 0; i < w.extent(1) * w.extent(2); ++i)
        ASSERT_EQ(w.data()[i], value(1, i, rank())) << i;
      farray<cplx, 2> second(long(npwx) * npol, nwfc);
      read_hub_projectors(2, second.view());
      for (long i = 0; i < long(second.size()); ++i)
        ASSERT_EQ(second.data()[i], value(2, i, rank()));
    }
}

TEST(HubFile, EndOfRunKeepsTheFile) {
  hub_file_scope scope(1);
  scope.write_file(work_buffers::hub.nword, nks);
  control_flags::disk_level = -1;  // work files are deleted at the end of such runs
  open_run_buffer(-1);
  {
    capture_unit6 out;
    orthouwfc();
  }
  mp_images::image_comm = MPI_COMM_WORLD;
  close_files(true);
  mp_images::image_comm = MPI_COMM_NULL;
  EXPECT_TRUE(std::filesystem::exists(hub_file_name())) << hub_file_name();
}

TEST(HubFile, Stops) {
  // No file, or one record for two k points: the read of the buffer stops.
  for (int level : {0, 1}) {
    for (int records : {0, 1}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", records " + std::to_string(records));
      hub_file_scope scope(1);
      if (records > 0) scope.write_file(work_buffers::hub.nword, records);
      open_run_buffer(level);
      capture_unit6 out;
      const fatal_stop_info info = stop_of([] { orthouwfc(); });
      EXPECT_EQ(info.routine, "davcio");
      EXPECT_EQ(info.message,
                "error while reading from file \"" + std::string(hub_file_name()) + "\"");
    }
  }
  // Records of a run with another plane-wave count (three of them would cover two of this
  // run's records).
  for (int level : {0, 1}) {
    hub_file_scope scope(1);
    scope.write_file(work_buffers::hub.nword - nwfc, 3);
    open_run_buffer(level);
    capture_unit6 out;
    const fatal_stop_info info = stop_of([] { orthouwfc(); });
    EXPECT_EQ(info.routine, "orthoatwfc");
    EXPECT_EQ(info.message,
              "Hubbard projector file holds records of another length: " + hub_file_name());
  }
}

}  // namespace
