// Replicated products against BLAS on one process, and the tiled transposes against the plain
// double loop.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "block_matrix_fixture.hpp"
#include "linalg/transto.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane {
namespace {

using test::dcomplex;

// A rows x cols array with leading dimension ld, reproducible on every process.
template <class T>
std::vector<T> random_array(int rows, int cols, int ld, int seed) {
  // Spare rows hold -77, outside the elements set below, so a routine that steps by the wrong
  // leading dimension picks up a recognizable value.
  std::vector<T> a(static_cast<std::size_t>(ld) * cols, T(-77));
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      // The imaginary part uses seed + 1, so arrays that should be independent need seeds at least
      // two apart, as 41, 43 and 47 are further down.
      if constexpr (std::is_same_v<T, dcomplex>)
        a[i + j * ld] = dcomplex(test::hashed(i, j, seed), test::hashed(i, j, seed + 1));
      else
        a[i + j * ld] = test::hashed(i, j, seed);
    }
  return a;
}

// X has n rows and m columns; its transpose Y has m rows and n columns.
struct transpose_case {
  int n, m;
};

template <class T, class F>
void check_transpose(const std::vector<transpose_case>& cases, F&& transpose) {
  for (const transpose_case& tc : cases) {
    // Both leading dimensions exceed the row counts, by different amounts. For n 5 and m 3 they
    // are 8 and 4: x at 4 + 2 * 8 = 20 goes to y at 2 + 4 * 4 = 18, and y at 19 is spare.
    const int ldx = tc.n + 3, ldy = tc.m + 1;
    const auto x = random_array<T>(tc.n, tc.m, ldx, 31);
    std::vector<T> y(static_cast<std::size_t>(ldy) * tc.n, T(5));
    transpose(x.data(), ldx, y.data(), ldy, tc.n, tc.m);
    std::vector<T> want(y.size(), T(5));
    for (int i = 0; i < tc.n; ++i)
      for (int j = 0; j < tc.m; ++j) want[j + i * ldy] = x[i + j * ldx];
    // The whole arrays are compared, so the spare row of Y must still hold its 5s.
    EXPECT_EQ(y, want) << "n " << tc.n << " m " << tc.m;
  }
}

TEST(Mytranspose, TiledAndDirectPathsTranspose) {
  // 69 is the largest edge of the direct loop; 100 x 3 has only edge pieces.
  check_transpose<double>(
      {{5, 3}, {69, 69}, {70, 69}, {69, 70}, {100, 3}, {3, 100}, {100, 100}, {35, 140}},
      mytranspose);
}

// The expected values are plain copies, so a conjugating transpose would fail here.
TEST(Mytranspose, ComplexKeepsTheImaginarySign) {
  check_transpose<dcomplex>({{1, 1}, {33, 33}, {34, 2}, {2, 34}, {100, 100}, {17, 51}},
                            mytransposez);
}

TEST(Mytranspose, InconsistentLeadingDimensionsStopBeforeCopying) {
  std::vector<double> x(12, 1.0), y(12, 2.0);
  try {
    // ldx 3 is less than the 4 rows of X. The message gives the leading dimension first, then the
    // extent it has to cover.
    mytranspose(x.data(), 3, y.data(), 4, 4, 3);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " mytranspose ");
    EXPECT_EQ(e.info.message, "trasponi: inconsistent ldx and n:      3     4");
  }
  try {
    mytranspose(x.data(), 4, y.data(), 2, 4, 3);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, "trasponi: inconsistent ldy and m:      2     3");
  }
  // Checked after both refused calls: neither may have written to y.
  EXPECT_EQ(y, std::vector<double>(12, 2.0));
  std::vector<dcomplex> z(12);
  try {
    // One array can serve as source and target because the call is expected to stop before it
    // copies. The complex message carries no numbers.
    mytransposez(z.data(), 4, z.data(), 2, 4, 3);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " mytransposez ");
    EXPECT_EQ(e.info.message, "trasponi: inconsistent ldy and m");
  }
}

// rep_matmul_drv over the whole run against one BLAS call on the same arrays.
struct product_case {
  char transa, transb;
  int m, n, k;
};

// Each process builds the same A, B and C, computes the expected result alone with BLAS, then
// joins the common product and compares its own copy of C.
template <class T, class F>
void check_replicated(const std::vector<product_case>& cases, T alpha, T beta, F&& product) {
  for (const product_case& pc : cases) {
    SCOPED_TRACE(std::string("op ") + pc.transa + pc.transb + " m " + std::to_string(pc.m));
    const bool ta = pc.transa != 'N' && pc.transa != 'n';
    const bool tb = pc.transb != 'N' && pc.transb != 'n';
    // Stored shapes follow the op letters: for T, N with m 10, n 7, k 5, A is stored as 5 x 10 and
    // B as 5 x 7.
    const int ar = ta ? pc.k : pc.m, ac = ta ? pc.m : pc.k;
    const int br = tb ? pc.n : pc.k, bc = tb ? pc.k : pc.n;
    // The three leading dimensions are padded by different amounts, so that mixing them up is
    // unlikely to go unnoticed.
    const int lda = ar + 1, ldb = br + 2, ldc = pc.m + 3;
    const auto a = random_array<T>(ar, ac, lda, 41);
    const auto b = random_array<T>(br, bc, ldb, 43);
    auto c = random_array<T>(pc.m, pc.n, ldc, 47);
    if (beta == T(0))  // C is not to be read
      for (int j = 0; j < pc.n; ++j)
        for (int i = 0; i < pc.m; ++i) c[i + j * ldc] = std::numeric_limits<double>::quiet_NaN();
    // Copied before either product runs, so both update the same starting C, spare rows included.
    auto want = c;
    // Any op letter of A but 'N' is the (conjugate) transpose.
    const CBLAS_TRANSPOSE opa =
        !ta ? CblasNoTrans : (std::is_same_v<T, dcomplex> ? CblasConjTrans : CblasTrans);
    // CBLAS takes complex scalars by address and real ones by value, hence two calls.
    if constexpr (std::is_same_v<T, dcomplex>)
      cblas_zgemm(CblasColMajor, opa, test::op_of(pc.transb), pc.m, pc.n, pc.k, &alpha, a.data(),
                  lda, b.data(), ldb, &beta, want.data(), ldc);
    else
      cblas_dgemm(CblasColMajor, opa, test::op_of(pc.transb), pc.m, pc.n, pc.k, alpha, a.data(),
                  lda, b.data(), ldb, beta, want.data(), ldc);
    product(pc.transa, pc.transb, pc.m, pc.n, pc.k, alpha, a.data(), lda, b.data(), ldb, beta,
            c.data(), ldc, MPI_COMM_WORLD);
    double diff = 0;
    for (std::size_t i = 0; i < c.size(); ++i) diff = std::max(diff, std::abs(c[i] - want[i]));
    // The bound grows with k, the number of terms summed into an element: k 8 allows 8e-13.
    EXPECT_LT(diff, 1e-13 * pc.k) << "differs from the serial product";
  }
}

// 'X' for A counts as a transpose, so in the last case A is stored as 4 x 6.
TEST(RepMatmulDrv, RealProductOnEveryProcess) {
  // m = 2: fewer rows than processes on the larger runs.
  const std::vector<product_case> cases = {{'N', 'N', 10, 7, 5},
                                           {'T', 'N', 10, 7, 5},
                                           {'N', 't', 9, 4, 6},
                                           {'t', 'T', 2, 3, 8},
                                           {'X', 'N', 6, 5, 4}};
  auto real = [](auto... args) { parallel_toolkit::rep_matmul_drv(args...); };
  check_replicated<double>(cases, 0.6, -1.4, real);
  check_replicated<double>(cases, 1.5, 0.0, real);
}

// 'T' for A is expected to conjugate just as 'C' does, since the check treats both letters alike
// for A.
TEST(RepMatmulDrv, ComplexProductConjugatesA) {
  const std::vector<product_case> cases = {
      {'N', 'N', 10, 7, 5}, {'C', 'N', 10, 7, 5}, {'T', 'C', 9, 4, 6}, {'N', 'T', 2, 3, 8}};
  auto complex = [](auto... args) { parallel_toolkit::zrep_matmul_drv(args...); };
  check_replicated<dcomplex>(cases, dcomplex(0.5, 0.9), dcomplex(-0.3, 1.2), complex);
  check_replicated<dcomplex>(cases, dcomplex(0.5, 0.9), dcomplex(0.0), complex);
}

// Unlike A, where other letters mean a transpose, B must have a known letter. The 4 elements of x
// serve as all three 2 x 2 matrices.
TEST(RepMatmulDrv, UnknownOpLetterOfBStops) {
  std::vector<double> x(4, 1.0);
  try {
    parallel_toolkit::rep_matmul_drv('N', 'Q', 2, 2, 2, 1.0, x.data(), 2, x.data(), 2, 0.0,
                                     x.data(), 2, MPI_COMM_WORLD);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " rep_matmul_drv ");
  }
}

}  // namespace
}  // namespace sorvane
