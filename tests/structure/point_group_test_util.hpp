// Helpers of the point-group tests: the 32 crystallographic point groups in the orientations the
// lattice search gives them (generated inside the rotations of a cubic or a hexagonal lattice,
// kept in the order of the lattice list), and their multiplication tables.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "structure/symm_base.hpp"
#include "symmetry_test_util.hpp"

namespace pgtest {

using namespace sorvane;
using symtest::mat3;
using symtest::vec3;
using cplx = std::complex<double>;

// A generator: rotation by `degrees` about `axis`, times the inversion when improper.
struct generator {
  // Need not be a unit vector, since symtest::rotation divides by its length. It must not be zero,
  // even when the angle is zero.
  vec3 axis;
  double degrees;
  bool improper = false;
};
// A rotation by zero degrees is the identity, and the improper flag turns it into minus the
// identity. The axis has no effect but must be non-zero to be normalised.
inline generator inv() { return {{0, 0, 1}, 0, true}; }
// A half-turn about n is 2 n n^T - 1, and its negative 1 - 2 n n^T is the reflection through the
// plane normal to n. For n = z, diag(-1, -1, 1) becomes diag(1, 1, -1).
inline generator mirror(vec3 normal) { return {normal, 180, true}; }

struct group_case {
  // Serves as the lookup key of find_case, so it has to stay unique within the table.
  std::string label;  // group and orientation
  // Runs from 1 to 32 and is shared by all orientations of one group.
  int code;
  // Selects the lattice whose operations are searched. A three-fold axis along z needs the
  // hexagonal one, while a three-fold axis along [111] exists only in the cubic one.
  bool hexagonal;  // lattice: hexagonal (six-fold axis z) or cubic
  std::vector<generator> gens;
};

// Gives in-plane hexagonal directions: {r3, 1, 0} lies 30 degrees from x and {1, r3, 0} lies 60
// degrees from x.
inline const double r3 = std::sqrt(3.0);

inline std::vector<group_case> group_cases() {
  const vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, d111{1, 1, 1};
  return {
      {"C_1", 1, false, {}},
      {"C_i", 2, false, {inv()}},
      {"C_s z", 3, false, {mirror(z)}},
      {"C_s [110]", 3, false, {mirror({1, 1, 0})}},
      {"C_2 z", 4, false, {{z, 180}}},
      {"C_2 [1-10]", 4, false, {{{1, -1, 0}, 180}}},
      {"C_3 z", 5, true, {{z, 120}}},
      {"C_3 [111]", 5, false, {{d111, 120}}},
      {"C_4 z", 6, false, {{z, 90}}},
      {"C_4 x", 6, false, {{x, 90}}},
      {"C_4 y", 6, false, {{y, 90}}},
      {"C_6", 7, true, {{z, 60}}},
      {"D_2 xyz", 8, false, {{z, 180}, {x, 180}}},
      {"D_2 z [110]", 8, false, {{z, 180}, {{1, 1, 0}, 180}}},
      {"D_2 x [011]", 8, false, {{x, 180}, {{0, 1, 1}, 180}}},
      {"D_2 y [101]", 8, false, {{y, 180}, {{1, 0, 1}, 180}}},
      {"D_2 hexagonal 30 deg", 8, true, {{z, 180}, {{r3, 1, 0}, 180}}},
      {"D_3 z, C2 x", 9, true, {{z, 120}, {x, 180}}},
      {"D_3 z, C2 y", 9, true, {{z, 120}, {y, 180}}},
      {"D_3 [111]", 9, false, {{d111, 120}, {{1, -1, 0}, 180}}},
      {"D_4 z", 10, false, {{z, 90}, {x, 180}}},
      {"D_4 x", 10, false, {{x, 90}, {y, 180}}},
      {"D_4 y", 10, false, {{y, 90}, {z, 180}}},
      {"D_6", 11, true, {{z, 60}, {x, 180}}},
      {"C_2v z, s x", 12, false, {{z, 180}, mirror(x)}},
      {"C_2v z, s [110]", 12, false, {{z, 180}, mirror({1, 1, 0})}},
      {"C_2v x, s y", 12, false, {{x, 180}, mirror(y)}},
      {"C_2v x, s [011]", 12, false, {{x, 180}, mirror({0, 1, 1})}},
      {"C_2v y, s [101]", 12, false, {{y, 180}, mirror({1, 0, 1})}},
      {"C_2v [110], s z", 12, false, {{{1, 1, 0}, 180}, mirror(z)}},
      {"C_2v hexagonal", 12, true, {{z, 180}, mirror({1, r3, 0})}},
      {"C_3v z, s x", 13, true, {{z, 120}, mirror(x)}},
      {"C_3v z, s y", 13, true, {{z, 120}, mirror(y)}},
      {"C_3v [111]", 13, false, {{d111, 120}, mirror({1, -1, 0})}},
      {"C_4v z", 14, false, {{z, 90}, mirror(x)}},
      {"C_4v x", 14, false, {{x, 90}, mirror(y)}},
      {"C_4v y", 14, false, {{y, 90}, mirror(z)}},
      {"C_6v", 15, true, {{z, 60}, mirror(x)}},
      {"C_2h z", 16, false, {{z, 180}, inv()}},
      {"C_2h [110]", 16, false, {{{1, 1, 0}, 180}, inv()}},
      {"C_3h", 17, true, {{z, 120}, mirror(z)}},
      {"C_4h z", 18, false, {{z, 90}, inv()}},
      {"C_4h x", 18, false, {{x, 90}, inv()}},
      {"C_6h", 19, true, {{z, 60}, inv()}},
      {"D_2h xyz", 20, false, {{z, 180}, {x, 180}, inv()}},
      {"D_2h z [110]", 20, false, {{z, 180}, {{1, 1, 0}, 180}, inv()}},
      {"D_2h x [011]", 20, false, {{x, 180}, {{0, 1, 1}, 180}, inv()}},
      {"D_2h hexagonal", 20, true, {{z, 180}, {{1, r3, 0}, 180}, inv()}},
      {"D_3h C2 x", 21, true, {{z, 120}, mirror(z), {x, 180}}},
      {"D_3h C2 y", 21, true, {{z, 120}, mirror(z), {y, 180}}},
      {"D_4h z", 22, false, {{z, 90}, {x, 180}, inv()}},
      {"D_4h x", 22, false, {{x, 90}, {y, 180}, inv()}},
      {"D_4h y", 22, false, {{y, 90}, {z, 180}, inv()}},
      {"D_6h", 23, true, {{z, 60}, {x, 180}, inv()}},
      {"D_2d z, C2 x", 24, false, {{z, 90, true}, {x, 180}}},
      {"D_2d z, C2 [110]", 24, false, {{z, 90, true}, {{1, 1, 0}, 180}}},
      {"D_2d x", 24, false, {{x, 90, true}, {y, 180}}},
      {"D_3d C2 x", 25, true, {{z, 120}, {x, 180}, inv()}},
      {"D_3d C2 y", 25, true, {{z, 120}, {y, 180}, inv()}},
      {"D_3d [111]", 25, false, {{d111, 120}, {{1, -1, 0}, 180}, inv()}},
      {"S_4 z", 26, false, {{z, 90, true}}},
      {"S_4 y", 26, false, {{y, 90, true}}},
      {"S_6 z", 27, true, {{z, 120}, inv()}},
      {"S_6 [111]", 27, false, {{d111, 120}, inv()}},
      {"T", 28, false, {{z, 180}, {d111, 120}}},
      {"T_h", 29, false, {{z, 180}, {d111, 120}, inv()}},
      {"T_d", 30, false, {{z, 90, true}, {d111, 120}}},
      {"O", 31, false, {{z, 90}, {d111, 120}}},
      {"O_h", 32, false, {{z, 90}, {d111, 120}, inv()}},
  };
}

inline group_case find_case(const std::string& label) {
  for (const group_case& g : group_cases())
    if (g.label == label) return g;
  // The failure is non-fatal, so the caller goes on with an empty case: code 0 and no generators,
  // which group_operations turns into the identity alone.
  ADD_FAILURE() << "no group case " << label;
  return {};
}

// Operations: Cartesian matrices rot(3, 3, n), their crystal matrices (symm_base::s layout),
// names, and the multiplication table prod(a, b) = index of rot(a) rot(b).
struct op_list {
  // Only operations 1 to n are filled. The arrays have room for 48, the order of the full cubic
  // group.
  int n = 0;
  farray<double, 3> rot{3, 3, 48};
  farray<int, 3> s{3, 3, 48};
  std::vector<std::string> names;
  // An entry of 0 means that the product was not found in the list.
  farray<int, 2> prod{48, 48};
  // Filled by fill_tables, which takes operation 1 to be the identity.
  farray<int, 1> inverse{48};
};

inline bool same(const double* a, const double* b) {
  // Matrix elements in these two lattices are 0, 1/2, 0.866 or 1 in magnitude, so two different
  // operations differ by at least 0.13 in some element, far above the tolerance.
  for (int i = 0; i < 9; ++i)
    if (std::abs(a[i] - b[i]) > 1e-6) return false;
  return true;
}

// c = a b for 3x3 matrices by columns.
inline void mul(const double* a, const double* b, double* c) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // The output is written while the inputs are still being read, so c must not overlap a or b.
      double v = 0;
      for (int l = 0; l < 3; ++l) v += a[i + 3 * l] * b[l + 3 * j];
      c[i + 3 * j] = v;
    }
}

// Returns the 1-based position of m, or 0 when no operation matches. Passing the address of
// element (1, 1, k) relies on the first index running fastest, so that the nine elements lie
// together by columns.
inline int find_op(const op_list& ops, const double* m) {
  for (int k = 1; k <= ops.n; ++k)
    if (same(&ops.rot(1, 1, k), m)) return k;
  return 0;
}

// Needs n and rot to be complete. Each of the n * n products is looked up in the list again, so
// the table also tests that the list is closed.
inline void fill_tables(op_list& ops) {
  double c[9];
  for (int a = 1; a <= ops.n; ++a)
    for (int b = 1; b <= ops.n; ++b) {
      mul(&ops.rot(1, 1, a), &ops.rot(1, 1, b), c);
      ops.prod(a, b) = find_op(ops, c);
      EXPECT_GT(ops.prod(a, b), 0) << "not closed";
      // A product equal to operation 1 identifies b as the inverse of a, which holds only while
      // the identity comes first.
      if (ops.prod(a, b) == 1) ops.inverse(a) = b;
    }
}

// The rotations of the cubic or hexagonal lattice, in the order of set_sym_bl.
inline op_list lattice_operations(bool hexagonal) {
  // The cell has to be in place before set_sym_bl searches it. The call leaves cell_base and
  // symm_base changed for whatever runs next.
  symtest::set_cell(hexagonal ? symtest::hex_lattice(1.6) : symtest::sc_lattice());
  symm_base::set_sym_bl();
  // find_sym is not run here, so the count of crystal operations is set by hand to the whole
  // lattice group.
  symm_base::nsym = symm_base::nrot;
  symm_base::s_axis_to_cart();
  op_list ops;
  ops.n = symm_base::nrot;
  for (int k = 1; k <= ops.n; ++k) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        // The operations are copied out because symm_base is global and the next search overwrites
        // it.
        ops.rot(i, j, k) = symm_base::s_cart(i, j, k);
        ops.s(i, j, k) = symm_base::s(i, j, k);
      }
    ops.names.push_back(symm_base::op_name[k - 1]);
  }
  fill_tables(ops);
  return ops;
}

// The group generated by the case's generators, as a sublist of the lattice operations.
inline op_list group_operations(const group_case& g) {
  const op_list lat = lattice_operations(g.hexagonal);
  // Marks the members by lattice index. Slot 0 receives products that were not found and is never
  // read as a member.
  std::vector<bool> in(lat.n + 1, false);
  // Without this mark a case with no generators, such as C_1, would give an empty group.
  in[1] = true;
  for (const generator& gen : g.gens) {
    const mat3 r = symtest::rotation(gen.axis, gen.degrees * std::numbers::pi / 180);
    double m[9];
    // Converts from r[row][column] to the column order that find_op compares, negating each
    // element for an improper generator.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) m[i + 3 * j] = (gen.improper ? -1 : 1) * r[i][j];
    const int k = find_op(lat, m);
    EXPECT_GT(k, 0) << g.label << ": generator outside the lattice group";
    if (k > 0) in[k] = true;
  }
  // Adds products until a whole sweep finds nothing new. For C_4 about z, the quarter turn times
  // itself gives the half-turn, and the half-turn times the quarter turn gives the three-quarter
  // turn. In a finite group this also yields the inverses.
  for (bool grew = true; grew;) {
    grew = false;
    for (int a = 1; a <= lat.n; ++a)
      for (int b = 1; b <= lat.n; ++b)
        if (in[a] && in[b] && !in[lat.prod(a, b)]) in[lat.prod(a, b)] = grew = true;
  }
  op_list ops;
  // Walking the lattice list upwards keeps its order and leaves the identity first, as fill_tables
  // requires.
  for (int k = 1; k <= lat.n; ++k) {
    if (!in[k]) continue;
    ++ops.n;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        ops.rot(i, j, ops.n) = lat.rot(i, j, k);
        ops.s(i, j, ops.n) = lat.s(i, j, k);
      }
    ops.names.push_back(lat.names[k - 1]);
  }
  // The product table of the lattice uses lattice indices, so the sublist needs its own.
  fill_tables(ops);
  return ops;
}

// Expands along the first row, whose elements are m[0], m[3] and m[6] in column order. Only the
// sign is returned: 1 for a proper operation, -1 for an improper one.
inline int det(const op_list& ops, int k) {
  const double* m = &ops.rot(1, 1, k);
  const double d = m[0] * (m[4] * m[8] - m[7] * m[5]) - m[3] * (m[1] * m[8] - m[7] * m[2]) +
                   m[6] * (m[1] * m[5] - m[4] * m[2]);
  return d > 0 ? 1 : -1;
}

// Equals 1 + 2 cos(angle) for a proper rotation whatever its axis: 3, 2, 1, 0 and -1 for 0, 60,
// 90, 120 and 180 degrees. Improper operations give the negative.
inline double trace(const op_list& ops, int k) {
  return ops.rot(1, 1, k) + ops.rot(2, 2, k) + ops.rot(3, 3, k);
}

// The number in front of a class name (1 when there is none).
inline int prefix_count(const std::string& name) {
  // The name must contain a non-blank character. Leading blanks and one minus sign are skipped, so
  // " -6C4" gives 6 and "-E" gives 1.
  std::size_t p = name.find_first_not_of(' ');
  if (name[p] == '-') ++p;
  int n = 0;
  while (p < name.size() && std::isdigit(static_cast<unsigned char>(name[p])))
    n = 10 * n + (name[p++] - '0');
  return n == 0 ? 1 : n;
}

}  // namespace pgtest
