#include <gtest/gtest.h>

#include "numeric/matrix_inversion.hpp"
#include "structure/bp.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/ktetra.hpp"
#include "structure/noncollin_module.hpp"
#include "symmetry_test_util.hpp"

using namespace sorvane;
using namespace symtest;
namespace kps = sorvane::kpoint_set;

namespace {

using grid3 = std::array<int, 3>;

void reduced_grid(const grid3& mesh, const grid3& shift, bool skip = false) {
  kpoint_grid(symm_base::nrot, true, skip, symm_base::s.view(), symm_base::t_rev.view(),
              cell_base::bg.view(), kps::npk, shift[0], shift[1], shift[2], mesh[0], mesh[1],
              mesh[2], kps::nkstot, kps::xk.view(), kps::wk.view());
}

farray<int, 2> make_tetra(const grid3& mesh, const grid3& shift, int nsym, bool use_tr = true) {
  const int ntetra = 6 * mesh[0] * mesh[1] * mesh[2];
  farray<int, 2> tetra(4, ntetra);
  tetrahedra(nsym, symm_base::s.view(), use_tr, symm_base::t_rev.view(), cell_base::at.view(),
             cell_base::bg.view(), kps::npk, shift[0], shift[1], shift[2], mesh[0], mesh[1],
             mesh[2], kps::nkstot, kps::xk.view(), kps::wk.view(), ntetra, tetra.view());
  return tetra;
}

vec3 crystal_of_point(int p) {
  vec3 kc{};
  for (int d = 0; d < 3; ++d)
    for (int x = 1; x <= 3; ++x) kc[d] += cell_base::at(x, d + 1) * kps::xk(x, p);
  return kc;
}

// Whether some operation (or its negative) carries irreducible point p onto crystal point g.
bool equivalent(int p, const vec3& g, int nsym) {
  const vec3 kc = crystal_of_point(p);
  for (int k = 1; k <= nsym; ++k) {
    vec3 kr{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) kr[i] += symm_base::s(i + 1, j + 1, k) * kc[j];
    const vec3 minus{-kr[0], -kr[1], -kr[2]};
    if (translation_equal(kr, g, 1e-8) || translation_equal(minus, g, 1e-8)) return true;
  }
  return false;
}

}  // namespace

// Diamond Si on 4x4x4 grids: 6 nk^3 tetrahedra whose corners are points equivalent to the grid
// corners they stand for, each irreducible point taking the share of corners its weight gives.
TEST(Tetrahedra, CornersAreEquivalentAndCarryTheWeights) {
  for (grid3 shift : {grid3{0, 0, 0}, grid3{1, 1, 1}}) {
    SCOPED_TRACE(shift[0]);
    find_symmetry(si_diamond());
    ASSERT_EQ(symm_base::nsym, 48);
    const grid3 mesh{4, 4, 4};
    reduced_grid(mesh, shift);
    const farray<int, 2> tetra = make_tetra(mesh, shift, symm_base::nsym);
    const int ntetra = 6 * 64;
    ASSERT_EQ(tetra.extent(2), ntetra);
    std::vector<int> count(kps::nkstot + 1, 0);
    for (int t = 1; t <= ntetra; ++t)
      for (int v = 1; v <= 4; ++v) ++count[tetra(v, t)];
    for (int p = 1; p <= kps::nkstot; ++p)
      EXPECT_NEAR(count[p] / (4.0 * ntetra), kps::wk(p), 1e-12) << p;
    // Cell (i, j, l) = (1, 1, 1): its first corner is the grid point with crystal
    // components shift/(2 nk) and its eighth one that plus one step along each axis.
    const vec3 c1{shift[0] / 8.0, shift[1] / 8.0, shift[2] / 8.0};
    const vec3 c8{c1[0] + 0.25, c1[1] + 0.25, c1[2] + 0.25};
    EXPECT_TRUE(equivalent(tetra(1, 1), c1, 48));
    EXPECT_TRUE(equivalent(tetra(4, 4), c8, 48));
    // The last cell wraps: its corner c2 is grid point (1, 4, 4).
    const vec3 wrap{c1[0], c1[1] + 0.75, c1[2] + 0.75};
    EXPECT_TRUE(equivalent(tetra(2, ntetra - 5), wrap, 48));
  }
}

// With every grid point kept and the identity alone, the corners are grid point numbers: the six
// tetrahedra of each cell have one sixth of its volume each and together fill it.
TEST(Tetrahedra, SixTetrahedraFillEachCell) {
  find_symmetry({"triclinic-ish",
                 {{{1, 0, 0}, {0.2, 1.1, 0}, {0.1, 0.3, 0.9}}},
                 {{0, 0, 0}},
                 {1},
                 {},
                 {24, 24, 24}});
  const grid3 mesh{3, 2, 4};
  reduced_grid(mesh, {0, 0, 0}, true);
  const farray<int, 2> tetra = make_tetra(mesh, {0, 0, 0}, 1, false);
  auto indices = [&](int n) {
    n -= 1;
    return std::array<int, 3>{n / (mesh[1] * mesh[2]), (n / mesh[2]) % mesh[1], n % mesh[2]};
  };
  for (int i = 0; i < mesh[0]; ++i)
    for (int j = 0; j < mesh[1]; ++j)
      for (int l = 0; l < mesh[2]; ++l) {
        const int t0 = 6 * (l + j * mesh[2] + i * mesh[2] * mesh[1]);
        double total = 0;
        for (int t = 1; t <= 6; ++t) {
          std::array<vec3, 4> v;
          for (int c = 0; c < 4; ++c) {
            const auto g = indices(tetra(c + 1, t0 + t));
            const int base[3] = {i, j, l};
            // Unwrap the periodic neighbour back next to the cell's origin.
            for (int d = 0; d < 3; ++d) v[c][d] = g[d] == base[d] ? 0.0 : 1.0;
          }
          double m[3][3];
          for (int r = 0; r < 3; ++r)
            for (int d = 0; d < 3; ++d) m[r][d] = v[r + 1][d] - v[0][d];
          const double vol = std::abs(m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                                      m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                                      m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])) /
                             6.0;
          EXPECT_NEAR(vol, 1.0 / 6, 1e-14);
          total += vol;
        }
        EXPECT_NEAR(total, 1.0, 1e-14);
      }
}

// One point: six tetrahedra with all corners 1. Failures: a grid point reached only through
// k -> -k without time reversal; an irreducible point that no grid point reaches.
TEST(Tetrahedra, GammaAndFailures) {
  find_symmetry(si_diamond());
  reduced_grid({1, 1, 1}, {0, 0, 0});
  const farray<int, 2> t1 = make_tetra({1, 1, 1}, {0, 0, 0}, 48);
  for (int x : t1) EXPECT_EQ(x, 1);

  find_symmetry({"orthorhombic",
                 {{{1, 0, 0}, {0, 1.3, 0}, {0, 0, 1.7}}},
                 {{0, 0, 0}},
                 {1},
                 {},
                 {24, 24, 24}});
  kpoint_grid(1, true, false, symm_base::s.view(), symm_base::t_rev.view(), cell_base::bg.view(),
              kps::npk, 0, 0, 0, 4, 1, 1, kps::nkstot, kps::xk.view(), kps::wk.view());
  ASSERT_EQ(kps::nkstot, 3);
  // Grid point 4 (crystal 3/4) is minus point 2 (1/4).
  expect_fatal(
      [] {
        make_tetra({4, 1, 1}, {0, 0, 0}, 1, false);
      },
      "tetrahedra", "cannot locate  k point", 4);
  EXPECT_NEAR(crystal_of_point(2)[0], 0.25, 1e-14);  // the list came back to Cartesian

  kps::nkstot = 4;
  for (int i = 1; i <= 3; ++i) kps::xk(i, 4) = 0.1 * cell_base::bg(i, 2);
  expect_fatal(
      [] {
        make_tetra({4, 1, 1}, {0, 0, 0}, 1, true);
      },
      "tetrahedra", "cannot remap grid on k-point list", 4);
}

// The electric-field grid: all points in grid order with equal weights, the string maps and the
// field in lattice components.
TEST(KpointGridEfield, GridStringsAndField) {
  const std::array<vec3, 3> a{{{1, 0, 0}, {0.3, 1.2, 0}, {0, 0.4, 0.8}}};
  set_cell(a);
  bp::nx_el.deallocate();
  noncollin_module::noncolin = false;
  bp::efield_cart = {0.01, -0.02, 0.03};
  int nks = 0;
  kpoint_grid_efield(cell_base::at.view(), cell_base::bg.view(), kps::npk, 0, 0, 0, 2, 3, 1, nks,
                     kps::xk.view(), kps::wk.view(), 2);
  ASSERT_EQ(nks, 6);
  for (int p = 1; p <= 6; ++p) EXPECT_DOUBLE_EQ(kps::wk(p), 1.0 / 6);
  ASSERT_EQ(bp::nx_el.extent(1), 12);
  ASSERT_EQ(bp::nx_el.extent(2), 3);
  EXPECT_EQ(bp::nx_el(7, 3), 7);
  EXPECT_EQ(bp::string_points, (std::array<int, 3>{2, 3, 1}));
  EXPECT_TRUE(bp::strings_3d);

  // Within each string of direction d the points step once along b_d and agree otherwise.
  const int nk[3] = {2, 3, 1};
  for (int d = 1; d <= 3; ++d) {
    std::vector<int> seen(7, 0);
    for (int m = 1; m <= 6; ++m) {
      ++seen[bp::nx_el(m, d)];
      EXPECT_EQ(bp::nx_el(m + 6, d), bp::nx_el(m, d) + 6);
      const int pos = (m - 1) % nk[d - 1];
      const vec3 k = crystal_of_point(bp::nx_el(m, d));
      EXPECT_NEAR(k[d - 1], static_cast<double>(pos) / nk[d - 1], 1e-14);
      if (pos > 0) {
        const vec3 prev = crystal_of_point(bp::nx_el(m - 1, d));
        for (int e = 1; e <= 3; ++e) {
          if (e == d) continue;
          EXPECT_NEAR(k[e - 1], prev[e - 1], 1e-14);
        }
      }
    }
    for (int n = 1; n <= 6; ++n) EXPECT_EQ(seen[n], 1);
  }

  // The metric of the unit vectors times its stored inverse is the identity; the field is
  // projected on those unit vectors.
  for (int i = 1; i <= 3; ++i) {
    const double li = std::sqrt(a[i - 1][0] * a[i - 1][0] + a[i - 1][1] * a[i - 1][1] +
                                a[i - 1][2] * a[i - 1][2]);
    double proj = 0;
    for (int x = 0; x < 3; ++x) proj += bp::efield_cart[x] * a[i - 1][x] / li;
    EXPECT_NEAR(bp::efield_crys[i - 1], proj, 1e-15);
    for (int j = 1; j <= 3; ++j) {
      double p = 0;
      for (int l = 1; l <= 3; ++l) {
        const auto& u = a[i - 1];
        const auto& w = a[l - 1];
        const double g = (u[0] * w[0] + u[1] * w[1] + u[2] * w[2]) /
                         (li * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]));
        p += g * bp::efield_metric_inv(l, j);
      }
      EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-13);
    }
  }

  expect_fatal(
      [&] {
        kpoint_grid_efield(cell_base::at.view(), cell_base::bg.view(), kps::npk, 0, 0, 0, 2, 3, 1,
                           nks, kps::xk.view(), kps::wk.view(), 2);
      },
      "kpoint_grid_efield", "Attempting to allocate already allocated variable 'nx_el'", 1);

  // An offset along b1 puts the points at 1/4 and 3/4, not folded; noncollinear runs have one
  // set of rows.
  bp::nx_el.deallocate();
  noncollin_module::noncolin = true;
  kpoint_grid_efield(cell_base::at.view(), cell_base::bg.view(), kps::npk, 1, 0, 0, 2, 1, 1, nks,
                     kps::xk.view(), kps::wk.view(), 4);
  noncollin_module::noncolin = false;
  EXPECT_EQ(bp::nx_el.extent(1), 2);
  EXPECT_NEAR(crystal_of_point(1)[0], 0.25, 1e-15);
  EXPECT_NEAR(crystal_of_point(2)[0], 0.75, 1e-15);

  // The unreduced grid must fit the k-point arrays.
  bp::nx_el.deallocate();
  expect_fatal(
      [&] {
        kpoint_grid_efield(cell_base::at.view(), cell_base::bg.view(), kps::npk, 0, 0, 0, 201, 201,
                           1, nks, kps::xk.view(), kps::wk.view(), 1);
      },
      "kpoint_grid_efield", "too many k-points", 40401);
  EXPECT_FALSE(bp::nx_el.allocated());
}
