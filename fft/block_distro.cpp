#include "fft/block_distro.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "fft/fft_error.hpp"
#include "platform/edit_format.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"

namespace sorvane::block_distro {

namespace {

// The index rectangle must be given by two bounds each and lie inside the map.
void check_rectangle(const farray<int, 2>& map, std::span<const int> ub, std::span<const int> lb,
                     const char* routine) {
  if (ub.size() < 2 || lb.size() < 2 || lb[0] < map.lbound(1) || ub[0] > map.ubound(1) ||
      lb[1] < map.lbound(2) || ub[1] > map.ubound(2))
    fftx_error(routine, " wrong dimensions ", 1);
}

}  // namespace

void set_block(int& nr, int& nc, int nproc) {
  if (nproc < 1) fftx_error(" set_block ", " wrong number of processes ", 1);
  const int root = static_cast<int>(std::sqrt(static_cast<float>(nproc) + 0.1f));
  nr = std::max(root, 1);
  while (nproc % nr != 0) --nr;
  nc = nproc / nr;
}

void map_blocks(farray<int, 2>& map, int bx, int by, std::span<const int> ub,
                std::span<const int> lb, int nproc) {
  const char* routine = " map_blocks ";
  check_rectangle(map, ub, lb, routine);
  int nr = 1, nc = 1;
  set_block(nr, nc, nproc);
  const int hx = bx / nr, hy = by / nc;  // block height (first index) and width (second)
  if (hx < 1 || hy < 1) fftx_error(routine, " blocks smaller than one index ", 1);
  map.fill(0);
  if (ub[0] < 0) return;

  // Blocks painted one index wider at their upper edge, each overwriting the edge of the one
  // before: index i ends in block min(i/h, last block), and the indices beyond the last block
  // repeat its final row or column. A rectangle shorter than one block holds one clipped block.
  const int na = std::max(1, ub[0] / hx);
  auto row_of = [&](int i) { return std::min(i / hx, na - 1) % nr + 1; };
  auto cell = [&](int row, int col) { return (col - 1) * nr + row; };
  if (ub[1] >= 0) {
    const int nb = std::max(1, ub[1] / hy);
    for (int j = 0; j <= ub[1]; ++j) {
      const int col = std::min(j / hy, nb - 1) % nc + 1;
      for (int i = 0; i <= ub[0]; ++i) map(i, j) = cell(row_of(i), col);
    }
  }
  // Negative second indices: blocks counted downwards from 0 (the first one repaints index 0),
  // the grid columns taken in reverse order nc, nc-1, ..., 1, nc, ...
  if (lb[1] < 0) {
    const int nb = std::max(1, -lb[1] / hy);
    for (int j = std::min(0, ub[1]); j >= lb[1]; --j) {
      const int col = nc - std::min(-j / hy, nb - 1) % nc;
      for (int i = 0; i <= ub[0]; ++i) map(i, j) = cell(row_of(i), col);
    }
  }
}

void find_max(std::span<const int> ub, std::span<const int> lb, const farray<int, 2>& map,
              int& count_found, int& index_found, int verbose, int nproc) {
  check_rectangle(map, ub, lb, " find_max ");
  int nr = 1, nc = 1;
  set_block(nr, nc, nproc);
  const int l = std::max(nr, nc);
  listio::writel(6, "max proc", l, "ncr", nr, "ncc", nc);
  listio::writel(6, "ub1", ub[0], "ub2", ub[1]);
  if (lb[0] > 0) return;  // no entry at first index 0

  std::vector<int> counts(static_cast<std::size_t>(std::max(ub[1] + 1, 0)), 0);
  for (int j = 0; j <= ub[1]; ++j) {
    if (map(0, j) == 0) continue;
    int c = 0;
    for (int i = 1; i <= ub[0] && map(i, j) != 0; ++i) ++c;
    counts[j] = c;
  }
  if (verbose == 1) listio::writel(6, "vector", counts);
  for (int j = 0; j <= ub[1]; ++j) {
    const int c = counts[j];
    if (std::abs(c - j) <= 1 && c > l && j > l) {
      count_found = c;
      index_found = j;
      return;
    }
  }
}

void write_matrix_strange_idx(const farray<int, 2>& map, std::span<const int> ub,
                              std::span<const int> lb, std::string_view file_name) {
  check_rectangle(map, ub, lb, " write_matrix_strange_idx ");
  constexpr int unit = 116;
  file_units::open_spec spec;
  spec.file = std::string(file_name);
  spec.status = "replace";
  spec.action = "write";
  if (file_units::open(unit, spec) != 0)
    fftx_error(" write_matrix_strange_idx ", " cannot open file ", 1);
  std::vector<int> row;
  for (int i = ub[0]; i >= lb[0]; --i) {
    row.clear();
    for (int j = lb[1]; j <= ub[1]; ++j) row.push_back(map(i, j));
    edit::writef(unit, "(1000I6)", row);
  }
  file_units::close(unit);
}

}  // namespace sorvane::block_distro
