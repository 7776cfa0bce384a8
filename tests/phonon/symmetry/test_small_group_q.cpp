// The small group of q, rtau and the star of q on silicon, wurtzite and a low-symmetry crystal.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/phonon/phonon_symmetry_util.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace phsym;

namespace {

// The initializer registers the environment before main runs, so it is in place when the tests
// start; googletest takes ownership of the object.
const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Crystal components of a Cartesian wave vector.
vec3 crystal_q(const vec3& xq) {
  // Component i is a_i . q, with the lattice vector a_i in column i of at. Adding a reciprocal
  // lattice vector G to q changes these components by integers, which same_q relies on.
  vec3 a{};
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) a[i - 1] += cell_base::at(k, i) * xq[k - 1];
  return a;
}

// Equal up to a reciprocal lattice vector, since eqvect accepts components that differ by
// integers; the tolerance applies to crystal components, not Cartesian ones.
bool same_q(const vec3& x, const vec3& y) {
  return eqvect(crystal_q(x), crystal_q(y), vec3{}, 1e-5);
}

// S q, with S Cartesian.
vec3 rotated_q(int isym, const vec3& q) {
  // The matrix comes from symm_base, so isym refers to the order of operations that the latest
  // setup left there.
  vec3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int k = 1; k <= 3; ++k) r[i - 1] += symm_base::s_cart(i, k, isym) * q[k - 1];
  return r;
}

// Results of one star_q call. minus_q_index starts at -1, so that a 0, read below as "-q is not in
// the star", must come from star_q.
struct star {
  int nqs = 0, minus_q_index = -1;
  farray<double, 2> q_star{farray<double, 2>(3, 48)};
  farray<int, 1> star_index{farray<int, 1>(48)};
  std::string text;
};

// Takes q and nsym from r but the cell and the operations from the globals, so it has to run
// before another crystal or q is prepared.
star star_of(const q_setup& r) {
  star st;
  capture_unit6 out;
  star_q(r.xq, cell_base::at.view(), cell_base::bg.view(), r.nsym, symm_base::s.view(),
         symm_base::inv_op.view(), st.nqs, st.q_star.view(), st.star_index.view(), st.minus_q_index,
         true);
  st.text = out.text();
  return st;
}

// Seven blanks, an index in four columns and three coordinates of 14 columns: 7 + 4 + 3 * 14 + 1 =
// 54 characters, which fits buf for coordinates of order one.
std::string star_line(int iq, double x, double y, double z) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%7s%4d%14.9f%14.9f%14.9f\n", "", iq, x, y, z);
  return buf;
}

// Swaps operations a and b of symm_base (everything copy_sym moves).
void swap_operations(int a, int b, int nat) {
  using namespace symm_base;
  // The inverse table inv_op and the Cartesian matrices s_cart are not moved here, so the caller
  // has to rebuild them after the last swap.
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) std::swap(s(i, j, a), s(i, j, b));
    std::swap(frac_tr(i, a), frac_tr(i, b));
    std::swap(frac_tr_grid(i, a), frac_tr_grid(i, b));
  }
  for (int na = 1; na <= nat; ++na) std::swap(atom_map(a, na), atom_map(b, na));
  std::swap(t_rev(a), t_rev(b));
  std::swap(op_name[a - 1], op_name[b - 1]);
}

}  // namespace

TEST(SmallGroupOfQ, SiliconGammaAndX) {
  const q_setup g = prepare_q(silicon(), {0, 0, 0});
  EXPECT_EQ(g.nsym, 48);
  EXPECT_EQ(g.nsymq, 48);
  EXPECT_TRUE(g.minus_q);
  EXPECT_TRUE(g.inversion_in_q);

  // This q has three members in its star, so 48 / 3 = 16 operations keep it. symm_base now holds
  // the order made for this q, which rotated_q below needs.
  const q_setup x = prepare_q(silicon(), {1, 0, 0});
  EXPECT_EQ(x.nsymq, 16);
  EXPECT_TRUE(x.minus_q);
  EXPECT_TRUE(x.inversion_in_q);
  // The first nsymq operations send q to q + G, the others do not.
  for (int isym = 1; isym <= x.nsym; ++isym)
    EXPECT_EQ(same_q(rotated_q(isym, x.xq), x.xq), isym <= x.nsymq) << isym;
  // Without time reversal no operation may send q to -q.
  EXPECT_FALSE(prepare_q(silicon(), {0, 0, 0}, 0, false).minus_q);
}

TEST(SmallGroupOfQ, ZoneBorderOperationNeedingGAndSingleModes) {
  const vec3 xq{1, 0, 0};
  const q_setup all = prepare_q(silicon(), xq);
  bool needs_g = false;
  for (int isym = 1; isym <= all.nsymq; ++isym) {
    const vec3 r = rotated_q(isym, xq);
    // The comparison is with q itself, not modulo G: x -> -x gives (-1, 0, 0), a distance of 2,
    // and counts although same_q would accept it.
    if (std::abs(r[0] - xq[0]) + std::abs(r[1]) + std::abs(r[2]) > 1e-8) needs_g = true;
  }
  EXPECT_TRUE(needs_g);  // x -> -x is in the small group with modenum = 0

  // Modes run over the three directions of atom 1, then of atom 2: mode 1 is atom 1 along x, mode
  // 3 atom 1 along z, mode 4 atom 2 along x.
  for (int modenum : {1, 3, 4}) {
    const q_setup one = prepare_q(silicon(), xq, modenum);
    SCOPED_TRACE(modenum);
    EXPECT_FALSE(one.minus_q);
    EXPECT_GE(one.nsymq, 1);
    EXPECT_LT(one.nsymq, 16);
    for (int isym = 1; isym <= one.nsymq; ++isym) {
      const vec3 r = rotated_q(isym, xq);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i], xq[i], 1e-8);  // no G allowed
      // The displacement of the mode goes into itself, up to a phase.
      const int na = (modenum - 1) / 3 + 1, ipol = (modenum - 1) % 3 + 1;
      EXPECT_EQ(symm_base::atom_map(isym, na), na);
      // Rows of an orthogonal matrix have length one, so a diagonal element of size 1 means the
      // axis goes to plus or minus itself.
      EXPECT_NEAR(std::abs(symm_base::s_cart(ipol, ipol, isym)), 1.0, 1e-10);
    }
  }
}

TEST(SmallGroupOfQ, ModeGroupRefusesAModeOutsideTheCrystal) {
  const q_setup r = prepare_q(silicon(), {0, 0, 0});
  std::array<bool, 48> sym{};
  // Two atoms give the modes 1 to 3 * 2 = 6, so 0 and 7 are the nearest values outside the range.
  for (int bad : {0, 7, -1}) {
    const auto info = stop_of([&] {
      mode_group(bad, r.xq, cell_base::at.view(), cell_base::bg.view(), r.nat, r.nsym,
                 symm_base::s.view(), symm_base::atom_map.view(), r.minus_q, r.rtau.view(), sym);
    });
    EXPECT_EQ(info.routine, "mode_group");
    EXPECT_EQ(info.message, "wrong modenum");
    EXPECT_EQ(info.code, 1);
  }
}

// The inversion is looked for in the middle of the reordered small group only: moved elsewhere it
// is not seen.
TEST(SmallGroupOfQ, InversionIsLookedForInTheMiddleOfTheGroup) {
  const crystal si = silicon();
  for (const vec3 xq : {vec3{0, 0, 0}, vec3{0.5, 0.5, 0.5}, vec3{1, 0, 0}}) {
    q_setup r = crystal_symmetry(si);
    // Move the operations around so that the inversion is not in the middle of the group at q = 0.
    for (int k = 2; k <= 13; ++k) swap_operations(k, k + 24, r.nat);
    // At q = 0 the group has all 48 operations and its middle slot is 48 / 2 + 1 = 25; the
    // operation there goes to slot 40.
    swap_operations(25, 40, r.nat);
    symm_base::inverse_s();
    symm_base::s_axis_to_cart();
    int nsymq = 0;
    bool inv = false, minus_q = false;
    set_small_group_of_q(xq, 0, r.nat, r.tau.view(), cell_base::at.view(), cell_base::bg.view(),
                         true, false, nsymq, inv, minus_q);
    // The expected answer is read from s after the reordering, as the inversion is minus the unit
    // matrix in any axes. With 16 operations the slot is 16 / 2 + 1 = 9.
    bool middle_is_inversion = true;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        if (symm_base::s(i, j, nsymq / 2 + 1) != (i == j ? -1 : 0)) middle_is_inversion = false;
    EXPECT_EQ(inv, middle_is_inversion) << xq[0];
    if (xq[0] == 0) EXPECT_FALSE(inv);
  }
  // Wurtzite has no inversion; silicon has it, but at the q below it leads to -q, which is not q +
  // G.
  EXPECT_FALSE(prepare_q(wurtzite(), {0, 0, 0}).inversion_in_q);
  EXPECT_FALSE(prepare_q(silicon(), {0.25, 0.25, 0.75}).inversion_in_q);
}

TEST(SmallGroupOfQ, RtauIsTheLatticeVectorOfEachImage) {
  for (const crystal& c : {silicon(), wurtzite(), low_symmetry()}) {
    const q_setup r = prepare_q(c, {0, 0, 0});
    for (int isym = 1; isym <= r.nsym; ++isym)
      for (int na = 1; na <= r.nat; ++na) {
        // rtau = S tau - tau(irt): in crystal components the fractional translation plus an
        // integer vector.
        const int nb = symm_base::atom_map(isym, na);
        vec3 direct{};
        for (int i = 1; i <= 3; ++i) {
          double x = 0;
          for (int k = 1; k <= 3; ++k) x += symm_base::s_cart(i, k, isym) * r.tau(k, na);
          direct[i - 1] = x - r.tau(i, nb);
          EXPECT_NEAR(r.rtau(i, isym, na), direct[i - 1], 1e-10);
        }
        // The product with column i of bg, the reciprocal vector b_i, gives the component along
        // a_i; eqvect then ignores the integer part.
        vec3 cr{}, ft{};
        for (int i = 1; i <= 3; ++i) {
          for (int k = 1; k <= 3; ++k) cr[i - 1] += cell_base::bg(k, i) * r.rtau(k, isym, na);
          ft[i - 1] = symm_base::frac_tr(i, isym);
        }
        EXPECT_TRUE(eqvect(cr, ft, vec3{}, 1e-8)) << c.name << " " << isym << " " << na;
      }
    for (int na = 1; na <= r.nat; ++na)
      for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(r.rtau(i, 1, na), 0.0);  // the identity
        for (int isym = r.nsym + 1; isym <= 48; ++isym) EXPECT_EQ(r.rtau(i, isym, na), 0.0);
      }
  }
  // Silicon: the operations without a translation keep the atom at the origin where it is.
  const q_setup si = prepare_q(silicon(), {0, 0, 0});
  int fixed = 0;
  for (int isym = 1; isym <= si.nsym; ++isym) {
    if (symm_base::frac_tr_grid(1, isym) || symm_base::frac_tr_grid(2, isym) ||
        symm_base::frac_tr_grid(3, isym))
      continue;
    ++fixed;
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(si.rtau(i, isym, 1), 0.0) << isym;
  }
  // Half of the 48 operations have no fractional translation; the count also shows that the loop
  // did not skip everything.
  EXPECT_EQ(fixed, 24);
}

TEST(StarOfQ, CountsMembersAndPrintout) {
  struct star_case {
    crystal c;
    vec3 xq;
    int nqs;
    bool minus_q_line;
  };
  // A general q in silicon has 48 different images, and the inversion puts -q among them. In
  // wurtzite no operation reverses z, so a q with a z component has -q outside its star and gets
  // the extra list; at q = 0, -q is q.
  const std::vector<star_case> cases = {
      {silicon(), {0, 0, 0}, 1, false},       {silicon(), {1, 0, 0}, 3, false},
      {silicon(), {0.5, 0.5, 0.5}, 4, false}, {silicon(), {0.13, 0.31, 0.07}, 48, false},
      {wurtzite(), {0, 0, 0}, 1, false},      {wurtzite(), {0.11, 0.05, 0.21}, 12, true},
      {wurtzite(), {0, 0, 0.21}, 1, true},    {low_symmetry(), {0.1, 0.2, 0.3}, 2, true},
  };
  for (const star_case& t : cases) {
    const q_setup r = prepare_q(t.c, t.xq);
    const star st = star_of(r);
    SCOPED_TRACE(t.c.name + " " + std::to_string(t.xq[0]));
    EXPECT_EQ(st.nqs, t.nqs);
    char head[64];
    std::snprintf(head, sizeof head, "\n     Number of q in the star = %4d\n", t.nqs);
    EXPECT_EQ(st.text.substr(0, std::string(head).size()), head);
    EXPECT_NE(st.text.find("     List of q in the star:\n"), std::string::npos);
    // Every member is the image S q under the operations that point at it, and the members
    // differ from each other.
    for (int isym = 1; isym <= r.nsym; ++isym) {
      const int iq = st.star_index(isym);
      ASSERT_GE(iq, 1);
      const vec3 member{st.q_star(1, iq), st.q_star(2, iq), st.q_star(3, iq)};
      EXPECT_TRUE(same_q(rotated_q(isym, t.xq), member));
    }
    for (int a = 1; a <= st.nqs; ++a) {
      const vec3 qa{st.q_star(1, a), st.q_star(2, a), st.q_star(3, a)};
      EXPECT_NE(st.text.find(star_line(a, qa[0], qa[1], qa[2])), std::string::npos);
      for (int b = a + 1; b <= st.nqs; ++b)
        EXPECT_FALSE(same_q(qa, {st.q_star(1, b), st.q_star(2, b), st.q_star(3, b)}));
    }
    const std::string minus_line = "     In addition there is the -q list: \n";
    const auto pos = st.text.find(minus_line);
    EXPECT_EQ(pos != std::string::npos, t.minus_q_line);
    EXPECT_EQ(st.minus_q_index == 0, t.minus_q_line);
    if (t.minus_q_line) {
      // The tail must match to the end of the text, so nothing may follow the -q list. Negating a
      // component 0.0 makes it print as -0.000000000, and that sign counts in the comparison.
      std::string tail;
      for (int a = 1; a <= st.nqs; ++a)
        tail += star_line(a, -st.q_star(1, a), -st.q_star(2, a), -st.q_star(3, a));
      EXPECT_EQ(st.text.substr(pos + minus_line.size()), tail);
    } else {
      // The member only has to equal -q modulo G: for (1, 0, 0) it can be q itself, as the two
      // differ by (2, 0, 0).
      const vec3 mq{-t.xq[0], -t.xq[1], -t.xq[2]};
      const int m = st.minus_q_index;
      ASSERT_GE(m, 1);
      EXPECT_TRUE(same_q({st.q_star(1, m), st.q_star(2, m), st.q_star(3, m)}, mq));
    }
  }
  EXPECT_EQ(star_of(prepare_q(silicon(), {0, 0, 0})).minus_q_index, 1);
}

TEST(StarOfQ, OperationsThatAreNotAGroupGiveAWrongDegeneracy) {
  // E, C4 about z and C2 about x: q along z goes to q, q and -q.
  farray<int, 3> s(3, 3, 48);
  // In a group, the members of a star are reached equally often. Here q is reached twice and -q
  // once, while 3 operations over 2 members would need 1.5 each.
  const int e[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const int c4[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  const int c2x[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      s(i + 1, j + 1, 1) = e[i][j];
      s(i + 1, j + 1, 2) = c4[i][j];
      s(i + 1, j + 1, 3) = c2x[i][j];
    }
  farray<int, 1> invs(48);
  // E and C2 are their own inverses; C4 is not, but it and its inverse both leave a q along z in
  // place.
  for (int k = 1; k <= 3; ++k) invs(k) = k;
  farray<double, 2> unit(3, 3), q_star(3, 48);
  for (int i = 1; i <= 3; ++i) unit(i, i) = 1.0;
  farray<int, 1> star_index(48);
  int nqs = 0, mqi = 0;
  const auto info = stop_of([&] {
    star_q(vec3{0, 0, 0.3}, unit.view(), unit.view(), 3, s.view(), invs.view(), nqs, q_star.view(),
           star_index.view(), mqi, false);
  });
  EXPECT_EQ(info.routine, "star_q");
  EXPECT_EQ(info.message, "wrong degeneracy");
  EXPECT_EQ(info.code, 1);
}

TEST(SmallGroupOfQ, SymmorphicOrNotOnTheZoneBorder) {
  farray<int, 2> ft(3, 48);
  farray<double, 2> g(3, 48);
  EXPECT_TRUE(symmorphic_or_nzb(0, ft.view(), g.view()));
  struct sym_case {
    crystal c;
    vec3 xq;
    bool expected;
  };
  // Silicon has operations with a fractional translation, so the result depends on whether one of
  // them needs a nonzero G: none at (0.5, 0, 0), but the inversion does at (0.5, 0.5, 0.5), where
  // q goes to -q. In wurtzite z is not reversed, so q along z needs no G.
  for (const sym_case& t : std::vector<sym_case>{{silicon(), {0, 0, 0}, true},
                                                 {silicon(), {1, 0, 0}, false},
                                                 {silicon(), {0.5, 0.5, 0.5}, false},
                                                 {silicon(), {0.5, 0, 0}, true},
                                                 {wurtzite(), {0, 0, 0.3125}, true},
                                                 {low_symmetry(), {0, 0, 1 / 3.4}, true}}) {
    const q_setup r = prepare_q(t.c, t.xq);
    EXPECT_EQ(symmorphic_or_nzb(r.nsymq, symm_base::frac_tr_grid.view(), r.g_sym_q.view()),
              t.expected)
        << t.c.name << " " << t.xq[0];
  }
}

TEST(SmallGroupOfQ, IndexListFormAgreesWithTheReorderedForm) {
  for (const vec3 xq : {vec3{1, 0, 0}, vec3{0.5, 0.5, 0.5}, vec3{0, 0, 0}, vec3{0.1, 0.2, 0.3}}) {
    const q_setup base = crystal_symmetry(silicon());
    farray<int, 1> ops(48);
    farray<double, 2> g(3, 48);
    std::array<double, 3> gm{};
    int nsymq = 0, mq_op = 0;
    bool minus_q = true;
    smallgq(xq, cell_base::at.view(), cell_base::bg.view(), symm_base::s.view(), base.nsym,
            ops.view(), nsymq, mq_op, minus_q, g.view(), gm);
    // Operations are compared by their nine matrix elements, because prepare_q below sets up
    // symm_base in its own order and the indices in ops then no longer apply. The set must be
    // filled before that call.
    std::set<std::vector<int>> listed;
    for (int k = 1; k <= nsymq; ++k) {
      std::vector<int> m;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) m.push_back(symm_base::s(i, j, ops(k)));
      listed.insert(m);
      const vec3 r = rotated_q(ops(k), xq);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i] - xq[i], g(i + 1, k), 1e-10);
    }
    if (minus_q && xq != vec3{0, 0, 0}) {
      // Here S q = -q + G, so G is S q plus q.
      const vec3 r = rotated_q(mq_op, xq);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[i] + xq[i], gm[i], 1e-10);
    }
    const q_setup r = prepare_q(silicon(), xq);
    EXPECT_EQ(nsymq, r.nsymq);
    EXPECT_EQ(minus_q, r.minus_q);
    // With equal counts, finding each reordered operation in the set shows that both forms select
    // the same group.
    for (int k = 1; k <= r.nsymq; ++k) {
      std::vector<int> m;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) m.push_back(symm_base::s(i, j, k));
      EXPECT_TRUE(listed.count(m));
    }
    if (xq == vec3{0, 0, 0}) EXPECT_EQ(mq_op, 1);
  }
}
