/*
 * Checks the block distribution on small cases worked out by hand: the process grid chosen for a
 * process count, the painting of process numbers onto an index map, the search for a balanced run
 * in such a map, and its printout as text. The maps use index ranges that start below zero, where
 * off-by-one and wrapping errors would show. Diagnostic output is captured from unit 6 and parsed,
 * and fatal stops are expected as exceptions.
 */
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fft/block_distro.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::block_distro;
namespace fs = std::filesystem;

namespace {

// Registered during static initialisation, before any test runs. GoogleTest takes ownership of the
// pointer.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

TEST(SetBlock, NearSquareGrids) {
  struct row {
    int nproc, nr, nc;
  };
  // In each case nr is the largest divisor not above the square root: 18 gives 3 x 6, and the
  // prime 7 falls back to 1 x 7.
  for (auto r : {row{1, 1, 1}, row{2, 1, 2}, row{7, 1, 7}, row{12, 3, 4}, row{16, 4, 4},
                 row{18, 3, 6}, row{24, 4, 6}}) {
    int nr = 0, nc = 0;
    set_block(nr, nc, r.nproc);
    EXPECT_EQ(nr, r.nr) << r.nproc;
    EXPECT_EQ(nc, r.nc) << r.nproc;
  }
  int nr = 0, nc = 0;
  EXPECT_THROW(set_block(nr, nc, 0), fatal_stop_error);
}

TEST(MapBlocks, TwoProcessesWithNegativeColumns) {
  // 1 x 2 grid, blocks 2 high and 2 wide. Second index 0 ... 5: blocks [0, 2] (process 1),
  // [2, 4] (process 2), 5 repeats 4. Below 0 the columns run 2, 1: block [0, -2] repaints 0,
  // block [-2, -4] overwrites -2.
  const std::array<int, 2> ub = {3, 5}, lb = {-1, -4};
  farray<int, 2> map({-1, 3}, {-4, 5});
  // Prefilled with a value that is no process number, so an entry the routine leaves untouched
  // fails the check, including the row i = -1 that must become 0.
  map = 9;
  map_blocks(map, 2, 4, ub, lb, 2);
  const std::array<int, 10> want = {1, 1, 1, 2, 2, 1, 2, 2, 2, 2};  // j = -4 ... 5
  for (int i = -1; i <= 3; ++i)
    for (int j = -4; j <= 5; ++j) EXPECT_EQ(map(i, j), i < 0 ? 0 : want[j + 4]) << i << " " << j;
}

TEST(MapBlocks, GridRowsAlongTheFirstIndex) {
  // 2 x 2 grid, blocks 2 high and 1 wide: first index [0, 2] row 1, [2, 4] row 2; one block of
  // width 1 covers second indices 0 and 1, grid column 1.
  const std::array<int, 2> ub = {4, 1}, lb = {0, 0};
  farray<int, 2> map({0, 4}, {0, 1});
  // Block sizes are the extents divided by the grid: 4 / 2 = 2 high, 2 / 2 = 1 wide. The later
  // call with extent 1 gives 1 / 2 = 0 and must stop.
  map_blocks(map, 4, 2, ub, lb, 4);
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 1; ++j) EXPECT_EQ(map(i, j), i < 2 ? 1 : 2) << i << " " << j;
  EXPECT_THROW(map_blocks(map, 1, 2, ub, lb, 4), fatal_stop_error);  // blocks of height 0
}

TEST(FindMax, FirstBalancedRun) {
  const std::array<int, 2> ub = {5, 5}, lb = {-1, 0};
  farray<int, 2> map({-1, 5}, {0, 5});
  capture_unit6 out;
  // Start values that no successful search here returns, so an unchanged result can be told from a
  // found one.
  int c = -7, j = -8;
  find_max(ub, lb, map, c, j, 0, 1);  // nothing at first index 0: results unchanged
  EXPECT_EQ(c, -7);
  EXPECT_EQ(j, -8);
  // Runs of 5 after index 0 in every column: the first j with |5 - j| <= 1 above l = 1 is 4.
  for (int b = 0; b <= 5; ++b)
    for (int a = 0; a <= 5; ++a) map(a, b) = 1;
  find_max(ub, lb, map, c, j, 1, 1);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(j, 4);
  const std::string text = out.text();
  EXPECT_NE(text.find("max proc"), std::string::npos);
  EXPECT_NE(text.find("ub2"), std::string::npos);
  std::istringstream lines(text);
  std::string line, vector_line;
  // The last matching line wins, so the counts belong to the second call.
  while (std::getline(lines, line))
    if (line.find("vector") != std::string::npos) vector_line = line;
  std::istringstream w(vector_line);
  std::string word;
  w >> word;
  std::vector<int> counts;
  for (int v; w >> v;) counts.push_back(v);
  // Six entries of 5, one for each second index from 0 to 5.
  EXPECT_EQ(counts, std::vector<int>(6, 5));
}

TEST(FindMax, VerboseLineWithoutNonNegativeSecondIndices) {
  // No second index from 0 up: no counts, the results unchanged, the verbose line holds the
  // word alone.
  const std::array<int, 2> ub = {5, -1}, lb = {0, -2};
  farray<int, 2> map({0, 5}, {-2, -1});
  map = 1;
  capture_unit6 out;
  int c = -7, j = -8;
  find_max(ub, lb, map, c, j, 1, 1);
  EXPECT_EQ(c, -7);
  EXPECT_EQ(j, -8);
  std::istringstream lines(out.text());
  std::string line;
  std::vector<std::string> words;
  while (std::getline(lines, line))
    if (line.find("vector") != std::string::npos) {
      std::istringstream v(line);
      // Words of all matching lines are gathered, so a stray number or a second such line breaks
      // the equality.
      for (std::string x; v >> x;) words.push_back(x);
    }
  EXPECT_EQ(words, std::vector<std::string>{"vector"});
}

TEST(WriteMatrixStrangeIdx, RowsFromTheTop) {
  const std::array<int, 2> ub = {1, 2}, lb = {-1, -1};
  farray<int, 2> map({-1, 1}, {-1, 2});
  // Gives twelve different values, from -11 to 12, so swapped or reversed indices are noticed.
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 2; ++j) map(i, j) = 10 * i + j;
  const std::string path = std::string("block_distro_map.txt");
  write_matrix_strange_idx(map, ub, lb, path);
  std::istringstream lines(read_file(path));
  std::string line;
  for (int i = 1; i >= -1; --i) {
    ASSERT_TRUE(std::getline(lines, line));
    ASSERT_EQ(line.size(), 4u * 6u) << line;
    // Fields are 6 characters wide and the first column is j = -1, so j = 2 starts at character
    // 18.
    for (int j = -1; j <= 2; ++j) EXPECT_EQ(std::stoi(line.substr((j + 1) * 6, 6)), map(i, j));
  }
  EXPECT_FALSE(std::getline(lines, line));
  fs::remove(path);
}
