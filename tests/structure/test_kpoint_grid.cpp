#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>

#include "structure/kpoint_grid.hpp"
#include "structure/start_k.hpp"
#include "symmetry_test_util.hpp"

using namespace sorvane;
using namespace symtest;
namespace kps = sorvane::kpoint_set;

namespace {

using grid3 = std::array<int, 3>;

// The irreducible classes of spglib for a mesh: the class of each grid address.
struct mesh_classes {
  grid3 mesh, shift;
  std::map<grid3, int> cls;  // address folded into 0..mesh-1 -> representative index
  std::map<int, int> size;   // representative -> points in its class
  int total() const { return mesh[0] * mesh[1] * mesh[2]; }
};

mesh_classes classes_from(const grid3& mesh, const grid3& shift, const std::vector<int>& address,
                          const std::vector<int>& map) {
  mesh_classes m{mesh, shift, {}, {}};
  for (int i = 0; i < m.total(); ++i) {
    grid3 a;
    for (int d = 0; d < 3; ++d) a[d] = ((address[3 * i + d] % mesh[d]) + mesh[d]) % mesh[d];
    m.cls[a] = map[i];
    ++m.size[map[i]];
  }
  return m;
}

// spglib's reduction of the mesh by the crystal's point group (and k -> -k with time_reversal).
mesh_classes spglib_mesh(const crystal& c, const grid3& mesh, const grid3& shift,
                         bool time_reversal) {
  const int n = mesh[0] * mesh[1] * mesh[2];
  std::vector<int> address(3 * n), map(n);
  std::vector<double> pos(3 * c.nat());
  for (int na = 0; na < c.nat(); ++na)
    for (int i = 0; i < 3; ++i) pos[3 * na + i] = c.frac[na][i];
  double lattice[3][3];
  spg_lattice(c, lattice);
  const int nir = spg_get_ir_reciprocal_mesh(
      reinterpret_cast<int(*)[3]>(address.data()), map.data(), mesh.data(), shift.data(),
      time_reversal ? 1 : 0, lattice, reinterpret_cast<double(*)[3]>(pos.data()), c.types.data(),
      c.nat(), 1e-5);
  EXPECT_GT(nir, 0);
  return classes_from(mesh, shift, address, map);
}

// spglib's reduction of the mesh by the given rotations (crystal axes of real space).
mesh_classes spglib_mesh_by(const std::vector<std::array<std::array<int, 3>, 3>>& rots,
                            const grid3& mesh, const grid3& shift) {
  const int n = mesh[0] * mesh[1] * mesh[2];
  std::vector<int> address(3 * n), map(n), flat;
  for (const auto& r : rots)
    for (const auto& row : r)
      for (int x : row) flat.push_back(x);
  double q[1][3] = {{0, 0, 0}};
  spg_get_stabilized_reciprocal_mesh(reinterpret_cast<int(*)[3]>(address.data()), map.data(),
                                     mesh.data(), shift.data(), 0, static_cast<int>(rots.size()),
                                     reinterpret_cast<int(*)[3][3]>(flat.data()), 1, q);
  return classes_from(mesh, shift, address, map);
}

// Our points (xk, wk of kpoint_set, nks of them) are one per class of spglib, each with the
// class's share of the grid as weight.
void expect_same_classes(const mesh_classes& m, int nks, double total_weight = 1.0) {
  EXPECT_EQ(nks, static_cast<int>(m.size.size()));
  std::set<int> seen;
  double sum = 0;
  for (int p = 1; p <= nks; ++p) {
    grid3 a;
    for (int d = 0; d < 3; ++d) {
      double kc = 0;
      for (int x = 1; x <= 3; ++x) kc += cell_base::at(x, d + 1) * kps::xk(x, p);
      const double g = kc * m.mesh[d] - m.shift[d] / 2.0;
      ASSERT_NEAR(g, std::round(g), 1e-8) << "point " << p << " is off the grid";
      a[d] = ((static_cast<int>(std::lround(g)) % m.mesh[d]) + m.mesh[d]) % m.mesh[d];
    }
    const int cls = m.cls.at(a);
    EXPECT_TRUE(seen.insert(cls).second) << "two points in one class, point " << p;
    EXPECT_NEAR(kps::wk(p), total_weight * m.size.at(cls) / m.total(), 1e-12) << "point " << p;
    sum += kps::wk(p);
  }
  EXPECT_NEAR(sum, total_weight, 1e-12);
}

// Our grid reduced with the lattice rotations of crystal c (set up by find_symmetry).
void our_grid(const grid3& mesh, const grid3& shift, bool use_tr = true, bool skip = false) {
  kpoint_grid(symm_base::nrot, use_tr, skip, symm_base::s.view(), symm_base::t_rev.view(),
              cell_base::bg.view(), kps::npk, shift[0], shift[1], shift[2], mesh[0], mesh[1],
              mesh[2], kps::nkstot, kps::xk.view(), kps::wk.view());
}

crystal lattice_only(const std::string& name, const std::array<vec3, 3>& a) {
  return {name, a, {{0, 0, 0}}, {1}, {}, {24, 24, 24}};
}

}  // namespace

// Monkhorst-Pack grids reduced by the lattice rotations and time reversal give spglib's classes
// and weights, with and without the half-step offset.
TEST(KpointGrid, MatchesSpglibMeshes) {
  struct c {
    crystal cr;
    grid3 mesh, shift;
  };
  const std::vector<c> cases = {
      {lattice_only("sc", sc_lattice()), {4, 4, 4}, {0, 0, 0}},
      {lattice_only("sc", sc_lattice()), {4, 4, 4}, {1, 1, 1}},
      {lattice_only("fcc", fcc_lattice()), {4, 4, 4}, {0, 0, 0}},
      {lattice_only("fcc", fcc_lattice()), {4, 4, 4}, {1, 1, 1}},
      {lattice_only("fcc", fcc_lattice()), {6, 6, 6}, {1, 1, 1}},
      {lattice_only("bcc", bcc_lattice()), {6, 6, 6}, {0, 0, 0}},
      {lattice_only("bcc", bcc_lattice()), {5, 5, 5}, {0, 0, 0}},
      {lattice_only("hex", hex_lattice(1.6)), {6, 6, 4}, {0, 0, 0}},
      {lattice_only("hex", hex_lattice(1.6)), {6, 6, 4}, {0, 0, 1}},
      {lattice_only("tetragonal", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1.4}}}), {4, 4, 3}, {1, 1, 1}},
      {lattice_only("orthorhombic", {{{1, 0, 0}, {0, 1.3, 0}, {0, 0, 1.7}}}), {3, 4, 5}, {0, 1, 0}},
  };
  for (const c& k : cases) {
    SCOPED_TRACE(k.cr.name + " " + std::to_string(k.mesh[0]) + " shift " +
                 std::to_string(k.shift[0]) + std::to_string(k.shift[2]));
    find_symmetry(k.cr);
    our_grid(k.mesh, k.shift);
    expect_same_classes(spglib_mesh(k.cr, k.mesh, k.shift, true), kps::nkstot);
  }
  // The counts every textbook gives for fcc 4x4x4.
  find_symmetry(cases[2].cr);
  our_grid({4, 4, 4}, {0, 0, 0});
  EXPECT_EQ(kps::nkstot, 8);
  our_grid({4, 4, 4}, {1, 1, 1});
  EXPECT_EQ(kps::nkstot, 10);
}

// Small grids: Gamma alone; a crystal component 1/2 stored as -1/2; k and -k merged with the
// identity alone; skip keeps every point with equal weight.
TEST(KpointGrid, SmallGridsAndSkip) {
  find_symmetry(lattice_only("orthorhombic", {{{1, 0, 0}, {0, 1.3, 0}, {0, 0, 1.7}}}));
  our_grid({1, 1, 1}, {0, 0, 0});
  ASSERT_EQ(kps::nkstot, 1);
  EXPECT_EQ(kps::wk(1), 1.0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(kps::xk(i, 1), 0.0);

  our_grid({2, 1, 1}, {0, 0, 0});
  ASSERT_EQ(kps::nkstot, 2);
  double kc = 0;
  for (int x = 1; x <= 3; ++x) kc += cell_base::at(x, 1) * kps::xk(x, 2);
  EXPECT_NEAR(kc, -0.5, 1e-15);

  kpoint_grid(1, true, false, symm_base::s.view(), symm_base::t_rev.view(), cell_base::bg.view(),
              kps::npk, 0, 0, 0, 4, 1, 1, kps::nkstot, kps::xk.view(), kps::wk.view());
  ASSERT_EQ(kps::nkstot, 3);
  EXPECT_DOUBLE_EQ(kps::wk(1), 0.25);
  EXPECT_DOUBLE_EQ(kps::wk(2), 0.5);
  EXPECT_DOUBLE_EQ(kps::wk(3), 0.25);

  capture_unit6 cap("kpoint_grid_skip.txt");
  our_grid({3, 2, 2}, {1, 0, 1}, true, true);
  EXPECT_EQ(kps::nkstot, 12);
  for (int p = 1; p <= 12; ++p) EXPECT_DOUBLE_EQ(kps::wk(p), 1.0 / 12);
  EXPECT_NE(cap.text().find("ATTENTION: skip check of k-points equivalence"), std::string::npos);

  expect_fatal(
      [] {
        our_grid({300, 300, 1}, {0, 0, 0}, true, true);
      },
      "kpoint_grid", "too many k-points", 1);
}

// A grid reduced by the lattice and then split by the crystal's smaller group gives the classes
// of the crystal: wurtzite with k ~ -k (time reversal) and without; a crystal with the whole
// lattice group keeps its points.
TEST(IrreducibleBz, CrystalWedgeMatchesSpglib) {
  const crystal wz = crystal_table()[6];
  ASSERT_EQ(wz.name, "wurtzite");
  for (bool minus_q : {true, false}) {
    for (grid3 shift : {grid3{0, 0, 0}, grid3{0, 0, 1}}) {
      SCOPED_TRACE(std::string("minus_q ") + (minus_q ? "T" : "F") + " shift " +
                   std::to_string(shift[2]));
      find_symmetry(wz);
      ASSERT_EQ(symm_base::nsym, 12);
      our_grid({6, 6, 4}, shift);
      irreducible_bz(symm_base::nrot, symm_base::s.view(), symm_base::nsym, minus_q, false,
                     cell_base::at.view(), cell_base::bg.view(), kps::npk, kps::nkstot,
                     kps::xk.view(), kps::wk.view(), symm_base::t_rev.view());
      expect_same_classes(spglib_mesh(wz, {6, 6, 4}, shift, minus_q), kps::nkstot);
    }
  }

  find_symmetry(si_diamond());
  our_grid({4, 4, 4}, {1, 1, 1});
  const int before = kps::nkstot;
  std::vector<double> w(kps::wk.begin(), kps::wk.begin() + before);
  irreducible_bz(symm_base::nrot, symm_base::s.view(), symm_base::nsym, true, false,
                 cell_base::at.view(), cell_base::bg.view(), kps::npk, kps::nkstot, kps::xk.view(),
                 kps::wk.view(), symm_base::t_rev.view());
  EXPECT_EQ(kps::nkstot, before);
  for (int p = 1; p <= before; ++p) EXPECT_NEAR(kps::wk(p), w[p - 1], 1e-14);
}

// Magnetic crystals: operations with time reversal act as minus their rotation on k; the wedge
// equals spglib's reduction by that set of operations.
TEST(IrreducibleBz, MagneticWedgeMatchesSpglib) {
  for (const crystal& c : {crystal_table()[11], crystal_table()[13]}) {
    SCOPED_TRACE(c.name);
    find_symmetry(c);
    std::vector<std::array<std::array<int, 3>, 3>> rots;
    for (int k = 1; k <= symm_base::nsym; ++k) {
      auto r = spg_matrix_of(k);
      if (symm_base::t_rev(k) == 1)
        for (auto& row : r)
          for (int& x : row) x = -x;
      rots.push_back(r);
    }
    for (grid3 shift : {grid3{0, 0, 0}, grid3{1, 1, 1}}) {
      our_grid({4, 4, 4}, shift, false);
      irreducible_bz(symm_base::nrot, symm_base::s.view(), symm_base::nsym, false, true,
                     cell_base::at.view(), cell_base::bg.view(), kps::npk, kps::nkstot,
                     kps::xk.view(), kps::wk.view(), symm_base::t_rev.view());
      expect_same_classes(spglib_mesh_by(rots, {4, 4, 4}, shift), kps::nkstot);
    }
  }
}

// The group tables: multable and coset on the cubic group and its tetrahedral subgroup.
TEST(IrreducibleBz, MultableAndCoset) {
  find_symmetry(lattice_only("sc", sc_lattice()));
  farray<int, 2> table(48, 48);
  multable(48, symm_base::s.view(), table.view());
  for (int i = 1; i <= 48; ++i) {
    std::set<int> row;
    for (int j = 1; j <= 48; ++j) row.insert(table(i, j));
    EXPECT_EQ(row.size(), 48u);  // a Latin square
    EXPECT_EQ(table(1, i), i);
  }
  std::array<bool, 48> sym{};
  for (int k = 1; k <= 24; ++k) sym[k - 1] = true;  // the proper rotations
  std::array<int, 48> clist{};
  int nsub = 0;
  coset(48, table.view(), sym, nsub, clist);
  EXPECT_EQ(nsub, 24);
  std::set<int> all(clist.begin(), clist.end());
  EXPECT_EQ(all.size(), 48u);
  for (int h = 1; h <= 24; ++h) EXPECT_EQ(clist[h - 1], h);
  std::array<bool, 48> none{};
  expect_fatal([&] { coset(48, table.view(), none, nsub, clist); }, "coset", "nsym == 0", 1);
  std::array<bool, 48> five{};
  for (int k = 1; k <= 5; ++k) five[k - 1] = true;
  expect_fatal([&] { coset(48, table.view(), five, nsub, clist); }, "coset",
               "The order of the group is not a multiple of that of the subgroup", 1);
  // Three of the four operations of a group of order 4 leave a product out.
  expect_fatal([&] { multable(3, symm_base::s.view(), table.view()); }, "multable", " Not a group",
               2);
}

// Spin doubling: the list repeated for spin 2 with full weights; too long a list stops.
TEST(SetKupAndKdw, DoublesTheList) {
  find_symmetry(lattice_only("fcc", fcc_lattice()));
  our_grid({4, 4, 4}, {0, 0, 0});
  const int n = kps::nkstot;
  farray<int, 1> spin(kps::npk);
  set_kup_and_kdw(kps::xk.view(), kps::wk.view(), spin.view(), kps::nkstot, kps::npk);
  ASSERT_EQ(kps::nkstot, 2 * n);
  double sum = 0;
  for (int p = 1; p <= 2 * n; ++p) sum += kps::wk(p);
  EXPECT_NEAR(sum, 2.0, 1e-12);
  for (int p = 1; p <= n; ++p) {
    EXPECT_EQ(spin(p), 1);
    EXPECT_EQ(spin(p + n), 2);
    EXPECT_EQ(kps::wk(p + n), kps::wk(p));
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(kps::xk(i, p + n), kps::xk(i, p));
  }
  int too_many = 20001;
  expect_fatal(
      [&] { set_kup_and_kdw(kps::xk.view(), kps::wk.view(), spin.view(), too_many, kps::npk); },
      "set_kup_and_kdw", "too many k points", 20001);
}

// The k-point input kept for later programs.
TEST(StartK, KeepsTheInput) {
  using namespace sorvane::start_k;
  set_cell(fcc_lattice());
  EXPECT_FALSE(reset_grid(0, 0, 0, 1, 1, 1));
  nk1 = nk2 = nk3 = 3;
  k1 = k2 = k3 = 0;
  EXPECT_FALSE(reset_grid(0, 0, 0, 1, 1, 1));
  EXPECT_EQ(nk1, 3);
  EXPECT_EQ(k1 + k2 + k3, 3);
  EXPECT_TRUE(reset_grid(4, 5, 6, 0, 0, 0));
  EXPECT_EQ(nk3, 6);
  EXPECT_EQ(k1, 1);

  farray<double, 2> xk(3, 2);
  farray<double, 1> wk(2);
  xk(1, 1) = 0.5;
  xk(2, 2) = 0.25;
  wk(1) = 1;
  wk(2) = 3;
  init_start_k(0, 0, 0, 0, 0, 0, "crystal   ", 2, xk.view(), wk.view());
  EXPECT_EQ(start_nks, 2);
  // Crystal components (0.5, 0, 0) and (0, 0.25, 0) become 0.5 b1 and 0.25 b2.
  for (int i = 1; i <= 3; ++i) {
    EXPECT_NEAR(xk(i, 1), 0.5 * cell_base::bg(i, 1), 1e-15);
    EXPECT_NEAR(start_xk(i, 2), 0.25 * cell_base::bg(i, 2), 1e-15);
  }
  EXPECT_EQ(start_wk(2), 3.0);
  EXPECT_EQ(nk1 + k1, 0);

  // A longer list later gets room for all its points.
  farray<double, 2> xk5(3, 5);
  farray<double, 1> wk5(5);
  for (int p = 1; p <= 5; ++p) {
    xk5(3, p) = 0.1 * p;
    wk5(p) = p;
  }
  init_start_k(0, 0, 0, 0, 0, 0, "tpiba", 5, xk5.view(), wk5.view());
  ASSERT_GE(start_xk.extent(2), 5);
  EXPECT_EQ(start_xk(3, 5), 0.5);
  EXPECT_EQ(start_wk(5), 5.0);

  init_start_k(2, 2, 2, 1, 0, 1, "gamma", 0, xk.view(), wk.view());
  EXPECT_EQ(start_nks, 1);
  EXPECT_EQ(start_wk(1), 1.0);
  EXPECT_EQ(start_xk(3, 1), 0.0);
  EXPECT_EQ(nk2, 2);
  EXPECT_EQ(k3, 1);

  expect_fatal([&] { init_start_k(4, 0, 4, 0, 0, 0, "automatic", 0, xk.view(), wk.view()); },
               "init_start_k", "automatic k-points and nk*=0?", 1);
}
