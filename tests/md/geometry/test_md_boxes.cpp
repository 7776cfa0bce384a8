// The box cell, the box grid sizes and their reports, and the fatal stops of the box set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

#include "fft/fft_base.hpp"
#include "md/geometry/small_boxes.hpp"
#include "platform/edit_format.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

farray<double, 2> hexagonal() {
  farray<double, 2> at(3, 3);
  at(1, 1) = 1.0;
  at(1, 2) = -0.5;
  at(2, 2) = std::sqrt(3.0) / 2;
  at(3, 3) = 1.6;
  return at;
}

// A one-process dense grid of the given sizes.
void dense_grid(int n1, int n2, int n3) {
  auto& d = fft_base::dfft_dense;
  d = {};
  d.nr1 = d.nr1x = n1;
  d.nr2 = d.nr2x = n2;
  d.nr3 = d.nr3x = n3;
  d.my_npp = n3;
  d.nnr = n1 * n2 * n3;
  d.npp.create(1);
  d.plane_offset.create(1);
  d.npp(1) = n3;
  d.plane_offset(1) = 0;
}

struct box_reset {
  ~box_reset() {
    smallbox_gvec::deallocate_smallbox_gvec();
    smallbox_grid_dim::dfftb = {};
    fft_base::dfft_dense = {};
    control_flags::iverbosity = 0;
  }
};

}  // namespace

// The box cell is the cell scaled by rat_i along a_i: dual vectors, the volume scaled by the
// product; the printed vectors are atb alatb and bgb.
TEST(MdBoxes, BoxCellAndItsReport) {
  const auto at = hexagonal();
  const double alat = 6.0, omega = alat * alat * alat * std::sqrt(3.0) / 2 * 1.6;
  const double rat[3] = {0.5, 0.25, 0.4};
  capture_unit6 out;
  small_box::small_box_set(alat, omega, at.view(), rat[0], rat[1], rat[2], true);
  EXPECT_DOUBLE_EQ(small_box::alatb, 3.0);
  EXPECT_DOUBLE_EQ(small_box::tpibab, 2 * M_PI / 3.0);
  EXPECT_NEAR(small_box::omegab, omega * 0.05, 1e-12);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double dot = 0;
      for (int c = 1; c <= 3; ++c) dot += small_box::atb(c, i) * small_box::bgb(c, j);
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-14);
      EXPECT_NEAR(small_box::atb(j, i) * small_box::alatb, at(j, i) * alat * rat[i - 1], 1e-14);
    }
  const auto lines = lines_of(out.text());
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "   unit vectors of box grid cell");
  EXPECT_EQ(lines[2], "   in real space:" + std::string(25, ' ') + "in reciprocal space:");
  for (int i = 1; i <= 3; ++i) {
    std::istringstream in(lines[2 + i]);
    for (int c = 1; c <= 3; ++c) {
      double v = 0;
      in >> v;
      EXPECT_NEAR(v, small_box::atb(c, i) * small_box::alatb, 5e-5);
    }
    for (int c = 1; c <= 3; ++c) {
      double v = 0;
      in >> v;
      EXPECT_NEAR(v, small_box::bgb(c, i), 5e-5);
    }
  }
  const auto e = stop_of([&] { small_box::small_box_set(0.0, omega, at.view(), 1, 1, 1, false); });
  EXPECT_EQ(e.routine, " small_box_set ");
  EXPECT_EQ(e.message, " alatb <= 0 ");
}

// Box sizes are rounded up to allowed FFT lengths; zero sizes are kept; a box larger than the
// dense grid stops. The mesh report lists sizes, leading dimensions and the local size.
TEST(MdBoxes, BoxGridSizesAndReport) {
  box_reset reset;
  dense_grid(30, 30, 30);
  struct size_case {
    int in[3], out[3];
  };
  for (const auto& c : {size_case{{7, 11, 13}, {8, 12, 15}}, size_case{{9, 16, 17}, {9, 16, 18}},
                        size_case{{0, 11, 13}, {0, 11, 13}}}) {
    auto& box = smallbox_grid_dim::dfftb;
    box.nr1 = c.in[0];
    box.nr2 = c.in[1];
    box.nr3 = c.in[2];
    smallbox_grid_dim::smallbox_grid_init(fft_base::dfft_dense, box);
    EXPECT_EQ(box.nr1, c.out[0]);
    EXPECT_EQ(box.nr2, c.out[1]);
    EXPECT_EQ(box.nr3, c.out[2]);
    EXPECT_EQ(box.nr1x, c.out[0]);
    EXPECT_EQ(box.nr2x, c.out[1]);
    EXPECT_EQ(box.nr3x, c.out[2]);
    EXPECT_EQ(box.nnr, c.out[0] * c.out[1] * c.out[2]);
  }
  auto& box = smallbox_grid_dim::dfftb;
  box.nr1 = 7;
  box.nr2 = 11;
  box.nr3 = 13;
  smallbox_grid_dim::smallbox_grid_init(fft_base::dfft_dense, box);
  {
    capture_unit6 out;
    smallbox_grid_dim::smallbox_grid_info(box);
    const auto lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "");
    EXPECT_EQ(lines[1], "   Small Box Real Mesh");
    EXPECT_EQ(lines[2], "   -------------------");
    EXPECT_EQ(lines[3], "   Global Dimensions   Local  Dimensions   Processor Grid");
    EXPECT_EQ(lines[4], "   .X.   .Y.   .Z.     .X.   .Y.   .Z.     .X.   .Y.   .Z.");
    EXPECT_EQ(lines[5], "     8    12    15       8    12    15       1     1     1");
    EXPECT_EQ(lines[6], "   Array leading dimensions ( nr1x, nr2x, nr3x )   =      8    12    15");
    EXPECT_EQ(lines[7], "   Local number of cell to store the grid ( nrxx ) =       1440");
  }
  {
    capture_unit6 out;
    auto empty = box;
    empty.nr2 = 0;
    smallbox_grid_dim::smallbox_grid_info(empty);
    EXPECT_EQ(out.text(), "");
  }
  dense_grid(30, 12, 30);
  box.nr1 = 7;
  box.nr2 = 13;
  box.nr3 = 13;
  const auto e = stop_of([&] { smallbox_grid_dim::smallbox_grid_init(fft_base::dfft_dense, box); });
  EXPECT_EQ(e.routine, " smallbox_grid_init ");
  EXPECT_EQ(e.message, " box grid larger than dense grid?");
}

// initbox refuses a size below 1 direction by direction; phbox (through the phase tables) a
// size below 3; a second generation of the box vectors is refused; the counts outlive the arrays.
TEST(MdBoxes, SetUpStops) {
  box_reset reset;
  dense_grid(20, 20, 20);
  ions_base::nsp = 1;
  ions_base::na = {};
  ions_base::na[0] = 1;
  ions_base::nat = 1;
  farray<double, 2> tau0(3, 1), taub(3, 1), at(3, 3), ainv(3, 3);
  farray<int, 2> irb(3, 1);
  for (int i = 1; i <= 3; ++i) at(i, i) = ainv(i, i) = 1.0;
  auto& box = smallbox_grid_dim::dfftb;
  for (int d = 1; d <= 3; ++d) {
    box.nr1 = d == 1 ? 0 : 6;
    box.nr2 = d == 2 ? -1 : 6;
    box.nr3 = d == 3 ? 0 : 6;
    const auto e = stop_of(
        [&] { initbox(tau0.view(), 1.0, at.view(), ainv.view(), taub.view(), irb.view()); });
    EXPECT_EQ(e.routine, "initbox");
    EXPECT_EQ(e.message, "incorrect value for box grid dimensions");
    EXPECT_EQ(e.code, d);
  }
  box.nr1 = box.nr1x = 6;
  box.nr2 = box.nr2x = 2;
  box.nr3 = box.nr3x = 6;
  small_box::small_box_set(10.0, 1000.0, at.view(), 0.3, 0.1, 0.3, false);
  smallbox_subs::ggenb(30.0, 0);
  farray<cplx, 2> eigrb(smallbox_gvec::ngb, 1);
  EXPECT_EQ(stop_of([&] { phbox(taub.view(), 0, eigrb.view()); }).message, " nr2 too small ");
  const auto again = stop_of([] { smallbox_subs::ggenb(30.0, 0); });
  EXPECT_EQ(again.routine, " ggenb ");
  EXPECT_EQ(again.message, "Attempting to allocate already allocated variable 'gb'");
  const int ngb = smallbox_gvec::ngb;
  EXPECT_GT(ngb, 1);
  smallbox_gvec::deallocate_smallbox_gvec();
  EXPECT_FALSE(smallbox_gvec::gb.allocated() || smallbox_gvec::mill_b.allocated() ||
               smallbox_gvec::npb.allocated() || smallbox_gvec::glb.allocated());
  EXPECT_EQ(smallbox_gvec::ngb, ngb);
  // The box sizes of zero leave gcalb with nothing to do.
  box.nr2 = 0;
  EXPECT_NO_THROW(smallbox_subs::gcalb());
}

// With iverbosity above 1 initbox lists the box origins per species.
TEST(MdBoxes, OriginReport) {
  box_reset reset;
  dense_grid(20, 20, 20);
  ions_base::nsp = 2;
  ions_base::na = {};
  ions_base::na[0] = 1;
  ions_base::na[1] = 2;
  ions_base::nat = 3;
  farray<double, 2> tau0(3, 3), taub(3, 3), at(3, 3), ainv(3, 3);
  farray<int, 2> irb(3, 3);
  for (int i = 1; i <= 3; ++i) at(i, i) = ainv(i, i) = 1.0;
  tau0(1, 2) = 0.5;
  tau0(3, 3) = 0.25;
  auto& box = smallbox_grid_dim::dfftb;
  box.nr1 = box.nr1x = 6;
  box.nr2 = box.nr2x = 6;
  box.nr3 = box.nr3x = 5;
  control_flags::iverbosity = 2;
  capture_unit6 out;
  initbox(tau0.view(), 1.0, at.view(), ainv.view(), taub.view(), irb.view());
  // Even box of 6 on 20 points: origin ir - 1; odd box of 5: ir - 1; at 0 both raised by 20.
  EXPECT_EQ(out.text(),
            "\n  species=  1\n  atom=   1 irb1=  19 irb2=  19 irb3=  19\n"
            "\n  species=  2\n  atom=   1 irb1=   9 irb2=  19 irb3=  19\n"
            "  atom=   2 irb1=  19 irb2=  19 irb3=   4\n");
}

// With verbosity above 2 phbox lists taub and the first entries of the phase tables of each
// atom (one species); eigrb at G = 0 is 1.
TEST(MdBoxes, PhaseReport) {
  box_reset reset;
  ions_base::nsp = 1;
  ions_base::na = {};
  ions_base::na[0] = 2;
  ions_base::nat = 2;
  farray<double, 2> at(3, 3), taub(3, 2);
  for (int i = 1; i <= 3; ++i) at(i, i) = 1.0;
  taub(1, 2) = 0.7;
  auto& box = smallbox_grid_dim::dfftb;
  box.nr1 = box.nr1x = 6;
  box.nr2 = box.nr2x = 6;
  box.nr3 = box.nr3x = 6;
  small_box::small_box_set(10.0, 1000.0, at.view(), 0.3, 0.3, 0.3, false);
  smallbox_subs::ggenb(30.0, 0);
  farray<cplx, 2> eigrb(smallbox_gvec::ngb, 2);
  capture_unit6 out;
  phbox(taub.view(), 3, eigrb.view());
  EXPECT_EQ(eigrb(1, 1), cplx(1.0, 0.0));
  EXPECT_EQ(eigrb(1, 2), cplx(1.0, 0.0));
  const auto lines = lines_of(out.text());
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  phbox: taub ");  // list-directed: a leading blank
  int labels = 0, rows = 0;
  for (const auto& l : lines) {
    if (l == std::string(33, ' ') + " ei1b, ei2b, ei3b (ia)   1" ||
        l == std::string(33, ' ') + " ei1b, ei2b, ei3b (ia)   2")
      ++labels;
    if (l.size() == 54) ++rows;  // 6f9.4
  }
  EXPECT_EQ(labels, 2);
  EXPECT_EQ(rows, 8);
  // Atom 2 at x = 0.7 bohr of a 3-bohr box: ei1b(1) = exp(-2 pi i 0.7 / 3).
  const std::string expect = edit::sformat("(6f9.4)", std::cos(2 * M_PI * 0.7 / 3),
                                           -std::sin(2 * M_PI * 0.7 / 3), 1.0, 0.0, 1.0, 0.0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), expect), lines.end()) << out.text();
}
