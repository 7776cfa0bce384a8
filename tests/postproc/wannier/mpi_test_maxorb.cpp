// Pieces of maxorb: the matrix with orthonormal rows against the polar factor (P P^H)^(-1/2) P
// from an independent Hermitian eigensolver, the energy window, the first k point of each pool
// against the split of divide_et_impera, and the orthogonality report, whose failure stops at
// the first failed k point and leaves every process's ".hub" file in place.
#include <gtest/gtest.h>
#include <lapacke.h>
#include <mpi.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "groundstate/density/buffers.hpp"
#include "groundstate/driver/run_names.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "postproc/wannier/maxorb.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
namespace md = maxorb_detail;

namespace {

// The position of this process in MPI_COMM_WORLD; it keeps the scratch files of the processes
// apart and picks the one process whose printed text is examined.
int rank() {
  int r = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &r);
  return r;
}

// Real and imaginary parts are drawn uniformly from [-1, 1), column by column; a fixed seed makes
// a failing case repeatable.
farray<cplx, 2> random_matrix(int m, int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  farray<cplx, 2> a(m, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) a(i, j) = cplx(u(gen), u(gen));
  return a;
}

// (A A^H)^(-1/2) A by the eigenvectors of the Hermitian A A^H.
farray<cplx, 2> polar_factor(const farray<cplx, 2>& a) {
  // Needs m <= n and independent rows: otherwise A A^H has a zero eigenvalue and the division by
  // its square root below breaks down.
  const int m = static_cast<int>(a.extent(1)), n = static_cast<int>(a.extent(2));
  farray<cplx, 2> o(m, m);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      cplx s = 0.0;
      for (int k = 1; k <= n; ++k) s += a(i, k) * std::conj(a(j, k));
      o(i, j) = s;
    }
  std::vector<double> e(m);
  // zheev overwrites o with the eigenvectors, one per column, and puts the eigenvalues in e. From
  // here on o no longer holds A A^H.
  EXPECT_EQ(LAPACKE_zheev(LAPACK_COL_MAJOR, 'V', 'U', m,
                          reinterpret_cast<lapack_complex_double*>(o.data()), m, e.data()),
            0);
  // r = V diag(e^(-1/2)) V^H, the inverse square root, is built first and then applied to A from
  // the left. The farrays count from 1 and the vector e from 0, hence e[k - 1].
  farray<cplx, 2> r(m, m), out(m, n);
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      cplx s = 0.0;
      for (int k = 1; k <= m; ++k) s += o(i, k) * std::conj(o(j, k)) / std::sqrt(e[k - 1]);
      r(i, j) = s;
    }
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx s = 0.0;
      for (int k = 1; k <= m; ++k) s += r(i, k) * a(k, j);
      out(i, j) = s;
    }
  return out;
}

// Largest element of |P P^H - 1|, which is zero exactly when the rows are orthonormal. The columns
// need not be, so wide matrices qualify.
double row_defect(const farray<cplx, 2>& p) {
  const int m = static_cast<int>(p.extent(1)), n = static_cast<int>(p.extent(2));
  double d = 0.0;
  for (int i = 1; i <= m; ++i)
    for (int j = 1; j <= m; ++j) {
      cplx s = 0.0;
      for (int k = 1; k <= n; ++k) s += p(i, k) * std::conj(p(j, k));
      d = std::max(d, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  return d;
}

}  // namespace

TEST(MaxorbRows, NearestOrthonormalRowsArePolarFactor) {
  struct shape {
    int m, nb;
  };
  // Square and wide shapes, never more rows than bands, since m orthonormal rows need at least m
  // columns. For 1 x 5 the polar factor is simply the row divided by its norm.
  for (const shape s : {shape{3, 3}, shape{4, 7}, shape{6, 6}, shape{1, 5}}) {
    SCOPED_TRACE(std::to_string(s.m) + " x " + std::to_string(s.nb));
    const farray<cplx, 2> a = random_matrix(s.m, s.nb, 17u + s.m * 31u + s.nb);
    // orthonormal_rows works in place, so it gets a copy and a stays intact for the reference.
    farray<cplx, 2> p = a;
    md::svd_work w(s.m, s.nb);
    EXPECT_EQ(md::orthonormal_rows(s.m, s.nb, p.view(), w), 0);
    EXPECT_LT(row_defect(p), 1e-12);
    // The reference goes through A A^H, whose condition number is the square of that of A, so it
    // is compared less tightly than the row defect.
    const farray<cplx, 2> ref = polar_factor(a);
    for (int j = 1; j <= s.nb; ++j)
      for (int i = 1; i <= s.m; ++i) EXPECT_LT(std::abs(p(i, j) - ref(i, j)), 1e-10) << i << j;
    // Already orthonormal rows stay as they are.
    farray<cplx, 2> again = p;
    EXPECT_EQ(md::orthonormal_rows(s.m, s.nb, again.view(), w), 0);
    for (int j = 1; j <= s.nb; ++j)
      for (int i = 1; i <= s.m; ++i) EXPECT_LT(std::abs(again(i, j) - p(i, j)), 1e-12);
  }
}

TEST(MaxorbRows, ZeroMatrixStillGivesOrthonormalRowsAndNaNFails) {
  // A window that weights every band to zero: the rows are still orthonormal.
  farray<cplx, 2> zero(3, 5);
  // With A = 0 the inverse square root does not exist and there is no polar factor to compare
  // with; only status 0 and the orthonormality of the rows are checked.
  zero.fill(cplx(0.0));
  md::svd_work w(3, 5);
  EXPECT_EQ(md::orthonormal_rows(3, 5, zero.view(), w), 0);
  EXPECT_LT(row_defect(zero), 1e-12);
  farray<cplx, 2> bad = random_matrix(3, 5, 5u);
  bad(2, 3) = cplx(std::numeric_limits<double>::quiet_NaN(), 0.0);
  // One NaN element must surface as a failure, by either of the two codes that orthogonality_check
  // turns into its messages: -2 for the decomposition, -3 for the orthogonality.
  const int status = md::orthonormal_rows(3, 5, bad.view(), w);
  EXPECT_TRUE(status == -2 || status == -3) << status;
}

TEST(MaxorbWindow, GaussianStepsOnBothEdges) {
  // Arguments are the energy, the lower edge, the upper edge and the width. On an edge that step
  // gives 0.5 while the other, 40 widths away, gives 1.
  EXPECT_NEAR(md::window_weight(0.0, -10.0, 10.0, 0.5), 1.0, 1e-14);
  EXPECT_NEAR(md::window_weight(-10.0, -10.0, 10.0, 0.5), 0.5, 1e-14);
  EXPECT_NEAR(md::window_weight(10.0, -10.0, 10.0, 0.5), 0.5, 1e-14);
  EXPECT_LT(md::window_weight(20.0, -10.0, 10.0, 0.5), 1e-40);
  EXPECT_LT(md::window_weight(-20.0, -10.0, 10.0, 0.5), 1e-40);
  // The default edges weigh every band by one.
  EXPECT_EQ(md::window_weight(3.0, -9.0e99, 9.0e99, 0.1), 1.0);
  // wgauss of order 0 is the complementary error function step.
  const double x = 0.3;
  // The upper edge is so far off that its step is 1, leaving the lower step alone: 0.5 erfc(-0.3),
  // about 0.664.
  EXPECT_NEAR(md::window_weight(x, 0.0, 1e6, 1.0), 0.5 * std::erfc(-x), 1e-14);
}

TEST(MaxorbPools, FirstKPointOfEachPoolFollowsTheSplit) {
  struct split {
    int nkstot, npool, kunit;
  };
  for (const split s :
       {split{10, 4, 1}, split{3, 2, 1}, split{8, 3, 2}, split{7, 1, 1}, split{12, 5, 2}}) {
    SCOPED_TRACE(std::to_string(s.nkstot) + " over " + std::to_string(s.npool));
    // Each pool's block from the split itself: nks0 points, one more block for the lowest.
    const int blocks = s.nkstot / s.kunit, nks0 = s.kunit * (blocks / s.npool),
              rest = blocks % s.npool;
    // Number of k points in the pools before p, so the expected offset counts from zero. For 8
    // points, 3 pools and kunit 2 there are 4 blocks: the pools hold 4, 2 and 2 points and start
    // at 0, 4 and 6.
    int start = 0;
    for (int p = 0; p < s.npool; ++p) {
      const int nks = nks0 + (p < rest ? s.kunit : 0);
      EXPECT_EQ(md::pool_kpoint_offset(s.nkstot, nks, s.npool, p, s.kunit), start) << p;
      // A pool size that disagrees with the split by one point must stop the run instead of
      // returning an offset.
      const auto info =
          stop_of([&] { md::pool_kpoint_offset(s.nkstot, nks + 1, s.npool, p, s.kunit); });
      EXPECT_EQ(info.message, "problems with nks1");
      start += nks;
    }
    // Guards the expected values themselves: the pool sizes must add up to all k points.
    EXPECT_EQ(start, s.nkstot);
  }
}

namespace {

// Gives a test an open "hub" buffer with one record in a directory of its own, and removes both at
// the end of the scope. The io_files names it sets are global and stay set afterwards.
struct hub_scope {
  std::string dir;
  hub_scope() {
    dir = std::filesystem::temp_directory_path().string() + "/maxorb_" + std::to_string(getpid()) +
          "_" + std::to_string(rank()) + "/";
    std::filesystem::create_directories(dir);
    // The names are set before open_buffer, because the tests look for this process's file on disk
    // through hub_file_name().
    io_files::wfc_dir = fixed_text(dir, io_files::name_length);
    io_files::prefix = fixed_text("c", io_files::name_length);
    io_files::proc_suffix = std::to_string(rank() + 1);
    auto& hub = work_buffers::hub;
    hub.nword = 12;
    // The last argument 1 puts the buffer on disk; with 0, as locdraw_probe uses it, the records
    // would stay in memory and there would be no file to find.
    buffers::open_buffer(hub.unit, hub.extension, hub.nword, 1);
    std::vector<cplx> rec(12, cplx(1.0, 2.0));
    buffers::save_buffer(rec, hub.nword, hub.unit, 1);
    hub.opened = true;
  }
  ~hub_scope() {
    auto& hub = work_buffers::hub;
    // Closed only if still marked open, so code that has closed the buffer and cleared the flag
    // does not lead to a second close.
    if (hub.opened) buffers::close_buffer(hub.unit, "delete");
    hub.opened = false;
    // The error_code form of remove_all reports a failed removal without throwing, as a destructor
    // must not throw.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // A copy would close the same buffer and remove the same directory a second time.
  hub_scope(const hub_scope&) = delete;
  hub_scope& operator=(const hub_scope&) = delete;
};

}  // namespace

TEST(MaxorbCheck, EveryKPointOkKeepsTheFile) {
  hub_scope scope;
  farray<int, 1> status(3);
  status.fill(0);
  std::string text;
  {
    // The inner block ends the capture before the expectations run; the text has to be copied out
    // while the capture object still lives.
    capture_unit6 out;
    md::orthogonality_check(status.view());
    text = out.text();
  }
  if (rank() == 0) {
    EXPECT_NE(text.find("     Orthogonality check\n"), std::string::npos) << text;
    for (int k = 1; k <= 3; ++k)
      EXPECT_NE(text.find("       k-point       " + std::to_string(k) + " : ok\n"),
                std::string::npos)
          << text;
  }
  EXPECT_TRUE(work_buffers::hub.opened);
  EXPECT_TRUE(std::filesystem::exists(hub_file_name()));
}

TEST(MaxorbCheck, FailedKPointStopsAndKeepsTheFiles) {
  struct failure {
    int status;
    const char* message;
  };
  for (const failure f : {failure{-3, "orthogonality check failed"},
                          failure{-2, "Singular Value Decomposition failed"}}) {
    SCOPED_TRACE(f.message);
    hub_scope scope;
    ASSERT_TRUE(std::filesystem::exists(hub_file_name()));
    farray<int, 1> status(4);
    status.fill(0);
    // Point 3 carries the failure under test and point 4 always -3. In the -2 case a check that
    // reported the last failure would give the wrong message, and in both cases code 4 instead of
    // 3.
    status(3) = f.status;
    status(4) = -3;
    std::string text;
    fatal_stop_info info;
    {
      capture_unit6 out;
      // stop_of hands the fatal stop back as data, so the lines printed before it can still be
      // read from the capture.
      info = stop_of([&] { md::orthogonality_check(status.view()); });
      text = out.text();
    }
    EXPECT_EQ(info.routine, "projection");
    EXPECT_EQ(info.message, f.message);
    EXPECT_EQ(info.code, 3);  // the first failed k point
    EXPECT_TRUE(std::filesystem::exists(hub_file_name())) << hub_file_name();
    EXPECT_TRUE(work_buffers::hub.opened);
    if (rank() == 0) {
      EXPECT_NE(text.find("       k-point       2 : ok\n"), std::string::npos);
      EXPECT_EQ(text.find("       k-point       3 : ok"), std::string::npos);
    }
    // Each process waits here before its hub_scope is destroyed, so no files are deleted until all
    // processes have looked for theirs.
    MPI_Barrier(MPI_COMM_WORLD);
  }
}
