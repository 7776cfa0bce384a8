// The readers of the localized-state files of the Bethe-Salpeter program and the per-process
// files of the real-space state records, on 1, 2 and 4 processes. The files are written here
// record by record as the preparation program writes them:
//   - a partner table with a state of fewer partners: the product and potential files hold one
//     record per listed pair only, the unlisted columns stay zero and consume no record, and a
//     subset of the states reads the leading records;
//   - the overlap matrix column by column; a file of zero states;
//   - tables and product files that do not fit each other, entries outside the states, a
//     partner after the end of its list, a channel other than 1 or 2, a request beyond the
//     table: fatal, naming the reader; a partner listed twice and records after the last one
//     read pass;
//   - the five-digit rank of the state files, and their round trip on every process; an array
//     of another shape is refused.
#include <gtest/gtest.h>
#include <mpi.h>

#include <complex>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "gw/excitor/bse_products.hpp"
#include "gw/preparation/unformatted_records.hpp"
#include "platform/file_units.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/gw/gwprep_fixture.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace sb = sorvane::bse;
using gwprep::cplx;

namespace {

constexpr int n_g = 37, numw = 5;

// Partner columns of three states: state 1 has two partners, state 2 three, state 3 one.
const std::vector<std::vector<int>> table = {{1, 2, 0}, {1, 2, 3}, {3, 0, 0}};
// The listed pairs (i, p) in file order.
const std::vector<std::pair<int, int>> pairs = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 1}};

double z_value(int record, int l) { return 100.0 * record + l + 0.25; }
cplx pot_value(int record, int global_g) { return {1.0 * record, 0.5 * global_g}; }

class BseProducts : public ::testing::Test {
 protected:
  std::string dir;
  std::vector<int> mine = gwprep::deal(n_g);

  void SetUp() override {
    mp_world::run_comm = MPI_COMM_WORLD;
    dir =
        std::filesystem::absolute("bse_products_work_" + std::to_string(gwprep::size())).string() +
        "/";
    if (gwprep::rank() == 0) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("mol", io_files::name_length);
    io_files::proc_suffix = std::to_string(gwprep::rank() + 1);
  }
  void TearDown() override {
    MPI_Barrier(MPI_COMM_WORLD);
    if (gwprep::rank() == 0) std::filesystem::remove_all(dir);
  }

  // Sequential records on the first process.
  template <class F>
  void write_on_root(const std::string& name, F&& body) {
    if (gwprep::rank() == 0) {
      const int unit = find_free_unit();
      ASSERT_EQ(wannier_gw::open_unformatted(unit, dir + name, "replace"), 0);
      body(unit);
      file_units::close(unit);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
  void write_table(const std::string& name, const std::vector<std::vector<int>>& cols, int p) {
    write_on_root(name, [&](int unit) {
      file_units::write_items(unit, std::int32_t(cols.size()));
      file_units::write_items(unit, 0.01);
      file_units::write_items(unit, std::int32_t{p});
      for (const auto& c : cols) {
        std::vector<std::int32_t> rec(c.begin(), c.end());
        file_units::write_items(unit, rec);
      }
    });
  }
  void write_products(const std::string& name, int nv, int p, int records) {
    write_on_root(name, [&](int unit) {
      file_units::write_items(unit, std::int32_t{nv});
      file_units::write_items(unit, 0.01);
      file_units::write_items(unit, std::int32_t{p});
      file_units::write_items(unit, std::int32_t{numw});
      for (int r = 1; r <= records; ++r) {
        std::vector<double> rec(numw);
        for (int l = 1; l <= numw; ++l) rec[l - 1] = z_value(r, l);
        file_units::write_items(unit, rec);
      }
    });
  }
  // This process's direct-access file of potentials, one record per listed pair.
  void write_potentials(int records) {
    const int npw = static_cast<int>(mine.size());
    const int unit = find_free_unit();
    bool exists = false;
    io_files::diropn(unit, "vww_bse1.", 2 * npw, exists);
    for (int r = 1; r <= records; ++r) {
      std::vector<cplx> rec(npw);
      for (int g = 0; g < npw; ++g) rec[g] = pot_value(r, mine[g]);
      io_files::davcio(rec, 2 * npw, unit, r, 1);
    }
    file_units::close(unit, "keep");
    MPI_Barrier(MPI_COMM_WORLD);
  }
};

}  // namespace

TEST_F(BseProducts, ListedPairsOnlyAreReadAndNumberTheRecords) {
  write_table("mol.iwwbse1", table, 3);
  write_products("mol.zbse1", 3, 3, static_cast<int>(pairs.size()));
  write_potentials(static_cast<int>(pairs.size()));
  capture_unit6 quiet;
  sb::ii_mat t;
  sb::initialize_imat(t);
  sb::read_iimat(t, 1);
  ASSERT_EQ(t.n_val, 3);
  ASSERT_EQ(t.max_partners, 3);
  for (int i = 1; i <= 3; ++i)
    for (int p = 1; p <= 3; ++p) EXPECT_EQ(t.partner_list(p, i), table[i - 1][p - 1]) << i << p;
  EXPECT_EQ(sb::listed_pairs(t), 6);

  sb::bse_z z;
  sb::initialize_bse_z(z);
  sb::read_z(1, t, z);
  EXPECT_EQ(z.numw_prod, numw);
  for (int i = 1; i <= 3; ++i)
    for (int p = 1; p <= 3; ++p) {
      int record = 0;
      for (int r = 0; r < static_cast<int>(pairs.size()); ++r)
        if (pairs[r] == std::make_pair(i, p)) record = r + 1;
      for (int l = 1; l <= numw; ++l)
        EXPECT_EQ(z.z(l, p, i), record ? z_value(record, l) : 0.0) << i << " " << p;
    }

  const int npw = static_cast<int>(mine.size());
  sb::vww_prod v;
  sb::initialize_vww_prod(v);
  sb::read_vww_prod(1, 3, npw, 3, t, v);
  // Two states only: the records of the third state's pair are not needed.
  sb::vww_prod w;
  sb::read_vww_prod(1, 2, npw, 3, t, w);
  for (int i = 1; i <= 3; ++i)
    for (int p = 1; p <= 3; ++p) {
      int record = 0;
      for (int r = 0; r < static_cast<int>(pairs.size()); ++r)
        if (pairs[r] == std::make_pair(i, p)) record = r + 1;
      for (int g = 1; g <= npw; ++g) {
        const cplx want = record ? pot_value(record, mine[g - 1]) : cplx{};
        EXPECT_EQ(v.pair_pot(g, p, i), want) << i << " " << p;
        if (i <= 2) {
          EXPECT_EQ(w.pair_pot(g, p, i), want) << i << " " << p;
        }
      }
    }
  sb::free_vww_prod(v);
  EXPECT_FALSE(v.pair_pot.allocated());
  sb::free_bse_z(z);
  sb::free_imat(t);
  EXPECT_FALSE(t.partner_list.allocated());
}

TEST_F(BseProducts, OverlapMatrixAndEmptyFiles) {
  write_on_root("mol.wbse2", [&](int unit) {
    file_units::write_items(unit, std::int32_t{3});
    file_units::write_items(unit, 0.5);
    for (int j = 1; j <= 3; ++j)
      file_units::write_items(unit, std::vector<double>{1.0 * j, 10.0 * j, 100.0 * j});
    // A record after the columns is not read.
    file_units::write_items(unit, std::int32_t{7});
  });
  sb::wannier_o o;
  sb::initialize_wannier_o(o);
  sb::read_omat(2, o);
  ASSERT_EQ(o.n_val, 3);
  const double scale[3] = {1.0, 10.0, 100.0};
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(o.o(i, j), scale[i - 1] * j);

  write_table("mol.iwwbse2", {}, 0);
  write_products("mol.zbse2", 0, 0, 0);
  capture_unit6 quiet;
  sb::ii_mat t;
  sb::read_iimat(t, 2);
  EXPECT_EQ(t.n_val, 0);
  EXPECT_EQ(sb::listed_pairs(t), 0);
  sb::bse_z z;
  sb::read_z(2, t, z);
  EXPECT_EQ(z.n_val, 0);
  EXPECT_EQ(z.numw_prod, numw);
}

TEST_F(BseProducts, FilesThatDoNotFitStop) {
  capture_unit6 quiet;
  struct bad_table {
    std::vector<std::vector<int>> cols;
    const char* says;
  };
  const bad_table cases[] = {{{{1, 4}, {2, 0}, {1, 0}}, "partner 4 of state 1 lies outside 1..3"},
                             {{{1, 0}, {0, 2}}, "state 2 lists a partner after the end"},
                             {{{-1, 0}}, "partner -1 of state 1"}};
  for (const auto& c : cases) {
    write_table("mol.iwwbse1", c.cols, 2);
    sb::ii_mat t;
    const fatal_stop_info s = stop_of([&] { sb::read_iimat(t, 1); });
    EXPECT_EQ(s.routine, "read_iimat");
    EXPECT_NE(s.message.find(c.says), std::string::npos) << s.message;
  }
  // A partner listed twice is read as it stands.
  {
    write_table("mol.iwwbse1", {{1, 1}, {2, 0}, {3, 0}}, 2);
    sb::ii_mat t;
    sb::read_iimat(t, 1);
    EXPECT_EQ(t.partner_list(1, 1), 1);
    EXPECT_EQ(t.partner_list(2, 1), 1);
    EXPECT_EQ(sb::listed_pairs(t), 4);
  }
  // A product file of another table.
  write_table("mol.iwwbse1", table, 3);
  write_products("mol.zbse1", 3, 2, 6);
  sb::ii_mat t;
  sb::read_iimat(t, 1);
  sb::bse_z z;
  const fatal_stop_info m = stop_of([&] { sb::read_z(1, t, z); });
  EXPECT_EQ(m.routine, "read_z");
  EXPECT_NE(m.message.find("different runs or channels"), std::string::npos) << m.message;

  const fatal_stop_info c = stop_of([&] { sb::read_iimat(t, 3); });
  EXPECT_EQ(c.routine, "read_iimat");
  EXPECT_NE(c.message.find("spin channel 3"), std::string::npos) << c.message;
  sb::vww_prod v;
  const fatal_stop_info b =
      stop_of([&] { sb::read_vww_prod(1, 4, static_cast<int>(mine.size()), 3, t, v); });
  EXPECT_EQ(b.routine, "read_vww_prod");
  const fatal_stop_info n =
      stop_of([&] { sb::read_vww_prod(1, 3, static_cast<int>(mine.size()), 3, t, v); });
  EXPECT_EQ(n.routine, "read_vww_prod");
  EXPECT_NE(n.message.find("mol.vww_bse1."), std::string::npos) << n.message;
  sb::wannier_o o;
  const fatal_stop_info f = stop_of([&] { sb::read_omat(1, o); });
  EXPECT_EQ(f.routine, "read_omat");
  EXPECT_NE(f.message.find("mol.wbse1"), std::string::npos) << f.message;
}

TEST_F(BseProducts, StateFilesPerProcess) {
  EXPECT_EQ(sb::state_file_name(".cwfnr_t.", 12), dir + "mol.cwfnr_t.00012");
  EXPECT_EQ(sb::state_file_name(".wfnr_t.", 123), dir + "mol.wfnr_t.00123");
  EXPECT_EQ(sb::state_file_name(".wfnr_t.", 99999), dir + "mol.wfnr_t.99999");
  std::mt19937 gen(3 + gwprep::rank());
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n_r = 7 + gwprep::rank();  // each process its own share of points

  sb::c_state_r c;
  c.n_cond = 3;
  c.n_r_local = n_r;
  c.cond_r = farray<double, 2>(n_r, 3);
  for (double& x : c.cond_r) x = u(gen);
  sb::write_cwfnr(c);
  sb::c_state_r c2;
  c2.cond_r = farray<double, 2>(n_r, 3);
  c2.cond_r.fill(0.0);
  sb::read_cwfnr(c2);
  EXPECT_EQ(c2.n_cond, 3);
  EXPECT_EQ(c2.n_r_local, n_r);
  for (int k = 1; k <= 3; ++k)
    for (int r = 1; r <= n_r; ++r) EXPECT_EQ(c2.cond_r(r, k), c.cond_r(r, k));

  sb::v_state_r v;
  v.nspin = 2;
  v.n_val[0] = 2;
  v.n_val[1] = 1;
  v.n_r_local = n_r;
  v.val_r = farray<double, 3>(n_r, 2, 2);
  for (double& x : v.val_r) x = u(gen);
  sb::write_wfnr(v);
  sb::v_state_r v2;
  v2.val_r = farray<double, 3>(n_r, 2, 2);
  v2.val_r.fill(0.0);
  sb::read_wfnr(v2);
  EXPECT_EQ(v2.nspin, 2);
  EXPECT_EQ(v2.n_val[0], 2);
  EXPECT_EQ(v2.n_val[1], 1);
  for (int s = 1; s <= 2; ++s)
    for (int k = 1; k <= v.n_val[s - 1]; ++k)
      for (int r = 1; r <= n_r; ++r) EXPECT_EQ(v2.val_r(r, k, s), v.val_r(r, k, s));

  // The array of a grid with fewer points cannot take the file.
  sb::c_state_r small;
  small.cond_r = farray<double, 2>(n_r - 1, 3);
  const fatal_stop_info s = stop_of([&] { sb::read_cwfnr(small); });
  EXPECT_EQ(s.routine, "read_cwfnr");
  EXPECT_NE(s.message.find("which the record's array cannot take"), std::string::npos) << s.message;
  sb::v_state_r none;
  const fatal_stop_info w = stop_of([&] { sb::read_wfnr(none); });
  EXPECT_EQ(w.routine, "read_wfnr");
}
