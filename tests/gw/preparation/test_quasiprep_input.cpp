// The input of quasiprep and its plane-wave index pass: the defaults of inputquasiprep and the
// scratch directory, the checks made at read time (each a stop naming the option), the pool
// layout of the k points, and the preconditioner of the polarizability basis.
#include <gtest/gtest.h>
#include <mpi.h>
#include <stdlib.h>

#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gw/preparation/gw_run_options.hpp"
#include "gw/preparation/quasiprep.hpp"
#include "gw/preparation/read_export.hpp"
#include "phonon/driver/wannier_gw.hpp"
#include "platform/namelist.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::wannier_gw;

namespace {

// Runs once around all the tests of the program. MPI may be initialized only once per process, so
// SetUp asks first and starts it only if nobody has.
struct mpi_environment : testing::Environment {
  void SetUp() override {
    int started = 0;
    MPI_Initialized(&started);
    if (!started) MPI_Init(nullptr, nullptr);
    mp_world::mp_world_start(MPI_COMM_WORLD);
    // With this handler a fatal stop comes back to the test as a fatal_stop_info through stop_of,
    // instead of ending the whole test program.
    set_fatal_stop_handler(throwing_fatal_stop_handler);
  }
  void TearDown() override {
    // The world is closed before MPI_Finalize, since after that call hardly any MPI call is
    // allowed.
    mp_world::mp_world_end();
    MPI_Finalize();
  }
};
// The initializer registers the environment before main runs. GoogleTest takes ownership of the
// object, so it is not deleted here.
const auto* env = testing::AddGlobalTestEnvironment(new mpi_environment);

}  // namespace

TEST(QuasiprepInput, DefaultsAndScratchDirectory) {
  struct {
    const char* value;  // nullptr: unset
    const char* outdir;
  } cases[] = {{"/scratch/gw", "/scratch/gw"}, {"", "./"}, {"   ", "./"}, {nullptr, "./"}};
  for (const auto& c : cases) {
    // setenv needs a real string, so the unset case has its own branch. The last argument 1
    // overwrites what the case before left.
    if (c.value)
      setenv("SORVANE_TMPDIR", c.value, 1);
    else
      unsetenv("SORVANE_TMPDIR");
    gw_run_options o;
    // A value other than the default goes in first, so the check below proves that the defaults
    // are written and not merely left standing.
    o.prefix = "changed";
    set_quasiprep_defaults(o);
    // A value that is empty or only blanks counts like an unset variable, and all three give the
    // current folder.
    EXPECT_EQ(o.outdir, c.outdir) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(o.prefix, "export");
  }
  unsetenv("SORVANE_TMPDIR");
  gw_run_options o;
  set_quasiprep_defaults(o);
  // ecutoff_global is not a member of o but shared by the process: the defaults put it at 400 and
  // the namelist read below leaves it at 9.5.
  EXPECT_EQ(ecutoff_global, 400.0);
  EXPECT_EQ(o.nset, 250);
  EXPECT_EQ(o.restart_quasiel, -1);
  EXPECT_EQ(o.pmat_type, 4);
  EXPECT_EQ(o.num_nbndv(1), 1);
  EXPECT_EQ(o.num_nbndv(2), 1);
  EXPECT_TRUE(o.l_zero);
  EXPECT_TRUE(o.l_t_wannier);
  EXPECT_EQ(o.psfile.size(), 10u);
  EXPECT_EQ(o.psfile[9], "UPF");
  EXPECT_EQ(o.s_self_lanczos, 1.0e-12);
  // The group reads its variables in place, arrays by element.
  const namelist::group g = quasiprep_group(o);
  // An indexed name sets that element alone, so num_nbndv(1) keeps its default 1. A list fills
  // from the first element on, so scissor(1) gets 1.0 and scissor(2) gets -2.0.
  const namelist::result r = namelist::read_string(
      "&inputquasiprep\n prefix='ch4', num_nbndv(2)=3, ecutoff_global=9.5, scissor=1.0,-2.0\n"
      " l_bse=.true. /\n",
      g);
  ASSERT_EQ(r.iostat, 0) << r.message;
  EXPECT_EQ(o.prefix, "ch4");
  EXPECT_EQ(o.num_nbndv(1), 1);
  EXPECT_EQ(o.num_nbndv(2), 3);
  EXPECT_EQ(ecutoff_global, 9.5);
  EXPECT_EQ(o.scissor(2), -2.0);
  EXPECT_TRUE(o.l_bse);
  // Another group, or none: the read fails (the program stops with "reading inputquasiprep
  // namelist").
  EXPECT_NE(namelist::read_string("&inputpp\n/\n", g).iostat, 0);
  EXPECT_NE(namelist::read_string("", g).iostat, 0);
}

TEST(QuasiprepInput, ChecksAtReadTime) {
  struct bad {
    const char* what;  // a word of the message
    std::function<void(gw_run_options&)> set;
  };
  // Each case spoils one rule, with counts just past the bound: 5 valence bands of 4, 9 of 8. The
  // grid of 2 x 2 = 4 does not fit the 3 passed to the check, and both prefixes contain a slash.
  const std::vector<bad> cases = {
      {"num_nbndv(1)", [](gw_run_options& o) { o.num_nbndv(1) = 5, o.num_nbnds = 4; }},
      {"num_nbndv(2)", [](gw_run_options& o) { o.num_nbndv(2) = 9, o.num_nbnds = 8; }},
      {"nset", [](gw_run_options& o) { o.nset = 0; }},
      {"s_pola_lanczos", [](gw_run_options& o) { o.s_pola_lanczos = 0.0; }},
      {"s_self_lanczos", [](gw_run_options& o) { o.s_self_lanczos = -1.0; }},
      {"nprow * npcol", [](gw_run_options& o) { o.l_pmatrix = true, o.nprow = 2, o.npcol = 2; }},
      {"prefix", [](gw_run_options& o) { o.prefix = "../elsewhere"; }},
      {"prefix", [](gw_run_options& o) { o.prefix = "sub/ch4"; }},
  };
  for (const bad& c : cases) {
    gw_run_options o;
    c.set(o);
    // The options are fresh for every case, so a stop can come only from what c.set changed.
    const fatal_stop_info stop = stop_of([&] { check_quasiprep_options(o, 3); });
    EXPECT_EQ(stop.routine, "quasiprep") << c.what;
    EXPECT_NE(stop.message.find(c.what), std::string::npos) << stop.message;
  }
  gw_run_options good;
  good.num_nbnds = 8;
  good.num_nbndv(1) = 4;
  good.l_pmatrix = true;
  good.nprow = 3;
  good.l_whole_s = true;  // the whole exchange matrix is written by stage 3
  EXPECT_EQ(stop_or_none([&] { check_quasiprep_options(good, 3); }).message, "");
  // Real options are taken as read: a NaN is no refusal.
  gw_run_options nan_reals = good;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An ordered comparison with NaN is false, so a refusal written as x <= 0 lets it pass. Turning
  // such a test into !(x > 0) would refuse NaN and fail here.
  nan_reals.omega_gauss = nan_reals.truncation_radius = nan_reals.s_bse = nan;
  nan_reals.dual_pb = nan_reals.scissor(1) = nan_reals.pmat_cutoff = nan;
  nan_reals.s_pola_lanczos = nan_reals.s_self_lanczos = nan;
  EXPECT_EQ(stop_or_none([&] { check_quasiprep_options(nan_reals, 3); }).message, "");
  // num_nbnds is 8 in good: a run with 6 bands is refused, one with exactly 8 is accepted, so the
  // bound is inclusive.
  const fatal_stop_info bands = stop_of([&] { check_quasiprep_against_run(good, 6); });
  EXPECT_NE(bands.message.find("num_nbnds"), std::string::npos);
  EXPECT_EQ(stop_or_none([&] { check_quasiprep_against_run(good, 8); }).message, "");
}

// The k points of a pool: blocks of kunit points, the left-over blocks to the lowest pools.
TEST(QuasiprepInput, PoolLayoutOfTheIndexPass) {
  struct layout {
    int nkstot, kunit, nproc, nproc_pool;
    std::vector<std::pair<int, int>> ranges;  // per pool
  };
  // The pool count is nproc / nproc_pool. For 10 points in 4 pools, 10 = 4 * 2 + 2, so pools 0 and
  // 1 take three points and the others two. For 8 points with kunit 2 in 6 / 2 = 3 pools, the 4
  // blocks go 2, 1, 1, which is 4, 2 and 2 points.
  const std::vector<layout> cases = {
      {1, 1, 4, 4, {{1, 1}}},
      {10, 1, 4, 1, {{1, 3}, {4, 6}, {7, 8}, {9, 10}}},
      {8, 2, 6, 2, {{1, 4}, {5, 6}, {7, 8}}},
      {6, 3, 2, 1, {{1, 3}, {4, 6}}},
      {0, 0, 2, 1, {{1, 0}, {1, 0}}},  // no k points: nothing is checked
  };
  for (const layout& c : cases)
    for (int pool = 0; pool < static_cast<int>(c.ranges.size()); ++pool) {
      const export_pool_range r =
          export_pool_layout(c.nkstot, c.kunit, c.nproc, c.nproc_pool, pool);
      // Both ends are inclusive and count from 1, so an empty pool is the range 1 to 0, over which
      // a loop makes no pass.
      EXPECT_EQ(r.iks, c.ranges[pool].first) << c.nkstot << " points, pool " << pool;
      EXPECT_EQ(r.ike, c.ranges[pool].second) << c.nkstot << " points, pool " << pool;
    }
  // 3 points are no multiple of 2. A kunit of 0 is refused as well once there are points, though
  // it passes in the table above with none.
  const fatal_stop_info kunit = stop_of([] { export_pool_layout(3, 2, 1, 1, 0); });
  // The blanks at both ends belong to the strings, because the comparison is exact.
  EXPECT_EQ(kunit.routine, " write_export ");
  EXPECT_EQ(kunit.message, " wrong kunit ");
  EXPECT_EQ(stop_of([] { export_pool_layout(3, 0, 1, 1, 0); }).message, " wrong kunit ");
  EXPECT_EQ(stop_of([] { export_pool_layout(4, 1, 6, 4, 0); }).message, " nproc_pool ");
  EXPECT_EQ(stop_of([] { export_pool_layout(4, 1, 2, 4, 0); }).message, " nproc_pool ");
}

TEST(QuasiprepInput, Preconditioner) {
  using cplx = std::complex<double>;
  farray<cplx, 2> psi(4, 3);
  farray<double, 2> diag(4, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) {
      psi(j, i) = cplx(j + 0.5 * i, -2.0 * j);
      diag(j, i) = 0.25 * (i + j);
    }
  // The routine divides in place through the view, so the input has to be kept for the comparison.
  const farray<cplx, 2> before = psi;
  // The arrays are 4 x 3 but only 3 rows and 2 columns are to be treated, so row 4 and column 3
  // show any write past the active part.
  cg_psi_quasiprep(4, 3, 2, psi.view(), diag.view());
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) {
      // For j = i = 1, psi is 1.5 - 2i and diag is 0.5, so the result is psi / 1.5, about 1 -
      // 1.333i.
      const cplx want = (i <= 2 && j <= 3) ? before(j, i) / (1.0 + diag(j, i)) : before(j, i);
      EXPECT_NEAR(std::abs(psi(j, i) - want), 0.0, 1e-15) << j << "," << i;
    }
}
