/*
 * Tests the space-group tables by turning each one into exact integer operations and comparing
 * these with group theory, with the tables' own generation order and with spglib's database.
 * images_of is the only route from the library's position evaluator to the operation lists: ops_of
 * probes it at the origin and the three unit vectors and rebuilds each operation from the answers.
 * spglib_ops brings the reference operations into the same form, so both sides can be compared
 * with plain equality and sets. Images count from 1 in the library and in the case lists, from 0
 * in the vectors.
 */
#include <gtest/gtest.h>

extern "C" {
#include <spglib.h>
}

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "crystal/space_group.hpp"

using namespace sorvane;

namespace {

using vec3 = std::array<double, 3>;
// 24 is a common multiple of 3, 4, 6 and 8, so the table fractions and the origin shifts in
// eighths are all whole numbers: 1/3 is 8, 1/4 is 6, 1/8 is 3. Comparisons then need no tolerance.
constexpr int D = 24;  // translations in 24ths

// An operation x -> r x + t with t in units of 1/D. Equality is member by member, so two
// operations that differ by a lattice vector compare equal only after mod has reduced both
// translations.
struct op {
  std::array<std::array<int, 3>, 3> r{};
  std::array<int, 3> t{};
  // Orders by rotation first, then translation, which is all std::set<op> needs; the order has no
  // meaning for the group.
  bool operator<(const op& o) const { return r != o.r ? r < o.r : t < o.t; }
  bool operator==(const op& o) const = default;
};

// The % of C++ keeps the sign of a negative dividend, hence the second step: -6 gives -6, then 18,
// which is -1/4 brought to 3/4.
int mod(int a) { return ((a % D) + D) % D; }

// Composes x -> a(b(x)): the rotation is a.r b.r and the translation a.r b.t + a.t, reduced to [0,
// D). Swapping the arguments gives another operation in general, so the rules below depend on this
// order.
op product(const op& a, const op& b) {  // a after b
  op c;
  for (int i = 0; i < 3; ++i) {
    int t = a.t[i];
    for (int j = 0; j < 3; ++j) {
      t += a.r[i][j] * b.t[j];
      // Accumulates into c.r, which starts at zero through the member initializer of op.
      for (int k = 0; k < 3; ++k) c.r[i][j] += a.r[i][k] * b.r[k][j];
    }
    c.t[i] = mod(t);
  }
  return c;
}

// The rotation and translation of a triplet text, read independently of the library: the
// translation is recovered as the image of the origin, the rotation from the images of the
// unit vectors, through find_equivalent_tau itself (so the evaluator is what is checked).
std::vector<vec3> images_of(int g, const char* s, const vec3& x) {
  int n = 0, ibrav = 0;
  space_group::sym_brav(g, n, ibrav);
  farray<double, 2> pos(3, 1);
  for (int k = 0; k < 3; ++k) pos(k + 1, 1) = x[k];
  farray<double, 3> out(3, n, 1);
  // A component the evaluator fails to write stays NaN, which is unequal even to itself, so the
  // exact comparisons of the callers fail instead of reading a plausible zero.
  out.fill(std::nan(""));
  space_group::find_equivalent_tau(g, pos.view(), out.view(), 1, s);
  std::vector<vec3> v(n);
  for (int m = 1; m <= n; ++m)
    for (int k = 0; k < 3; ++k) v[m - 1][k] = out(k + 1, m, 1);
  return v;
}

// Operations of a table, from its images of the origin and of the unit vectors.
std::vector<op> ops_of(int g, char setting) {
  // '0' is only this test's mark for a group with one table; the evaluator is given "1" for it,
  // and such groups ignore the character.
  const std::string s(1, setting == '0' ? '1' : setting);
  const auto o = images_of(g, s.c_str(), {0, 0, 0});
  std::array<std::vector<vec3>, 3> e;
  for (int j = 0; j < 3; ++j) {
    vec3 u{0, 0, 0};
    u[j] = 1;
    e[j] = images_of(g, s.c_str(), u);
  }
  std::vector<op> ops(o.size());
  for (std::size_t m = 0; m < o.size(); ++m)
    for (int i = 0; i < 3; ++i) {
      // The constant must come out as an exact multiple of 1/24 in double arithmetic, not merely
      // near one: 0.75 gives exactly 18. A negative zero still passes the lower bound below.
      const double t = o[m][i] * D;
      EXPECT_EQ(t, std::round(t)) << g << setting << " image " << m + 1;
      EXPECT_GE(o[m][i], 0.0) << g << setting << " image " << m + 1;
      EXPECT_LT(o[m][i], 1.0) << g << setting << " image " << m + 1;
      ops[m].t[i] = mod(static_cast<int>(std::lround(t)));
      // The image of unit vector j less the image of the origin is column j of the rotation, so j
      // is the column and i the row.
      for (int j = 0; j < 3; ++j)
        ops[m].r[i][j] = static_cast<int>(std::lround(e[j][m][i] - o[m][i]));
    }
  return ops;
}

// One spglib setting: its full operation list, the translations that go with the identity rotation
// (zero among them, so a primitive cell has one), and the first letter of the short symbol, which
// tells the lattice type.
struct spg {
  std::vector<op> ops;
  std::vector<std::array<int, 3>> centring;
  char letter = ' ';
};

// Walks spglib's Hall numbers, 1 to 530, and returns the first whose group number and choice text
// both match, or 0. The choice must not be null, since it goes to strcmp.
int hall_of(int g, const char* choice) {
  for (int h = 1; h <= 530; ++h) {
    const SpglibSpacegroupType t = spg_get_spacegroup_type(h);
    if (t.number == g && std::strcmp(t.choice, choice) == 0) return h;
  }
  return 0;
}

spg spglib_ops(int hall) {
  // Buffers of the size spglib writes to, reused by each call; the results are copied into s
  // before returning, so earlier results stay valid.
  static int r[192][3][3];
  static double t[192][3];
  const int n = spg_get_symmetry_from_database(r, t, hall);
  spg s;
  s.letter = spg_get_spacegroup_type(hall).international_short[0];
  for (int k = 0; k < n; ++k) {
    op o;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) o.r[i][j] = r[k][i][j];
      // Rounding removes the error of a decimal fraction: a stored 0.33333 times 24 is 7.99992 and
      // becomes 8.
      o.t[i] = mod(static_cast<int>(std::lround(t[k][i] * D)));
    }
    s.ops.push_back(o);
    // Pure translations are the centring vectors. They are collected here rather than listed by
    // lattice type, so they always fit the setting that was asked for.
    if (o.r == op{.r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}}.r) s.centring.push_back(o.t);
  }
  return s;
}

// Adds a centring vector to the translation only; o is a copy, so the caller's operation is
// unchanged.
op shifted_by_centring(op o, const std::array<int, 3>& c) {
  for (int i = 0; i < 3; ++i) o.t[i] = mod(o.t[i] + c[i]);
  return o;
}

// The settings of a group: '0' for one table, else '1' and '2'.
std::vector<char> settings_of(int g) {
  if (space_group::table_count(g, '0') > 0) return {'0'};
  return {'1', '2'};
}

// spglib's setting that a table stands for ("" when no standard lists it).
const char* choice_of(int g, char setting) {
  if (setting == '0') return "";
  // Setting '2' is unique axis b and '1' unique axis c. Groups with a single cell choice take the
  // bare axis letter, the others a number too: group 14 gives "b1" and "c3". A null result means
  // there is nothing to compare with, and callers must test for it unless they ask only for '2'.
  if (g >= 3 && g <= 15) {
    const bool single = g == 3 || g == 4 || g == 6 || g == 10 || g == 11;
    if (setting == '2') return single ? "b" : "b1";
    if (single) return "c";
    if (g == 7 || g == 13 || g == 14) return "c3";
    if (g == 5 || g == 8 || g == 12) return "c2";
    return nullptr;  // 9, 15: checked by the exchange alone
  }
  const bool rh = g == 146 || g == 148 || g == 155 || g == 160 || g == 161 || g == 166 || g == 167;
  if (rh) return setting == '1' ? "R" : "H";
  return setting == '1' ? "1" : "2";
}

// Carries an origin shift in 24ths, 0.125 becoming 3. The rotation stays zero, so the result is
// not an operation and must not go into product; only its t is used.
op parse_point_shift(const vec3& p) {
  op o;
  for (int i = 0; i < 3; ++i) o.t[i] = static_cast<int>(std::lround(p[i] * D));
  return o;
}

}  // namespace

TEST(SpaceGroup, ExamplesHoldBitForBit) {
  struct image_case {
    int g;
    const char* s;
    vec3 x;
    int k;
    vec3 want;
  };
  const double third = 1.0 / 3.0;
  // Expected values are written as the arithmetic itself, such as 0.1 - 0.2, so that they round
  // like the evaluator's. Coordinates are not folded into the cell: 0.9 plus 1/2 stays 1.4.
  const image_case cases[] = {
      {146, "1", {0.1, 0.2, 0.3}, 1, {0.1, 0.2, 0.3}},
      {146, "1", {0.1, 0.2, 0.3}, 2, {0.3, 0.1, 0.2}},
      {146, "1", {0.1, 0.2, 0.3}, 3, {0.2, 0.3, 0.1}},
      {146, "2", {0.1, 0.2, 0.3}, 2, {-0.2, 0.1 - 0.2, 0.3}},
      {146, "2", {0.1, 0.2, 0.3}, 3, {0.2 - 0.1, -0.1, 0.3}},
      {14, "2", {0.125, 0.25, 0.375}, 2, {-0.125, -0.25, -0.375}},
      {14, "2", {0.125, 0.25, 0.375}, 3, {-0.125, 0.75, 0.125}},
      {14, "2", {0.125, 0.25, 0.375}, 4, {0.125, 0.25, 0.875}},
      {14, "1", {0.125, 0.25, 0.375}, 3, {-0.125, 0.25, 0.875}},
      {14, "1", {0.125, 0.25, 0.375}, 4, {0.125, 0.75, 0.125}},
      {76, "1", {0.9, 0, 0.9}, 4, {0, -0.9, 0.9 + 0.75}},
      {169, "1", {0, 0, 0.9}, 5, {0, 0, 0.9 + 5.0 / 6.0}},
      {169, "1", {0, 0, 0.9}, 6, {0, 0, 0.9 + 1.0 / 6.0}},
      {198, "1", {0.9, 0, 0}, 4, {1.4, 0.5, -0.0}},
      {227, "2", {0.125, 0.125, 0.125}, 2, {0.625, 0.125, 0.625}},
      {227, "2", {0.125, 0.125, 0.125}, 25, {-0.125, -0.125, -0.125}},
      {227, "1", {0, 0, 0}, 25, {0.25, 0.25, 0.25}},
      {228, "2", {0, 0, 0}, 14, {0.5, 0.5, 0.5}},
      {230, "1", {0, 0, 0}, 38, {0.25, 0.25, 0.25}},
      {222, "2", {0, 0, 0}, 2, {0.5, 0.5, 0}},
      {210, "1", {0, 0, 0}, 13, {0.75, 0.25, 0.75}},
      {203, "2", {0.25, 0, 0}, 2, {0.5, 0.75, 0}},
      {201, "1", {0, 0, 0}, 13, {0.5, 0.5, 0.5}},
      {85, "1", {0, 0, 0}, 3, {0.5, 0.5, 0}},
      {85, "2", {0, 0, 0}, 3, {0.5, 0, 0}},
      {141, "2", {0, 0, 0}, 3, {0.25, 0.75, 0.25}},
      {141, "2", {0, 0, 0}, 16, {0.75, 0.75, 0.25}},
      {63, "1", {0, 0.25, 0.25}, 8, {0.5, 0.75, 0.25}},
      {70, "2", {0, 0, 0}, 6, {0.75, 0.75, -0.0}},
      {70, "2", {0, 0, 0}, 2, {0.75, 0.75, 0}},
      {195, "1", {0.1, 0.2, 0.3}, 6, {0.3, -0.1, -0.2}},
      {207, "1", {0.1, 0.2, 0.3}, 24, {-0.3, -0.2, -0.1}},
      {143, "1", {0.1, 0.2, 0.3}, 3, {0.2 - 0.1, -0.1, 0.3}},
      {4, "2", {0.1, 0.2, 0.3}, 2, {-0.1, 0.2 + 0.5, -0.3}},
      {4, "1", {0.1, 0.2, 0.3}, 2, {-0.1, -0.2, 0.3 + 0.5}},
      {144, "1", {0.1, 0.2, 0.3}, 3, {0.2 - 0.1, -0.1, 0.3 + 2 * third}},
  };
  for (const auto& c : cases) {
    const auto v = images_of(c.g, c.s, c.x);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(v[c.k - 1][i], c.want[i]) << c.g << " " << c.s << " image " << c.k;
      // 0.0 and -0.0 compare equal, so the sign of a zero needs its own check.
      EXPECT_EQ(std::signbit(v[c.k - 1][i]), std::signbit(c.want[i]))
          << c.g << " " << c.s << " image " << c.k << " sign of component " << i + 1;
    }
  }
  // 1/3 and 2/3 are the nearest doubles, not sums of smaller fractions.
  EXPECT_EQ(images_of(144, "1", {0, 0, 0})[1][2], 1.0 / 3.0);
  EXPECT_EQ(images_of(144, "1", {0, 0, 0})[2][2], 2.0 / 3.0);
  // Group 123 at the origin: sixteen images, all zeros, some negative.
  const auto z = images_of(123, "1", {0, 0, 0});
  ASSERT_EQ(z.size(), 16u);
  int negative = 0;
  for (const auto& p : z)
    for (double c : p) {
      EXPECT_EQ(c, 0.0);
      negative += std::signbit(c);
    }
  EXPECT_GT(negative, 0);
}

TEST(SpaceGroup, SettingChoiceAndRangeLeaveOtherSlotsAlone) {
  farray<double, 2> pos(3, 2);
  for (int k = 1; k <= 3; ++k) pos(k, 1) = 0.1 * k, pos(k, 2) = 0.2 * k;
  farray<double, 3> out(3, 48, 2);
  // 7.0 lies far outside the images of the positions used here, so a slot still holding it was not
  // written.
  auto reset = [&] { out.fill(7.0); };
  auto untouched = [&](int atom, int from) {
    for (int m = from; m <= 48; ++m)
      for (int k = 1; k <= 3; ++k)
        if (out(k, m, atom) != 7.0) return false;
    return true;
  };
  // For a group number outside 1 to 230 no slot may change, and sym_brav must leave its output
  // arguments as they were, which the -5 shows.
  for (int g : {0, 231, -1}) {
    reset();
    space_group::find_equivalent_tau(g, pos.view(), out.view(), 1, "1");
    EXPECT_TRUE(untouched(1, 1) && untouched(2, 1)) << g;
    int n = -5, ibrav = -5;
    space_group::sym_brav(g, n, ibrav);
    EXPECT_EQ(n, -5);
    EXPECT_EQ(ibrav, -5);
  }
  // Monoclinic: a bad character writes the copy only; two-setting groups: nothing.
  reset();
  space_group::find_equivalent_tau(3, pos.view(), out.view(), 2, "x");
  EXPECT_EQ(out(3, 1, 2), pos(3, 2));
  EXPECT_TRUE(untouched(2, 2) && untouched(1, 1));
  for (int g : {48, 59, 85, 155, 203, 227}) {
    reset();
    space_group::find_equivalent_tau(g, pos.view(), out.view(), 1, " ");
    EXPECT_TRUE(untouched(1, 1)) << g;
  }
  // Single-table groups ignore the character; only the atom's slots change.
  reset();
  space_group::find_equivalent_tau(89, pos.view(), out.view(), 2, "q");
  EXPECT_EQ(out(1, 8, 2), -pos(2, 2));
  EXPECT_TRUE(untouched(2, 9) && untouched(1, 1));
  reset();
  space_group::find_equivalent_tau(3, pos.view(), out.view(), 1, "1");
  EXPECT_EQ(out(1, 2, 1), -pos(1, 1));
  EXPECT_EQ(out(2, 2, 1), -pos(2, 1));
  EXPECT_EQ(out(3, 2, 1), pos(3, 1));
  // No reset in between: this call overwrites the slots of setting "1". The axis moves from z to
  // y, so components 2 and 3 change sign and a stale result would fail.
  space_group::find_equivalent_tau(3, pos.view(), out.view(), 1, "2");
  EXPECT_EQ(out(2, 2, 1), pos(2, 1));
  EXPECT_EQ(out(3, 2, 1), -pos(3, 1));
}

// Every table against group theory, its generation rules and spglib's database.
TEST(SpaceGroup, AllTablesAreCosetRepresentativesOfSpglibGroups) {
  const op identity{.r = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
  int tables = 0;
  for (int g = 1; g <= 230; ++g) {
    int n = 0, ibrav = 0;
    space_group::sym_brav(g, n, ibrav);
    for (char s : settings_of(g)) {
      SCOPED_TRACE("group " + std::to_string(g) + " setting " + s);
      ++tables;
      ASSERT_EQ(space_group::table_count(g, s), n);
      const std::vector<op> ops = ops_of(g, s);
      EXPECT_EQ(ops[0], identity);
      // Distinct rotations that form a point group.
      std::set<std::array<std::array<int, 3>, 3>> rot;
      // The set drops duplicates, so equal sizes prove the rotations distinct. A finite set of
      // invertible matrices closed under products is a group, so inverses need no check of their
      // own.
      for (const op& o : ops) rot.insert(o.r);
      EXPECT_EQ(rot.size(), ops.size());
      for (const op& a : ops)
        for (const op& b : ops) EXPECT_TRUE(rot.count(product(a, b).r));
      // The constants: only the seven fractions, in [0, 1) (checked in ops_of); no eighths.
      for (const op& o : ops)
        for (int t : o.t)
          EXPECT_TRUE(t == 0 || t == 12 || t == 6 || t == 18 || t == 8 || t == 16 || t == 4 ||
                      t == 20)
              << t;
      // As sets, against spglib (with its centring translations).
      const char* choice = choice_of(g, s);
      if (choice == nullptr) continue;
      const int hall = hall_of(g, choice);
      ASSERT_GT(hall, 0);
      const spg ref = spglib_ops(hall);
      // The table keeps one image per rotation, while spglib lists each with every centring
      // vector: 48 images and 4 vectors make 192 operations for group 227.
      EXPECT_EQ(ref.ops.size(), ops.size() * ref.centring.size());
      const std::set<op> ref_set(ref.ops.begin(), ref.ops.end());
      for (const op& o : ops) EXPECT_TRUE(ref_set.count(o)) << "image not in spglib's group";
      // Closed modulo lattice and centring.
      std::set<op> full;
      // A product of two images may be an image plus a centring vector, so closure is tested
      // against this enlarged set and not against ops alone.
      for (const op& o : ops)
        for (const auto& c : ref.centring) full.insert(shifted_by_centring(o, c));
      for (const op& a : ops)
        for (const op& b : ops) EXPECT_TRUE(full.count(product(a, b)));
    }
  }
  // 230 groups, plus a second table for 13 monoclinic groups, 7 rhombohedral ones and 24 with two
  // origin choices: 230 + 44 = 274.
  EXPECT_EQ(tables, 274);
}

TEST(SpaceGroup, OrderFollowsTheGenerationRules) {
  // Index lists: image k = image a after image b, translations reduced modulo the lattice.
  struct rule {
    int k, a, b;
  };
  // Each generator extends the list by acting on the images before it, so in a list of 16, image
  // 14 is image 9 after image 6.
  auto rules_of = [](int g, int n) {
    std::vector<rule> r;
    if (g >= 16 && g <= 142) {
      if (n >= 4) r.push_back({4, 3, 2});
      if (n >= 8)
        for (int k = 6; k <= 8; ++k) r.push_back({k, 5, k - 4});
      if (n == 16)
        for (int k = 10; k <= 16; ++k) r.push_back({k, 9, k - 8});
    } else if (g >= 143 && g <= 194) {
      // The threefold rotation applied twice.
      r.push_back({3, 2, 2});
      if (n >= 6)
        for (int k = 5; k <= 6; ++k) r.push_back({k, 4, k - 3});
      if (n >= 12)
        for (int k = 8; k <= 12; ++k) r.push_back({k, 7, k - 6});
      if (n == 24)
        for (int k = 14; k <= 24; ++k) r.push_back({k, 13, k - 12});
    } else if (g >= 195) {
      r.push_back({4, 3, 2});
      // From k = 9 the right-hand factor is itself a product with image 5: 9 is 5 after 5, and 10
      // is 5 after 6.
      for (int k = 6; k <= 12; ++k) r.push_back({k, 5, k - 4});
      if (n >= 24)
        for (int k = 14; k <= 24; ++k) r.push_back({k, 13, k - 12});
      if (n == 48)
        for (int k = 26; k <= 48; ++k) r.push_back({k, 25, k - 24});
    }
    return r;
  };
  for (int g = 16; g <= 230; ++g)
    for (char s : settings_of(g)) {
      const auto ops = ops_of(g, s);
      for (const rule& r : rules_of(g, static_cast<int>(ops.size()))) {
        // Two tables that the group Part declares shifted by a centring vector.
        if ((g == 63 && r.k == 8) || (g == 70 && s == '2' && r.k >= 6)) {
          EXPECT_EQ(product(ops[r.a - 1], ops[r.b - 1]).r, ops[r.k - 1].r);
          continue;
        }
        EXPECT_EQ(product(ops[r.a - 1], ops[r.b - 1]), ops[r.k - 1])
            << "group " << g << " setting " << s << " image " << r.k;
      }
    }
  // Rotation parts of the generators of the cubic, tetragonal and hexagonal families.
  EXPECT_EQ(space_group::image_text(221, '0', 5), "z,x,y");
  EXPECT_EQ(space_group::image_text(136, '0', 3), "-y+1/2,x+1/2,z+1/2");
  EXPECT_EQ(space_group::image_text(186, '0', 2), "-y,x-y,z");
  EXPECT_EQ(space_group::image_text(186, '0', 3), "-x+y,-x,z");
}

TEST(SpaceGroup, MonoclinicUniqueAxisCIsTheExchangeOfUniqueAxisB) {
  // Exchanges y and z. The exchange is its own inverse, so permuting rows and columns alike refers
  // the rotation to the new axes: -x,y+1/2,-z becomes -x,-y,z+1/2.
  const int swap[3] = {0, 2, 1};
  for (int g = 3; g <= 15; ++g) {
    const auto b = ops_of(g, '2');
    const auto c = ops_of(g, '1');
    ASSERT_EQ(b.size(), c.size());
    for (std::size_t m = 0; m < b.size(); ++m) {
      op e;
      for (int i = 0; i < 3; ++i) {
        e.t[swap[i]] = b[m].t[i];
        for (int j = 0; j < 3; ++j) e.r[swap[i]][swap[j]] = b[m].r[i][j];
      }
      EXPECT_EQ(e, c[m]) << "group " << g << " image " << m + 1;
    }
  }
  EXPECT_EQ(space_group::image_text(4, '2', 2), "-x,y+1/2,-z");
  EXPECT_EQ(space_group::image_text(4, '1', 2), "-x,-y,z+1/2");
}

TEST(SpaceGroup, SecondOriginIsTheFirstReferredToTheShiftedOrigin) {
  struct origin {
    int g;
    vec3 p;
  };
  const origin shifts[] = {
      {85, {0.25, 0.75, 0}},       {86, {0.25, 0.25, 0.25}},  {88, {0, 0.25, 0.125}},
      {125, {0.25, 0.25, 0}},      {126, {0.25, 0.25, 0.25}}, {129, {0.25, 0.75, 0}},
      {130, {0.25, 0.75, 0}},      {133, {0.25, 0.75, 0.25}}, {134, {0.25, 0.75, 0.25}},
      {137, {0.25, 0.75, 0.25}},   {138, {0.25, 0.75, 0.25}}, {141, {0, 0.75, 0.125}},
      {142, {0, 0.75, 0.125}},     {201, {0.25, 0.25, 0.25}}, {203, {0.125, 0.125, 0.125}},
      {222, {0.25, 0.25, 0.25}},   {224, {0.25, 0.25, 0.25}}, {227, {0.125, 0.125, 0.125}},
      {228, {0.375, 0.375, 0.375}}};
  // With new coordinates x - p, the translation becomes t + r p - p and the rotation stays. For
  // image 25 of group 227, an inversion with t = 6 and p = 3 in each component, this gives 6 - 3 -
  // 3 = 0.
  auto shifted = [](const op& o, const op& p) {
    op q = o;
    for (int i = 0; i < 3; ++i) {
      int t = o.t[i] - p.t[i];
      for (int j = 0; j < 3; ++j) t += o.r[i][j] * p.t[j];
      q.t[i] = mod(t);
    }
    return q;
  };
  for (const auto& [g, p] : shifts) {
    const auto one = ops_of(g, '1'), two = ops_of(g, '2');
    const op shift = parse_point_shift(p);
    const spg ref = spglib_ops(hall_of(g, "2"));
    for (std::size_t m = 0; m < one.size(); ++m) {
      const op q = shifted(one[m], shift);
      bool found = false;
      // Images are compared at the same index, so the two tables must agree in order as well as in
      // content.
      for (const auto& c : ref.centring) found |= shifted_by_centring(q, c) == two[m];
      // No centring vector is needed but in the face-centred 227 and 228.
      if (g != 227 && g != 228) {
        EXPECT_EQ(q, two[m]) << g << " image " << m + 1;
      }
      EXPECT_TRUE(found) << g << " image " << m + 1;
    }
  }
  // 48, 50, 59, 68, 70: one shift in eighths relates the two tables, image by image.
  for (int g : {48, 50, 59, 68, 70}) {
    const auto one = ops_of(g, '1'), two = ops_of(g, '2');
    const spg ref = spglib_ops(hall_of(g, "2"));
    int matches = 0;
    for (int a = 0; a < 8; ++a)
      for (int b = 0; b < 8; ++b)
        for (int c = 0; c < 8; ++c) {
          // Tries all 512 shifts on the grid of eighths. The same shift has to carry every image,
          // each up to a centring vector, and the loop over images stops at the first that fails.
          const op shift = parse_point_shift({a / 8.0, b / 8.0, c / 8.0});
          bool all = true;
          for (std::size_t m = 0; m < one.size() && all; ++m) {
            bool found = false;
            for (const auto& cv : ref.centring)
              found |= shifted_by_centring(shifted(one[m], shift), cv) == two[m];
            all = found;
          }
          matches += all;
        }
    // Several shifts can relate the two tables, so only the existence of one is required.
    EXPECT_GT(matches, 0) << g;
  }
}

TEST(SpaceGroup, OrderAndLatticeAgreeWithSpglib) {
  for (int g = 1; g <= 230; ++g) {
    int n = 0, ibrav = 0;
    space_group::sym_brav(g, n, ibrav);
    // The standard setting: unique axis b, origin choice 1, hexagonal axes.
    const char setting = settings_of(g)[0] == '0' ? '0'
                         : g >= 143 && g <= 167   ? '2'
                         : g <= 15                ? '2'
                                                  : '1';
    // The setting is never '1' for a monoclinic group here, so choice_of cannot return null.
    const spg ref = spglib_ops(hall_of(g, choice_of(g, setting)));
    EXPECT_EQ(n * static_cast<int>(ref.centring.size()), static_cast<int>(ref.ops.size())) << g;
    const char l = ref.letter;
    // These values hold for the cubic groups only; each lower range of group numbers overwrites
    // them below.
    int want = l == 'P' ? 1 : l == 'F' ? 2 : 3;
    if (g <= 2) {
      want = 14;
    } else if (g <= 15) {
      want = l == 'P' ? 12 : 13;
    } else if (g <= 74) {
      want = l == 'P' ? 8 : l == 'C' ? 9 : l == 'A' ? 91 : l == 'F' ? 10 : 11;
    } else if (g <= 142) {
      want = l == 'P' ? 6 : 7;
    } else if (g <= 194) {
      want = l == 'R' ? 5 : 4;
    }
    EXPECT_EQ(ibrav, want) << g;
  }
}
