// The screened interaction of the Bethe-Salpeter program, label 0 of quasiel's polaw files, on
// 1, 2 and 4 processes: label 0 of the basis size of the pair products is read on every process
// with its matrix, whatever its header's time flag; a matrix of another order stops, naming the
// caller, and a missing record stops naming the file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <filesystem>
#include <random>
#include <string>

#include "gw/excitor/bse_screening.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace qsl = sorvane::quasiel;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int n = 0;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

struct BseScreening : ::testing::Test {
  std::string dir;
  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    mp_world::world_rank = rank();
    dir = std::filesystem::absolute("bse_screening_work_" + std::to_string(size())).string() + "/";
    if (rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("mol", io_files::name_length);
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) std::filesystem::remove_all(dir);
  }
  // Label 0 of the given content and order, written on the first process.
  void write_label0(qsl::polaw_content c, int numpw) {
    if (rank() == 0) {
      qsl::polaw w;
      w.label = 0;
      w.ontime = c.ontime;
      w.kind = c.kind;
      w.time = 0.0;
      w.numpw = numpw;
      w.factor = {1.0, 0.0};
      w.matrix.allocate(numpw, numpw);
      for (int j = 1; j <= numpw; ++j)
        for (int i = 1; i <= numpw; ++i) w.matrix(i, j) = 10.0 * i + j;
      qsl::write_polaw(w, false);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

}  // namespace

TEST_F(BseScreening, ScreenedInteractionOnFrequencyIsRead) {
  write_label0(qsl::w_on_frequency, 4);
  capture_unit6 quiet;
  qsl::polaw w;
  bse::read_bse_screening(4, w, "excitor");
  ASSERT_EQ(w.numpw, 4);
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(w.matrix(i, j), 10.0 * i + j);
}

TEST_F(BseScreening, HeaderTakenAsItIsOtherOrdersAndMissingFilesStop) {
  capture_unit6 quiet;
  write_label0(qsl::w_on_time, 4);
  {
    qsl::polaw w;
    bse::read_bse_screening(4, w, "excitor");
    EXPECT_TRUE(w.ontime);
    EXPECT_EQ(w.matrix(2, 3), 23.0);
  }
  write_label0(qsl::w_on_frequency, 3);
  {
    qsl::polaw w;
    const fatal_stop_info s = stop_of([&] { bse::read_bse_screening(4, w, "contract_w_build"); });
    EXPECT_EQ(s.routine, "contract_w_build");
    EXPECT_NE(s.message.find("order 3, the pair products are on a basis of 4"), std::string::npos)
        << s.message;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (rank() == 0) std::filesystem::remove_all(dir), std::filesystem::create_directories(dir);
  MPI_Barrier(MPI_COMM_WORLD);
  qsl::polaw w;
  const fatal_stop_info m = stop_of([&] { bse::read_bse_screening(4, w, "excitor"); });
  EXPECT_NE(m.message.find("polaw.00000"), std::string::npos) << m.message;
}
