// Grid sizes given in the input, and the printed grid table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "numeric/realspace_grid.hpp"
#include "platform/file_units.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
using fft_types::fft_dlay_descriptor;

namespace {


void layout(fft_dlay_descriptor& d, int n1, int n2, int n3, int nnr, int nproc) {
  d.nr1 = d.nr1x = n1;
  d.nr2 = d.nr2x = n2;
  d.nr3 = d.nr3x = n3;
  d.nnr = nnr;
  d.npp.create(nproc);
  for (int p = 1; p <= nproc; ++p) d.npp(p) = n3 / nproc + (p <= n3 % nproc ? 1 : 0);
  d.my_npp = d.npp(1);
}

}  // namespace

// Sizes from the input are kept when all three are given (only raised to lengths with factors
// 2, 3 and 5, and to the requested multiples); the note goes to the output.
TEST(RealspaceGrid, SizesFromTheInput) {
  farray<double, 2> at(3, 3), bg(3, 3);
  capture_unit6 out;
  fft_dlay_descriptor d;
  d.nr1 = 14;
  d.nr2 = 20;
  d.nr3 = 7;
  realspace_grid_init(d, at.view(), bg.view(), 10.0);
  EXPECT_EQ(d.nr1, 15);
  EXPECT_EQ(d.nr2, 20);
  EXPECT_EQ(d.nr3, 8);
  EXPECT_EQ(d.nr1x, 15);
  EXPECT_EQ(d.nr2x, 20);
  EXPECT_EQ(d.nr3x, 8);
  realspace_grid_init(d, at.view(), bg.view(), 10.0, std::array<int, 3>{4, 3, 1});
  EXPECT_EQ(d.nr1, 16);
  EXPECT_EQ(d.nr2, 24);
  EXPECT_EQ(d.nr3, 8);
  EXPECT_EQ(out.text(),
            "\n   Info: using nr1, nr2, nr3 values from input\n"
            "\n   Info: using nr1, nr2, nr3 values from input\n");
}

// A cut-off or a cell so large that the grid's points would not fit an int is refused before
// any conversion, naming both (ecutwfc 1e20 or celldm(1) 1e308 end here).
TEST(RealspaceGrid, GridBeyondAnIntIsRefused) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  farray<double, 2> at(3, 3), bg(3, 3);
  for (int i = 1; i <= 3; ++i) at(i, i) = bg(i, i) = 1.0;
  for (double gcutm : {1e20, 1e308, std::numeric_limits<double>::infinity(), 1.3e6}) {
    SCOPED_TRACE(gcutm);
    fft_dlay_descriptor d;
    try {
      realspace_grid_init(d, at.view(), bg.view(), gcutm);
      ADD_FAILURE() << "no stop";
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "realspace_grid_init");
      EXPECT_EQ(e.info.code, 1);
      EXPECT_NE(e.info.message.find("lower the cut-off (ecutwfc, ecutrho) or the cell (celldm(1)"),
                std::string::npos)
          << e.info.message;
    }
    EXPECT_EQ(d.nr1, 0);
  }
  set_fatal_stop_handler({});
}

// The table of both grids; twelve plane counts take two lines of "nr3l = ".
TEST(RealspaceGrid, GridTable) {
  fft_dlay_descriptor dense, smooth;
  layout(dense, 45, 45, 50, 8100, 12);
  layout(smooth, 36, 36, 40, 5184, 12);
  io_roles.image_io = true;
  capture_unit6 out;
  realspace_grids_info(dense, smooth, 12);
  const std::string expected =
      "\n"
      "   Real Mesh\n"
      "   ---------\n"
      "   Global Dimensions   Local  Dimensions   Processor Grid\n"
      "   .X.   .Y.   .Z.     .X.   .Y.   .Z.     .X.   .Y.   .Z.\n"
      "    45    45    50      45    45     5       1     1    12\n"
      "   Array leading dimensions ( nr1x, nr2x, nr3x )   =     45    45    50\n"
      "   Local number of cell to store the grid ( nrxx ) =       8100\n"
      "   Number of x-y planes for each processors: \n"
      "   nr3l =     5    5    4    4    4    4    4    4    4    4\n"
      "   nr3l =     4    4\n"
      "\n"
      "   Smooth Real Mesh\n"
      "   ----------------\n"
      "   Global Dimensions   Local  Dimensions   Processor Grid\n"
      "   .X.   .Y.   .Z.     .X.   .Y.   .Z.     .X.   .Y.   .Z.\n"
      "    36    36    40      36    36     4       1     1    12\n"
      "   Array leading dimensions ( nr1x, nr2x, nr3x )   =     36    36    40\n"
      "   Local number of cell to store the grid ( nrxx ) =       5184\n"
      "   Number of x-y planes for each processors: \n"
      "   nr3sl =     4    4    4    4    3    3    3    3    3    3\n"
      "   nr3sl =     3    3\n";
  EXPECT_EQ(out.text(), expected);
  // Only the image's I/O process prints.
  io_roles.image_io = false;
  realspace_grids_info(dense, smooth, 12);
  io_roles.image_io = true;
  EXPECT_EQ(out.text(), expected);
}
