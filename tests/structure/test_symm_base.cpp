#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "runtime/fatal_stop.hpp"
#include "structure/symm_base.hpp"
#include "symmetry_test_util.hpp"

using namespace sorvane;
using namespace sorvane::symm_base;
using namespace symtest;

namespace {

int det(int k) {
  return s(1, 1, k) * (s(2, 2, k) * s(3, 3, k) - s(2, 3, k) * s(3, 2, k)) -
         s(1, 2, k) * (s(2, 1, k) * s(3, 3, k) - s(2, 3, k) * s(3, 1, k)) +
         s(1, 3, k) * (s(2, 1, k) * s(3, 2, k) - s(2, 2, k) * s(3, 1, k));
}

// Crystal coordinates of atom na moved by operation k: sum_i s(i,j,k) x(i) - frac_tr(j,k).
vec3 moved(const crystal& c, int na, int k) {
  vec3 y{};
  for (int j = 1; j <= 3; ++j) {
    for (int i = 1; i <= 3; ++i) y[j - 1] += s(i, j, k) * c.frac[na - 1][i - 1];
    y[j - 1] -= frac_tr(j, k);
  }
  return y;
}

}  // namespace

// The lattice rotations and the crystal operations of every structure of the table are those of
// spglib that a search in the standard axes can reach (all of them unless the cell is rotated),
// with the same fractional translations and, for magnetic structures, the same time reversals.
TEST(FindSym, OperationsMatchSpglib) {
  for (const crystal& c : crystal_table()) {
    SCOPED_TRACE(c.name);
    crystal bare{c.name + " lattice", c.a, {{0, 0, 0}}, {1}, {}, c.grid};
    const auto lattice_ops = reachable_operations(bare);
    const auto crystal_ops = reachable_operations(c);

    const atoms at = find_symmetry(c);
    EXPECT_EQ(nrot, static_cast<int>(lattice_ops.size()));
    ASSERT_EQ(nsym, static_cast<int>(crystal_ops.size()));
    int translated = 0;
    std::set<int> matched;
    for (int k = 1; k <= nsym; ++k) {
      const auto R = spg_matrix_of(k);
      auto it = std::find_if(crystal_ops.begin(), crystal_ops.end(),
                             [&](const spg_op& o) { return o.R == R; });
      ASSERT_NE(it, crystal_ops.end()) << "operation " << k << " " << op_name[k - 1];
      matched.insert(static_cast<int>(it - crystal_ops.begin()));
      const vec3 minus_f{-frac_tr(1, k), -frac_tr(2, k), -frac_tr(3, k)};
      EXPECT_TRUE(translation_equal(minus_f, it->t)) << op_name[k - 1];
      EXPECT_EQ(t_rev(k), it->flip == -1 ? 1 : 0) << op_name[k - 1];
      if (!translation_equal(minus_f, {0, 0, 0})) ++translated;
      // The atom map sends each atom onto its image.
      for (int na = 1; na <= c.nat(); ++na) {
        const int nb = atom_map(k, na);
        ASSERT_GE(nb, 1);
        EXPECT_TRUE(translation_equal(moved(c, na, k), c.frac[nb - 1])) << k << " " << na;
        EXPECT_EQ(c.types[nb - 1], c.types[na - 1]);
      }
    }
    EXPECT_EQ(matched.size(), static_cast<std::size_t>(nsym));
    EXPECT_EQ(nsym_ns, translated);
    EXPECT_EQ(nsym_na, 0);
    EXPECT_TRUE(is_group(nsym));
  }
}

// Structure of the results: identity first, names telling proper from improper operations, the
// inverse and the Cartesian matrices consistent with the crystal matrices.
TEST(FindSym, InversesNamesAndCartesianMatrices) {
  for (const crystal& c : {si_diamond(), crystal_table()[6], crystal_table()[9]}) {
    SCOPED_TRACE(c.name);
    find_symmetry(c);
    EXPECT_EQ(op_name[0].substr(0, 8), "identity");
    for (int k = 1; k <= nrot; ++k) {
      EXPECT_EQ(op_name[k - 1].size(), 45u);
      EXPECT_EQ(op_name[k - 1].compare(0, 3, "inv") == 0, det(k) < 0) << op_name[k - 1];
    }
    for (int k = 1; k <= nsym; ++k) {
      const int m = inv_op(k);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) {
          int p = 0;
          for (int l = 1; l <= 3; ++l) p += s(i, l, m) * s(l, j, k);
          EXPECT_EQ(p, i == j ? 1 : 0);
        }
      // s_cart maps every Cartesian lattice vector a_i to sum_j s(i,j) a_j.
      for (int i = 1; i <= 3; ++i)
        for (int x = 1; x <= 3; ++x) {
          double lhs = 0, rhs = 0;
          for (int y = 1; y <= 3; ++y) lhs += s_cart(x, y, k) * cell_base::at(y, i);
          for (int j = 1; j <= 3; ++j) rhs += s(i, j, k) * cell_base::at(x, j);
          EXPECT_NEAR(lhs, rhs, 1e-12);
        }
    }
    EXPECT_EQ(invsym, c.name != "wurtzite");
  }
}

// Lattice counts of the standard cases and the failure for a lattice met in an odd orientation.
TEST(SetSymBl, LatticeCounts) {
  set_cell(sc_lattice());
  set_sym_bl();
  EXPECT_EQ(nrot, 48);
  set_cell(rotated(sc_lattice(), rotation({1, 2, 3}, 0.37)));
  set_sym_bl();
  EXPECT_EQ(nrot, 2);
  EXPECT_EQ(op_name[1].substr(0, 9), "inversion");
  set_cell(hex_lattice(1.6));
  set_sym_bl();
  EXPECT_EQ(nrot, 24);
  for (int k = 1; k <= 48; ++k)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(frac_tr(i, k), 0.0);

  // A rhombohedral lattice with its three-fold axis along z, turned by 10 degrees about z: only
  // the rotations about z by 0, 120 and 240 degrees are candidates.
  const double r = 0.8, hgt = 0.6;
  std::array<vec3, 3> rh;
  for (int v = 0; v < 3; ++v) {
    const double th = (10.0 + 120.0 * v) * std::numbers::pi / 180;
    rh[v] = {r * std::cos(th), r * std::sin(th), hgt};
  }
  set_cell(rh);
  expect_fatal([] { set_sym_bl(); }, "set_sym_bl",
               "wrong number of symmetries! Use standard orientations for axis", 3);
}

// Diamond Si keeps its 48 operations on a grid commensurate with its quarter translations; an
// 18-point grid drops the 24 translated ones (4.5 points), unless every translation is allowed.
TEST(FindSym, SiliconOnCommensurateAndIncommensurateGrids) {
  crystal si = si_diamond();
  find_symmetry(si);
  EXPECT_EQ(nsym, 48);
  EXPECT_EQ(nsym_ns, 24);
  EXPECT_EQ(nsym_na, 0);
  for (int k = 1; k <= nsym; ++k)
    for (int i = 1; i <= 3; ++i)
      EXPECT_DOUBLE_EQ(frac_tr_grid(i, k), std::round(frac_tr(i, k) * 24));

  si.grid = {18, 18, 18};
  find_symmetry(si);
  EXPECT_EQ(nsym, 24);
  EXPECT_EQ(nsym_na, 24);
  EXPECT_EQ(nsym_ns, 0);

  use_all_frac = true;
  t_rev.fill(0);
  set_sym_bl();
  atoms at = atoms_of(si);
  find_sym(2, at.tau.view(), at.ityp.view(), 18, 18, 18, false, at.m_loc.view());
  use_all_frac = false;
  EXPECT_EQ(nsym, 48);
  for (int k = 1; k <= nsym; ++k)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(frac_tr_grid(i, k), 0);

  // A grid whose sizes differ along the cubic axes fits fewer rotations.
  si.grid = {24, 24, 12};
  capture_unit6 cap("symm_base_grid_warning.txt");
  find_symmetry(si);
  EXPECT_LT(nsym, 48);
  EXPECT_NE(cap.text().find("warning: symmetry operation # "), std::string::npos);
  EXPECT_NE(cap.text().find(" not compatible with FFT grid. "), std::string::npos);
}

// Translations are tried only when each component is 0 or the inverse of an integer: an inversion
// centre at (1/6, 1/4, 1/4) is found, one at (1/5, 1/4, 1/4) (a component of 0.4) is not.
TEST(FindSym, OnlyInverseIntegerTranslationsAreTried) {
  crystal c = crystal_table()[10];
  ASSERT_EQ(c.name, "inversion centre at 1/6");
  find_symmetry(c);
  EXPECT_EQ(nsym, 8);
  EXPECT_TRUE(std::any_of(op_name.begin(), op_name.begin() + nsym,
                          [](const std::string& n) { return n.substr(0, 9) == "inversion"; }));
  c.frac[1] = {0.4, 0.5, 0.5};
  const auto spg = reachable_operations(c);
  EXPECT_EQ(spg.size(), 8u);  // the true group
  find_symmetry(c);
  // Kept: the operations that leave x alone (identity, 180 degrees about x, the mirrors y and z).
  EXPECT_EQ(nsym, 4);
  for (int k = 1; k <= nsym; ++k) EXPECT_EQ(s(1, 1, k), 1) << op_name[k - 1];
}

// A cell holding two copies of a smaller one: the pure translation is reported and fractional
// translations are disabled in find_sym; find_sym_ifc keeps them.
TEST(FindSym, SupercellDisablesTranslations) {
  // The orthorhombic cell with an inversion centre at (1/6, 1/4, 1/4), doubled along c.
  crystal c{"doubled",
            {{{1, 0, 0}, {0, 1.3, 0}, {0, 0, 3.4}}},
            {{0, 0, 0.75}, {1.0 / 3, 0.5, 0.0}, {0, 0, 0.25}, {1.0 / 3, 0.5, 0.5}},
            {1, 1, 1, 1},
            {},
            {24, 24, 48}};
  {
    capture_unit6 cap("symm_base_supercell.txt");
    find_symmetry(c);
    const std::string text = cap.text();
    EXPECT_NE(text.find("     Found symmetry operation: I + (  0.0000  0.0000  0.5000)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("     This is a supercell, fractional translations are disabled"),
              std::string::npos);
  }
  EXPECT_EQ(nsym, 4);
  EXPECT_EQ(nsym_ns, 0);
  for (int k = 1; k <= nsym; ++k)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(frac_tr(i, k), 0.0);

  // Every rotation of spglib's list, each with one of its translations.
  const auto spg = reachable_operations(c);
  std::set<std::array<std::array<int, 3>, 3>> rotations;
  for (const auto& o : spg) rotations.insert(o.R);
  atoms at = atoms_of(c);
  find_sym_ifc(c.nat(), at.tau.view(), at.ityp.view());
  EXPECT_EQ(nsym, static_cast<int>(rotations.size()));
  EXPECT_EQ(nsym, 8);
  EXPECT_EQ(nsym_ns, 4);
  for (int k = 1; k <= nsym; ++k) {
    const vec3 minus_f{-frac_tr(1, k), -frac_tr(2, k), -frac_tr(3, k)};
    EXPECT_TRUE(std::any_of(spg.begin(), spg.end(), [&](const spg_op& o) {
      return o.R == spg_matrix_of(k) && translation_equal(o.t, minus_f);
    }));
  }

  // Two atoms of the first atom's species on one site.
  crystal overlap{"overlap", sc_lattice(), {{0.1, 0, 0}, {0.3, 0.2, 0.1}, {0.1, 0, 0}},
                  {1, 1, 1}, {},           {24, 24, 24}};
  atoms ov = atoms_of(overlap);
  expect_fatal([&] { find_sym_ifc(3, ov.tau.view(), ov.ityp.view()); }, "sgam_at_ifc",
               "overlapping atoms", 3);
}

// Magnetic structures: no_t_rev drops the operations that need time reversal; zero moments
// satisfy both tests; set_sym with four spin components searches with the moments.
TEST(FindSym, MagneticSwitches) {
  crystal afm = crystal_table()[12];
  ASSERT_EQ(afm.name, "antiferromagnetic hcp");
  find_symmetry(afm);
  const int all = nsym;
  int reversed = 0;
  for (int k = 1; k <= nsym; ++k) reversed += t_rev(k);
  EXPECT_GT(reversed, 0);
  no_t_rev = true;
  t_rev.fill(0);
  atoms at = atoms_of(afm);
  find_sym(2, at.tau.view(), at.ityp.view(), 24, 24, 36, true, at.m_loc.view());
  no_t_rev = false;
  EXPECT_EQ(nsym, all - reversed);
  for (int k = 1; k <= nsym; ++k) EXPECT_EQ(t_rev(k), 0);

  crystal zero = afm;
  zero.moments = {{0, 0, 0}, {0, 0, 0}};
  find_symmetry(zero);
  EXPECT_EQ(nsym, 24);
  for (int k = 1; k <= nsym; ++k) EXPECT_EQ(t_rev(k), 0);

  atoms a2 = atoms_of(afm);
  set_sym(2, a2.tau.view(), a2.ityp.view(), 4, a2.m_loc.view(), 24, 24, 36);
  EXPECT_FALSE(use_time_rev);
  EXPECT_EQ(nsym, all);
  set_sym(2, a2.tau.view(), a2.ityp.view(), 2, a2.m_loc.view(), 24, 24, 36);
  EXPECT_TRUE(use_time_rev);
  EXPECT_EQ(nsym, 24);
  use_time_rev = true;
}

// nosym_evc keeps the identity only, while the lattice count stays.
TEST(FindSym, NosymEvcKeepsIdentity) {
  nosym_evc = true;
  set_cell(fcc_lattice());
  set_sym_bl();
  atoms at = atoms_of(si_diamond());
  find_sym(2, at.tau.view(), at.ityp.view(), 24, 24, 24, false, at.m_loc.view());
  nosym_evc = false;
  EXPECT_EQ(nsym, 1);
  EXPECT_EQ(nrot, 48);
  EXPECT_EQ(op_name[0].substr(0, 8), "identity");
}

// An atom 0.6e-5 off a symmetric site passes 40 of the 48 cubic tests at the default tolerance,
// which is no group; at half the tolerance the 8 operations fixing the displacement remain.
TEST(FindSym, LowersToleranceWhenNotAGroup) {
  crystal c{"near cubic", sc_lattice(), {{0, 0, 0}, {0.5 + 0.6e-5, 0.5, 0.5}},
            {1, 2},       {},           {24, 24, 24}};
  capture_unit6 cap("symm_base_tolerance.txt");
  find_symmetry(c);
  const std::string text = cap.text();
  EXPECT_EQ(nsym, 8);
  EXPECT_DOUBLE_EQ(accept_tol, 0.5e-5);
  EXPECT_NE(text.find("Not a group! Trying with lower acceptance parameter..."), std::string::npos);
  EXPECT_NE(text.find("Symmetry operations form a group"), std::string::npos);
  accept_tol = 1.0e-5;
}

// checkallsym accepts positions moved along with the symmetry and stops for a broken one.
TEST(CheckAllSym, VerifiesMovedAtoms) {
  crystal si = si_diamond();
  atoms at = find_symmetry(si);
  // Both atoms shifted by a whole lattice vector, and the cell's origin moved with them.
  for (int na = 1; na <= 2; ++na)
    for (int i = 1; i <= 3; ++i) at.tau(i, na) += cell_base::at(i, 2);
  checkallsym(2, at.tau.view(), at.ityp.view());
  at.tau(1, 2) += 0.01;
  expect_fatal([&] { checkallsym(2, at.tau.view(), at.ityp.view()); }, "checkallsym",
               "some of the original symmetry operations not satisfied ", 1);
}

// atom_map grows when a later search has more atoms than the first.
TEST(FindSym, AtomMapGrowsWithTheAtoms) {
  find_symmetry(crystal_table()[1]);  // one atom
  const crystal wz = crystal_table()[6];
  ASSERT_EQ(wz.name, "wurtzite");
  find_symmetry(wz);
  ASSERT_GE(atom_map.extent(2), 4);
  for (int k = 1; k <= nsym; ++k)
    for (int na = 1; na <= 4; ++na) {
      const int nb = atom_map(k, na);
      ASSERT_GE(nb, 1);
      EXPECT_TRUE(translation_equal(moved(wz, na, k), wz.frac[nb - 1]));
    }
  atoms more = atoms_of(wz);
  farray<double, 2> tau6(3, 6);
  farray<int, 1> ityp6(6);
  for (int na = 1; na <= 6; ++na) {
    const int src = na <= 4 ? na : na - 4;
    for (int i = 1; i <= 3; ++i)
      tau6(i, na) = more.tau(i, src) + (na > 4 ? cell_base::at(i, 3) : 0);
    ityp6(na) = more.ityp(src) + (na > 4 ? 2 : 0);
  }
  checkallsym(6, tau6.view(), ityp6.view());
  EXPECT_GE(atom_map.extent(2), 6);
}

// copy_sym keeps the order of the flagged operations; is_group and eqvect on small cases.
TEST(SymmBase, CopySymIsGroupAndEqvect) {
  set_cell(sc_lattice());
  set_sym_bl();
  const std::string n1 = op_name[0], n2 = op_name[1], n3 = op_name[2];
  std::array<bool, 48> sym{};
  sym[0] = true;
  sym[2] = true;
  EXPECT_EQ(copy_sym(3, sym), 2);
  EXPECT_EQ(op_name[0], n1);
  EXPECT_EQ(op_name[1], n3);
  EXPECT_EQ(op_name[2], n2);
  EXPECT_TRUE(sym[0] && sym[1] && !sym[2]);
  set_sym_bl();
  std::array<bool, 48> all;
  all.fill(true);
  EXPECT_EQ(copy_sym(48, all), 48);
  EXPECT_EQ(op_name[2], n3);

  EXPECT_TRUE(is_group(1));
  EXPECT_TRUE(is_group(4));   // 1, 180 z, 180 y, 180 x
  EXPECT_FALSE(is_group(3));  // the product of two 180-degree rotations is missing
  // A two-fold screw along z alone breaks closure; with a screw along y too it is P222_1.
  frac_tr(3, 2) = 0.5;
  EXPECT_FALSE(is_group(4));
  frac_tr(3, 3) = 0.5;
  EXPECT_TRUE(is_group(4));
  frac_tr.fill(0.0);

  const vec3 x{0.25, 1.0, -2.0}, y{0, 0, 0}, f{0, 0, 0};
  EXPECT_FALSE(eqvect(x, y, f, 0.25));
  EXPECT_TRUE(eqvect(x, y, f, 0.2500001));
  EXPECT_TRUE(eqvect(vec3{1.3, 0.2, 0.1}, vec3{0.3, 0.2, 0.1}, f, 1e-5));
}
