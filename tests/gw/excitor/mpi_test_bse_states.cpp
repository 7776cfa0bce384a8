// The valence and conduction states of the Bethe-Salpeter program from a wavefunction file
// written here (one record per spin channel, known coefficients per band and plane wave), on 1,
// 2 and 4 processes with plane waves dealt so that G = 0 is not on rank 0:
//   - make_v_state with n_val (3, 5) and two spin channels: 5 state columns per channel, each the
//     record's band of its channel, the energies those of et; columns 4 and 5 of channel 1 unset;
//   - make_c_state with n_val (5, 3): nbnd - 5 states, those of the last channel (bands 4..6);
//   - the refusals: more valence states than bands, a second channel whose conduction bands would
//     run past nbnd, the buffer evc already allocated; evc is released after every build;
//   - openfil_bse opens the file the builders read.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <filesystem>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_driver.hpp"
#include "gw/excitor/bse_states.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/spin_layout.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;
using gwprep::cplx;

namespace {

constexpr int nbnd = 8, n_g = 29;

// The coefficient of global plane wave g of band b in spin channel s.
cplx coefficient(int g, int b, int s) { return cplx(g + 0.01 * b, s - 0.1 * b + 0.001 * g); }
double energy(int b, int s) { return -1.0 + 0.25 * b + 0.03 * s; }

class BseStates : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<int> mine = gwprep::deal(n_g);
  int npwx = 0;

  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    dir = std::filesystem::absolute("bse_states_work_" + std::to_string(gwprep::size())).string() +
          "/";
    if (gwprep::rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("mol", io_files::name_length);
    io_files::proc_suffix = std::to_string(gwprep::rank() + 1);
    npwx = static_cast<int>(mine.size()) + 2;  // rows beyond npw exist in every record
    MPI_Allreduce(MPI_IN_PLACE, &npwx, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    gwprep::set_basis(mine, npwx);
    band_set::nbnd = nbnd;
    band_set::natomwfc = 0;
    spin_layout::nspin = 2;
    band_set::et = farray<double, 2>(nbnd, 2);
    for (int s = 1; s <= 2; ++s)
      for (int b = 1; b <= nbnd; ++b) band_set::et(b, s) = energy(b, s);
    wavefunctions_module::evc.deallocate();
    // The records: band b of channel s at the local rows, noise in the rows beyond npw.
    const std::string name = dir + "mol.wfc" + std::to_string(gwprep::rank() + 1);
    const int unit = find_free_unit();
    bool exists = false;
    io_files::diropn(unit, "wfc", 2 * nbnd * npwx, exists);
    for (int s = 1; s <= 2; ++s) {
      std::vector<cplx> rec(static_cast<std::size_t>(npwx) * nbnd, cplx(99.0, 99.0));
      for (int b = 1; b <= nbnd; ++b)
        for (std::size_t i = 0; i < mine.size(); ++i)
          rec[(b - 1) * npwx + i] = coefficient(mine[i], b, s);
      io_files::davcio(rec, 2 * nbnd * npwx, unit, s, 1);
    }
    file_units::close(unit);
    sb::openfil_bse();
  }
  void TearDown() override {
    file_units::close(pp_wfc::iunwfc);
    MPI_Barrier(MPI_COMM_WORLD);
    if (gwprep::rank() == 0) std::filesystem::remove_all(dir);
  }
};

}  // namespace

TEST_F(BseStates, ValenceStatesOfBothChannels) {
  const int n_val[2] = {3, 5};
  sb::v_state v;
  sb::initialize_v_state(v);
  sb::make_v_state(n_val, v);
  EXPECT_FALSE(wavefunctions_module::evc.allocated());
  EXPECT_EQ(v.nspin, 2);
  EXPECT_EQ(v.npw, static_cast<int>(mine.size()));
  EXPECT_EQ(v.gstart, !mine.empty() && mine[0] == 1 ? 2 : 1);
  ASSERT_EQ(v.pw_coeffs.extent(2), 5);
  ASSERT_EQ(v.e.extent(1), 5);
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= n_val[s - 1]; ++k) {
      EXPECT_EQ(v.e(k, s), energy(k, s));
      for (std::size_t i = 0; i < mine.size(); ++i)
        EXPECT_EQ(v.pw_coeffs(static_cast<int>(i) + 1, k, s), coefficient(mine[i], k, s));
    }
  for (int k = 4; k <= 5; ++k) {
    EXPECT_EQ(v.e(k, 1), 0.0);
    for (int g = 1; g <= v.npw; ++g) EXPECT_EQ(v.pw_coeffs(g, k, 1), cplx{});
  }
  sb::free_v_state(v);
  EXPECT_FALSE(v.pw_coeffs.allocated());
  EXPECT_EQ(sb::nvmax_of(1, n_val), 3);
}

TEST_F(BseStates, ConductionStatesOfTheLastChannel) {
  const int n_val[2] = {5, 3};
  sb::c_state c;
  sb::make_c_state(n_val, c);
  EXPECT_FALSE(wavefunctions_module::evc.allocated());
  ASSERT_EQ(c.n_cond, nbnd - 5);
  for (int j = 1; j <= c.n_cond; ++j) {
    EXPECT_EQ(c.e(j), energy(3 + j, 2));
    for (std::size_t i = 0; i < mine.size(); ++i)
      EXPECT_EQ(c.pw_coeffs(static_cast<int>(i) + 1, j), coefficient(mine[i], 3 + j, 2));
  }
}

// A second channel without valence states: no valence column, and its conduction states are
// bands 1 .. n_cond.
TEST_F(BseStates, SecondChannelWithoutValenceStates) {
  const int n_val[2] = {3, 0};
  sb::v_state v;
  sb::make_v_state(n_val, v);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(v.e(k, 2), 0.0);
  sb::c_state c;
  sb::make_c_state(n_val, c);
  ASSERT_EQ(c.n_cond, nbnd - 3);
  for (int j = 1; j <= c.n_cond; ++j) EXPECT_EQ(c.e(j), energy(j, 2));
}

TEST_F(BseStates, Refusals) {
  sb::v_state v;
  sb::c_state c;
  {
    const int n_val[2] = {9, 1};
    const fatal_stop_info e = stop_of([&] { sb::make_v_state(n_val, v); });
    EXPECT_EQ(e.routine, "make_v_state");
    EXPECT_NE(e.message.find("num_nbndv(1) = 9 must lie in 1..8"), std::string::npos) << e.message;
  }
  {
    const int n_val[2] = {3, 5};
    const fatal_stop_info e = stop_of([&] { sb::make_c_state(n_val, c); });
    EXPECT_EQ(e.routine, "make_c_state");
    EXPECT_NE(e.message.find("num_nbndv(2) = 5 must lie in 0..3"), std::string::npos) << e.message;
  }
  wavefunctions_module::evc = farray<cplx, 2>(2, 2);
  const int n_val[2] = {2, 2};
  const fatal_stop_info e = stop_of([&] { sb::make_v_state(n_val, v); });
  EXPECT_EQ(e.routine, "make_v_state");
  EXPECT_NE(e.message.find("evc"), std::string::npos) << e.message;
  wavefunctions_module::evc.deallocate();
}
