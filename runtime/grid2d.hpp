// Shape of a two-dimensional process grid and the placement of ranks on it.
//
// Header-only: the runtime's diagonalization grid uses these, and the linear algebra library
// itself builds on the runtime. Coordinates and ranks are 0-based.
#pragma once

#include <cmath>

namespace sorvane {

// rows x columns for nproc processes. Shape 'S' (upper case only): the largest square that
// fits, side = int(sqrt(nproc + 0.1)) in single precision, so the grid may hold fewer than
// nproc processes. Any other shape: rows = the largest divisor of nproc among 1 .. side + 1,
// columns = nproc / rows.
inline void grid2d_dims(char shape, int nproc, int& rows, int& columns) {
  const float x = static_cast<float>(nproc) + 0.1f;
  const int side = x > 0.0f ? static_cast<int>(std::sqrt(x)) : 0;
  if (shape == 'S') {
    rows = side;
    columns = side;
    return;
  }
  rows = 1;
  for (int i = 1; i <= side + 1; ++i)
    if (nproc % i == 0) rows = i;
  columns = nproc / rows;
}

// Row and column of `rank`. Order 'C' or 'c' is column-major, any other row-major. A rank
// outside 0 .. rows*columns-1 gives row = column = rank.
inline void grid2d_coords(char order, int rank, int rows, int columns, int& row, int& column) {
  if (rank < 0 || rank >= rows * columns) {
    row = rank;
    column = rank;
    return;
  }
  if (order == 'C' || order == 'c') {
    column = rank / rows;
    row = rank % rows;
  } else {
    row = rank / columns;
    column = rank % columns;
  }
}

// The inverse of grid2d_coords, coordinates taken periodically ((row + rows) mod rows, ...).
// A grid without rows or columns holds no process: -1.
inline int grid2d_rank(char order, int rows, int columns, int row, int column) {
  if (rows <= 0 || columns <= 0) return -1;
  const int r = (row + rows) % rows;
  const int c = (column + columns) % columns;
  if (order == 'C' || order == 'c') return c * rows + r;
  return r * columns + c;
}

}  // namespace sorvane
