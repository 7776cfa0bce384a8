// The grid helpers live in linalg/ as headers; the runtime's diagonalization grid uses them.
#include <gtest/gtest.h>

#include "runtime/grid2d.hpp"

using namespace sorvane;

namespace {
int isqrt(int n) {
  int s = 0;
  while ((s + 1) * (s + 1) <= n) ++s;
  return s;
}
}  // namespace

TEST(Grid2d, SquareShapeIsTheLargestSquareThatFits) {
  for (int n = 0; n <= 20000; ++n) {
    int rows = -1, columns = -1;
    grid2d_dims('S', n, rows, columns);
    ASSERT_EQ(rows, isqrt(n)) << n;
    ASSERT_EQ(columns, rows) << n;
  }
}

TEST(Grid2d, OtherShapesUseEveryProcess) {
  for (int n = 1; n <= 3000; ++n) {
    int rows = -1, columns = -1;
    grid2d_dims('R', n, rows, columns);
    int expect = 1;
    for (int d = 1; d <= isqrt(n) + 1; ++d)
      if (n % d == 0) expect = d;
    ASSERT_EQ(rows, expect) << n;
    ASSERT_EQ(rows * columns, n) << n;
  }
  // Only the upper-case letter asks for a square; the search runs one past the square root.
  const struct {
    char shape;
    int n, rows, columns;
  } cases[] = {{'s', 8, 2, 4}, {'S', 8, 2, 2}, {'R', 6, 3, 2}, {'R', 12, 4, 3}, {'R', 7, 1, 7}};
  for (const auto& c : cases) {
    int rows = -1, columns = -1;
    grid2d_dims(c.shape, c.n, rows, columns);
    EXPECT_EQ(rows, c.rows) << c.shape << c.n;
    EXPECT_EQ(columns, c.columns) << c.shape << c.n;
  }
}

TEST(Grid2d, CoordinatesAndRanksAreInverse) {
  for (char order : {'R', 'r', 'C', 'c'}) {
    const bool column_major = order == 'C' || order == 'c';
    for (int rows = 1; rows <= 5; ++rows)
      for (int columns = 1; columns <= 5; ++columns)
        for (int rank = 0; rank < rows * columns; ++rank) {
          int row = -1, column = -1;
          grid2d_coords(order, rank, rows, columns, row, column);
          ASSERT_GE(row, 0);
          ASSERT_LT(row, rows);
          ASSERT_GE(column, 0);
          ASSERT_LT(column, columns);
          // Consecutive ranks run along a row (row-major) or down a column (column-major).
          EXPECT_EQ(column_major ? column * rows + row : row * columns + column, rank);
          EXPECT_EQ(grid2d_rank(order, rows, columns, row, column), rank);
          // Periodic coordinates, one period to either side.
          EXPECT_EQ(grid2d_rank(order, rows, columns, row - rows, column + columns), rank);
        }
  }
}

TEST(Grid2d, RanksOutsideTheGridAndEmptyGrids) {
  for (int rank : {-3, -1, 6, 7}) {
    int row = 0, column = 0;
    grid2d_coords('R', rank, 2, 3, row, column);
    EXPECT_EQ(row, rank);
    EXPECT_EQ(column, rank);
  }
  EXPECT_EQ(grid2d_rank('R', 0, 3, 0, 0), -1);
  EXPECT_EQ(grid2d_rank('C', 2, 0, 0, 0), -1);
}
