// The rotation of the valence index of an exciton amplitude by the localized-orbital matrix of
// ".wannier" (written here record by record, as the preparation program writes it: nspin, nbnd,
// then per spin nbndv, three energy arrays and the nbnd columns), on 1, 2 and 4 processes with
// plane waves dealt so that G = 0 is not on rank 0:
//   - iflag 1 then iflag 0 with an orthogonal U returns the amplitude (1e-12), in place too;
//   - iflag 0 is a U with U = Re of the valence block of spin 1 (the imaginary parts and the
//     other spin's matrix play no part), iflag 1 is a U^T, against sums written out here;
//   - the identity on the valence block returns the amplitude; iflag 2 leaves a_out untouched;
//   - a file of more bands gives the same valence block; one of fewer bands and a missing file
//     stop naming read_wannier_matrix.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/excitor/bse_wannier_rotation.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/spin_layout.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;
using gwprep::cplx;

namespace {

constexpr int nbnd = 6, nv = 4, n_g = 37;

// An orthogonal nv x nv matrix (Gram-Schmidt of random columns), column-major.
std::vector<double> orthogonal(std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> q(nv * nv);
  for (double& x : q) x = u(gen);
  for (int k = 0; k < nv; ++k) {
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < k; ++j) {
        double d = 0;
        for (int i = 0; i < nv; ++i) d += q[i + nv * j] * q[i + nv * k];
        for (int i = 0; i < nv; ++i) q[i + nv * k] -= d * q[i + nv * j];
      }
    double n = 0;
    for (int i = 0; i < nv; ++i) n += q[i + nv * k] * q[i + nv * k];
    for (int i = 0; i < nv; ++i) q[i + nv * k] /= std::sqrt(n);
  }
  return q;
}

class BseRotation : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<int> mine = gwprep::deal(n_g);
  std::mt19937 gen{11};

  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    dir =
        std::filesystem::absolute("bse_rot_work_" + std::to_string(gwprep::size())).string() + "/";
    if (gwprep::rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("mol", io_files::name_length);
    band_set::nbnd = nbnd;
    spin_layout::nspin = 2;
    gwprep::set_basis(mine, static_cast<int>(mine.size()));
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (gwprep::rank() == 0) std::filesystem::remove_all(dir);
  }
  // ".wannier" with u(i, j, s) = re(i, j) + i im(i, j) on the valence block of spin 1 (re the
  // given matrix), other entries and spin 2 filled with noise.
  void write_file(const std::vector<double>& re, int bands = nbnd) {
    if (gwprep::rank() == 0) {
      // Noise of its own generator: the amplitudes' draws stay the same on every process.
      std::mt19937 noise(5);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      const int unit = find_free_unit();
      ASSERT_EQ(wannier_gw::open_unformatted(unit, dir + "mol.wannier", "replace"), 0);
      file_units::write_items(unit, std::int32_t{2});
      file_units::write_items(unit, std::int32_t{bands});
      std::vector<double> e(bands, 0.5);
      for (int s = 1; s <= 2; ++s) {
        file_units::write_items(unit, std::int32_t{nv});
        for (int k = 0; k < 3; ++k) file_units::write_items(unit, e);
        for (int j = 0; j < bands; ++j) {
          std::vector<cplx> col(bands);
          for (int i = 0; i < bands; ++i) {
            const bool block = s == 1 && i < nv && j < nv;
            col[i] = block ? cplx(re[i + nv * j], u(noise)) : cplx(u(noise), u(noise));
          }
          file_units::write_items(unit, col);
        }
      }
      file_units::close(unit);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  std::vector<gwprep::vec> columns() {
    std::vector<gwprep::vec> c;
    for (int v = 0; v < nv; ++v) c.push_back(gwprep::random_vector(n_g, gen));
    return c;
  }
  sb::exc amplitude(const std::vector<gwprep::vec>& cols) {
    sb::exc x;
    sb::allocate_exc(x, static_cast<int>(mine.size()), nv);
    for (int v = 1; v <= nv; ++v) {
      const gwprep::vec s = gwprep::slice(cols[v - 1], mine);
      for (int g = 1; g <= x.npw; ++g) x.a(g, v) = s[g - 1];
    }
    return x;
  }
  gwprep::vec column(const sb::exc& x, int v) {
    return gwprep::gather(x.npw > 0 ? &x.a(1, v) : nullptr, mine, n_g);
  }
  void rotate(const sb::exc& in, sb::exc& out, int iflag) {
    capture_unit6 quiet;
    sb::urot_a(in, out, iflag);
  }
};

}  // namespace

TEST_F(BseRotation, OrthogonalMatrixForthAndBack) {
  const std::vector<double> u = orthogonal(gen);
  write_file(u);
  const auto cols = columns();
  sb::exc x = amplitude(cols), y = amplitude(cols);
  rotate(x, y, 0);
  // iflag 0: y_j = sum_i x_i U(i, j).
  for (int j = 1; j <= nv; ++j) {
    gwprep::vec want(n_g);
    for (int i = 1; i <= nv; ++i) gwprep::axpy(u[(i - 1) + nv * (j - 1)], cols[i - 1], want);
    EXPECT_LT(gwprep::distance(column(y, j), want), 1e-12) << j;
  }
  sb::exc z = amplitude(cols);
  rotate(y, z, 1);
  for (int v = 1; v <= nv; ++v) EXPECT_LT(gwprep::distance(column(z, v), cols[v - 1]), 1e-12);
  // In place: iflag 1 then 0 on one record.
  sb::exc w = amplitude(cols);
  rotate(w, w, 1);
  for (int j = 1; j <= nv; ++j) {
    gwprep::vec want(n_g);
    for (int i = 1; i <= nv; ++i) gwprep::axpy(u[(j - 1) + nv * (i - 1)], cols[i - 1], want);
    EXPECT_LT(gwprep::distance(column(w, j), want), 1e-12) << j;
  }
  rotate(w, w, 0);
  for (int v = 1; v <= nv; ++v) EXPECT_LT(gwprep::distance(column(w, v), cols[v - 1]), 1e-12);
  EXPECT_FALSE(sb::u_trans.allocated());
}

TEST_F(BseRotation, IdentityAndFlagsThatDoNothing) {
  std::vector<double> id(nv * nv, 0.0);
  for (int i = 0; i < nv; ++i) id[i + nv * i] = 1.0;
  write_file(id);
  const auto cols = columns();
  for (int iflag : {0, 1}) {
    sb::exc x = amplitude(cols), y = amplitude(columns());
    rotate(x, y, iflag);
    for (int v = 1; v <= nv; ++v) EXPECT_EQ(column(y, v), cols[v - 1]) << iflag;
  }
  const auto other = columns();
  sb::exc x = amplitude(cols), y = amplitude(other);
  rotate(x, y, 2);
  for (int v = 1; v <= nv; ++v) EXPECT_EQ(column(y, v), other[v - 1]);
}

TEST_F(BseRotation, FilesOfOtherBandCounts) {
  // More bands than the run, one spin channel: the first nbnd values of each record are taken,
  // which keeps the valence block of spin 1. (With two channels the read of the second one
  // meets a record shorter than a band's and stops.)
  const std::vector<double> u = orthogonal(gen);
  write_file(u, nbnd + 1);
  spin_layout::nspin = 1;
  const auto cols = columns();
  sb::exc x = amplitude(cols), y = amplitude(cols);
  rotate(x, y, 0);
  for (int j = 1; j <= nv; ++j) {
    gwprep::vec want(n_g);
    for (int i = 1; i <= nv; ++i) gwprep::axpy(u[(i - 1) + nv * (j - 1)], cols[i - 1], want);
    EXPECT_LT(gwprep::distance(column(y, j), want), 1e-12) << j;
  }
  spin_layout::nspin = 2;
  // Fewer bands: a short record stops the read (on the reading process, whose stop ends every
  // process of a run: on one process here).
  capture_unit6 quiet;
  if (gwprep::size() == 1) {
    write_file(u, nbnd - 1);
    const fatal_stop_info s = stop_of([&] { sb::urot_a(x, y, 0); });
    EXPECT_EQ(s.routine, "read_wannier_matrix");
    EXPECT_NE(s.message.find("expected"), std::string::npos) << s.message;
    sb::u_trans.deallocate();
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (gwprep::rank() == 0) std::filesystem::remove(dir + "mol.wannier");
  MPI_Barrier(MPI_COMM_WORLD);
  const fatal_stop_info m = stop_of([&] { sb::urot_a(x, y, 0); });
  EXPECT_EQ(m.routine, "read_wannier_matrix");
  EXPECT_NE(m.message.find("mol.wannier"), std::string::npos) << m.message;
  sb::u_trans.deallocate();
}
