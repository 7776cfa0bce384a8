/*
 * Checks the point-group routines against hand-built Cartesian matrices and against spglib. Small
 * cases come first: the type, angle and axis of single operations, then the numbering of two-fold
 * directions, the vector helpers and the fatal stops. Whole groups follow, built from generators
 * by the shared test utilities and handed to find_group, whose code then feeds group_name and
 * laue_class. Matrices are one-based farrays, while the expected mat3 values are zero-based, so
 * the loops shift indices between the two.
 */
#include <gtest/gtest.h>
#include <spglib.h>

#include <cmath>
#include <set>

#include "point_group_test_util.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/point_group.hpp"

using namespace sorvane;
using namespace pgtest;
using symtest::expect_fatal;

namespace {

// A Cartesian matrix from a rotation by `degrees` about `axis`, negated when improper.
farray<double, 2> op(vec3 axis, double degrees, bool improper = false) {
  const mat3 r = symtest::rotation(axis, degrees * std::numbers::pi / 180);
  farray<double, 2> m(3, 3);
  // An improper operation is the inversion times the rotation, so the sign applies to all nine
  // elements and the stated angle is that of the proper part.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i + 1, j + 1) = (improper ? -1 : 1) * r[i][j];
  return m;
}

// Cuts out the text between the parentheses: "O_h (m-3m) " has them at 4 and 9, so substr(5, 4)
// gives "m-3m", the form compared with spglib's symbol.
std::string international(const std::string& name) {
  const auto a = name.find('('), b = name.find(')');
  return name.substr(a + 1, b - a - 1);
}

}  // namespace

// The type codes are fixed here by one example each: 1 identity, 2 inversion, 3 proper rotation
// other than by 180 degrees, 4 two-fold rotation, 5 mirror, 6 other improper rotation.
TEST(PointGroup, OperationTypesAnglesAndAxes) {
  EXPECT_EQ(tipo_sym(op({0, 0, 1}, 0).view()), 1);
  EXPECT_EQ(tipo_sym(op({0, 0, 1}, 0, true).view()), 2);
  EXPECT_EQ(tipo_sym(op({1, 1, 1}, 120).view()), 3);
  EXPECT_EQ(tipo_sym(op({0, 0, 1}, 180).view()), 4);
  EXPECT_EQ(tipo_sym(op({0, 0, 1}, 180, true).view()), 5);  // diag(1, 1, -1)
  EXPECT_EQ(tipo_sym(op({0, 0, 1}, 90, true).view()), 6);

  // The angle is counted about an axis whose sign is fixed by convention, not about the one used
  // to build the matrix. A turn by 90 about -z is therefore reported as 360 - 90 = 270 about +z,
  // and one by 60 as 300.
  EXPECT_NEAR(angle_rot(op({0, 0, 1}, 90).view()), 90, 1e-9);
  EXPECT_NEAR(angle_rot(op({0, 0, -1}, 90).view()), 270, 1e-9);
  EXPECT_NEAR(angle_rot(op({0, 0, -1}, 60).view()), 300, 1e-9);
  EXPECT_NEAR(angle_rot(op({1, 1, 0}, 180).view()), 180, 1e-9);
  // About an axis in the xy plane the sign convention takes positive y.
  EXPECT_NEAR(angle_rot(op({1, -1, 0}, 60).view()), 300, 1e-9);
  // -S4 is the four-fold rotation; its improper angle is shifted by 180.
  EXPECT_NEAR(angle_rot_s(op({0, 0, 1}, 90, true).view()), 270, 1e-9);

  // A half turn about (1, -1, 0) and one about (-1, 1, 0) are the same matrix, so the sign of the
  // result comes from the convention alone: with z zero, y is made positive.
  const auto v = versor(op({1, -1, 0}, 180).view());
  EXPECT_NEAR(v[0], -1 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(v[1], 1 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(v[2], 0, 1e-12);
  const auto vx = versor(op({1, 0, 0}, 180).view());
  EXPECT_EQ(vx[0], 1.0);
  EXPECT_EQ(vx[1], 0.0);
  EXPECT_EQ(vx[2], 0.0);
  const auto vr = versor(op({1, 2, -3}, 72, true).view());  // oriented to positive z
  EXPECT_NEAR(vr[2], 3 / std::sqrt(14.0), 1e-12);
  EXPECT_NEAR(vr[0], -1 / std::sqrt(14.0), 1e-12);
  // Minus a half turn about n is the reflection in the plane normal to n, so the expected normal
  // is the normalised axis given to op.
  const auto n = mirror_axis(op({0, 1, 1}, 180, true).view());
  EXPECT_NEAR(n[1], 1 / std::sqrt(2.0), 1e-12);
  EXPECT_NEAR(n[2], 1 / std::sqrt(2.0), 1e-12);
}

// Every proper rotation of the cube and of the hexagonal lattice is rebuilt from its angle and
// axis (the Rodrigues formula), which ties angle_rot and versor to the same orientation.
TEST(PointGroup, AngleAndAxisRebuildEveryLatticeRotation) {
  for (bool hex : {false, true}) {
    const op_list ops = lattice_operations(hex);
    for (int k = 1; k <= ops.n; ++k) {
      if (det(ops, k) < 0) continue;
      const auto s = ops.rot.column(k);
      // The identity is skipped because it has no axis, and angle_rot stops on it.
      if (tipo_sym(s) == 1) continue;
      const double t = angle_rot(s);
      EXPECT_GE(t, 0);
      EXPECT_LT(t, 360);
      const auto ax = versor(s);
      // If the angle and the axis followed opposite sign conventions, this would give the inverse
      // rotation, which differs from s for everything but half turns.
      const mat3 r = symtest::rotation({ax[0], ax[1], ax[2]}, t * std::numbers::pi / 180);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], s(i + 1, j + 1), 1e-9) << ops.names[k - 1];
    }
  }
}

TEST(PointGroup, TwoFoldDirectionsAndAxisRoles) {
  const double h = std::sqrt(3.0) / 2;
  // The order of this table is the numbering itself: entry c - 1 is the direction which_c2 must
  // report as c, and is_d2 and is_c2v take the same numbers.
  const double dirs[13][3] = {{1, 0, 0},    {0, 1, 0},   {0, 0, 1},   {0, 1, 1},  {0, 1, -1},
                              {1, 0, 1},    {1, 0, -1},  {1, 1, 0},   {1, -1, 0}, {0.5, h, 0},
                              {-0.5, h, 0}, {h, 0.5, 0}, {-h, 0.5, 0}};
  for (int c = 1; c <= 13; ++c) {
    // The direction of the axis of a rotation by 180 degrees, as versor gives it.
    const auto ax = versor(op({dirs[c - 1][0], dirs[c - 1][1], dirs[c - 1][2]}, 180).view());
    EXPECT_EQ(which_c2(ax), c);
  }
  expect_fatal(
      [] {
        which_c2(std::array<double, 3>{0.7, 0.1, 0.7});
      },
      "which_c2", "c2 axis not recognized", 4);
  expect_fatal(
      [] {
        which_c2(std::array<double, 3>{0, 0.3, 0.5});
      },
      "which_c2", "c2 axis not recognized", 1);

  // The result gives the role of each argument in turn, so direction 1 (x) gets role 3 and
  // direction 2 (y) role 2. Directions 1 and 6, x and (1, 0, 1), are not perpendicular and cannot
  // belong to one set of axes.
  EXPECT_EQ(is_d2(1, 2, 0), (std::array<int, 3>{3, 2, 1}));
  EXPECT_EQ(is_d2(3, 12, 0), (std::array<int, 3>{1, 3, 2}));
  expect_fatal([] { is_d2(1, 6, 0); }, "is_d2", "D_2h problem with C_2 axis", 1);
  expect_fatal([] { is_d2(0, 1, 0); }, "is_d2", "D_2h problem with C_2 axis", 9);
  // Each listed pair is perpendicular, and the roles are a permutation of 1, 2, 3.
  for (int a = 1; a <= 13; ++a)
    for (int b = 1; b <= 13; ++b) {
      const double dot = dirs[a - 1][0] * dirs[b - 1][0] + dirs[a - 1][1] * dirs[b - 1][1] +
                         dirs[a - 1][2] * dirs[b - 1][2];
      // Also drops a == b, whose dot product is not zero. Pairs such as 10 and 13 stay: -0.5 h +
      // 0.5 h = 0.
      if (std::abs(dot) > 1e-9) continue;
      set_fatal_stop_handler(throwing_fatal_stop_handler);
      const auto r = is_d2(a, b, 0);
      // Three values can equal the set {1, 2, 3} only if none is repeated.
      EXPECT_EQ(std::set<int>(r.begin(), r.end()), (std::set<int>{1, 2, 3})) << a << " " << b;
    }

  // The order of the arguments matters: the same three perpendicular axes are accepted as 1, 2, 3
  // and refused as 1, 3, 2.
  EXPECT_TRUE(is_c2v(1, 2, 3));
  EXPECT_FALSE(is_c2v(1, 3, 2));
  EXPECT_TRUE(is_c2v(13, 3, 10));
  EXPECT_FALSE(is_c2v(0, 0, 0));
}

TEST(PointGroup, MatrixAndVectorHelpers) {
  const auto a = op({1, 2, 2}, 37), b = op({0, 1, 0}, 90);
  farray<double, 2> c(3, 3);
  coniug_mat(a.view(), b.view(), c.view());
  // a b a^T is the rotation by the same angle about a times the axis of b.
  const mat3 ra = symtest::rotation({1, 2, 2}, 37 * std::numbers::pi / 180);
  vec3 axis{};
  // The second column of ra is the image of the y axis, which is the axis of b.
  for (int i = 0; i < 3; ++i) axis[i] = ra[i][1];
  const mat3 expect = symtest::rotation(axis, std::numbers::pi / 2);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(c(i + 1, j + 1), expect[i][j], 1e-12);
  EXPECT_TRUE(compare_mat(a.view(), a.view()));
  auto d = a;
  // One element off by 2e-7 must already count as different, so the tolerance of compare_mat has
  // to stay below that.
  d(2, 3) += 2e-7;
  EXPECT_FALSE(compare_mat(a.view(), d.view()));

  const std::array<double, 3> u{1, 2, 3}, v{-2, -4, -6}, w{3, 0, -1}, zero{0, 0, 0};
  // v is -2 u: is_parallel ignores the sense of the vectors, whereas angle_vectors below separates
  // 0 from 180 degrees. A zero vector counts as parallel to u but has no angle, hence the fatal
  // stop.
  EXPECT_TRUE(is_parallel(u, v));
  EXPECT_TRUE(is_parallel(u, zero));
  EXPECT_FALSE(is_parallel(u, w));
  EXPECT_NEAR(angle_vectors(u, w), 90, 1e-12);
  EXPECT_EQ(angle_vectors(u, u), 0.0);  // the cosine is clamped, so no NaN
  EXPECT_EQ(angle_vectors(u, v), 180.0);
  expect_fatal([&] { angle_vectors(u, zero); }, "angle vectors", "zero module vector", 1);
}

TEST(PointGroup, TablesAndFailures) {
  // Names are padded with blanks to 11 characters, the length of "D_4h(4/mmm)", so comparisons
  // must include the trailing blanks.
  EXPECT_EQ(group_name(1), "C_1 (1)    ");
  EXPECT_EQ(group_name(32), "O_h (m-3m) ");
  EXPECT_EQ(group_name(22), "D_4h(4/mmm)");
  int complex_groups = 0;
  for (int c = 1; c <= 32; ++c) {
    EXPECT_EQ(group_name(c).size(), 11u);
    complex_groups += is_complex(c);
  }
  EXPECT_EQ(complex_groups, 10);
  expect_fatal([] { group_name(33); }, "group_name", "code is out of range", 1);
  expect_fatal([] { laue_class(0); }, "laue_class", "code is out of range", 1);
  expect_fatal([] { is_complex(-1); }, "is_complex", "code is out of range", 1);

  farray<double, 2> bad(3, 3);
  bad(1, 1) = 2;
  expect_fatal([&] { tipo_sym(bad.view()); }, "tipo_sym", "symmetry not recognized", 1);
  // A mirror has a normal rather than a rotation axis; mirror_axis handles it and versor refuses
  // it.
  expect_fatal(
      [] {
        versor(op({0, 0, 1}, 180, true).view());
      },
      "versor", "called in the wrong case", 1);
  expect_fatal(
      [] {
        angle_rot(op({0, 0, 1}, 0).view());
      },
      "angle_rot", "problem with the matrix", 1);
  std::array<double, 3> ax{1, 0, 0};
  expect_fatal([&] { is_axis(ax, 4); }, "is_axis", "iflag not allowed", 1);

  std::string name;
  int code = 0;
  farray<double, 3> m(3, 3, 3);
  // Writes one operation into slot k. Slots not rewritten keep their matrix, so the cases below
  // build on one another and the count passed to find_group decides how many slots are read.
  auto put = [&](int k, const farray<double, 2>& s) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) m(i, j, k) = s(i, j);
  };
  put(1, op({0, 0, 1}, 90));
  expect_fatal([&] { find_group(1, m.view(), name, code); }, "find_group",
               "the group has not identity", 1);
  expect_fatal([&] { find_group(0, m.view(), name, code); }, "find_group",
               "the group has not identity", 1);
  // Identity, inversion and a half turn are not closed, since the product of the last two, a
  // mirror, is absent.
  put(1, op({0, 0, 1}, 0));
  put(2, op({0, 0, 1}, 0, true));
  put(3, op({0, 0, 1}, 180));
  expect_fatal([&] { find_group(3, m.view(), name, code); }, "find_group",
               "wrong number of elements", 1);
  put(3, op({0, 0, 1}, 0, true));
  expect_fatal([&] { find_group(3, m.view(), name, code); }, "find_group", "too many inversions",
               1);
  // Slot 1 still holds the identity. A quarter turn beside it cannot form a group of two, because
  // its square is in neither slot.
  put(2, op({0, 0, 1}, 90));
  expect_fatal([&] { find_group(2, m.view(), name, code); }, "find_group",
               "incompatible operations", 1);
}

// Every group of the table, in each orientation, is named as spglib names the point group of the
// same integer rotations (D_3h is "-6m2" in spglib's notation).
TEST(PointGroup, FindGroupAgreesWithSpglib) {
  std::set<int> codes;
  for (const group_case& g : group_cases()) {
    SCOPED_TRACE(g.label);
    const op_list ops = group_operations(g);
    std::string name;
    int code = 0;
    find_group(ops.n, ops.rot.view(), name, code);
    EXPECT_EQ(code, g.code);
    EXPECT_EQ(name, group_name(g.code));
    codes.insert(code);

    std::vector<int> rot(9 * ops.n);
    // The indices of s are swapped to fill spglib's row-major layout: for k = 2, i = 0, j = 1,
    // element 10 takes s(2, 1, 2).
    for (int k = 1; k <= ops.n; ++k)
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) rot[9 * (k - 1) + 3 * i + j] = ops.s(j + 1, i + 1, k);
    char symbol[6] = {};
    int trans[3][3];
    // spglib returns 0 when it cannot identify the group, hence the check for a positive number.
    const int number =
        spg_get_pointgroup(symbol, trans, reinterpret_cast<int(*)[3][3]>(rot.data()), ops.n);
    EXPECT_GT(number, 0);
    std::string spg = symbol;
    spg = spg.substr(0, spg.find(' '));
    if (spg == "-6m2") spg = "-62m";
    EXPECT_EQ(international(name), spg);

    // The Laue class: the group with the inversion added.
    group_case centro = g;
    // For a group that already contains the inversion this adds nothing, so its Laue class must be
    // its own code.
    centro.gens.push_back(inv());
    const op_list laue = group_operations(centro);
    int laue_code = 0;
    // Overwrites name, which is why the comparison with spglib's symbol has to come before it.
    find_group(laue.n, laue.rot.view(), name, laue_code);
    EXPECT_EQ(laue_class(code), laue_code);
  }
  // Guards the coverage of the loop: all 32 codes must have turned up, not just agreed where
  // tested.
  EXPECT_EQ(codes.size(), 32u);
}

TEST(PointGroup, EdgeCasesOfFindGroup) {
  const op_list cube = lattice_operations(false);
  std::string name;
  int code = 0;
  find_group(cube.n, cube.rot.view(), name, code);
  EXPECT_EQ(code, 32);
  EXPECT_EQ(name, "O_h (m-3m) ");
  // The count limits what is read: the first of the cube's operations is the identity, and alone
  // it makes C_1.
  find_group(1, cube.rot.view(), name, code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(name, "C_1 (1)    ");
}
