// The pieces of the Bethe-Salpeter program's driver and input, on 1, 2 and 4 processes:
//   - the input: a table of namelists read from unit 5 on the I/O process and broadcast (the
//     defaults of an empty namelist, the single-precision literals lm_delta and eps_eig, the
//     scissor of 1 eV used as 1/13.6057 Ry and printed as 1, the truncation lines, a blank
//     SORVANE_TMPDIR taken as "./"), and the refusals naming read_input_bse (a prefix with "/"
//     or "..", dual_bse below 1, no valence state, a namelist that cannot be read);
//   - openfil_bse: a missing wavefunction file stops with "file <prefix>.wfc not found"
//     (status 1) and leaves no file; a present one is opened;
//   - the per-process files of quasiprep: as many as processes pass; one fewer or one more stop
//     naming the counts; an optional family that is absent passes; "vgq" read by each process,
//     a missing or short one failing in its read, a longer one refused;
//   - the routes: l_tspace first, then l_lanczos, then the default one (recording doubles);
//     the Lanczos and the default routes reach their own input checks;
//   - the pool layout of the k points against blocks dealt in turn, and its refusals naming
//     read_export.
#include <gtest/gtest.h>
#include <mpi.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "gw/excitor/bse_driver.hpp"
#include "gw/excitor/bse_input.hpp"
#include "gw/excitor/bse_read_export.hpp"
#include "numeric/constants.hpp"
#include "platform/file_units.hpp"
#include "postproc/plots/openfil_pp.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;

namespace {

int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}
int size() {
  int n = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &n);
  return n;
}

class BseDriver : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    dir = std::filesystem::absolute("bse_driver_work_" + std::to_string(size())).string() + "/";
    if (rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("mol", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank() + 1);
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) std::filesystem::remove_all(dir);
  }
  // read_input_bse on the namelist text (unit 5 on the I/O process); the report of unit 6.
  std::string read(const std::string& text) {
    const std::string file = dir + "bse.in";
    if (rank() == 0) std::ofstream(file) << text << "\n";
    MPI_Barrier(MPI_COMM_WORLD);
    if (rank() == 0) {
      file_units::open_spec s;
      s.file = file;
      s.status = "old";
      s.action = "read";
      EXPECT_EQ(file_units::open(5, s), 0);
    }
    capture_unit6 out(dir + "out" + std::to_string(rank()) + ".txt");
    struct unit5 {
      ~unit5() {
        if (rank() == 0) {
          file_units::close(5);
          file_units::reconnect_standard(5);
        }
      }
    } keep;
    sb::read_input_bse();
    sb::print_bseinfo();
    return out.text();
  }
  void touch(int process, long bytes) {
    if (rank() == 0) {
      std::ofstream f(dir + "mol.vgq" + std::to_string(process), std::ios::binary);
      f << std::string(bytes, 'x');
    }
  }
};

}  // namespace

TEST_F(BseDriver, InputDefaultsAndConversions) {
  setenv("SORVANE_TMPDIR", "   ", 1);
  std::string out = read("&inputbse\n/");
  const sb::bse_input& in = sb::input;
  EXPECT_EQ(in.prefix, "export");
  EXPECT_EQ(in.num_nbndv(1), 1);
  EXPECT_EQ(in.num_nbndv(2), 1);
  EXPECT_EQ(trim_trailing(io_files::tmp_dir), "./");
  EXPECT_EQ(trim_trailing(io_files::prefix), "export");
  EXPECT_EQ(in.n_eig, 10);
  EXPECT_FALSE(in.l_cgrad);
  EXPECT_FALSE(in.l_tspace);
  EXPECT_FALSE(in.l_lanczos);
  EXPECT_TRUE(in.l_scissor);
  EXPECT_TRUE(in.l_verbose);
  EXPECT_EQ(in.scissor, 0.0);
  EXPECT_EQ(in.dual_bse, 1.0);
  EXPECT_EQ(in.lm_delta, 0.30000001192092896);
  EXPECT_EQ(in.eps_eig, 1.000000013351432e-10);
  EXPECT_EQ(in.r_pola(3), 1.0);
  EXPECT_EQ(in.l_restart, 0);
  EXPECT_EQ(in.spectra_nstep, 100);
  if (rank() == 0) {
    EXPECT_NE(out.find("Dimension of the polarizability basis:           1"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Truncation"), std::string::npos) << out;
  }
  unsetenv("SORVANE_TMPDIR");

  out = read("&inputbse\n prefix = 'ch4', outdir = '" + dir +
             "', scissor = 1.0, num_nbndv(1) = 4,\n"
             " l_truncated_coulomb = .true., truncation_radius = 4.5, numw_prod = 56, l_tspace = "
             ".true.\n/");
  EXPECT_EQ(in.scissor, 1.0 / rytoev);
  EXPECT_EQ(in.num_nbndv(1), 4);
  EXPECT_TRUE(in.l_tspace);
  EXPECT_EQ(trim_trailing(io_files::tmp_dir), dir);
  EXPECT_EQ(trim_trailing(io_files::prefix), "ch4");
  if (rank() == 0) {
    EXPECT_NE(out.find("Scissor operator (eV)=   1.0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("Dimension of the polarizability basis:          56"), std::string::npos);
    EXPECT_NE(out.find("Using truncated Coulomb interaction"), std::string::npos);
    EXPECT_NE(out.find("Truncation Radius (a.u.)=   4.5"), std::string::npos) << out;
  } else {
    EXPECT_EQ(out, "");
  }
}

// A reduced grid below the wave cutoff and no valence state are read as given (the valence
// count is checked against the bands of the loaded run, when the states are built).
TEST_F(BseDriver, InputTakenAsGiven) {
  read("&inputbse dual_bse = 0.5, num_nbndv(1) = 0 /");
  EXPECT_EQ(sb::input.dual_bse, 0.5);
  EXPECT_EQ(sb::input.num_nbndv(1), 0);
}

TEST_F(BseDriver, InputRefusals) {
  struct row {
    const char* text;
    const char* message;
  };
  for (const row r :
       {row{"&inputbse prefix = '../up' /", "prefix"}, row{"&inputbse prefix = 'a/b' /", "prefix"},
        row{"&inputbse no_such_key = 1 /", "reading inputbse namelist"}}) {
    const fatal_stop_info e = stop_of([&] { read(r.text); });
    // A namelist that cannot be read stops under the preparation program's name.
    const bool unreadable = std::string(r.message) == "reading inputbse namelist";
    EXPECT_EQ(e.routine, unreadable ? "quasiprep" : "read_input_bse") << r.text;
    EXPECT_NE(e.message.find(r.message), std::string::npos) << r.text << ": " << e.message;
    EXPECT_GE(e.code, 1);
  }
}

TEST_F(BseDriver, MissingWavefunctionFile) {
  band_set::nbnd = 4;
  band_set::natomwfc = 0;
  kpoint_basis::npwx = 5;
  const fatal_stop_info e = stop_of([] { sb::openfil_bse(); });
  EXPECT_EQ(e.routine, "openfil_quasiprep");
  EXPECT_EQ(e.message, "file mol.wfc not found");
  EXPECT_EQ(e.code, 1);
  EXPECT_FALSE(std::filesystem::exists(dir + "mol.wfc" + std::to_string(rank() + 1)));
  MPI_Barrier(MPI_COMM_WORLD);
  std::ofstream(dir + "mol.wfc" + std::to_string(rank() + 1), std::ios::binary)
      << std::string(4 * 5 * 16, '\0');
  sb::openfil_bse();
  EXPECT_TRUE(file_units::inquire(pp_wfc::iunwfc).opened);
  EXPECT_EQ(pp_wfc::wfc_record_length, 20);
  EXPECT_FALSE(pp_wfc::wfc_collected);
  file_units::close(pp_wfc::iunwfc);
}

TEST_F(BseDriver, FilesOfEveryProcess) {
  const int p = size();
  auto check = [](bool optional = false) { sb::check_process_files("vgq", "excitor", optional); };
  check(true);  // none at all, optional
  EXPECT_NE(stop_of([&] { check(); }).message.find("no file mol.vgq1"), std::string::npos);
  for (int k = 1; k <= p; ++k) touch(k, 80);
  MPI_Barrier(MPI_COMM_WORLD);
  check();
  touch(p + 1, 80);
  MPI_Barrier(MPI_COMM_WORLD);
  const std::string n = std::to_string(p + 1);
  fatal_stop_info more = stop_of([&] { check(); });
  EXPECT_NE(more.message.find(n + " files mol.vgq1 .. mol.vgq" + n), std::string::npos)
      << more.message;
  EXPECT_NE(more.message.find("but this run has " + std::to_string(p) + " processes"),
            std::string::npos)
      << more.message;
  if (rank() == 0) {
    std::filesystem::remove(dir + "mol.vgq" + n);
    std::filesystem::remove(dir + "mol.vgq" + std::to_string(p));
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (p > 1) {
    const fatal_stop_info fewer = stop_of([&] { check(); });
    EXPECT_NE(fewer.message.find(std::to_string(p - 1) + " files mol.vgq1"), std::string::npos)
        << fewer.message;
  }
}

// The Coulomb factors of "vgq": record 1 read; a missing or shorter file fails in its read, a
// longer one (another run's record) is refused.
TEST_F(BseDriver, CoulombFactorsOfEachProcess) {
  kpoint_basis::npwx = 10;
  sb::vg_q = farray<double, 1>(10);
  const std::string mine = dir + "mol.vgq" + std::to_string(rank() + 1);
  // A stop in the read leaves the unit open (the run would end there).
  auto read_stop = [&] {
    const fatal_stop_info e = stop_of([] { sb::read_vgq(); });
    if (const auto f = file_units::inquire_file(mine); f.opened) file_units::close(f.unit);
    return e;
  };
  const fatal_stop_info missing = read_stop();
  EXPECT_EQ(missing.routine, "davcio");
  EXPECT_NE(missing.message.find("error while reading from file"), std::string::npos)
      << missing.message;
  for (const int values : {10, 9, 11}) {
    SCOPED_TRACE(values);
    {
      std::ofstream f(mine, std::ios::binary | std::ios::trunc);
      for (int i = 1; i <= values; ++i) {
        const double v = 0.5 * i + rank();
        f.write(reinterpret_cast<const char*>(&v), 8);
      }
    }
    MPI_Barrier(MPI_COMM_WORLD);
    if (values == 10) {
      sb::read_vgq();
      EXPECT_EQ(sb::vg_q(1), 0.5 + rank());
      EXPECT_EQ(sb::vg_q(10), 5.0 + rank());
      continue;
    }
    const fatal_stop_info e = read_stop();
    EXPECT_EQ(e.routine, values < 10 ? "davcio" : "read_vgq") << e.message;
    if (values > 10) {
      EXPECT_NE(e.message.find("holds more than one record of 10 values"), std::string::npos)
          << e.message;
    }
  }
}

TEST_F(BseDriver, RoutesInOrder) {
  struct row {
    bool tspace, lanczos;
    const char* taken;
  };
  for (const row r : {row{false, false, "find_eig"}, row{true, false, "tspace_diago"},
                      row{false, true, "lanczos"}, row{true, true, "tspace_diago"}}) {
    sb::input.l_tspace = r.tspace;
    sb::input.l_lanczos = r.lanczos;
    std::vector<std::string> calls;
    auto record = [&](const char* name) {
      return [&calls, name](sb::v_state&, sb::v_state_r&, sb::c_state& c, sb::c_state& cc,
                            fft_custom::fft_cus&) {
        EXPECT_NE(&c, &cc);
        calls.push_back(name);
      };
    };
    const sb::bse_routes doubles{record("tspace_diago"), record("lanczos"), record("find_eig")};
    sb::v_state v;
    sb::v_state_r vr;
    sb::c_state c, cc;
    fft_custom::fft_cus g;
    sb::run_route(doubles, v, vr, c, cc, g);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], r.taken);
    // The transition-space and the default routes are in the program (whole runs:
    // check_excitor.sh, check_bse_default.sh): the default one reaches its own input checks
    // (spectra_nstep 1 refused before any state is touched), and so does the Lanczos route
    // (nit_lcz 1).
    if (r.tspace) continue;
    const int nstep = sb::input.spectra_nstep, nit_lcz = sb::input.nit_lcz;
    if (!r.lanczos) sb::input.spectra_nstep = 1;
    if (r.lanczos) sb::input.nit_lcz = 1;
    const fatal_stop_info e =
        stop_of([&] { sb::run_route(sb::default_routes(), v, vr, c, cc, g); });
    sb::input.spectra_nstep = nstep;
    sb::input.nit_lcz = nit_lcz;
    EXPECT_EQ(e.routine, r.taken);
    EXPECT_EQ(e.message, r.lanczos ? std::string("nit_lcz = 1: at least 2 steps")
                                   : std::string("spectra_nstep must be at least 2"));
    EXPECT_EQ(e.code, 1);
  }
}

TEST(BsePoolLayout, AgainstBlocksDealtInTurn) {
  // The k points in blocks of kunit, the first pools one block more when they do not share out.
  for (int nkstot : {1, 2, 6, 7, 12})
    for (int kunit : {1, 2, 3})
      for (int npool : {1, 2, 3, 4}) {
        if (nkstot % kunit != 0) continue;
        const int blocks = nkstot / kunit;
        int first = 1;
        for (int p = 0; p < npool; ++p) {
          const int mine = (blocks / npool + (p < blocks % npool ? 1 : 0)) * kunit;
          const sb::pool_range r = sb::export_pool_layout(nkstot, kunit, 2 * npool, 2, p);
          EXPECT_EQ(r.iks, first) << nkstot << " " << kunit << " " << npool << " " << p;
          EXPECT_EQ(r.ike, first + mine - 1) << nkstot << " " << kunit << " " << npool << " " << p;
          first += mine;
        }
      }
  const sb::pool_range none = sb::export_pool_layout(0, 0, 3, 2, 0);
  EXPECT_EQ(none.ike, none.iks - 1);
  EXPECT_EQ(stop_of([] { sb::export_pool_layout(3, 2, 1, 1, 0); }).routine, " write_export ");
  EXPECT_EQ(stop_of([] { sb::export_pool_layout(3, 0, 1, 1, 0); }).message, " wrong kunit ");
  EXPECT_EQ(stop_of([] { sb::export_pool_layout(4, 1, 3, 2, 0); }).message, " nproc_pool ");
  EXPECT_EQ(stop_of([] { sb::export_pool_layout(4, 1, 1, 2, 0); }).routine, " write_export ");
}
