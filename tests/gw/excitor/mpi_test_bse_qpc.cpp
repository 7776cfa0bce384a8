// The quasi-particle corrections of the Bethe-Salpeter program from band files written here
// line by line in the layout of the GW program ("(i8)" counts, then "(i5,4f10.5)" lines, values
// with five decimals so that the text holds them exactly), read through quasiel's reader, on 1,
// 2 and 4 processes. A table of cases against corrections computed here from the values written:
//   - qpe_imin = qpe_imax = 1 with one valence state: qpc(1) = qpc_lowest, qpc_uniform = scissor,
//     the corrected states unchanged;
//   - nv = 4, qpe_imin = 3, qpe_imax = 8: qpc(1..3) = qpc(3) = qpc_lowest, qpc_uniform = qpc(8),
//     states 1..4 times the single-precision qpc(4 + j) - qpc(8), state 4 and above zero;
//   - nv = 2, qpe_imin = 5, qpe_imax = 8: qpc(1..5) = -scissor, qpc_lowest kept;
//   - band 3 with DFT energy -5.12345 eV and self-consistent energy 2.0 eV: (2 + 5.12345) / Ry;
// and the refusals: a band range outside 1 <= qpe_imin <= qpe_imax <= nbnd, a file of fewer
// states than qpe_imax, a field of asterisks, no file.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_qpc.hpp"
#include "numeric/constants.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;
using cplx = std::complex<double>;

namespace {

constexpr int nbnd = 10;

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

struct band {
  double dft, pert, gw, hf;
};

class BseQpc : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<band> bands;  // bands[i - 1]: state i

  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    int n = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &n);
    dir = std::filesystem::absolute("bse_qpc_work_" + std::to_string(n)).string() + "/";
    if (rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("mol", io_files::name_length);
    band_set::nbnd = nbnd;
    sb::input = sb::bse_input{};
    sb::input.scissor = 0.75 / rytoev;
    for (int i = 1; i <= nbnd; ++i)
      bands.push_back(
          {-20.0 + 2.5 * i, -19.0 + 2.25 * i, -18.5 + 2.125 * i + 0.01 * i * i, -21.0 + 3.0 * i});
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) std::filesystem::remove_all(dir);
  }
  // The band file of n states (two spin channels: the second of other values), on the root.
  void write_file(int n, bool asterisks = false) {
    if (rank() == 0) {
      FILE* f = std::fopen((dir + "mol-bands.dat").c_str(), "w");
      std::fprintf(f, "%8d\n%8d\n", n, 2);
      for (int s = 1; s <= 2; ++s)
        for (int i = 1; i <= n; ++i) {
          const band& b = bands[i - 1];
          const double shift = s == 2 ? 1.0 : 0.0;
          if (asterisks && s == 1 && i == 2)
            std::fprintf(f, "%5d%10.5f%10.5f**********%10.5f\n", i, b.dft, b.pert, b.hf);
          else
            std::fprintf(f, "%5d%10.5f%10.5f%10.5f%10.5f\n", i, b.dft + shift, b.pert,
                         b.gw + shift * 3, b.hf);
        }
      std::fclose(f);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  double corr(int i) const { return (bands[i - 1].gw - bands[i - 1].dft) / rytoev; }
  sb::c_state states(int nv) {
    sb::c_state c;
    c.n_cond = nbnd - nv;
    c.npw = 3;
    c.pw_coeffs = farray<cplx, 2>(3, c.n_cond);
    c.pw_coeffs.fill(cplx(1.0, -0.5));
    return c;
  }
};

}  // namespace

TEST_F(BseQpc, CorrectionsTable) {
  struct row {
    int nv, imin, imax;
  };
  write_file(nbnd);
  const double s = sb::input.scissor;
  for (const row r : {row{1, 1, 1}, row{4, 3, 8}, row{2, 5, 8}, row{3, 1, 3}, row{4, 1, 10}}) {
    sb::input.num_nbndv(1) = r.nv;
    sb::input.qpe_imin = r.imin;
    sb::input.qpe_imax = r.imax;
    sb::qpc_lowest = 123.0;
    sb::qpc_uniform = 456.0;
    sb::c_state c = states(r.nv);
    sb::qpcorrections(c);
    const std::string what =
        std::to_string(r.nv) + "," + std::to_string(r.imin) + "," + std::to_string(r.imax);
    ASSERT_GE(static_cast<int>(sb::qpc.size()), r.imax);
    // The expected corrections, band by band.
    std::vector<double> q(r.imax + 1, 0.0);
    for (int i = r.imin; i <= r.imax; ++i) q[i] = corr(i);
    double lowest = 123.0;
    if (r.nv >= r.imin) {
      lowest = q[r.imin];
      for (int i = 1; i <= r.imin; ++i) q[i] = lowest;
    } else {
      for (int i = 1; i <= r.imin; ++i) q[i] = -s;
    }
    const double uniform = r.nv < r.imax ? q[r.imax] : s;
    for (int i = 1; i <= r.imax; ++i) EXPECT_NEAR(sb::qpc(i), q[i], 1e-14) << what << " band " << i;
    EXPECT_EQ(sb::qpc_lowest, lowest) << what;
    EXPECT_NEAR(sb::qpc_uniform, uniform, 1e-14) << what;
    for (int j = 1; j <= c.n_cond; ++j) {
      double f = 1.0;
      if (r.nv < r.imax) f = j <= r.imax - r.nv ? q[r.nv + j] - uniform : 0.0;
      const double fs = r.nv < r.imax ? static_cast<double>(static_cast<float>(f)) : 1.0;
      for (int g = 1; g <= 3; ++g)
        EXPECT_EQ(c.pw_coeffs(g, j), cplx(1.0, -0.5) * fs) << what << " state " << j;
    }
  }
  // The documented rows in numbers: band 3 of the second row is band 3's own correction.
  EXPECT_NEAR(corr(3), (bands[2].gw - bands[2].dft) / 13.605691930242388, 1e-15);
}

TEST_F(BseQpc, TheLineOfTheDocumentedExample) {
  bands[2].dft = -5.12345;
  bands[2].gw = 2.0;
  write_file(nbnd);
  sb::input.num_nbndv(1) = 3;
  sb::input.qpe_imin = 1;
  sb::input.qpe_imax = 3;
  farray<double, 1> q(3);
  sb::build_qpc(q.view());
  EXPECT_NEAR(q(3), (2.0 + 5.12345) / 13.605691930242388, 1e-15);
}

// Read list-directed: both counts on one line, free-form state lines, indices and counts not
// looked at, the spin-2 block not needed; a line of touching fields is read by its columns.
TEST_F(BseQpc, FreeFormLinesAndTouchingFields) {
  if (rank() == 0) {
    std::FILE* f = std::fopen((dir + "mol-bands.dat").c_str(), "w");
    std::fprintf(f, "1 7\n 9 -5.1 -4.2 -4.3 -6.0\n");
    std::fprintf(f, "%5d%10.5f%10.5f%10.5f%10.5f\n", 2, -123.45678, -110.5, -101.25, -130.0);
    std::fprintf(f, "3,1.0,2.0,\n 4.0 5.0\n");
    std::fclose(f);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  sb::input.qpe_imin = 1;
  sb::input.qpe_imax = 3;
  farray<double, 1> q(3);
  sb::build_qpc(q.view());
  EXPECT_NEAR(q(1), (-4.3 + 5.1) / rytoev, 1e-14);
  EXPECT_NEAR(q(2), (-101.25 + 123.45678) / rytoev, 1e-14);
  EXPECT_NEAR(q(3), (4.0 - 1.0) / rytoev, 1e-14);
}

// A NaN field, as the GW program's "(i5,4f10.5)" writes a NaN energy, is read as it stands.
TEST_F(BseQpc, NaNFieldsPassThrough) {
  if (rank() == 0) {
    std::FILE* f = std::fopen((dir + "mol-bands.dat").c_str(), "w");
    std::fprintf(f, "1 7\n");
    std::fprintf(f, "    1  -5.00000  -4.00000  -4.50000  -6.00000\n");
    std::fprintf(f, "    2       NaN  -4.20000       NaN  -6.00000\n");
    std::fclose(f);
  }
  MPI_Barrier(MPI_COMM_WORLD);
  sb::input.qpe_imin = 1;
  sb::input.qpe_imax = 2;
  farray<double, 1> q(2);
  sb::build_qpc(q.view());
  EXPECT_NEAR(q(1), (-4.5 + 5.0) / rytoev, 1e-14);
  EXPECT_TRUE(std::isnan(q(2)));
}

TEST_F(BseQpc, Refusals) {
  struct row {
    int imin, imax, states;
    bool asterisks;
    const char* text;
  };
  for (const row r : {row{1, 11, nbnd, false, "qpe_imax = 11 must satisfy"},
                      row{4, 3, nbnd, false, "qpe_imin = 4, qpe_imax = 3"},
                      row{0, 3, nbnd, false, "qpe_imin = 0"}, row{1, 8, 3, false, "end of file"},
                      row{1, 3, nbnd, true, "bad value on input"}}) {
    write_file(r.states, r.asterisks);
    sb::input.qpe_imin = r.imin;
    sb::input.qpe_imax = r.imax;
    farray<double, 1> q(12);
    const fatal_stop_info e = stop_of([&] { sb::build_qpc(q.view()); });
    EXPECT_EQ(e.routine, "build_qpc");
    EXPECT_NE(e.message.find(r.text), std::string::npos) << e.message;
  }
  if (rank() == 0) std::filesystem::remove(dir + "mol-bands.dat");
  MPI_Barrier(MPI_COMM_WORLD);
  sb::input.qpe_imin = 1;
  sb::input.qpe_imax = 2;
  farray<double, 1> q(2);
  const fatal_stop_info e = stop_of([&] { sb::build_qpc(q.view()); });
  EXPECT_EQ(e.routine, "build_qpc");
  EXPECT_NE(e.message.find("mol-bands.dat"), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("the file does not exist"), std::string::npos) << e.message;
}
