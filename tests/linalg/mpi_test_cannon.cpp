// Cannon products, the distributed transpose and the mirror exchange, checked against BLAS and
// plain loops on the whole matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "block_matrix_fixture.hpp"
#include "linalg/ptoolkit.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane {
namespace {

using test::dcomplex;
using test::full_matrix;

// The tests build whole matrices from fixed seeds, cut local blocks out of them, run a distributed
// operation on the blocks, and compare the assembled result with the same operation done on the
// whole matrices. Layouts that need more processes than the run has are skipped. Elements of a
// local array outside the process's nr x nc block carry a sentinel in the product tests, which
// catches writes past the block. Processes outside the grid hold such arrays too and call most
// operations along with the members, so the tests also cover calls that must leave data alone.
struct layout_case {
  int side, n, nx;
};
// Padding (nx > n), uneven last blocks, and an empty last block (order 4 on 3 x 3).
const layout_case layouts[] = {{1, 10, 12}, {2, 10, 12}, {2, 7, 7}, {3, 37, 37}, {3, 4, 4}};

// Compared exactly, which works because 99 has an exact binary form; for complex elements it
// becomes 99 + 0i.
constexpr double sentinel = 99.0;

// The local array of C with the block of c0 and the sentinel everywhere else.
template <class T>
std::vector<T> c_with_sentinel(const full_matrix<T>& c0, const la_descriptor& d) {
  std::vector<T> c = test::local_block(c0, d);
  // Indices count from 1 and columns are contiguous: with nrcx = 6 the element (2, 3) lies at 1 +
  // 2 * 6 = 13. On an inactive process the whole array becomes sentinel.
  for (int j = 1; j <= d.nrcx; ++j)
    for (int i = 1; i <= d.nrcx; ++i)
      if (d.active <= 0 || i > d.nr || j > d.nc)
        c[(i - 1) + static_cast<std::size_t>(j - 1) * d.nrcx] = T(sentinel);
  return c;
}

// Uses the same condition as c_with_sentinel; the two must change together, or block elements
// would be taken for padding.
template <class T>
bool sentinel_kept(const std::vector<T>& c, const la_descriptor& d) {
  for (int j = 1; j <= d.nrcx; ++j)
    for (int i = 1; i <= d.nrcx; ++i)
      if ((d.active <= 0 || i > d.nr || j > d.nc) &&
          c[(i - 1) + static_cast<std::size_t>(j - 1) * d.nrcx] != T(sentinel))
        return false;
  return true;
}

// product is a generic callable, so the real and the complex routine share this loop although
// their element types differ. The first two characters of each form are the operation letters for
// A and B.
template <class T, class F>
void check_products(const std::vector<std::string>& forms, T alpha, T beta, F&& product) {
  for (const layout_case& lc : layouts) {
    // With 4 processes the grids of side 1 and 2 run, while side 3 would need 9 and is passed
    // over.
    if (lc.side * lc.side > test::world_size()) continue;
    test::test_grid grid(lc.side);
    const la_descriptor d = grid.descriptor(lc.n, lc.nx);
    // Every process makes the same three matrices from the seeds, so the blocks fit together
    // without any communication here.
    const auto a = test::random_matrix<T>(lc.n, 1);
    const auto b = test::random_matrix<T>(lc.n, 2);
    const auto c0 = test::random_matrix<T>(lc.n, 3);
    const std::vector<T> al = test::local_block(a, d), bl = test::local_block(b, d);
    for (const std::string& form : forms) {
      SCOPED_TRACE("grid " + std::to_string(lc.side) + " n " + std::to_string(lc.n) + " nx " +
                   std::to_string(lc.nx) + " form " + form);
      // Made anew for each form, because the product updates C in place and beta would otherwise
      // scale the result of the form before.
      std::vector<T> cl = c_with_sentinel(c0, d);
      product(form[0], form[1], lc.n, alpha, al.data(), d.nrcx, bl.data(), d.nrcx, beta, cl.data(),
              d.nrcx, d);
      EXPECT_TRUE(sentinel_kept(cl, d)) << "written outside the block";
      // The sentinels outside the blocks do not enter the assembled matrix.
      auto want = c0;
      test::full_gemm(form[0], form[1], alpha, a, b, beta, want);
      // The bound grows with the order, as more terms are summed per element: 1e-12 * 37 = 3.7e-11
      // for the largest layout.
      EXPECT_LT(test::max_diff(test::assemble(cl, d.nrcx, d), want), 1e-12 * lc.n);
    }
  }
}

TEST(SqrMmCannon, RealProductsEqualDgemmInEveryForm) {
  // 'C' on real matrices is the transpose.
  check_products<double>({"NN", "TN", "NT", "TT", "nt", "CN"}, 0.7, -1.3,
                         [](auto... args) { sqr_mm_cannon(args...); });
}

TEST(SqrMmCannon, ComplexProductsEqualZgemmInEveryForm) {
  // 'T' on complex matrices is the plain transpose.
  check_products<dcomplex>({"NN", "NC", "CN", "CC", "cn", "TN", "NT"}, dcomplex(0.3, -0.8),
                           dcomplex(1.1, 0.4), [](auto... args) { sqr_zmm_cannon(args...); });
}

TEST(SqrMmCannon, ZeroBetaIgnoresWhatCHeld) {
  for (int side : test::grid_sides()) {
    test::test_grid grid(side);
    // Sides 1, 2 and 3 give orders 5, 8 and 11; 11 does not divide evenly among 3 grid rows.
    const int n = 3 * side + 2;
    const la_descriptor d = grid.descriptor(n, n);
    const auto a = test::random_matrix<double>(n, 4);
    const auto b = test::random_matrix<double>(n, 5);
    const auto al = test::local_block(a, d), bl = test::local_block(b, d);
    // 0 times NaN is NaN, so a product that scaled C by beta instead of overwriting it would carry
    // the NaN into the result.
    std::vector<double> cl(al.size(), std::numeric_limits<double>::quiet_NaN());
    sqr_mm_cannon('T', 'N', n, 2.0, al.data(), d.nrcx, bl.data(), d.nrcx, 0.0, cl.data(), d.nrcx,
                  d);
    full_matrix<double> want(n);
    test::full_gemm('T', 'N', 2.0, a, b, 0.0, want);
    EXPECT_LT(test::max_diff(test::assemble(cl, d.nrcx, d), want), 1e-12 * n) << "side " << side;
  }
}

TEST(SqrMmCannon, UnknownOpLetterStops) {
  test::test_grid grid(1);
  const la_descriptor d = grid.descriptor(2, 2);
  // One array can stand for A, B and C because the call has to stop on the letter 'X' before the
  // operands matter.
  std::vector<double> x(4, 1.0);
  if (d.active > 0) {
    try {
      sqr_mm_cannon('N', 'X', 2, 1.0, x.data(), 2, x.data(), 2, 0.0, x.data(), 2, d);
      // Reached only if the call returns, which is a failure in itself.
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, " sqr_mm_cannon ");
      EXPECT_EQ(e.info.message, " unknown transposition letter ");
    }
  }
}

TEST(SqrTrCannon, EqualsTheTransposeOnEveryGrid) {
  for (const layout_case& lc : layouts) {
    if (lc.side * lc.side > test::world_size()) continue;
    test::test_grid grid(lc.side);
    const la_descriptor d = grid.descriptor(lc.n, lc.nx);
    const auto a = test::random_matrix<double>(lc.n, 6);
    const auto al = test::local_block(a, d);
    std::vector<double> bl(al.size(), 0.0);
    sqr_tr_cannon(lc.n, al.data(), d.nrcx, bl.data(), d.nrcx, d);
    full_matrix<double> want(lc.n);
    for (int j = 1; j <= lc.n; ++j)
      for (int i = 1; i <= lc.n; ++i) want(i, j) = a(j, i);
    // A transpose moves elements without arithmetic, so the difference must be exactly zero.
    EXPECT_EQ(test::max_diff(test::assemble(bl, d.nrcx, d), want), 0.0) << "side " << lc.side;
  }
}

TEST(SqrTrCannon, LeadingDimensionOtherThanNrcxStopsOnlyOnALargerGrid) {
  for (int side : test::grid_sides()) {
    test::test_grid grid(side);
    const int n = 6;
    const la_descriptor d = grid.descriptor(n, n);
    // One more than the local edge. A grid of one process accepts this for both arrays; on a
    // larger grid it has to stop the call.
    const int ld = d.nrcx + 1;
    const auto a = test::random_matrix<double>(n, 7);
    const auto al = test::local_block(a, d, ld);
    std::vector<double> bl(al.size(), 0.0);
    if (d.active <= 0) continue;
    if (side == 1) {
      sqr_tr_cannon(n, al.data(), ld, bl.data(), ld, d);
      bool ok = true;
      for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= n; ++i) ok = ok && bl[(i - 1) + (j - 1) * ld] == a(j, i);
      EXPECT_TRUE(ok);
      continue;
    }
    try {
      // Only A's leading dimension is wrong here; B's is nrcx, so the stop can be tied to lda.
      sqr_tr_cannon(n, al.data(), ld, bl.data(), d.nrcx, d);
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, " sqr_tr_cannon ");
      EXPECT_EQ(e.info.message, " inconsistent size lda  ");
      EXPECT_EQ(e.info.code, 1);
    }
  }
}

TEST(RedistRow2col, ReceivesTheMirrorsArray) {
  for (int side : test::grid_sides()) {
    test::test_grid grid(side);
    const int n = 2 * side + 1;
    const la_descriptor d = grid.descriptor(n, n);
    // The arrays are not square, so exchanging rows and cols would show in the comparison.
    const int rows = d.nrcx + 2, cols = d.nrcx;
    // Entries name the grid point that owns them.
    auto value = [&](int row, int col, int i, int j) {
      // On a 2 x 2 grid the point (1, 0) holds 3081 at i = 2, j = 1 and must receive 1081, the
      // value from (0, 1). The factor 3 keeps the grid points apart up to side 3.
      return 1000.0 * (row * 3 + col) + i * 40 + j;
    };
    std::vector<double> a(static_cast<std::size_t>(rows) * cols), b(a.size(), -1.0);
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) a[i + j * rows] = value(grid.row, grid.col, i, j);
    redist_row2col(n, a.data(), b.data(), rows, cols, d);
    if (d.active <= 0) {
      EXPECT_EQ(b[0], -1.0);
      continue;
    }
    bool ok = true;
    // Row and column of the grid point are swapped, but i and j are not: whole arrays change
    // places and their contents are not transposed. A point on the grid's diagonal gets its own
    // array back.
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < rows; ++i) ok = ok && b[i + j * rows] == value(grid.col, grid.row, i, j);
    EXPECT_TRUE(ok) << "side " << side << " at (" << grid.row << ", " << grid.col << ")";
  }
}

}  // namespace
}  // namespace sorvane
