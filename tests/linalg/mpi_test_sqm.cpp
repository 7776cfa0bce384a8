// Symmetrizing, collecting, distributing, setting and redistributing block-distributed matrices,
// checked on the whole matrices assembled independently from the blocks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "block_matrix_fixture.hpp"
#include "linalg/ptoolkit.hpp"
#include "runtime/fatal_stop.hpp"

namespace sorvane {
namespace {

using test::dcomplex;
using test::full_matrix;
namespace pt = parallel_toolkit;

// One grid and matrix shape: side is the edge of the square process grid, n the order, and nx a
// bound, at least n, that fixes the block edge. With n 10 and nx 12 on a 2 x 2 grid the edge is 6,
// so the second block row holds 4 rows and leaves 2 spare.
struct layout_case {
  int side, n, nx;
};
// Uneven blocks on purpose: order 37 on side 3 splits as 13, 13, 11, and order 4 as 2, 2, 0, which
// leaves the last block row and column empty.
const layout_case layouts[] = {{1, 10, 12}, {2, 10, 12}, {2, 7, 7}, {3, 37, 37}, {3, 4, 4}};

// Calls body on every process of the run, also on those the grid leaves out, so a body that looks
// at its own block has to test d.active first.
template <class F>
void for_each_layout(F&& body) {
  for (const layout_case& lc : layouts) {
    // A grid of side 3 needs 9 processes; a run of 4 does sides 1 and 2 only, and a single process
    // just the 1 x 1 case.
    if (lc.side * lc.side > test::world_size()) continue;
    SCOPED_TRACE("grid " + std::to_string(lc.side) + " n " + std::to_string(lc.n) + " nx " +
                 std::to_string(lc.nx));
    // The grid lives for one pass of the loop, so the descriptor given to body is used only while
    // its grid exists.
    test::test_grid grid(lc.side);
    body(lc, grid.descriptor(lc.n, lc.nx));
  }
}

// The random matrix is not symmetric, so a lower element left as it was shows up. On a 2 x 2 grid
// of order 10, element (7, 2) has to come from (2, 7), which belongs to another process.
TEST(Dsqmsym, LowerTriangleBecomesTransposeOfUpper) {
  for_each_layout([](const layout_case& lc, const la_descriptor& d) {
    const auto a = test::random_matrix<double>(lc.n, 21);
    auto al = test::local_block(a, d);
    pt::dsqmsym(lc.n, al.data(), d.nrcx, d);
    auto want = a;
    for (int j = 1; j <= lc.n; ++j)
      for (int i = j + 1; i <= lc.n; ++i) want(i, j) = a(j, i);
    // Elements are moved, not computed, so the comparison is exact instead of within a tolerance.
    EXPECT_EQ(test::max_diff(test::assemble(al, d.nrcx, d), want), 0.0);
  });
}

TEST(Zsqmher, LowerTriangleBecomesConjugateOfUpperWithRealDiagonal) {
  for_each_layout([](const layout_case& lc, const la_descriptor& d) {
    const auto a = test::random_matrix<dcomplex>(lc.n, 22);
    auto al = test::local_block(a, d);
    pt::zsqmher(lc.n, al.data(), d.nrcx, d);
    auto want = a;
    for (int j = 1; j <= lc.n; ++j) {
      // The imaginary part of the diagonal is dropped, since a Hermitian matrix has a real one;
      // the random input has complex diagonal elements.
      want(j, j) = a(j, j).real();
      for (int i = j + 1; i <= lc.n; ++i) want(i, j) = std::conj(a(j, i));
    }
    EXPECT_EQ(test::max_diff(test::assemble(al, d.nrcx, d), want), 0.0);
  });
}

// The descriptor says order 3 and the call says 4. The stop has to come before any element is
// touched, because the array holds 9 elements and order 4 would need 16.
TEST(Dsqmsym, WrongOrderStopsWithTheOrder) {
  test::test_grid grid(1);
  const la_descriptor d = grid.descriptor(3, 3);
  std::vector<double> a(9);
  // The stop is expected of processes that hold a block; the others leave here.
  if (d.active <= 0) return;
  try {
    pt::dsqmsym(4, a.data(), 3, d);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " dsqmsym ");
    EXPECT_EQ(e.info.message, " wrong global dim n ");
    // The code of the stop is the order that was passed, not that of the descriptor.
    EXPECT_EQ(e.info.code, 4);
  }
}

// Distribute a replicated matrix, collect it again on every process of the run (the grid's and
// the others), and distribute the collection: the blocks come back with zeros around them.
template <class T>
void check_distribute_collect(void (*dst)(int, const T*, int, T*, int, const la_descriptor&),
                              void (*cll)(int, const T*, int, T*, int, const la_descriptor&,
                                          MPI_Comm)) {
  for_each_layout([&](const layout_case& lc, const la_descriptor& d) {
    const int n = lc.n, L = d.nrcx;
    const auto a = test::random_matrix<T>(n, 23);
    std::vector<T> al(static_cast<std::size_t>(L) * L, T(7));  // garbage to be zeroed
    dst(n, a.v.data(), n, al.data(), L, d);
    // A process outside the grid has no block to compare, but it still takes part in the calls.
    if (d.active > 0) {
      EXPECT_EQ(al, test::local_block(a, d));
    }

    // The collected matrix gets two spare rows per column, so a routine that took n for the
    // leading dimension would put the second column in the wrong place.
    const int ldar = n + 2;
    std::vector<T> ar(static_cast<std::size_t>(ldar) * n, T(-5));
    // The communicator is the whole run, not the grid, so the check below holds on processes
    // without a block too.
    cll(n, al.data(), L, ar.data(), ldar, d, MPI_COMM_WORLD);
    bool same = true;
    for (int j = 1; j <= n; ++j)
      for (int i = 1; i <= n; ++i) same = same && ar[(i - 1) + (j - 1) * ldar] == a(i, j);
    EXPECT_TRUE(same) << "collected matrix differs";

    // The filler differs from the 7 used above: a spare element that the routine failed to zero
    // would be 7 in one array and 3 in the other.
    std::vector<T> again(al.size(), T(3));
    dst(n, ar.data(), ldar, again.data(), L, d);
    if (d.active > 0) {
      EXPECT_EQ(again, al);
    }
  });
}

TEST(SqmDstCll, RealCollectAfterDistributeRestoresTheBlocks) {
  check_distribute_collect<double>(pt::dsqmdst, pt::dsqmcll);
}
TEST(SqmDstCll, ComplexCollectAfterDistributeRestoresTheBlocks) {
  check_distribute_collect<dcomplex>(pt::zsqmdst, pt::zsqmcll);
}

TEST(SqmDstCll, LeadingDimensionOfTheBlock) {
  test::test_grid grid(1);
  const la_descriptor d = grid.descriptor(3, 3);
  if (d.active <= 0) return;
  const auto a = test::random_matrix<double>(3, 24);
  std::vector<double> wide(5 * 3, 9.0);  // lda 5 > nrcx: accepted, rows 4 and 5 untouched
  pt::dsqmdst(3, a.v.data(), 3, wide.data(), 5, d);
  // Column 3 starts at index 10, so index 11 is element (2, 3) and index 13 is row 4, which keeps
  // its filler.
  EXPECT_EQ(wide[1 + 2 * 5], a(2, 3));
  EXPECT_EQ(wide[3 + 2 * 5], 9.0);
  try {
    // A leading dimension of 2 cannot hold the 3 rows of the block; the code of the stop is that
    // leading dimension.
    pt::dsqmdst(3, a.v.data(), 3, wide.data(), 2, d);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, " dsqmdst ");
    EXPECT_EQ(e.info.message, " inconsistent dimension lda ");
    EXPECT_EQ(e.info.code, 2);
  }
  // A replicated matrix shorter than the order would be read past its end.
  try {
    pt::dsqmdst(3, a.v.data(), 2, wide.data(), 5, d);
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.message, " inconsistent dimension ldar ");
  }
}

// sqr_dsetmat / sqr_zsetmat: alpha goes to the elements (i, j) of the whole matrix that `set`
// names, and nowhere outside the blocks.
template <class T, class F>
void check_setmat(char what, T alpha, const std::function<bool(int, int)>& set, F&& setmat) {
  SCOPED_TRACE(std::string("what ") + what);
  for_each_layout([&](const layout_case& lc, const la_descriptor& d) {
    const auto a = test::random_matrix<T>(lc.n, 25);
    auto al = test::local_block(a, d);
    // Indices here are local and count from 1. For order 10 with block edge 6, the second block
    // row has nr 4, so rows 5 and 6 are outside.
    auto outside = [&](int i, int j) { return i > d.nr || j > d.nc; };
    for (int j = 1; j <= d.nrcx; ++j)
      for (int i = 1; i <= d.nrcx; ++i)
        if (outside(i, j)) al[(i - 1) + (j - 1) * d.nrcx] = T(42);
    // The local array is a full nrcx square, so a loop that ran to nrcx instead of nr and nc would
    // overwrite the 42s.
    setmat(what, lc.n, alpha, al.data(), d.nrcx, d);
    auto want = a;
    for (int j = 1; j <= lc.n; ++j)
      for (int i = 1; i <= lc.n; ++i)
        if (set(i, j)) want(i, j) = alpha;
    EXPECT_EQ(test::max_diff(test::assemble(al, d.nrcx, d), want), 0.0);
    bool kept = true;
    for (int j = 1; j <= d.nrcx; ++j)
      for (int i = 1; i <= d.nrcx; ++i)
        if (outside(i, j)) kept = kept && al[(i - 1) + (j - 1) * d.nrcx] == T(42);
    EXPECT_TRUE(kept);
  });
}

TEST(SqrSetmat, SetsTheNamedPartOfTheMatrixOnly) {
  // The generic lambdas give both routines one calling form, so check_setmat can serve either
  // element type.
  auto real_form = [](auto... args) { sqr_dsetmat(args...); };
  auto complex_form = [](auto... args) { sqr_zsetmat(args...); };
  const dcomplex alpha(2.5, -1.5);
  auto diagonal = [](int i, int j) { return i == j; };
  auto lower = [](int i, int j) { return i > j; };
  auto upper = [](int i, int j) { return i < j; };
  auto all = [](int, int) { return true; };
  check_setmat('D', 2.5, diagonal, real_form);
  check_setmat('d', alpha, diagonal, complex_form);
  check_setmat('l', 2.5, lower, real_form);
  check_setmat('L', alpha, lower, complex_form);
  check_setmat('U', 2.5, upper, real_form);
  check_setmat('u', alpha, upper, complex_form);
  check_setmat('h', 2.5, all, real_form);  // the real form has no Hermitian case
  // A letter that names no part sets the whole matrix.
  check_setmat('X', alpha, all, complex_form);
}

TEST(SqrSetmat, HermitianCaseClearsTheImaginaryDiagonalOnly) {
  for_each_layout([](const layout_case& lc, const la_descriptor& d) {
    const auto a = test::random_matrix<dcomplex>(lc.n, 26);
    auto al = test::local_block(a, d);
    // With 'H' alpha is not used: the expected matrix holds no 5, and its off-diagonal elements
    // stay as they were.
    sqr_zsetmat('H', lc.n, dcomplex(5.0, 5.0), al.data(), d.nrcx, d);
    auto want = a;
    for (int i = 1; i <= lc.n; ++i) want(i, i) = a(i, i).real();
    EXPECT_EQ(test::max_diff(test::assemble(al, d.nrcx, d), want), 0.0);
  });
}

// dsqmred / zsqmred: B of order nb holds A in its leading na x na part and zeros elsewhere.
struct red_case {
  int side, na, nxa, nb, nxb;
};
// Orders 10 and 37 on side 3 have block edges 4 and 13, so all of A falls into the first block of
// B. In the last case A has edge 6 and B edge 4, so rows 5 and 6 move to the second block row.
const red_case red_cases[] = {
    {1, 3, 3, 6, 6},     {2, 5, 5, 8, 8},     {2, 7, 7, 7, 7},
    {2, 10, 12, 11, 12}, {3, 10, 10, 37, 37}, {3, 3, 3, 37, 37},
    {3, 4, 4, 9, 9},     {3, 10, 10, 13, 13},  // an empty block column, then a case on a new grid
    {2, 6, 12, 7, 7},                          // blocks of A longer than those of B
};

template <class T>
void check_redistribution(void (*red)(int, const T*, int, const la_descriptor&, int, T*, int,
                                      const la_descriptor&)) {
  for (const red_case& rc : red_cases) {
    if (rc.side * rc.side > test::world_size()) continue;
    SCOPED_TRACE("grid " + std::to_string(rc.side) + " na " + std::to_string(rc.na) + " nb " +
                 std::to_string(rc.nb));
    test::test_grid grid(rc.side);
    const la_descriptor da = grid.descriptor(rc.na, rc.nxa);
    const la_descriptor db = grid.descriptor(rc.nb, rc.nxb);
    const auto a = test::random_matrix<T>(rc.na, 27);
    const auto al = test::local_block(a, da);
    // The filler is not zero, so the part of B beyond A must really be written with zeros.
    std::vector<T> bl(static_cast<std::size_t>(db.nrcx) * db.nrcx, T(-8));
    red(rc.na, al.data(), da.nrcx, da, rc.nb, bl.data(), db.nrcx, db);
    full_matrix<T> want(rc.nb);
    for (int j = 1; j <= rc.na; ++j)
      for (int i = 1; i <= rc.na; ++i) want(i, j) = a(i, j);
    EXPECT_EQ(test::max_diff(test::assemble(bl, db.nrcx, db), want), 0.0);
    if (da.active <= 0) {
      // nrcx is set also off the grid, so bl has a first element to look at there.
      EXPECT_EQ(bl[0], T(-8)) << "an inactive process was touched";
    }
  }
}

TEST(Sqmred, RealRedistributionIsExact) { check_redistribution<double>(pt::dsqmred); }
TEST(Sqmred, ComplexRedistributionIsExact) { check_redistribution<dcomplex>(pt::zsqmred); }

// Order 6 does not fit into order 4, and the code of the stop is the smaller target order.
TEST(Sqmred, SmallerTargetOrderStopsWithIt) {
  for (int side : test::grid_sides()) {
    test::test_grid grid(side);
    const la_descriptor da = grid.descriptor(6, 6), db = grid.descriptor(4, 4);
    // 36 elements are enough for each side: the largest block, on a 1 x 1 grid, is 6 x 6.
    std::vector<double> a(36), b(36);
    if (da.active <= 0) continue;
    try {
      pt::dsqmred(6, a.data(), da.nrcx, da, 4, b.data(), db.nrcx, db);
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, " dsqmred ");
      EXPECT_EQ(e.info.message, " nb < na, this sub. work only with nb >= na ");
      EXPECT_EQ(e.info.code, 4);
    }
  }
}

}  // namespace
}  // namespace sorvane
