// Block layout to cyclic rows and back, on the run's square grid.
#include <gtest/gtest.h>

#include "linalg/cyclic_redist.hpp"
#include "linalg_mpi_util.hpp"

using namespace sorvane;
using namespace linalg_test;

namespace {

// round_trip sends a matrix from grid blocks to cyclic rows and back, through wrappers that pick
// the real or complex routine by element type. It checks the middle state against cyclic_rows_of
// and the end state against the starting block, so two errors that cancel each other would still
// be seen. Sentinels mark the parts of the target arrays that must not be written. The remaining
// tests cover a grid of one process, which needs no partner, and the stops for bad orders, grids
// and array sizes.
template <class T>
void blk2cyc(int n, T* a, int lda, const T* b, int ldb, const la_descriptor& d) {
  if constexpr (std::is_same_v<T, double>)
    blk2cyc_redist(n, a, lda, n, b, ldb, ldb, d);
  else
    blk2cyc_zredist(n, a, lda, n, b, ldb, ldb, d);
}
// The block is the output here, although it stands in the same argument position as in blk2cyc.
template <class T>
void cyc2blk(int n, const T* a, int lda, T* b, int ldb, const la_descriptor& d) {
  if constexpr (std::is_same_v<T, double>)
    cyc2blk_redist(n, a, lda, n, b, ldb, ldb, d);
  else
    cyc2blk_zredist(n, a, lda, n, b, ldb, ldb, d);
}

// All comparisons are exact, because redistribution only moves elements.
template <class T>
void round_trip(int n, int nx) {
  const la_descriptor d = grid_descriptor(n, nx);
  const matrix<T> a = random_hermitian<T>(n, 100 + n);
  const std::vector<T> block = block_of(a, d);
  const int P = d.grid_rows * d.grid_cols;
  const T sentinel = T(-7);
  // Inactive processes get such an array too and pass it to the call, which must return without
  // touching it.
  std::vector<T> rows(static_cast<std::size_t>(d.nrlx) * n, sentinel);
  blk2cyc(n, rows.data(), d.nrlx, block.data(), d.nrcx, d);
  if (d.active > 0) {
    // Every own row as the layout defines it; the spare rows of the array are left alone.
    std::vector<T> expect = cyclic_rows_of(a, P, d.grid_rank, d.nrlx);
    // cyclic_rows_of does not put the sentinel in the spare rows nrl to nrlx - 1, so they are set
    // here before the whole arrays are compared.
    for (int j = 0; j < n; ++j)
      for (int k = d.nrl; k < d.nrlx; ++k)
        expect[k + static_cast<std::size_t>(j) * d.nrlx] = sentinel;
    EXPECT_EQ(rows, expect) << "n " << n << " nx " << nx;
  } else {
    EXPECT_EQ(rows, std::vector<T>(rows.size(), sentinel)) << "an inactive process is untouched";
  }
  // A new array, so that elements which the way back misses show up as sentinels instead of old
  // correct values.
  std::vector<T> back(block.size(), sentinel);
  cyc2blk(n, rows.data(), d.nrlx, back.data(), d.nrcx, d);
  if (d.active > 0) {
    for (int j = 1; j <= d.nrcx; ++j)
      for (int i = 1; i <= d.nrcx; ++i) {
        const std::size_t k = (i - 1) + static_cast<std::size_t>(j - 1) * d.nrcx;
        // Inside nr x nc the original element must return; the padding beyond it must keep the
        // sentinel.
        ASSERT_EQ(back[k], i <= d.nr && j <= d.nc ? block[k] : sentinel)
            << "n " << n << " nx " << nx << " (" << i << ", " << j << ")";
      }
  }
}

// Order 12 on a 2 x 2 grid puts rows 1-6 and columns 1-6 on grid rank 0 in blocks, rows 1, 5
// and 9 in cyclic rows; the cyclic rows are compared with the layout's definition.
TEST(CyclicRedist, BlockToCyclicAndBackIsExact) {
  // On a 2 x 2 grid order 12 gives each process 3 cyclic rows, while 37 leaves a remainder: grid
  // rank 0 holds 10 rows and the others 9.
  for (int n : {12, 37}) {
    round_trip<double>(n, n);
    round_trip<cplx>(n, n);
  }
  // Blocks cut from a larger order.
  round_trip<double>(10, 13);
  round_trip<cplx>(10, 13);
}

TEST(CyclicRedist, OneByOneGridCopies) {
  // A grid of one process each: the cyclic array is the block itself.
  la_descriptor d;
  descla_init(d, 5, 5, {1, 1}, {0, 0}, MPI_COMM_SELF, -1, 1);
  const matrix<cplx> a = random_hermitian<cplx>(5, 3);
  const std::vector<cplx> block = block_of(a, d);
  std::vector<cplx> rows(static_cast<std::size_t>(d.nrlx) * 5);
  blk2cyc_zredist(5, rows.data(), d.nrlx, 5, block.data(), d.nrcx, 5, d);
  // Compared with a itself. In a Hermitian matrix a(i, j) and a(j, i) are conjugates, so swapped
  // indices would show in the sign of the imaginary parts.
  for (int j = 1; j <= 5; ++j)
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(rows[(i - 1) + (j - 1) * d.nrlx], a(i, j));
}

TEST(CyclicRedist, ArgumentErrors) {
  la_descriptor d = grid_descriptor(12, 12);
  std::vector<double> rows(static_cast<std::size_t>(d.nrlx) * 12), block(d.nrcx * d.nrcx);
  std::vector<cplx> zrows(rows.size()), zblock(block.size());
  if (d.active > 0) {
    struct {
      std::function<void()> call;
      const char* routine;
      const char* message;
    } const cases[] = {
        {[&] { blk2cyc_redist(0, rows.data(), d.nrlx, 12, block.data(), d.nrcx, 12, d); },
         " blk2cyc_redist ", " n less or equal zero "},
        {[&] { cyc2blk_redist(0, rows.data(), d.nrlx, 12, block.data(), d.nrcx, 12, d); },
         " cyc2blk_redist ", " incorrect first argument (n <= 0)"},
        {[&] { blk2cyc_zredist(-1, zrows.data(), d.nrlx, 12, zblock.data(), d.nrcx, 12, d); },
         " blk2cyc_zredist ", " n less or equal zero "},
        {[&] { cyc2blk_zredist(0, zrows.data(), d.nrlx, 12, zblock.data(), d.nrcx, 12, d); },
         " cyc2blk_zredist ", " n less or equal zero "},
    };
    // The wording belongs to each routine: the real way back has its own message for n <= 0, while
    // the other three share one.
    for (const auto& c : cases) {
      const fatal_stop_info info = stop_of(c.call);
      EXPECT_EQ(info.routine, c.routine);
      EXPECT_EQ(info.message, c.message);
      EXPECT_EQ(info.code, 1);
    }
    // A copy with only the column count changed, for example 2 x 3 instead of 2 x 2. The order
    // stays at 12, so the check of n passes and the shape of the grid is what stops the call.
    la_descriptor skew = d;
    skew.grid_cols = d.grid_rows + 1;
    const fatal_stop_info info = stop_of(
        [&] { cyc2blk_zredist(12, zrows.data(), d.nrlx, 12, zblock.data(), d.nrcx, 12, skew); });
    EXPECT_EQ(info.message, " works only with square processor mesh ");
  }

  // An order below the number of grid processes.
  const int P = d.grid_rows * d.grid_cols;
  // With one process there is no positive order below the process count.
  if (P == 1) return;
  // On a 2 x 2 grid this is order 3 for 4 processes, one row too few. The arrays made for order 12
  // serve again.
  const la_descriptor small = grid_descriptor(P - 1, P - 1);
  if (small.active > 0) {
    const int n = small.n;
    const fatal_stop_info to_cyclic = stop_of(
        [&] { blk2cyc_redist(n, rows.data(), small.nrlx, n, block.data(), small.nrcx, n, small); });
    EXPECT_EQ(to_cyclic.message, " nb less than the number of proc ");
    const fatal_stop_info to_block = stop_of(
        [&] { cyc2blk_redist(n, rows.data(), small.nrlx, n, block.data(), small.nrcx, n, small); });
    // The same condition has a different text in the real way back than in the other two calls.
    EXPECT_EQ(to_block.message, " number of bands < number of proc ");
    const fatal_stop_info z_to_block = stop_of([&] {
      cyc2blk_zredist(n, zrows.data(), small.nrlx, n, zblock.data(), small.nrcx, n, small);
    });
    EXPECT_EQ(z_to_block.message, " nb less than the number of proc ");
  }
}

TEST(CyclicRedist, ArraysTooSmallForTheRowsStop) {
  // Every process on a grid of its own, so each stops by itself.
  la_descriptor d;
  descla_init(d, 3, 3, {1, 1}, {0, 0}, MPI_COMM_SELF, -1, 1);
  std::vector<double> rows(9), block(9);
  const fatal_stop_info short_rows =
      stop_of([&] { cyc2blk_redist(3, rows.data(), 2, 3, block.data(), 3, 3, d); });
  EXPECT_EQ(short_rows.routine, " check_sndbuf_index in cyc2blk_redist ");
  EXPECT_EQ(short_rows.message, " ( ii - 1 )/nproc + 1 > SIZE(a,1) ");
  EXPECT_EQ(short_rows.code, 1);
  std::vector<cplx> zrows(9), zblock(9);
  const fatal_stop_info short_block =
      stop_of([&] { cyc2blk_zredist(3, zrows.data(), 3, 3, zblock.data(), 2, 3, d); });
  EXPECT_EQ(short_block.routine, " check_rcvbuf_index in cyc2blk_zredist ");
  EXPECT_EQ(short_block.message, " i > ldb ");
  EXPECT_EQ(short_block.code, 1);
}

}  // namespace
