/*
 * Turns point-group operations into 2x2 spin matrices, sorts each operation and its -E partner
 * into classes, matches the classes to character-table columns, and checks the result by group
 * theory and by fixed expectations. The FindU tests look at the matrices alone. For the rest,
 * classify() runs the whole chain for one group and returns a record that the tests read. The
 * record also holds the sign by which a product of two spin matrices differs from the matrix of
 * the product operation, so elements (op, sign) can be multiplied with integers. Later tests also
 * pass wrong codes, reordered lists and incomplete lists.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>

#include "point_group_test_util.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/double_group_classes.hpp"
#include "structure/double_group_tables.hpp"
#include "structure/point_group.hpp"
#include "structure/spin_rotation.hpp"

using namespace sorvane;
using namespace pgtest;
using symtest::expect_fatal;

namespace {

using m2 = std::array<cplx, 4>;  // by columns: (1,1), (2,1), (1,2), (2,2)

const cplx I(0, 1);

m2 spin_of(fview<const double, 2> r) {
  farray<cplx, 2> u(2, 2);
  find_u(r, u.view());
  return {u(1, 1), u(2, 1), u(1, 2), u(2, 2)};
}

// With storage by columns, row 1 of a matrix is entries 0 and 2 and row 2 is entries 1 and 3, so
// element (1,1) is a[0] b[0] + a[2] b[1]. The result is listed by columns again.
m2 mul(const m2& a, const m2& b) {
  return {a[0] * b[0] + a[2] * b[1], a[1] * b[0] + a[3] * b[1], a[0] * b[2] + a[2] * b[3],
          a[1] * b[2] + a[3] * b[3]};
}
// Transposing a matrix stored by columns swaps entries 1 and 2, which is why a[2] stands second
// here.
m2 dagger(const m2& a) {
  return {std::conj(a[0]), std::conj(a[2]), std::conj(a[1]), std::conj(a[3])};
}
// n . sigma
m2 sigma(const vec3& n) { return {n[2], n[0] + I * n[1], n[0] - I * n[1], -n[2]}; }
// Sums the absolute differences of the four entries, so a bound on the sum bounds each entry. For
// U in SU(2), U and -U are at least 4 apart, so a small tolerance separates the two signs clearly.
double dist(const m2& a, const m2& b) {
  double d = 0;
  for (int i = 0; i < 4; ++i) d += std::abs(a[i] - b[i]);
  return d;
}
cplx e(double degrees) { return std::polar(1.0, degrees * std::numbers::pi / 180); }

// An improper operation is the rotation matrix times -1. Rotating by 180 degrees about z gives
// diag(-1, -1, 1), so the improper one is diag(1, 1, -1), the mirror normal to z.
farray<double, 2> op(vec3 axis, double degrees, bool improper = false) {
  const mat3 r = symtest::rotation(axis, degrees * std::numbers::pi / 180);
  farray<double, 2> m(3, 3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i + 1, j + 1) = (improper ? -1 : 1) * r[i][j];
  return m;
}

// A double group classified: elements (op, sign) with sign index 0 for +1 and 1 for -1.
struct classified {
  op_list ops;
  int code = 0, n_classes = 0, n_table = 0, n_reps = 0;
  // These extents are capacities: 48 operations, 24 classes or columns, 12 members per class and
  // 12 representations. Loops have to stop at ops.n, n_classes, size(k) and n_reps.
  farray<cplx, 3> spin{2, 2, 48};
  farray<int, 1> size{24}, column{24};
  farray<int, 2> members{12, 24}, sign{12, 24};
  farray<cplx, 2> chars{12, 24};
  farray<std::string, 1> reps{12}, names{24}, names2{24};
  // Table column of element (op, s), where the second index is 1 for sign +1 and 2 for sign -1.
  farray<int, 2> column_of{48, 2};
  farray<int, 2> spin_sign{48, 48};  // U(a) U(b) = spin_sign(a, b) U(ab)

  // Goes from element to column to character, so it needs column_of filled by classify and s equal
  // to 1 or 2, not the sign itself.
  cplx chi(int rep, int op, int s) const { return chars(rep, column_of(op, s)); }
  int order() const { return 2 * ops.n; }
};

// The order of the calls matters: the code from find_group selects both the expected classes and
// the table, and divide_class_so reads the spin matrices, so these are filled first.
classified classify(const op_list& ops) {
  classified c;
  c.ops = ops;
  std::string label;
  find_group(ops.n, ops.rot.view(), label, c.code);
  // One matrix per operation is stored; the element with sign -1 is represented by its negative.
  for (int k = 1; k <= ops.n; ++k) find_u(ops.rot.column(k), c.spin.column(k));
  divide_class_so(c.code, ops.n, ops.rot.view(), c.spin.view(), c.sign.view(), c.n_classes,
                  c.size.view(), c.members.view(), c.column.view());
  // The characters and names are indexed by table column, not by class number. Only c.column(k)
  // links the two, so a character of class k is chars(i, column(k)).
  set_irr_rap_so(c.code, c.n_table, c.n_reps, c.chars.view(), c.reps.view(), c.names.view(),
                 c.names2.view());
  for (int k = 1; k <= c.n_classes; ++k)
    for (int j = 1; j <= c.size(k); ++j)
      c.column_of(c.members(j, k), c.sign(j, k) == 1 ? 1 : 2) = c.column(k);
  auto u = [&](int k) {
    return m2{c.spin(1, 1, k), c.spin(2, 1, k), c.spin(1, 2, k), c.spin(2, 2, k)};
  };
  for (int a = 1; a <= ops.n; ++a)
    for (int b = 1; b <= ops.n; ++b) {
      const m2 p = mul(u(a), u(b));
      m2 q = u(ops.prod(a, b));
      // Tries +1 first and then the negated matrix. For the two-fold rotation about z, U =
      // diag(-i, i) and U U = diag(-1, -1), while the product operation is the identity with U =
      // 1, so the sign is -1. If neither fits, the entry stays 0.
      c.spin_sign(a, b) = dist(p, q) < 1e-9 ? 1 : 0;
      if (c.spin_sign(a, b) == 0) {
        for (cplx& z : q) z = -z;
        c.spin_sign(a, b) = dist(p, q) < 1e-9 ? -1 : 0;
      }
      // A non-fatal check, since the fatal gtest assertions can only be used in functions
      // returning void.
      EXPECT_NE(c.spin_sign(a, b), 0) << "U is no projective representation";
    }
  return c;
}

// Names are padded with blanks, so only the part before the first blank is compared. A name
// without a blank is compared whole, because substr accepts npos as the length. The result 0 means
// not found, as the valid indices start at 1.
int index_of(const farray<std::string, 1>& names, int n, const std::string& name) {
  for (int i = 1; i <= n; ++i)
    if (names(i).substr(0, names(i).find(' ')) == name) return i;
  return 0;
}

}  // namespace

// For every operation of the cube and of the hexagonal lattice: U is in SU(2) and rotates the
// Pauli vector as the proper part R of the operation does, U (n.sigma) U^H = (R n).sigma, and the
// matrices multiply as the operations up to the sign of -E.
TEST(FindU, SpinMatricesRepresentTheRotations) {
  for (bool hex : {false, true}) {
    const op_list ops = lattice_operations(hex);
    for (int k = 1; k <= ops.n; ++k) {
      SCOPED_TRACE(ops.names[k - 1]);
      const m2 u = spin_of(ops.rot.column(k));
      EXPECT_NEAR(std::abs(u[0] * u[3] - u[1] * u[2] - 1.0), 0, 1e-12);
      EXPECT_LT(dist(mul(u, dagger(u)), {1, 0, 0, 1}), 1e-12);
      // The determinant is +1 or -1, and multiplying the operation by it leaves the proper part R.
      const double p = det(ops, k);
      // The second vector has three different nonzero components, so a mistake in any column of R
      // shows up, which the x axis alone would not reveal.
      for (const vec3& n : {vec3{1, 0, 0}, vec3{0.3, -0.5, 0.8}}) {
        vec3 rn{};
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) rn[i] += p * ops.rot(i + 1, j + 1, k) * n[j];
        // This relation does not change when U becomes -U, because U enters twice. The product
        // check below also accepts both signs, so this test leaves the sign of each matrix open.
        EXPECT_LT(dist(mul(mul(u, sigma(n)), dagger(u)), sigma(rn)), 1e-12);
      }
      for (int b = 1; b <= ops.n; ++b) {
        const m2 prod = mul(u, spin_of(ops.rot.column(b)));
        const m2 target = spin_of(ops.rot.column(ops.prod(k, b)));
        m2 minus = target;
        for (cplx& z : minus) z = -z;
        EXPECT_LT(std::min(dist(prod, target), dist(prod, minus)), 1e-12);
      }
    }
  }
}

// Fixes the signs that the previous test leaves open. Improper operations must give the matrix of
// their proper part: inversion gives the unit matrix and the mirror normal to z the matrix of the
// two-fold rotation about z.
TEST(FindU, SignConventions) {
  const m2 one{1, 0, 0, 1};
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 0).view()), one), 1e-15);
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 0, true).view()), one), 1e-15);
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 180).view()), {-I, 0, 0, I}), 1e-12);
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 180, true).view()), {-I, 0, 0, I}), 1e-12);
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 90).view()), {e(-45), 0, 0, e(45)}), 1e-12);
  // Angles above 180 degrees count as negative ones: 270 is taken as -90, giving diag(e(45),
  // e(-45)). Half of 270 would give e(-135) in the first entry, which is the opposite sign.
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 270).view()), {e(45), 0, 0, e(-45)}), 1e-12);
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 120).view()), {e(-60), 0, 0, e(60)}), 1e-12);
  EXPECT_LT(dist(spin_of(op({0, 0, 1}, 240).view()), {e(60), 0, 0, e(-60)}), 1e-12);
  const double h = 1 / std::sqrt(2.0);
  // A two-fold rotation is -i n.sigma, and n and -n describe the same rotation, so the choice of
  // axis sense decides the sign. Here the factor is +i, which corresponds to the axis (1, 0, -1);
  // for (1, 1, 0) below the axis is used as given.
  m2 expect = sigma({-h, 0, h});
  for (cplx& z : expect) z *= I;
  EXPECT_LT(dist(spin_of(op({-1, 0, 1}, 180).view()), expect), 1e-12);
  expect = sigma({h, h, 0});
  for (cplx& z : expect) z *= -I;
  EXPECT_LT(dist(spin_of(op({1, 1, 0}, 180).view()), expect), 1e-12);
}

// For every group in every orientation: each class has its own column and the column names give
// the class sizes; the double-valued rows are orthogonal over the 2n elements, their dimensions
// square to n, -E carries -d, and each row obeys the functional equation of irreducible
// characters, sum_k chi(g k h k^-1) = |G| chi(g) chi(h) / d, over the double group built from the
// matrices of find_u.
TEST(DoubleGroups, TablesAreIrreducibleSpinorCharactersOfEveryGroup) {
  for (const group_case& g : group_cases()) {
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    const int n = c.n_classes, order = c.order();
    // The code and the class count are fatal checks because the loops below use them to index the
    // tables.
    ASSERT_EQ(c.code, g.code);
    ASSERT_EQ(n, c.n_table);
    EXPECT_EQ(c.column(1), 1);
    std::set<int> cols;
    int total = 0;
    for (int k = 1; k <= n; ++k) {
      const int col = c.column(k);
      ASSERT_GE(col, 1);
      ASSERT_LE(col, n);
      cols.insert(col);
      // A second name marks a class that holds members of both signs, and the count in the first
      // name then covers half of it: a leading 3 stands for 2 * 3 = 6 members.
      const bool both = c.names2(col) != "     ";
      EXPECT_EQ(c.size(k), prefix_count(c.names(col)) * (both ? 2 : 1)) << c.names(col);
      std::set<int> signs;
      for (int j = 1; j <= c.size(k); ++j) signs.insert(c.sign(j, k));
      if (both) {
        EXPECT_EQ(signs.size(), 2u) << c.names(col);
      }
      total += c.size(k);
    }
    // With each column between 1 and n, n distinct values mean that the map from classes to
    // columns is a permutation.
    EXPECT_EQ(static_cast<int>(cols.size()), n) << "a column used twice";
    // The classes must account for all 2n elements, for instance 2 for C_1, which has just E and
    // -E.
    EXPECT_EQ(total, order);

    double dims = 0;
    bool complex_chars = false;
    for (int i = 1; i <= c.n_reps; ++i) {
      const double d = c.chars(i, 1).real();
      // Column 2 belongs to -E, which a double-valued representation maps to minus the unit
      // matrix, so the character is exactly -d.
      EXPECT_EQ(c.chars(i, 2), cplx(-d));
      dims += d * d;
      for (int j = 1; j <= c.n_reps; ++j) {
        // The sum over elements is done class by class, each term weighted by the class size. It
        // gives 2n for a row with itself and 0 for two different rows.
        cplx rows = 0;
        for (int k = 1; k <= n; ++k)
          rows += c.chars(i, c.column(k)) * std::conj(c.chars(j, c.column(k))) *
                  static_cast<double>(c.size(k));
        EXPECT_NEAR(std::abs(rows - cplx(i == j ? order : 0)), 0, 1e-10) << i << " " << j;
      }
      for (int j = 1; j <= n; ++j)
        if (std::abs(c.chars(i, j).imag()) > 1e-12) complex_chars = true;
    }
    // The squared dimensions of all irreducible representations add up to 2n. The single-valued
    // ones take n of that, so n is left for the rows of this table.
    EXPECT_EQ(dims, c.ops.n);
    EXPECT_EQ(complex_chars, is_complex_so(c.code));

    // Elements (op, s); class representatives suffice for g and h.
    auto product = [&](int a, int sa, int b, int sb, int& s) {
      // The sign of the product is the two signs times the sign from the spin matrices. For the
      // two-fold rotation about z, (C2, +1)(C2, +1) is (E, -1). The sign goes out through s, the
      // operation through the return value.
      s = sa * sb * c.spin_sign(a, b);
      return c.ops.prod(a, b);
    };
    for (int i = 1; i <= c.n_reps; ++i) {
      const double d = c.chars(i, 1).real();
      for (int kg = 1; kg <= n; ++kg)
        for (int kh = 1; kh <= n; ++kh) {
          const int ga = c.members(1, kg), gs = c.sign(1, kg);
          const int ha = c.members(1, kh), hs = c.sign(1, kh);
          cplx sum = 0;
          for (int k = 1; k <= c.ops.n; ++k)
            for (int ks : {1, -1}) {
              // k^-1 = (inverse(k), ks * sign of U(k) U(inverse(k)))
              const int ki = c.ops.inverse(k), kis = ks * c.spin_sign(k, ki);
              int s1, s2, s3;
              // Multiplies from left to right, g k, then h, then k^-1, and hands the sign of each
              // step to the next. Dropping a sign would put the element in the column of its -E
              // partner, where the character is the opposite.
              const int p1 = product(ga, gs, k, ks, s1);
              const int p2 = product(p1, s1, ha, hs, s2);
              const int p3 = product(p2, s2, ki, kis, s3);
              sum += c.chi(i, p3, s3 == 1 ? 1 : 2);
            }
          // For g = h = E each of the 2n terms is d, and the right side is 2n * d * d / d, the
          // same number.
          const cplx rhs =
              double(order) * c.chi(i, ga, gs == 1 ? 1 : 2) * c.chi(i, ha, hs == 1 ? 1 : 2) / d;
          ASSERT_NEAR(std::abs(sum - rhs), 0, 1e-9) << c.reps(i) << " " << kg << " " << kh;
        }
    }
  }
}

// The spinor representation itself (character: sign times trace of U) holds the listed
// double-valued representations once each (C_1 and C_i: G_2 twice).
TEST(DoubleGroups, SpinorRepresentationDecomposes) {
  // Keyed by group code; a name listed twice stands for multiplicity 2. The lookup uses at(), so a
  // group code without an entry throws.
  const std::map<int, std::vector<std::string>> content = {
      {1, {"G_2", "G_2"}},    {2, {"G_2+", "G_2+"}},  {3, {"G_3", "G_4"}},    {4, {"G_3", "G_4"}},
      {16, {"G_3+", "G_4+"}}, {5, {"G_4", "G_5"}},    {27, {"G_4+", "G_5+"}}, {6, {"G_5", "G_6"}},
      {26, {"G_5", "G_6"}},   {18, {"G_5+", "G_6+"}}, {7, {"G_7", "G_8"}},    {17, {"G_7", "G_8"}},
      {19, {"G_7+", "G_8+"}}, {8, {"G_5"}},           {12, {"G_5"}},          {28, {"G_5"}},
      {20, {"G_5+"}},         {29, {"G_5+"}},         {10, {"G_6"}},          {14, {"G_6"}},
      {24, {"G_6"}},          {30, {"G_6"}},          {31, {"G_6"}},          {22, {"G_6+"}},
      {32, {"G_6+"}},         {11, {"G_7"}},          {15, {"G_7"}},          {21, {"G_7"}},
      {23, {"G_7+"}},         {9, {"G_4"}},           {13, {"G_4"}},          {25, {"G_4+"}}};
  for (const group_case& g : group_cases()) {
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    std::map<std::string, int> expect;
    for (const std::string& r : content.at(c.code)) ++expect[r];
    for (int i = 1; i <= c.n_reps; ++i) {
      cplx m = 0;
      for (int k = 1; k <= c.ops.n; ++k) {
        const cplx tr = c.spin(1, 1, k) + c.spin(2, 2, k);
        // The spinor character is tr for sign +1 and -tr for sign -1. For C_1 the row is 1, -1 and
        // tr is 2, so m = (1 * 2 + (-1) * (-2)) / 2 = 2, the two G_2 of the list.
        m += std::conj(c.chi(i, k, 1)) * tr + std::conj(c.chi(i, k, 2)) * (-tr);
      }
      m /= double(c.order());
      const std::string name = c.reps(i).substr(0, c.reps(i).find(' '));
      // Looking up a name that is not in the list creates a zero, so representations not listed
      // are required to have multiplicity 0.
      EXPECT_NEAR(std::abs(m - cplx(expect[name])), 0, 1e-10) << name;
    }
  }
}

TEST(DoubleGroups, ColumnsOfParticularGroups) {
  const classified c1 = classify(group_operations(find_case("C_1")));
  EXPECT_EQ(c1.n_classes, 2);
  EXPECT_EQ(c1.column(2), 2);
  EXPECT_EQ(c1.reps(1), "G_2            ");
  EXPECT_EQ(c1.chars(1, 2), cplx(-1));

  const classified c2 = classify(group_operations(find_case("C_2 z")));
  // Classes are numbered in the order in which they are formed, not by column: here -E, column 2,
  // is the third class.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(c2.column(k), (std::array<int, 4>{1, 3, 2, 4})[k - 1]);

  // C_3: the rotation by 120 degrees with sign +1 is "C3", with the character e(60) in G_4, the
  // (2, 2) entry of its spin matrix; the one by 240 degrees is "C3^2" with e(-60).
  const classified c3 = classify(group_operations(find_case("C_3 z")));
  const int g4 = index_of(c3.reps, c3.n_reps, "G_4");
  for (int k = 2; k <= c3.ops.n; ++k) {
    const double t = angle_rot(c3.ops.rot.column(k));
    const int col = c3.column_of(k, 1);
    EXPECT_EQ(c3.names(col), std::abs(t - 120) < 1e-9 ? "C3   " : "C3^2 ");
    EXPECT_NEAR(std::abs(c3.chars(g4, col) - e(std::abs(t - 120) < 1e-9 ? 60 : -60)), 0, 1e-15);
    EXPECT_NEAR(std::abs(c3.chars(g4, col) - c3.spin(2, 2, k)), 0, 1e-12);
  }

  // D_3h: the horizontal mirror with its -E partner is one class of two (column 6), the six
  // vertical-mirror members column 9.
  const classified d3h = classify(group_operations(find_case("D_3h C2 x")));
  for (int k = 1; k <= d3h.n_classes; ++k) {
    // Type 5 is a mirror, and type 4, used further down, a two-fold rotation.
    if (tipo_sym(d3h.ops.rot.column(d3h.members(1, k))) != 5) continue;
    EXPECT_EQ(d3h.column(k), d3h.size(k) == 2 ? 6 : 9);
  }

  // O_h in the order of the lattice list.
  const classified oh = classify(group_operations(find_case("O_h")));
  // Entry k - 1 is the column of class k. The numbers 1 to 16 each occur once, and -E (column 2)
  // comes as class 11. A different order of the operation list would change this sequence.
  const int expect_oh[16] = {1, 5, 8, 6, 3, 9, 13, 16, 14, 11, 2, 7, 4, 10, 15, 12};
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(oh.column(k), expect_oh[k - 1]);
  const classified o = classify(group_operations(find_case("O")));
  for (int k = 1; k <= o.n_classes; ++k)
    if (tipo_sym(o.ops.rot.column(o.members(1, k))) == 4) {
      // The three two-fold rotations about the cube axes with their -E partners make a class of 6,
      // in column 5; the six about the face diagonals make one of 12, in column 8.
      EXPECT_EQ(o.column(k), o.size(k) == 6 ? 5 : 8);
    }

  // T: the class opened by the rotation about (-1,-1,-1) is "4C3'", about (1,1,1) "4C3".
  const classified t = classify(group_operations(find_case("T")));
  for (int k = 1; k <= t.n_classes; ++k) {
    // The first member is the one that opened the class, and its name carries the axis. The name
    // list is 0-based while members holds 1-based operation numbers, hence the - 1.
    const std::string& name = t.ops.names[t.members(1, k) - 1];
    if (t.sign(1, k) != 1 || name.find("120 deg") == std::string::npos) continue;
    if (name.find("[-1,-1,-1]") != std::string::npos) {
      EXPECT_EQ(t.column(k), 6);
    }
    if (name.find("[1,1,1]") != std::string::npos) {
      EXPECT_EQ(t.column(k), 4);
    }
  }

  // D_4 and D_4h in three orientations: two-fold rotations along the four-fold axis are " C2",
  // along the other Cartesian axes "2C2'", along diagonals "2C2''".
  for (const group_case& g : group_cases()) {
    if (g.code != 10 && g.code != 22) continue;
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    std::array<double, 3> four{};
    // Each match overwrites the last one. In D_4 and D_4h all rotations of type 3 share the
    // four-fold axis, so it does not matter which one is kept.
    for (int k = 1; k <= c.ops.n; ++k)
      if (tipo_sym(c.ops.rot.column(k)) == 3) four = versor(c.ops.rot.column(k));
    for (int k = 1; k <= c.ops.n; ++k) {
      if (tipo_sym(c.ops.rot.column(k)) != 4) continue;
      const auto ax = versor(c.ops.rot.column(k));
      const bool cart = is_axis(ax, 1) || is_axis(ax, 2) || is_axis(ax, 3);
      for (int s = 1; s <= 2; ++s) {
        std::string name = c.names(c.column_of(k, s));
        name = name.substr(name.find_first_not_of(' '));
        name = name.substr(0, name.find(' '));
        // The four-fold axis is tested first because it can itself be a Cartesian axis, as in the
        // z orientation, and would otherwise be expected under "2C2'".
        EXPECT_EQ(name, is_parallel(ax, four) ? "C2" : cart ? "2C2'" : "2C2''");
      }
    }
  }

  // D_2h: each mirror class takes the column of the two-fold class along its normal plus 5.
  for (const group_case& g : group_cases()) {
    if (g.code != 20) continue;
    const classified c = classify(group_operations(g));
    for (int m = 1; m <= c.ops.n; ++m) {
      if (tipo_sym(c.ops.rot.column(m)) != 5) continue;
      for (int a = 1; a <= c.ops.n; ++a)
        if (tipo_sym(c.ops.rot.column(a)) == 4 &&
            is_parallel(versor(c.ops.rot.column(a)), mirror_axis(c.ops.rot.column(m)))) {
          // The mirror is inversion times the two-fold rotation about its normal; a rotation in
          // column 3 would put its mirror in column 8.
          EXPECT_EQ(c.column_of(m, 1), c.column_of(a, 1) + 5) << g.label;
        }
    }
  }
}

// D_3, C_3v and D_3d: the two classes of three two-fold rotations (mirrors) take both columns of
// their pair, the one with more members of sign +1 the first ("3C2'", "3s_v").
TEST(DoubleGroups, TrigonalPairsUseBothColumns) {
  for (const group_case& g : group_cases()) {
    if (g.code != 9 && g.code != 13 && g.code != 25) continue;
    SCOPED_TRACE(g.label);
    const classified c = classify(group_operations(g));
    std::set<int> used;
    for (int k = 1; k <= c.n_classes; ++k) {
      const int t = tipo_sym(c.ops.rot.column(c.members(1, k)));
      if (t != 4 && t != 5) continue;
      // With three members, the count of +1 signs is either below 2 or at least 2, so there is no
      // tie. Signs +1, -1, -1 give plus = 1, and the class must have the name starting with '-'.
      int plus = 0;
      for (int j = 1; j <= c.size(k); ++j) plus += c.sign(j, k) == 1;
      EXPECT_EQ(c.size(k), 3);
      const std::string name = c.names(c.column(k));
      EXPECT_EQ(name[name.find_first_not_of(' ')] == '-', plus < 2) << name;
      used.insert(c.column(k));
    }
    // D_3d (code 25) has both two-fold rotations and mirrors, hence two pairs of columns; the
    // other two groups have one pair.
    EXPECT_EQ(used.size(), g.code == 25 ? 4u : 2u);
  }
}

TEST(DoubleGroups, TablesAndNames) {
  int n = 0, reps = 0;
  farray<cplx, 2> chars(12, 24);
  farray<std::string, 1> rep(12), names(24), names2(24);
  // These marks are set before a call that has to fail, so that the checks after it show what the
  // routine writes before it looks at the code.
  chars(4, 7) = 9.0;
  names(3) = "mine";
  names2(5) = "mine";
  expect_fatal(
      [&] { set_irr_rap_so(33, n, reps, chars.view(), rep.view(), names.view(), names2.view()); },
      "set_irr_rap_so", "code number not allowed", 1);
  // The defaults are written even for a refused code: 1 for the characters, -1 in column 2, and
  // blank second names. The first names from column 3 on keep what the caller had there.
  EXPECT_EQ(chars(4, 7), cplx(1));
  EXPECT_EQ(chars(4, 2), cplx(-1));
  EXPECT_EQ(names2(5), "     ");
  EXPECT_EQ(names(2), "-E   ");
  EXPECT_EQ(names(3), "mine");

  // D_6 and C_6v share characters and representations and differ in columns 8 and 9 only.
  farray<cplx, 2> c6v(12, 24);
  farray<std::string, 1> rep6v(12), names6v(24), names26v(24);
  set_irr_rap_so(11, n, reps, chars.view(), rep.view(), names.view(), names2.view());
  set_irr_rap_so(15, n, reps, c6v.view(), rep6v.view(), names6v.view(), names26v.view());
  EXPECT_EQ(n, 9);
  // Runs over the full capacity, past the 9 columns in use, so the entries behind the table have
  // to agree as well.
  for (int j = 1; j <= 24; ++j) {
    for (int i = 1; i <= 12; ++i) EXPECT_EQ(chars(i, j), c6v(i, j));
    EXPECT_EQ(names(j) == names6v(j) && names2(j) == names26v(j), j != 8 && j != 9) << j;
  }
  for (int i = 1; i <= reps; ++i) EXPECT_EQ(rep(i), rep6v(i));
  EXPECT_EQ(names(8), " 3C2'");
  EXPECT_EQ(names2(9), "-3C2'");

  EXPECT_TRUE(is_complex_so(28));
  EXPECT_FALSE(is_complex_so(8));
  // The stop is reported under the name is_complex, not is_complex_so.
  expect_fatal([] { is_complex_so(0); }, "is_complex", "code is out of range", 1);
  // A sign of -1 moves on to the next column, 4 to 5, and +1 keeps the given one.
  EXPECT_EQ(set_e(-1, 4), 5);
  EXPECT_EQ(set_e(1, 4), 4);

  const classified c = classify(group_operations(find_case("C_4v z")));
  farray<std::string, 2> member(12, 24);
  set_class_el_name_so(c.ops.n, c.ops.names, c.sign.view(), c.n_classes, c.size.view(),
                       c.members.view(), member.view());
  for (int k = 1; k <= c.n_classes; ++k)
    for (int j = 1; j <= c.size(k); ++j) {
      const std::string& op = c.ops.names[c.members(j, k) - 1];
      // The names have a fixed width of 55. For sign -1 the trailing blanks are cut, " E" is
      // appended and the rest is filled up: "identity" has 8 characters, 2 are added, and 45
      // blanks follow.
      EXPECT_EQ(member(j, k).size(), 55u);
      if (c.sign(j, k) == 1)
        EXPECT_EQ(member(j, k), op + std::string(10, ' '));
      else
        EXPECT_EQ(member(j, k), op.substr(0, op.find_last_not_of(' ') + 1) + " E" +
                                    std::string(53 - op.find_last_not_of(' ') - 1, ' '));
    }
  for (int k = 1; k <= c.n_classes; ++k)
    if (c.column(k) == 2) {
      EXPECT_EQ(member(1, k), "identity E" + std::string(45, ' '));
    }
}

TEST(DoubleGroups, ConjugationAndFailures) {
  const classified c = classify(group_operations(find_case("D_4 z")));
  farray<double, 2> rp(3, 3);
  farray<cplx, 2> up(2, 2);
  // Conjugating by an element and comparing with the product g r g^-1 taken directly.
  for (int g = 1; g <= c.ops.n; ++g)
    for (int r = 1; r <= c.ops.n; ++r) {
      coniug_mat_so(c.ops.rot.column(g), c.spin.column(g), c.ops.rot.column(r), c.spin.column(r),
                    rp.view(), up.view());
      const int target = c.ops.prod(c.ops.prod(g, r), c.ops.inverse(g));
      int found = 0;
      for (int b = 1; b <= c.ops.n; ++b) {
        farray<cplx, 2> minus(2, 2);
        for (int i = 1; i <= 2; ++i)
          for (int j = 1; j <= 2; ++j) minus(i, j) = -c.spin(i, j, b);
        if (compare_mat_so(rp.view(), up.view(), c.ops.rot.column(b), c.spin.column(b))) found = b;
        // The conjugated spin matrix may be minus the stored one, so both signs are tried. In D_4,
        // conjugating the two-fold rotation about x by the one about z gives the same rotation
        // with the opposite spin matrix. Only the operation is compared with target; found stays 0
        // if nothing matches.
        if (compare_mat_so(rp.view(), up.view(), c.ops.rot.column(b), minus.view())) found = b;
      }
      EXPECT_EQ(found, target);
    }

  int n = 0;
  farray<int, 1> size(24), column(24);
  farray<int, 2> members(12, 24), sign(12, 24);
  // The operations are those of D_4, whose double group has 7 classes, while the one of C_2v has
  // 5, so the count cannot fit code 12.
  expect_fatal(
      [&] {
        divide_class_so(12, c.ops.n, c.ops.rot.view(), c.spin.view(), sign.view(), n, size.view(),
                        members.view(), column.view());
      },
      "divide_class_so", "Wrong classes for C_2v", 1);
  expect_fatal(
      [&] {
        divide_class_so(0, c.ops.n, c.ops.rot.view(), c.spin.view(), sign.view(), n, size.view(),
                        members.view(), column.view());
      },
      "divide_class_so", "code_group not correct", 1);
  // A list whose first operation is not the identity is taken as given: the classes are formed
  // and the run stops only at the class count of the code.
  farray<double, 3> rot = c.ops.rot;
  farray<cplx, 3> spin = c.spin;
  // Rotations and spin matrices are swapped together, so each operation keeps its own matrix and
  // only the order of the list changes.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) std::swap(rot(i, j, 1), rot(i, j, 2));
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) std::swap(spin(i, j, 1), spin(i, j, 2));
  expect_fatal(
      [&] {
        divide_class_so(12, c.ops.n, rot.view(), spin.view(), sign.view(), n, size.view(),
                        members.view(), column.view());
      },
      "divide_class_so", "Wrong classes for C_2v", 1);
}

TEST(DoubleGroups, CheckTgroupReportsWhatIsNotAGroup) {
  const classified c = classify(group_operations(find_case("C_4v z")));
  const int n = c.ops.n;
  // Holds the full double group: elements 1 to n with the matrices as they are, and n + 1 to 2n
  // with the same rotations and negated spin matrices.
  farray<double, 3> rot(3, 3, 2 * n);
  farray<cplx, 3> spin(2, 2, 2 * n);
  for (int k = 1; k <= n; ++k)
    for (int s = 0; s < 2; ++s) {
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) rot(i, j, k + s * n) = c.ops.rot(i, j, k);
      for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) spin(i, j, k + s * n) = (s ? -1.0 : 1.0) * c.spin(i, j, k);
    }
  const std::string path =
      (std::filesystem::temp_directory_path() / ("check_tgroup_" + std::to_string(getpid())))
          .string();
  {
    // The capture lives in its own block so that it has ended before the next one opens the same
    // path.
    symtest::capture_unit6 out(path);
    check_tgroup(2 * n, spin.view(), rot.view());
    EXPECT_EQ(out.text(), "");
  }
  {
    // Without -E the list is not closed: the products that need -E are missing.
    symtest::capture_unit6 out(path);
    check_tgroup(n, spin.view(), rot.view());
    const std::string text = out.text();
    int lines = 0;
    for (char ch : text) lines += ch == '\n';
    int expect = 0;
    // A pair with sign -1 has a product whose spin matrix is the negated one, which the short list
    // lacks. Each such ordered pair must give one line of output.
    for (int a = 1; a <= n; ++a)
      for (int b = 1; b <= n; ++b) expect += c.spin_sign(a, b) == -1;
    EXPECT_EQ(lines, expect);
    // Keeps the line count from passing trivially with zero expected lines.
    EXPECT_GT(expect, 0);
    EXPECT_NE(text.find(" problem, i,j"), std::string::npos);
  }
}
