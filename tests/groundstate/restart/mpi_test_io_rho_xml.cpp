// Density files of the data directory: two spin components go out as total and up-minus-down
// and come back as up and down; a four-component density without magnetization writes the
// charge alone and reads zero magnetization; an extension lands before ".dat"; the Hubbard
// occupations and PAW sums of a record round-trip through their text files on every process,
// the starting occupation eigenvalues are cleared, and a truncated occupation file stops every
// process.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/restart/io_rho_xml.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/noncollin_module.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

// A stored row has nr1x = 6 elements but only nr1 = 5 points, so each row ends in padding that
// each_point skips. The three point counts differ, so exchanged axes show up.
constexpr int nr1 = 5, nr2 = 4, nr3 = 6, nr1x = 6, nr2x = 4;

double up(int i, int j, int k) { return 0.3 + std::sin(0.4 * i + 0.9 * j) * std::cos(0.2 * k); }
double down(int i, int j, int k) { return 0.1 * up(j, k, i) + 0.05 * i; }

// Each test runs on a small hand-made dense layout whose planes are divided over all processes.
// The directory name carries the world size, which keeps runs on different process counts apart.
struct DensityFiles : testing::Test {
  fatal_stop_handler previous;
  const std::string dir = "iorho_" + std::to_string(world_size()) + "/";
  int first = 1, last = 0;  // planes of this process

  void SetUp() override {
    // The truncated-file check needs a fatal stop to arrive as an exception it can inspect;
    // TearDown puts the previous handler back.
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    if (mp_images::image_comm == MPI_COMM_NULL) mp_images::mp_init_image(MPI_COMM_WORLD);
    mp_bands::bgrp_comm = MPI_COMM_WORLD;
    mp_bands::bgrp_cross_comm = MPI_COMM_SELF;
    io_roles.image_io = world_rank() == 0;
    io_roles.image_io_rank = 0;
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("t", io_files::name_length);
    io_files::proc_suffix = std::to_string(world_rank() + 1);  // as the start-up sets it
    if (world_rank() == 0) fs::create_directories(dir);
    // No process goes on before rank 0 has made the directory.
    MPI_Barrier(MPI_COMM_WORLD);
    auto& d = fft_base::dfft_dense;
    d.nr1 = nr1;
    d.nr2 = nr2;
    d.nr3 = nr3;
    d.nr1x = nr1x;
    d.nr2x = nr2x;
    const int n = world_size(), me = world_rank();
    d.npp.create(n);
    d.plane_offset.create(n);
    // The first nr3 % n processes take one plane more: with 4 processes npp is 2, 2, 1, 1 and the
    // offsets are 0, 2, 4, 5. The offset loop starts at the second entry and builds on
    // plane_offset(1) being 0.
    for (int q = 0; q < n; ++q) d.npp(q + 1) = nr3 / n + (q < nr3 % n ? 1 : 0);
    for (int q = 1; q < n; ++q) d.plane_offset(q + 1) = d.plane_offset(q) + d.npp(q);
    first = d.plane_offset(me + 1) + 1;
    // With more than six processes some own no plane: npp is 0, last becomes first - 1 and
    // each_point visits nothing. The size below still counts one plane, so their arrays are not
    // empty.
    last = first + d.npp(me + 1) - 1;
    d.nnr = nr1x * nr2x * std::max(d.npp(me + 1), 1);
  }
  void TearDown() override {
    ldaU::lda_plus_u = false;
    paw_variables::paw_enabled = false;
    noncollin_module::domag = false;
    set_fatal_stop_handler(previous);
  }
  template <class F>
  void each_point(F&& f) {
    // i runs fastest, rows are 6 elements apart and planes 24, counted from this process's first
    // plane: with first = 3 the point (2, 3, 4) gets r = 1 + 1 + 12 + 24 = 38.
    for (int k = first; k <= last; ++k)
      for (int j = 1; j <= nr2; ++j)
        for (int i = 1; i <= nr1; ++i)
          f(1 + (i - 1) + (j - 1) * nr1x + static_cast<long>(k - first) * nr1x * nr2x, i, j, k);
  }
  bool exists(const std::string& name) { return fs::exists(dir + "t.save/" + name); }
};

TEST_F(DensityFiles, TwoSpinComponentsGoOutAsTotalAndPolarization) {
  const int nnr = fft_base::dfft_dense.nnr;
  farray<double, 2> rho(nnr, 2);
  each_point([&](long r, int i, int j, int k) {
    rho(r, 1) = up(i, j, k);
    rho(r, 2) = down(i, j, k);
  });
  io_rho_xml::write_rho_only(rho.view(), 2, "old");
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(exists("charge-density.old.dat"));
  EXPECT_TRUE(exists("spin-polarization.old.dat"));
  EXPECT_FALSE(exists("charge-density.dat"));
  // The charge file alone holds up + down.
  farray<double, 2> total(nnr, 1);
  io_rho_xml::read_rho_only(total.view(), 1, "old");
  each_point(
      [&](long r, int i, int j, int k) { ASSERT_EQ(total(r, 1), up(i, j, k) + down(i, j, k)); });
  farray<double, 2> back(nnr, 2);
  io_rho_xml::read_rho_only(back.view(), 2, "old");
  // Up and down are recovered as half the sum and half the difference of the two stored fields, so
  // rounding needs a tolerance here, while the stored total above is compared exactly.
  each_point([&](long r, int i, int j, int k) {
    ASSERT_NEAR(back(r, 1), up(i, j, k), 1e-15);
    ASSERT_NEAR(back(r, 2), down(i, j, k), 1e-15);
  });
}

TEST_F(DensityFiles, FourComponentsWithoutMagnetizationKeepTheChargeOnly) {
  const int nnr = fft_base::dfft_dense.nnr;
  farray<double, 2> rho(nnr, 4);
  each_point([&](long r, int i, int j, int k) {
    rho(r, 1) = up(i, j, k);
    // The magnetization is nonzero, so its missing file follows from domag and not from the data.
    for (int c = 2; c <= 4; ++c) rho(r, c) = c * down(i, j, k);
  });
  noncollin_module::domag = false;
  io_rho_xml::write_rho_only(rho.view(), 4);
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(exists("charge-density.dat"));
  EXPECT_FALSE(exists("magnetization.x.dat"));
  farray<double, 2> back(nnr, 4);
  // The filler 9 shows that the read itself sets the zeros and does not just leave the components
  // untouched.
  for (std::size_t i = 0; i < back.size(); ++i) back.data()[i] = 9.0;
  io_rho_xml::read_rho_only(back.view(), 4);
  each_point([&](long r, int i, int j, int k) {
    ASSERT_EQ(back(r, 1), up(i, j, k));
    for (int c = 2; c <= 4; ++c) ASSERT_EQ(back(r, c), 0.0);
  });
  // With a magnetization every component travels.
  noncollin_module::domag = true;
  io_rho_xml::write_rho_only(rho.view(), 4, "m");
  // Components 2 to 4 of back are still zero from the read above, so a match needs the stored
  // magnetization.
  io_rho_xml::read_rho_only(back.view(), 4, "m");
  each_point([&](long r, int i, int j, int k) {
    for (int c = 2; c <= 4; ++c) ASSERT_EQ(back(r, c), c * down(i, j, k));
  });
}

TEST_F(DensityFiles, HubbardOccupationsAndPawSumsRoundTrip) {
  const int nnr = fft_base::dfft_dense.nnr;
  scf::scf_type rho;
  rho.r_space = farray<double, 2>(nnr, 1);
  rho.ns = farray<double, 4>(3, 3, 1, 2);
  rho.becsum = farray<double, 3>(3, 2, 1);
  // The 18 values run from 1/3 to 1/20. Most have no finite decimal form, so the exact comparison
  // after the read needs enough digits in the text file.
  for (std::size_t i = 0; i < rho.ns.size(); ++i) rho.ns.data()[i] = 1.0 / (3.0 + i);
  for (std::size_t i = 0; i < rho.becsum.size(); ++i) rho.becsum.data()[i] = std::exp(-0.7 * i);
  each_point([&](long r, int i, int j, int k) { rho.r_space(r, 1) = up(i, j, k); });
  ldaU::lda_plus_u = true;
  paw_variables::paw_enabled = true;
  // Any value other than -1 would do: the check after the read then proves that this entry was
  // cleared.
  ldaU::starting_ns(1, 1, 1) = 0.5;
  io_rho_xml::write_rho_general(rho, 1);
  MPI_Barrier(MPI_COMM_WORLD);
  EXPECT_TRUE(fs::exists(dir + "t.occup"));
  EXPECT_TRUE(fs::exists(dir + "t.paw"));

  scf::scf_type back;
  back.r_space = farray<double, 2>(nnr, 1);
  back.ns = farray<double, 4>(3, 3, 1, 2);
  back.becsum = farray<double, 3>(3, 2, 1);
  for (std::size_t i = 0; i < back.ns.size(); ++i) back.ns.data()[i] = 7.0;
  io_rho_xml::read_rho_general(back, 1);
  for (std::size_t i = 0; i < rho.ns.size(); ++i) EXPECT_EQ(back.ns.data()[i], rho.ns.data()[i]);
  for (std::size_t i = 0; i < rho.becsum.size(); ++i)
    EXPECT_EQ(back.becsum.data()[i], rho.becsum.data()[i]);
  for (std::size_t i = 0; i < ldaU::starting_ns.size(); ++i)
    ASSERT_EQ(ldaU::starting_ns.data()[i], -1.0);

  // A truncated occupation file stops every process.
  if (world_rank() == 0) std::ofstream(dir + "t.occup") << " 0.25 0.5\n";
  // The file now holds 2 of the 18 occupations. The temporary stream closed it at the end of its
  // statement, and the barrier keeps the other processes from reading earlier.
  MPI_Barrier(MPI_COMM_WORLD);
  const auto info = stop_of([&] { io_rho_xml::read_rho_general(back, 1); });
  EXPECT_EQ(info.routine, "read_rho_general");
  EXPECT_EQ(info.message, "Reading ldaU ns");
  EXPECT_EQ(info.code, 1);
}

}  // namespace
