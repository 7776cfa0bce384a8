// The electron-phonon save file read back in free format: its records in order, the identity
// written row by row, the atom map symmetry index fastest, an earlier file overwritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/restart/a2f.hpp"
#include "platform/file_units.hpp"
#include "platform/list_io.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/start_k.hpp"
#include "structure/symm_base.hpp"

using namespace sorvane;

TEST(A2fSave, RecordsReadBackInOrder) {
  namespace fs = std::filesystem;
  fs::create_directories("a2f_dir");
  io_files::tmp_dir = fixed_text("a2f_dir/", io_files::name_length);
  io_files::prefix = fixed_text("x", io_files::name_length);
  io_files::proc_suffix = "1";
  // The temporary stream closes at the end of the statement, so the old text is on disk before
  // a2fsave runs.
  std::ofstream("a2f_dir/x.a2Fsave") << "old content that must go\n";
  band_set::nbnd = 2;
  kpoint_set::nkstot = 2;
  band_set::et = farray<double, 2>(2, 2);
  band_set::et(1, 1) = -0.5;
  band_set::et(2, 1) = 0.125;
  band_set::et(1, 2) = 1.0 / 3.0;
  band_set::et(2, 2) = 2.0;
  for (int c = 1; c <= 3; ++c) kpoint_set::xk(c, 2) = 0.1 * c;
  kpoint_set::wk(1) = 0.25;
  kpoint_set::wk(2) = 0.75;
  start_k::nk1 = 4;
  start_k::nk2 = 4;
  start_k::nk3 = 2;
  ions_base::nat = 2;
  symm_base::nsym = 2;
  symm_base::s = farray<int, 3>(3, 3, symm_base::max_sym);
  // Only nonzero entries are set, for both operations; the zeros expected in the file come from
  // the fresh array.
  for (int i = 1; i <= 3; ++i) symm_base::s(i, i, 1) = 1;
  // Operation 2 exchanges the first two axes and reverses the third.
  symm_base::s(1, 2, 2) = 1;
  symm_base::s(2, 1, 2) = 1;
  symm_base::s(3, 3, 2) = -1;
  symm_base::atom_map = farray<int, 2>(48, 2);
  // The first index is the operation, the second the atom: operation 1 keeps both atoms, operation
  // 2 exchanges them.
  symm_base::atom_map(1, 1) = 1;
  symm_base::atom_map(1, 2) = 2;
  symm_base::atom_map(2, 1) = 2;
  symm_base::atom_map(2, 2) = 1;
  a2f::a2fsave();

  ASSERT_EQ(file_units::open(50, {.file = "a2f_dir/x.a2Fsave", .status = "old"}), 0);
  int nbnd = 0, nk = 0, n1 = 0, n2 = 0, n3 = 0, nsym = 0;
  farray<double, 2> et(2, 2), xk(3, 2);
  farray<double, 1> wk(2);
  farray<int, 1> s1(9), s2(9);
  // The file holds just nsym * nat = 4 map entries, so this array is 2 by 2, unlike the 48 rows of
  // atom_map.
  farray<int, 2> irt(2, 2);
  // The reads must keep the order of the file, since each one goes on from where the last stopped.
  EXPECT_EQ(listio::readl(50, nbnd, nk), 0);
  EXPECT_EQ(listio::readl(50, et), 0);
  EXPECT_EQ(listio::readl(50, xk), 0);
  EXPECT_EQ(listio::readl(50, wk), 0);
  EXPECT_EQ(listio::readl(50, n1, n2, n3), 0);
  EXPECT_EQ(listio::readl(50, nsym), 0);
  EXPECT_EQ(listio::readl(50, s1), 0);
  EXPECT_EQ(listio::readl(50, s2), 0);
  EXPECT_EQ(listio::readl(50, irt), 0);
  file_units::close(50);
  EXPECT_EQ(nbnd, 2);
  EXPECT_EQ(nk, 2);
  // 1/3 has no finite decimal form, so exact equality needs enough written digits to restore the
  // same double.
  EXPECT_EQ(et(1, 2), 1.0 / 3.0);
  EXPECT_EQ(xk(2, 2), 0.2);
  EXPECT_EQ(wk(2), 0.75);
  // One number checks all three grid sizes: 4 * 100 + 4 * 10 + 2 = 442.
  EXPECT_EQ(n1 * 100 + n2 * 10 + n3, 442);
  EXPECT_EQ(nsym, 2);
  const int identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int swap[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
  for (int i = 1; i <= 9; ++i) {
    EXPECT_EQ(s1(i), identity[i - 1]);
    EXPECT_EQ(s2(i), swap[i - 1]);
  }
  EXPECT_EQ(irt(1, 1), 1);
  EXPECT_EQ(irt(2, 1), 2);
  EXPECT_EQ(irt(1, 2), 2);
  EXPECT_EQ(irt(2, 2), 1);
}
