/*
 * Checks the division of point groups into classes and the character tables that go with them.
 * Each group is run through classify, which chains find_group, divide_class and set_irr_rap and
 * links every operation to a table column. The tests then compare the tables with the group's own
 * matrices and products, so a table that is consistent in itself but attached to the wrong
 * operations still fails. Further tests pin down column choices, name formats and what the
 * routines leave untouched or refuse.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "point_group_test_util.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/group_info.hpp"
#include "structure/point_group.hpp"
#include "structure/point_group_classes.hpp"
#include "structure/point_group_tables.hpp"

using namespace sorvane;
using namespace pgtest;
using symtest::expect_fatal;

namespace {

// Two numberings meet here: classes come in the order divide_class finds them, table columns in
// the fixed order of set_irr_rap, and column(k) leads from class k to its column. The extents fit
// the largest cases among the 32 groups, 12 classes and 8 operations in a class.
struct classified {
  op_list ops;
  int code = 0;
  int n_classes = 0;
  farray<int, 1> size{12}, column{12};
  // members(j, k) is the number of the j-th operation in class k, valid for j up to size(k).
  farray<int, 2> members{8, 12};
  int n_table = 0;
  farray<cplx, 2> chars{12, 12};
  farray<std::string, 1> reps{12}, names{12}, activity{12};
  std::vector<int> column_of;  // column of each operation

  // Looks a character up by operation instead of by class, through column_of.
  cplx chi(int rep, int op) const { return chars(rep, column_of[op]); }
};

// The order of the calls matters: the code found by find_group selects both the class rules and
// the table.
classified classify(const op_list& ops) {
  classified c;
  c.ops = ops;
  std::string label;
  find_group(ops.n, ops.rot.view(), label, c.code);
  divide_class(c.code, ops.n, ops.rot.view(), c.n_classes, c.size.view(), c.members.view(),
               c.column.view());
  set_irr_rap(c.code, c.n_table, c.chars.view(), c.reps.view(), c.names.view(), c.activity.view());
  // One extra entry makes the vector one-based like the operations. An operation missing from all
  // classes would keep column 0, which is no table column.
  c.column_of.assign(ops.n + 1, 0);
  for (int k = 1; k <= c.n_classes; ++k)
    for (int j = 1; j <= c.size(k); ++j) c.column_of[c.members(j, k)] = c.column(k);
  return c;
}

// Multiplicity of representation i in the class function f of the operations.
cplx multiplicity(const classified& c, int i, const std::vector<double>& f) {
  // Computes the sum of conj(chi) f over the operations, divided by the group order. For C_1 with
  // f the trace, this is 3 / 1 = 3: the vector representation holds A three times. Entry 0 of f is
  // unused.
  cplx m = 0;
  for (int k = 1; k <= c.ops.n; ++k) m += std::conj(c.chi(i, k)) * f[k];
  return m / static_cast<double>(c.ops.n);
}

}  // namespace

// For every group in every orientation: the classes match the table's columns one to one with the
// sizes the column names give, and the table is the complete set of irreducible characters of
// the actual operations: both orthogonality relations, the dimensions, and the functional
// equation sum_k chi(g k h k^-1) = |G| chi(g) chi(h) / chi(E) over the multiplication table.
TEST(PointGroupClasses, TablesAreTheIrreducibleCharactersOfEveryGroup) {
  for (const group_case& g : group_cases()) {
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    const int n = c.n_classes, order = c.ops.n;
    ASSERT_EQ(c.code, g.code);
    // The class count from divide_class and the table size from set_irr_rap are found
    // independently. A mismatch ends the test here, since the loops below use n for both.
    ASSERT_EQ(n, c.n_table);
    EXPECT_EQ(c.column(1), 1);
    std::set<int> cols;
    int total = 0;
    for (int k = 1; k <= n; ++k) {
      ASSERT_GE(c.column(k), 1);
      ASSERT_LE(c.column(k), n);
      cols.insert(c.column(k));
      EXPECT_EQ(c.size(k), prefix_count(c.names(c.column(k)))) << c.names(c.column(k));
      total += c.size(k);
    }
    // With each column between 1 and n, n distinct values mean that no column is used twice or
    // left out.
    EXPECT_EQ(static_cast<int>(cols.size()), n);
    EXPECT_EQ(total, order);
    // Entries past the last class must be zero, so callers can rely on the whole size array.
    for (int k = n + 1; k <= 12; ++k) EXPECT_EQ(c.size(k), 0);

    double dims = 0;
    bool complex_chars = false;
    for (int i = 1; i <= n; ++i) {
      // The character of the identity, in column 1, is the dimension of the representation, so it
      // must be real and whole. The squares add up to the group order: for C_4v, 1 + 1 + 1 + 1 + 4
      // = 8.
      const double d = c.chars(i, 1).real();
      EXPECT_EQ(c.chars(i, 1).imag(), 0);
      EXPECT_EQ(d, std::round(d));
      dims += d * d;
      for (int j = 1; j <= n; ++j) {
        cplx rows = 0;
        // Each class stands for size(k) operations, so its term is weighted by that size; the sum
        // over classes then equals the sum over the group.
        for (int k = 1; k <= n; ++k)
          rows += c.chars(i, c.column(k)) * std::conj(c.chars(j, c.column(k))) *
                  static_cast<double>(c.size(k));
        EXPECT_NEAR(std::abs(rows - cplx(i == j ? order : 0)), 0, 1e-10) << i << " " << j;
        // Here j serves as a column number, not as a second representation. That works because
        // there are as many columns as representations.
        if (std::abs(c.chars(i, j).imag()) > 1e-12) complex_chars = true;
      }
    }
    EXPECT_EQ(dims, order);
    EXPECT_EQ(complex_chars, is_complex(c.code));
    for (int k = 1; k <= n; ++k)
      for (int l = 1; l <= n; ++l) {
        // Orthogonality of columns: a class with itself gives the group order over its size, for
        // instance 8 / 2 = 4 for a class of two in C_4v.
        cplx cs = 0;
        for (int i = 1; i <= n; ++i)
          cs += c.chars(i, c.column(k)) * std::conj(c.chars(i, c.column(l)));
        EXPECT_NEAR(std::abs(cs - cplx(k == l ? double(order) / c.size(k) : 0)), 0, 1e-10);
      }

    for (int i = 1; i <= n; ++i) {
      const double d = c.chars(i, 1).real();
      for (int a = 1; a <= order; ++a)
        for (int b = 1; b <= order; ++b) {
          // Both orthogonality relations survive a swap of two columns of equal size. This sum
          // uses real products of operations, so it can expose such a swap.
          cplx sum = 0;
          for (int k = 1; k <= order; ++k)
            sum += c.chi(i, c.ops.prod(c.ops.prod(a, c.ops.prod(k, b)), c.ops.inverse(k)));
          ASSERT_NEAR(std::abs(sum - double(order) * c.chi(i, a) * c.chi(i, b) / d), 0, 1e-9)
              << c.reps(i) << " " << c.ops.names[a - 1] << " " << c.ops.names[b - 1];
        }
    }
  }
}

// Infrared activity: the representation is in the vector representation (character tr S);
// Raman activity: in the symmetric square, (tr(S)^2 + tr(S^2)) / 2.
TEST(PointGroupClasses, ActivitiesFollowTheVectorAndTensorRepresentations) {
  for (const group_case& g : group_cases()) {
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    std::vector<double> vec(c.ops.n + 1), sym(c.ops.n + 1);
    for (int k = 1; k <= c.ops.n; ++k) {
      vec[k] = trace(c.ops, k);
      // The identity gives (3 * 3 + 3) / 2 = 6, the number of independent components of a
      // symmetric tensor.
      sym[k] = (vec[k] * vec[k] + trace(c.ops, c.ops.prod(k, k))) / 2;
    }
    for (int i = 1; i <= c.n_classes; ++i) {
      const cplx mi = multiplicity(c, i, vec), mr = multiplicity(c, i, sym);
      EXPECT_NEAR(mi.imag(), 0, 1e-10);
      // A representation occurs a whole number of times, so a fraction here means a wrong
      // character or a wrong column.
      EXPECT_NEAR(mi.real(), std::round(mi.real()), 1e-10);
      EXPECT_NEAR(mr.real(), std::round(mr.real()), 1e-10);
      const std::string& act = c.activity(i);
      ASSERT_EQ(act.size(), 3u);
      // Rounding first keeps a residue such as 1e-17 from counting as present. The equality tests
      // both directions: the letter must be there when the multiplicity is positive and absent
      // when it is zero.
      EXPECT_EQ(std::round(mi.real()) > 0, act.find('I') != std::string::npos) << c.reps(i);
      EXPECT_EQ(std::round(mr.real()) > 0, act.find('R') != std::string::npos) << c.reps(i);
    }
  }
}

TEST(PointGroupClasses, ColumnsOfParticularGroups) {
  const auto cases = group_cases();
  const classified oh = classify(group_operations(find_case("O_h")));
  // Class sizes by table column, not by class number, hence the lookup through col. They add up to
  // 48.
  const int sizes[10] = {1, 8, 3, 6, 6, 1, 8, 3, 6, 6};
  for (int k = 1; k <= 10; ++k) {
    const int col = oh.column(k);
    EXPECT_EQ(oh.size(k), sizes[col - 1]);
    const int t = tipo_sym(oh.ops.rot.column(oh.members(1, k)));
    if (t == 4) {
      // The two classes of half turns in O_h are told apart by size: the class of 3 belongs in
      // column 3, the class of 6 in column 5.
      EXPECT_EQ(col, oh.size(k) == 3 ? 3 : 5);
    }
  }

  // D_4 in three orientations: two-fold rotations along the four-fold axis in column 3, along
  // the other Cartesian axes in column 4, along diagonals in column 5.
  for (const group_case& g : cases) {
    if (g.code != 10 && g.code != 22) continue;
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    // Type 3 excludes the identity and half turns, so in these groups it picks the class of
    // quarter turns, whose axis is the four-fold one.
    std::array<double, 3> four{};
    for (int k = 1; k <= c.n_classes; ++k)
      if (tipo_sym(c.ops.rot.column(c.members(1, k))) == 3)
        four = versor(c.ops.rot.column(c.members(1, k)));
    for (int op = 1; op <= c.ops.n; ++op) {
      if (tipo_sym(c.ops.rot.column(op)) != 4) continue;
      const auto ax = versor(c.ops.rot.column(op));
      int cart = 0;
      for (int i = 1; i <= 3; ++i)
        if (is_axis(ax, i)) cart = i;
      // The four-fold axis must be tested first, because it is itself a Cartesian axis here and
      // would otherwise be expected in column 4. With it along z, x gives 4 and (1, 1, 0) gives 5.
      const int expect = is_parallel(ax, four) ? 3 : cart ? 4 : 5;
      EXPECT_EQ(c.column_of[op], expect) << c.ops.names[op - 1];
    }
  }

  // D_2h: each mirror has the column of the two-fold axis along its normal, plus 4.
  for (const group_case& g : cases) {
    if (g.code != 20) continue;
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    for (int m = 1; m <= c.ops.n; ++m) {
      if (tipo_sym(c.ops.rot.column(m)) != 5) continue;
      const auto normal = mirror_axis(c.ops.rot.column(m));
      for (int a = 1; a <= c.ops.n; ++a)
        if (tipo_sym(c.ops.rot.column(a)) == 4 &&
            is_parallel(versor(c.ops.rot.column(a)), normal)) {
          EXPECT_EQ(c.column_of[m], c.column_of[a] + 4);
        }
    }
  }

  // C_2v: listing the mirrors the other way round swaps their class numbers, not their columns.
  for (const group_case& g : cases) {
    if (g.code != 12) continue;
    SCOPED_TRACE(g.label);
    const op_list ops = group_operations(g);
    // Only the Cartesian matrices and the names are exchanged below. That is enough because
    // classify works from rot alone; the other tables of swapped keep the old order.
    op_list swapped = ops;
    std::vector<int> mirrors;
    for (int k = 1; k <= ops.n; ++k)
      if (tipo_sym(ops.rot.column(k)) == 5) mirrors.push_back(k);
    ASSERT_EQ(mirrors.size(), 2u);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        swapped.rot(i, j, mirrors[0]) = ops.rot(i, j, mirrors[1]);
        swapped.rot(i, j, mirrors[1]) = ops.rot(i, j, mirrors[0]);
      }
    std::swap(swapped.names[mirrors[0] - 1], swapped.names[mirrors[1] - 1]);
    const classified a = classify(ops), b = classify(swapped);
    // The matrix at mirrors[0] in a sits at mirrors[1] in b, so equal columns mean the choice
    // follows the geometry and not the listing order.
    EXPECT_EQ(a.column_of[mirrors[0]], b.column_of[mirrors[1]]);
    EXPECT_EQ(a.column_of[mirrors[1]], b.column_of[mirrors[0]]);
    EXPECT_NE(a.column_of[mirrors[0]], a.column_of[mirrors[1]]);
  }
}

// A class of one named C_n^k (S_n^k) holds the rotation (improper rotation) by 360 k / n degrees.
TEST(PointGroupClasses, PowerNamesMatchTheAngles) {
  int checked = 0;
  for (const group_case& g : group_cases()) {
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    for (int k = 1; k <= c.n_classes; ++k) {
      const std::string name = c.names(c.column(k)).substr(0, c.names(c.column(k)).find(' '));
      // Keeps names that start with C or S and a digit. Names with a leading count, which stand
      // for larger classes, fall out here, so the size must be 1 below.
      if (name.size() < 2 || (name[0] != 'C' && name[0] != 'S') || !std::isdigit(name[1])) continue;
      const int order = name[1] - '0';
      // In a name such as "C3^2" character 3 is the power, giving 360 * 2 / 3 = 240 degrees;
      // without a caret the power is 1.
      const int power = name.size() > 3 && name[2] == '^' ? name[3] - '0' : 1;
      ASSERT_EQ(c.size(k), 1) << name;
      const auto s = c.ops.rot.column(c.members(1, k));
      const double angle = name[0] == 'C' ? angle_rot(s) : angle_rot_s(s);
      EXPECT_NEAR(angle, std::fmod(360.0 * power / order, 360.0), 1e-9) << name;
      ++checked;
    }
  }
  // Makes sure the name filter has not skipped nearly everything, which would let the test pass
  // without checking angles.
  EXPECT_GT(checked, 40);
}

TEST(PointGroupClasses, IdentityAloneAndMemberNames) {
  const op_list ops = group_operations(find_case("C_1"));
  const classified c = classify(ops);
  EXPECT_EQ(c.n_classes, 1);
  EXPECT_EQ(c.column(1), 1);
  EXPECT_EQ(c.reps(1), "A              ");
  EXPECT_EQ(c.activity(1), "I+R");
  EXPECT_EQ(c.chars(1, 1), cplx(1));
  EXPECT_EQ(c.names(1), "E    ");

  const classified s4 = classify(group_operations(find_case("S_4 z")));
  ASSERT_EQ(s4.code, 26);
  farray<std::string, 2> member(8, 12);
  // Each class of S_4 has a single operation, so the second slot of class 4 must not be written;
  // the marker proves it.
  member(2, 4) = "kept";
  set_class_el_name(s4.ops.n, s4.ops.names, s4.n_classes, s4.size.view(), s4.members.view(),
                    member.view());
  for (int k = 1; k <= s4.n_classes; ++k) {
    // The stored text is the operation name followed by ten blanks, 55 characters in all.
    EXPECT_EQ(member(1, k).size(), 55u);
    EXPECT_EQ(member(1, k), s4.ops.names[s4.members(1, k) - 1] + std::string(10, ' '));
  }
  EXPECT_EQ(member(2, 4), "kept");
}

TEST(PointGroupClasses, Failures) {
  const op_list c4 = group_operations(find_case("C_4 z"));
  int n = 0;
  farray<int, 1> size(12), column(12);
  farray<int, 2> members(8, 12);
  auto divide = [&](int code, const op_list& ops) {
    divide_class(code, ops.n, ops.rot.view(), n, size.view(), members.view(), column.view());
  };
  // C_4 has four classes while C_4v needs five, so the division cannot match the code.
  expect_fatal([&] { divide(14, c4); }, "divide_class", "Wrong classes for C_4v", 1);
  expect_fatal([&] { divide(3, c4); }, "divide_class", "Wrong classes for C_i, C_s or C_2", 1);
  expect_fatal([&] { divide(33, c4); }, "divide_class", "code_group not correct", 1);
  // The classes of C_4 read as S_4: a proper rotation is no operation of S_4.
  expect_fatal([&] { divide(26, c4); }, "divide_class", "wrong operation", 1);
  // Swapping the first two matrices moves the identity to second place, which divide_class refuses
  // because it expects it first.
  op_list shifted = c4;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) std::swap(shifted.rot(i, j, 1), shifted.rot(i, j, 2));
  expect_fatal([&] { divide(6, shifted); }, "divide_class",
               "the first operation is not the identity", 1);

  farray<cplx, 2> chars(12, 12);
  farray<std::string, 1> reps(12), names(12), act(12);
  // Markers placed before a call that stops show what set_irr_rap resets before it rejects the
  // code: characters, the first class name and the activities are set to defaults, while reps(1)
  // and names(2) survive.
  chars(3, 3) = 5.0;
  reps(1) = "mine";
  names(2) = "mine";
  expect_fatal([&] { set_irr_rap(0, n, chars.view(), reps.view(), names.view(), act.view()); },
               "set_irr_rap", "code number not allowed", 1);
  EXPECT_EQ(chars(3, 3), cplx(1));
  EXPECT_EQ(names(1), "E    ");
  EXPECT_EQ(act(7), "   ");
  EXPECT_EQ(reps(1), "mine");
  EXPECT_EQ(names(2), "mine");
  set_irr_rap(14, n, chars.view(), reps.view(), names.view(), act.view());
  EXPECT_EQ(n, 5);
  // The table of code 14 has five representations, so a second call must leave the sixth label
  // alone.
  reps(6) = "beyond";
  set_irr_rap(14, n, chars.view(), reps.view(), names.view(), act.view());
  EXPECT_EQ(reps(6), "beyond");
  EXPECT_EQ(reps(2), "A_2  G_2 D_1'  ");
}
