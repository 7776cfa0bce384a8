// The wavefunction file of a saved run as the post-processing tools open it: record lengths,
// records read back, and the processes that miss their file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <filesystem>
#include <vector>

#include "platform/file_units.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;

namespace {
using cplx = std::complex<double>;

// Names and cleans up one wavefunction file per process. The constructor sets the shared io_files
// globals, so it must run before anything opens the file; rank 0 gets the suffix 1 and works on
// ./gs.wfc1.
struct saved_run {
  saved_run() {
    io_files::prefix = fixed_text("gs", io_files::name_length);
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    io_files::proc_suffix = int_to_char(world_rank() + 1);
  }
  // Runs also when an ASSERT leaves the test early, so a unit still connected does not carry its
  // file into the next test.
  ~saved_run() { file_units::close(pp_wfc::iunwfc, "delete"); }
  std::string file() const { return "./gs.wfc" + std::to_string(world_rank() + 1); }

  // The saved run's records: k points 1..nks of nbnd * npwx * npol coefficients.
  std::vector<cplx> record(int k, long n) const {
    std::vector<cplx> v(n);
    // Rank, k point and index all enter the value, so a record from another process or k point
    // compares unequal. On rank 0, k = 2 and i = 3 give (0.5, 2).
    for (long i = 0; i < n; ++i) v[i] = cplx(world_rank() + 0.25 * k, i - 0.5 * k);
    return v;
  }
  void write(long n, int nks) const {
    bool exists = false;
    // The length counts real numbers, two per complex coefficient: 42 coefficients make 84.
    io_files::diropn(pp_wfc::iunwfc, "wfc", static_cast<int>(2 * n), exists);
    for (int k = 1; k <= nks; ++k)
      io_files::davcio(record(k, n), static_cast<int>(2 * n), pp_wfc::iunwfc, k, 1);
    // The unit has to be free and the file still on disk, because openfil_pp connects the same
    // unit itself.
    file_units::close(pp_wfc::iunwfc, "keep");
  }
};
}  // namespace

TEST(OpenfilPp, RecordsHoldTheBandsOfOneKPointAndReadBack) {
  saved_run run;
  const long nbnd = 3, npwx = 7, npol = 2, n = nbnd * npwx * npol;
  run.write(n, 2);
  // Starts as true so that the check below can see openfil_pp clear it.
  pp_wfc::wfc_collected = true;
  openfil_pp({.nbnd = nbnd, .npwx = npwx, .npol = npol, .natomwfc = 4, .nwfcU = 2});
  EXPECT_FALSE(pp_wfc::wfc_collected);
  EXPECT_EQ(pp_wfc::wfc_record_length, n);
  // Atomic and Hubbard records count their own functions, not the bands: 4 * 7 * 2 = 56 and 2 * 7
  // * 2 = 28 coefficients.
  EXPECT_EQ(pp_wfc::atwfc_record_length, 4 * npwx * npol);
  EXPECT_EQ(pp_wfc::hubwfc_record_length, 2 * npwx * npol);
  const file_units::unit_info info = file_units::inquire(pp_wfc::iunwfc);
  ASSERT_TRUE(info.opened);
  // The unit reports bytes: 8 * 84 = 672.
  EXPECT_EQ(info.recl, 8 * 2 * n);
  // Reading the last record first shows that the record number, not the file position, selects the
  // k point.
  for (int k = 2; k >= 1; --k) {
    std::vector<cplx> psi(n);
    io_files::davcio(psi, static_cast<int>(2 * pp_wfc::wfc_record_length), pp_wfc::iunwfc, k, -1);
    EXPECT_EQ(psi, run.record(k, n)) << k;
  }
}

TEST(OpenfilPp, StopsOnTheProcessesThatMissTheirFile) {
  saved_run run;
  run.write(6, 1);
  // The last process (the only one on a single process) misses its file.
  const bool missing = world_rank() == world_size() - 1;
  if (missing) std::filesystem::remove(run.file());
  // No process opens its file before the removal is over.
  MPI_Barrier(MPI_COMM_WORLD);
  const fatal_stop_info s = stop_or_none([] { openfil_pp({.nbnd = 1, .npwx = 3, .npol = 1}); });
  if (missing) {
    EXPECT_EQ(s.routine, "openfil_pp");
    // The message names the file without the process suffix.
    EXPECT_EQ(s.message, "file gs.wfc not found");
    EXPECT_EQ(s.code, 1);
    EXPECT_FALSE(std::filesystem::exists(run.file()));  // nothing created in passing
    EXPECT_FALSE(file_units::inquire(pp_wfc::iunwfc).opened);
  } else {
    EXPECT_TRUE(s.routine.empty()) << s.message;
    EXPECT_TRUE(file_units::inquire(pp_wfc::iunwfc).opened);
  }
  // Both branches get here, since a failed EXPECT does not return; a process that skipped the
  // barrier would leave the others waiting.
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(OpenfilPp, AZeroRecordLengthIsTheOpenError) {
  saved_run run;
  run.write(6, 1);
  // The file exists, so the stop comes from opening it: 0 * 3 * 1 coefficients give a record
  // length of zero.
  const fatal_stop_info s = stop_or_none([] { openfil_pp({.nbnd = 0, .npwx = 3, .npol = 1}); });
  EXPECT_EQ(s.routine, "diropn");
  EXPECT_EQ(s.message, "wrong record length");
  EXPECT_EQ(s.code, 3);
  EXPECT_FALSE(file_units::inquire(pp_wfc::iunwfc).opened);
  MPI_Barrier(MPI_COMM_WORLD);
}
