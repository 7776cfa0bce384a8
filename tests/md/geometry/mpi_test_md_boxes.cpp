// The small boxes over 1, 2 and 3 processes: box G vectors against a brute-force enumeration,
// their FFT positions against the box transform, placement against the positions modulo the cell,
// the box planes shared out over the processes, the box phases against exp(-i G . taub).
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <numbers>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "md/geometry/small_boxes.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "tests/numeric/basis_test_util.hpp"

using namespace sorvane;
using cplx = std::complex<double>;
using basistest::triple;

namespace {

constexpr double tpi = 2.0 * std::numbers::pi;
const double alat = 10.0;
const std::array<std::array<double, 3>, 3> cell = {
    {{1.0, 0.0, 0.0}, {0.2, 1.05, 0.0}, {-0.1, 0.15, 0.95}}};

// Crystal coordinates of the atoms: on a dense grid point; at -0.25, 0 and 1 (the second and
// the third coincide modulo the cell); within half a box of a face (boxes that wrap); anywhere.
const double crystal[6][3] = {{0.25, 0.5, 1.0 / 3}, {-0.25, 0.0, 1.0},   {0.75, 0.0, 0.0},
                              {0.02, 0.97, 0.5},    {0.99, 0.03, 0.985}, {0.613, 0.291, 0.877}};
constexpr int nat = 6;

// A triclinic cell with a dense grid of 24 x 20 x 27 points laid out over the world.
struct setup {
  basistest::lattice l = basistest::lattice_of(cell);
  basistest::basis b{l, 20.0, 20.0, true, MPI_COMM_WORLD, false, {24, 20, 27}};
  farray<double, 2> at{3, 3}, ainv{3, 3}, tau0{3, nat}, taub{3, nat};
  farray<int, 2> irb{3, nat};
  setup() {
    ions_base::nsp = 2;
    ions_base::na = {};
    ions_base::na[0] = 4;
    ions_base::na[1] = 2;
    ions_base::nat = nat;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        at(i, j) = l.at(i, j);
        ainv(i, j) = l.bg(j, i) / alat;
      }
    for (int ia = 1; ia <= nat; ++ia)
      for (int c = 1; c <= 3; ++c) {
        double r = 0;
        for (int d = 1; d <= 3; ++d) r += alat * at(c, d) * crystal[ia - 1][d - 1];
        tau0(c, ia) = r;
      }
  }
  ~setup() {
    smallbox_gvec::deallocate_smallbox_gvec();
    fft_types::fft_box_deallocate(smallbox_grid_dim::dfftb);
    smallbox_grid_dim::dfftb = {};
  }
  // Box sizes as given (not rounded), then the placement of every atom.
  void place(int n1, int n2, int n3) {
    auto& box = smallbox_grid_dim::dfftb;
    box.nr1 = box.nr1x = n1;
    box.nr2 = box.nr2x = n2;
    box.nr3 = box.nr3x = n3;
    box.nnr = n1 * n2 * n3;
    initbox(tau0.view(), alat, at.view(), ainv.view(), taub.view(), irb.view());
  }
  int nr(int d) const {
    const auto& dense = fft_base::dfft_dense;
    return d == 1 ? dense.nr1 : d == 2 ? dense.nr2 : dense.nr3;
  }
};

int sum_over_world(int v) {
  MPI_Allreduce(MPI_IN_PLACE, &v, 1, MPI_INT, MPI_SUM, MPI_COMM_WORLD);
  return v;
}

// Checks that the box origin plus taub is the atom modulo the cell, the atom is in the central
// cell of its box, and every box plane lies on exactly one process, truly one of its own planes.
void check_placement(const setup& s, int ia) {
  const auto& box = smallbox_grid_dim::dfftb;
  const int nrb[3] = {box.nr1, box.nr2, box.nr3};
  for (int d = 1; d <= 3; ++d) {
    SCOPED_TRACE("atom " + std::to_string(ia) + " direction " + std::to_string(d));
    const int n = s.nr(d), nb = nrb[d - 1];
    EXPECT_GE(s.irb(d, ia), 1);
    EXPECT_LE(s.irb(d, ia), n);
    // Crystal coordinate of taub, in dense-grid steps: the atom's place in its box.
    double xb = 0;
    for (int c = 1; c <= 3; ++c) xb += s.ainv(d, c) * s.taub(c, ia);
    const double point = xb * n;
    if (nb % 2 == 0) {
      EXPECT_GE(point, nb / 2 - 1 - 1e-12);
      EXPECT_LT(point, nb / 2 + 1e-12);
    } else {
      EXPECT_LE(std::abs(point - (nb - 1) / 2), 0.5 + 1e-12);
    }
    // Origin + taub - tau is a lattice vector.
    const double diff = (s.irb(d, ia) - 1.0) / n + xb - crystal[ia - 1][d - 1];
    EXPECT_NEAR(diff, std::round(diff), 1e-12);
  }
  // Box plane j lies on dense plane (irb3 + j - 2) mod nr3 + 1; the descriptor records the first
  // and the last box plane on this process's slab (a wrapped box may put others between them).
  const auto& dense = fft_base::dfft_dense;
  const int offset = dense.plane_offset(dense.my_rank + 1);
  int lo = box.nr3, hi = 1;
  for (int j = 1; j <= box.nr3; ++j) {
    const int plane = (s.irb(3, ia) + j - 2) % dense.nr3 + 1 - offset;
    const bool mine = plane >= 1 && plane <= dense.my_npp;
    if (mine) {
      lo = std::min(lo, j);
      hi = std::max(hi, j);
    }
    EXPECT_EQ(sum_over_world(mine ? 1 : 0), 1) << "atom " << ia << " box plane " << j;
  }
  EXPECT_EQ(box.box_first_plane(ia), lo);
  EXPECT_EQ(box.box_last_plane(ia), hi);
  EXPECT_EQ(box.box_nplanes(ia), hi - lo + 1);
  EXPECT_EQ(sum_over_world(box.box_nplanes(ia) > 0 ? 1 : 0) >= 1, true);
}

}  // namespace

// Atoms anywhere in boxes of 21 x 20 x 21 points: on a grid point the atom sits on box point 10
// of an odd box and 9 of an even one; -0.25 is 0.75 and 1.0 is 0.0; boxes near a face wrap.
TEST(MdBoxes, PlacementReproducesThePositionsModuloTheCell) {
  setup s;
  s.place(21, 20, 21);
  for (int ia = 1; ia <= nat; ++ia) check_placement(s, ia);
  // The atom on a grid point: crystal 0.25 of 24 points is point 6, 0.5 of 20 is point 10.
  EXPECT_EQ(s.irb(1, 1), 6 + 1 - 10 + 24);
  EXPECT_EQ(s.irb(2, 1), 10 - 10 + 2);
  double xb[3] = {0, 0, 0};
  for (int d = 1; d <= 3; ++d)
    for (int c = 1; c <= 3; ++c) xb[d - 1] += s.ainv(d, c) * s.taub(c, 1);
  EXPECT_NEAR(xb[0] * 24, 10.0, 1e-12);
  EXPECT_NEAR(xb[1] * 20, 9.0, 1e-12);
  EXPECT_NEAR(xb[2] * 27, 10.0, 1e-12);
  // -0.25 is 0.75, 1.0 is 0.0: atoms 2 and 3 get the same box.
  for (int d = 1; d <= 3; ++d) {
    EXPECT_EQ(s.irb(d, 2), s.irb(d, 3));
    EXPECT_NEAR(s.taub(d, 2), s.taub(d, 3), 1e-12);
  }
  // Within half a box of the first plane: the origin is raised by the dense size and the box
  // runs over the face.
  EXPECT_EQ(s.irb(1, 4), 0 + 1 - 10 + 24);
  EXPECT_GT(s.irb(1, 4) + 21 - 1, 24);
  EXPECT_EQ(s.irb(2, 5), 0 - 10 + 2 + 20);
  EXPECT_GT(s.irb(2, 4) + 20 - 1, 20);
}

// Box G vectors of a rounded box: the brute-force list inside the box cutoff, in order, G = 0
// first at positions 1; npb and nmb are where the box transform puts exp(+-i G . r); eigrb is
// exp(-i G . taub); after a strain gcalb moves the vectors and keeps order and shells.
TEST(MdBoxes, BoxGVectorsPositionsAndPhases) {
  setup s;
  auto& box = smallbox_grid_dim::dfftb;
  box.nr1 = 10;
  box.nr2 = 9;
  box.nr3 = 11;
  smallbox_grid_dim::smallbox_grid_init(fft_base::dfft_dense, box);
  ASSERT_EQ(box.nr1, 10);
  ASSERT_EQ(box.nr2, 9);
  ASSERT_EQ(box.nr3, 12);
  EXPECT_EQ(box.nnr, 10 * 9 * 12);
  const double rat[3] = {10.0 / 24, 9.0 / 20, 12.0 / 27};
  const double omega = alat * alat * alat * 1.05 * 0.95;
  small_box::small_box_set(alat, omega, s.at.view(), rat[0], rat[1], rat[2], false);
  const double ecutrho = 20.0 * std::pow(tpi / alat, 2);  // Ry: the dense sphere
  smallbox_subs::ggenb(ecutrho, 0);
  using namespace smallbox_gvec;

  // The box cell by hand: a_d scaled by rat_d / rat_1 (alatb = alat rat_1).
  std::array<std::array<double, 3>, 3> cb{};
  for (int d = 0; d < 3; ++d)
    for (int c = 0; c < 3; ++c) cb[d][c] = cell[d][c] * rat[d] / rat[0];
  const auto lb = basistest::lattice_of(cb);
  const double alatb = alat * rat[0];
  const double cut = ecutrho / std::pow(tpi / alatb, 2);
  EXPECT_NEAR(gcutb, cut, 1e-12);
  std::map<triple, double> expected;
  for (int i = -15; i <= 15; ++i)
    for (int j = -15; j <= 15; ++j)
      for (int k = -15; k <= 15; ++k) {
        if (i < 0 || (i == 0 && (j < 0 || (j == 0 && k < 0)))) continue;
        const double g2 = basistest::squared_length(lb.bg, {i, j, k});
        if (g2 <= cut) expected[{i, j, k}] = g2;
      }
  ASSERT_EQ(ngb, static_cast<int>(expected.size()));
  ASSERT_GT(ngb, 8);
  std::map<triple, int> seen;
  for (int ig = 1; ig <= ngb; ++ig) {
    const triple m = {mill_b(1, ig), mill_b(2, ig), mill_b(3, ig)};
    ASSERT_TRUE(expected.count(m)) << m[0] << " " << m[1] << " " << m[2];
    EXPECT_NEAR(gb(ig), expected[m], 1e-12);
    ++seen[m];
    if (ig > 1) {
      EXPECT_LE(gb(ig - 1), gb(ig));
    }
    for (int c = 1; c <= 3; ++c)
      EXPECT_NEAR(gxb(c, ig), m[0] * lb.bg(c, 1) + m[1] * lb.bg(c, 2) + m[2] * lb.bg(c, 3), 1e-12);
  }
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(mill_b(1, 1), 0);
  EXPECT_EQ(mill_b(2, 1), 0);
  EXPECT_EQ(mill_b(3, 1), 0);
  EXPECT_EQ(npb(1), 1);
  EXPECT_EQ(nmb(1), 1);
  // Shells: the distinct lengths.
  std::vector<double> lengths;
  for (const auto& [m, g2] : expected) lengths.push_back(g2);
  std::sort(lengths.begin(), lengths.end());
  int shells = 0;
  for (std::size_t i = 0; i < lengths.size(); ++i)
    if (i == 0 || lengths[i] - lengths[i - 1] > 1e-6) ++shells;
  EXPECT_EQ(ngbl, shells);
  EXPECT_EQ(glb(1), 0.0);

  // Place the boxes, then the phases.
  s.irb.fill(0);
  initbox(s.tau0.view(), alat, s.at.view(), s.ainv.view(), s.taub.view(), s.irb.view());
  for (int ia = 1; ia <= nat; ++ia) check_placement(s, ia);
  farray<cplx, 2> eigrb(ngb, nat);
  phbox(s.taub.view(), 0, eigrb.view());
  double worst = 0;
  for (int ia = 1; ia <= nat; ++ia)
    for (int ig = 1; ig <= ngb; ++ig) {
      double gt = 0;
      for (int c = 1; c <= 3; ++c) gt += gxb(c, ig) * s.taub(c, ia);
      worst = std::max(worst, std::abs(eigrb(ig, ia) - std::exp(cplx(0, -tpi / alatb * gt))));
    }
  EXPECT_LT(worst, 1e-12);

  // A unit coefficient at npb (nmb) transforms to exp(+i G . r) (exp(-i G . r)) on the box planes
  // this process holds.
  int ia = 0;
  for (int a = 1; a <= nat && ia == 0; ++a)
    if (box.box_nplanes(a) > 0) ia = a;
  if (ia > 0) {
    std::vector<cplx> qv(box.nnr);
    worst = 0;
    for (int ig = 1; ig <= ngb; ++ig)
      for (int sign : {1, -1}) {
        std::fill(qv.begin(), qv.end(), cplx(0, 0));
        qv[(sign > 0 ? npb(ig) : nmb(ig)) - 1] = 1.0;
        invfft_b("Box", qv, box, ia);
        for (int k = box.box_first_plane(ia); k <= box.box_last_plane(ia); ++k)
          for (int j = 1; j <= box.nr2; ++j)
            for (int i = 1; i <= box.nr1; ++i) {
              const double ph = double(mill_b(1, ig) * (i - 1)) / box.nr1 +
                                double(mill_b(2, ig) * (j - 1)) / box.nr2 +
                                double(mill_b(3, ig) * (k - 1)) / box.nr3;
              const auto v = qv[(i - 1) + (j - 1) * box.nr1x + (k - 1L) * box.nr1x * box.nr2x];
              worst = std::max(worst, std::abs(v - std::polar(1.0, sign * tpi * ph)));
            }
      }
    EXPECT_LT(worst, 1e-12);
  }

  // A strain of the cell: new vectors and lengths, the same order and shells.
  const farray<int, 2> mill_before = mill_b;
  const farray<double, 1> glb_before = glb;
  const int ngbl_before = ngbl;
  farray<double, 2> strained(3, 3);
  const double eps[3][3] = {{0.02, 0.01, 0.0}, {0.01, -0.015, 0.005}, {0.0, 0.005, 0.03}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      strained(i, j) = s.at(i, j);
      for (int k = 1; k <= 3; ++k) strained(i, j) += eps[i - 1][k - 1] * s.at(k, j);
    }
  small_box::small_box_set(alat, omega, strained.view(), rat[0], rat[1], rat[2], false);
  smallbox_subs::gcalb();
  std::array<std::array<double, 3>, 3> cs{};
  for (int d = 0; d < 3; ++d)
    for (int c = 0; c < 3; ++c) cs[d][c] = strained(c + 1, d + 1) * rat[d] / rat[0];
  const auto ls = basistest::lattice_of(cs);
  for (int ig = 1; ig <= ngb; ++ig) {
    const triple m = {mill_b(1, ig), mill_b(2, ig), mill_b(3, ig)};
    EXPECT_EQ(m, (triple{mill_before(1, ig), mill_before(2, ig), mill_before(3, ig)}));
    EXPECT_NEAR(gb(ig), basistest::squared_length(ls.bg, m), 1e-12);
  }
  EXPECT_EQ(ngbl, ngbl_before);
  for (int sh = 1; sh <= ngbl; ++sh) EXPECT_EQ(glb(sh), glb_before(sh));
}
