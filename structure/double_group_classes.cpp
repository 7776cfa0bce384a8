/*
 * Splits the double group of a crystal point group into conjugacy classes and gives each class its
 * column in the character table. The operations arrive as 3 x 3 rotations with 2 x 2 spin
 * matrices; divide_class_so doubles them with spin matrices of opposite sign, gathers conjugates
 * with coniug_mat_so and compare_mat_so, and checks the number of classes against class_count. The
 * rule table, keyed by group code and operation type, then yields the columns through
 * class_rules::place_classes. set_class_el_name_so runs afterwards, since it reads the member
 * lists and signs that divide_class_so fills.
 */
#include "structure/double_group_classes.hpp"

#include <cmath>
#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/class_rules.hpp"
#include "structure/group_info.hpp"
#include "structure/group_work.hpp"
#include "structure/point_group.hpp"

namespace sorvane {

namespace {

using group_work::cplx;
using group_work::mat2c;
using group_work::mat3;

constexpr const char* routine = "divide_class_so";
using group_work::count_name;
using group_work::eps;

// Number of double-group classes, indexed by group code minus 1: code 8 has 5, code 32 has 16. The
// largest, 24 for code 19, fits the 24 classes the arrays must hold. A change here must agree with
// the columns in the rule table.
constexpr int class_count[32] = {2,  4,  4,  4,  6, 8,  12, 5, 6,  7, 9,  5, 6,  7, 9, 8,
                                 12, 16, 24, 10, 9, 14, 18, 7, 12, 8, 12, 7, 14, 8, 8, 16};

// The column of each class in the double-group character table (the class of E is column 1, the
// classes of -E column 2): code, operation type of the class's first member (tipo_sym; 0: any),
// test, its value, action, column, message of a stop.
namespace table {
using class_rules::rule;
using enum class_rules::test;
using enum class_rules::action;
// clang-format off
const rule rules[] = {
    {2,  0, none,              0,   by_sign,     3},
    {3,  0, none,              0,   by_sign,     3},
    {4,  0, none,              0,   by_sign,     3},
    {5,  0, angle,             120, by_sign,     3},
    {5,  0, none,              0,   by_sign,     5},
    {6,  4, none,              0,   by_sign,     5},
    {6,  3, angle,             90,  by_sign,     3},
    {6,  3, angle,             270, by_sign,     7},
    {6,  3, none,              0,   stop,        0, "wrong angle"},
    {6,  0, none,              0,   stop,        0, "wrong sym_type"},
    {7,  4, none,              0,   by_sign,     7},
    {7,  3, angle,             60,  by_sign,     3},
    {7,  3, angle,             120, by_sign,     5},
    {7,  3, angle,             240, by_sign,     9},
    {7,  3, angle,             300, by_sign,     11},
    {7,  3, none,              0,   stop,        0, "wrong angle"},
    {7,  0, none,              0,   stop,        0, "wrong sym_type"},
    {8,  0, none,              0,   d2_axis,     3},
    {9,  3, none,              0,   by_sign,     3},
    {9,  4, none,              0,   by_majority, 5},
    {9,  0, none,              0,   stop,        0, "wrong sym_type"},
    {10, 3, none,              0,   by_sign,     3},
    {10, 4, axis_along_four,   0,   fixed,       5},
    {10, 4, axis_cartesian,    0,   fixed,       6},
    {10, 4, none,              0,   fixed,       7},
    {10, 0, none,              0,   stop,        0, "wrong sym_type"},
    {11, 3, angle,             60,  by_sign,     3},
    {11, 3, angle,             300, by_sign,     3},
    {11, 3, none,              0,   by_sign,     5},
    {11, 4, axis_z,            0,   fixed,       7},
    {11, 4, axis_a,            0,   fixed,       8},
    {11, 4, axis_b,            0,   fixed,       9},
    {11, 4, none,              0,   stop,        0, "D_6, C_2 axis not recognized"},
    {11, 0, none,              0,   stop,        0, "wrong sym_type"},
    {12, 4, none,              0,   c2v_axis,    3},
    {12, 5, none,              0,   c2v_mirror,  4},
    {13, 3, none,              0,   by_sign,     3},
    {13, 5, none,              0,   by_majority, 5},
    {13, 0, none,              0,   stop,        0, "wrong operation"},
    {14, 3, none,              0,   by_sign,     3},
    {14, 4, none,              0,   fixed,       5},
    {14, 5, normal_upto,       3,   fixed,       6},
    {14, 5, none,              0,   fixed,       7},
    {15, 3, angle,             60,  by_sign,     3},
    {15, 3, angle,             300, by_sign,     3},
    {15, 3, none,              0,   by_sign,     5},
    {15, 4, none,              0,   fixed,       7},
    {15, 5, normal_b,          0,   fixed,       8},
    {15, 5, normal_a,          0,   fixed,       9},
    {15, 5, none,              0,   stop,        0, "C_6v mirror symmetry not recognized"},
    {16, 4, none,              0,   by_sign,     3},
    {16, 2, none,              0,   by_sign,     5},
    {16, 5, none,              0,   by_sign,     7},
    {16, 0, none,              0,   stop,        0, "wrong sym_type"},
    {17, 3, angle,             120, by_sign,     3},
    {17, 3, none,              0,   by_sign,     5},
    {17, 5, none,              0,   by_sign,     7},
    {17, 6, angle_s,           120, by_sign,     9},
    {17, 6, none,              0,   by_sign,     11},
    {17, 0, none,              0,   stop,        0, "wrong sym_type"},
    {18, 2, none,              0,   by_sign,     9},
    {18, 3, angle_upto,        90,  by_sign,     3},
    {18, 3, none,              0,   by_sign,     7},
    {18, 4, none,              0,   by_sign,     5},
    {18, 5, none,              0,   by_sign,     13},
    {18, 6, angle_s_upto,      90,  by_sign,     15},
    {18, 6, none,              0,   by_sign,     11},
    {18, 0, none,              0,   stop,        0, "wrong operation"},
    {19, 2, none,              0,   by_sign,     13},
    {19, 3, angle,             60,  by_sign,     3},
    {19, 3, angle,             120, by_sign,     5},
    {19, 3, angle,             240, by_sign,     9},
    {19, 3, angle,             300, by_sign,     11},
    {19, 3, none,              0,   fixed,       0},
    {19, 4, none,              0,   by_sign,     7},
    {19, 5, none,              0,   by_sign,     19},
    {19, 6, angle_s,           60,  by_sign,     21},
    {19, 6, angle_s,           120, by_sign,     23},
    {19, 6, angle_s,           240, by_sign,     15},
    {19, 6, angle_s,           300, by_sign,     17},
    {19, 6, none,              0,   fixed,       0},
    {19, 0, none,              0,   stop,        0, "wrong operation"},
    {20, 2, none,              0,   by_sign,     6},
    {20, 4, none,              0,   d2_axis,     3},
    {20, 5, none,              0,   d2_mirror,   8},
    {20, 0, none,              0,   stop,        0, "D_2h operation not recognized"},
    {21, 3, none,              0,   by_sign,     3},
    {21, 4, none,              0,   fixed,       5},
    {21, 5, size,              2,   fixed,       6},
    {21, 5, none,              0,   fixed,       9},
    {21, 6, none,              0,   by_sign,     7},
    {22, 3, none,              0,   by_sign,     3},
    {22, 4, axis_along_four,   0,   fixed,       5},
    {22, 4, axis_cartesian,    0,   fixed,       6},
    {22, 4, none,              0,   fixed,       7},
    {22, 2, none,              0,   by_sign,     8},
    {22, 5, normal_along_four, 0,   fixed,       12},
    {22, 5, normal_cartesian,  0,   fixed,       13},
    {22, 5, none,              0,   fixed,       14},
    {22, 6, none,              0,   by_sign,     10},
    {23, 2, none,              0,   by_sign,     10},
    {23, 3, angle,             60,  by_sign,     3},
    {23, 3, angle,             300, by_sign,     3},
    {23, 3, none,              0,   by_sign,     5},
    {23, 4, size,              2,   fixed,       7},
    {23, 4, axis_a,            0,   fixed,       8},
    {23, 4, axis_b,            0,   fixed,       9},
    {23, 4, none,              0,   stop,        0, "Problem with C_2 of D_6h"},
    {23, 5, size,              2,   fixed,       16},
    {23, 5, normal_a,          0,   fixed,       17},
    {23, 5, normal_b,          0,   fixed,       18},
    {23, 5, none,              0,   stop,        0, "Problem with mirror of D_6h"},
    {23, 6, angle_s,           60,  by_sign,     14},
    {23, 6, angle_s,           300, by_sign,     14},
    {23, 6, none,              0,   by_sign,     12},
    {24, 6, none,              0,   by_sign,     3},
    {24, 4, size,              2,   fixed,       5},
    {24, 4, none,              0,   fixed,       6},
    {24, 5, none,              0,   fixed,       7},
    {24, 0, none,              0,   stop,        0, "wrong operation"},
    {25, 2, none,              0,   by_sign,     7},
    {25, 3, none,              0,   by_sign,     3},
    {25, 4, none,              0,   by_majority, 5},
    {25, 5, none,              0,   by_majority, 11},
    {25, 6, none,              0,   by_sign,     9},
    {25, 0, none,              0,   stop,        0, "wrong operation"},
    {26, 4, none,              0,   by_sign,     5},
    {26, 6, angle_s,           90,  by_sign,     7},
    {26, 6, none,              0,   by_sign,     3},
    {26, 0, none,              0,   stop,        0, "wrong operation"},
    {27, 3, angle,             120, by_sign,     3},
    {27, 3, none,              0,   by_sign,     5},
    {27, 2, none,              0,   by_sign,     7},
    {27, 6, angle_s,           60,  by_sign,     11},
    {27, 6, none,              0,   by_sign,     9},
    {27, 0, none,              0,   stop,        0, "wrong operation"},
    {28, 4, none,              0,   fixed,       3},
    {28, 3, angle,             120, by_sign,     4},
    {28, 3, angle,             240, by_sign,     6},
    {28, 3, none,              0,   fixed,       0},
    {28, 0, none,              0,   stop,        0, "wrong sym type"},
    {29, 2, none,              0,   by_sign,     8},
    {29, 3, angle,             120, by_sign,     4},
    {29, 3, none,              0,   by_sign,     6},
    {29, 4, none,              0,   fixed,       3},
    {29, 5, none,              0,   fixed,       10},
    {29, 6, angle_s,           60,  by_sign,     13},
    {29, 6, none,              0,   by_sign,     11},
    {29, 0, none,              0,   stop,        0, "wrong operation"},
    {30, 3, none,              0,   by_sign,     3},
    {30, 4, none,              0,   fixed,       5},
    {30, 6, none,              0,   by_sign,     6},
    {30, 5, none,              0,   fixed,       8},
    {30, 0, none,              0,   stop,        0, "wrong operation"},
    {31, 3, size,              8,   by_sign,     3},
    {31, 3, none,              0,   by_sign,     6},
    {31, 4, size,              6,   fixed,       5},
    {31, 4, none,              0,   fixed,       8},
    {31, 0, none,              0,   stop,        0, "wrong operation"},
    {32, 2, none,              0,   by_sign,     9},
    {32, 3, size,              8,   by_sign,     3},
    {32, 3, none,              0,   by_sign,     6},
    {32, 4, size,              6,   fixed,       5},
    {32, 4, none,              0,   fixed,       8},
    {32, 5, size,              12,  fixed,       16},
    {32, 5, none,              0,   fixed,       13},
    {32, 6, size,              8,   by_sign,     11},
    {32, 6, none,              0,   by_sign,     14},
    {32, 0, none,              0,   stop,        0, "wrong operation"},
};
// clang-format on
}  // namespace table

}  // namespace

// Two elements are equal only when both the rotation and the spin matrix agree. The spin part is
// what tells an operation from its partner of opposite sign, which has the same rotation: for a
// unit spin matrix and its negative the summed difference d is 2 + 2 = 4.
bool compare_mat_so(fview<const double, 2> r1, fview<const cplx, 2> u1, fview<const double, 2> r2,
                    fview<const cplx, 2> u2) {
  if (!compare_mat(r1, r2)) return false;
  double d = 0.0;
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) d += std::abs(u1(i, j) - u2(i, j));
  return d < eps;
}

// Conjugates the pair (r, u) by (a, v): coniug_mat does the rotation part, and the spin part is up
// = v u v^H. The conjugate transpose stands in for the inverse, so v must be unitary. The sign of
// v enters twice and cancels, so v and -v give the same up, while a sign on u carries over to up.
void coniug_mat_so(fview<const double, 2> a, fview<const cplx, 2> v, fview<const double, 2> r,
                   fview<const cplx, 2> u, fview<double, 2> rp, fview<cplx, 2> up) {
  coniug_mat(a, r, rp);
  mat2c w;  // u v^H
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j)
      for (int l = 1; l <= 2; ++l) w(i, j) += u(i, l) * std::conj(v(j, l));
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) {
      cplx t = 0.0;
      for (int l = 1; l <= 2; ++l) t += v(i, l) * w(l, j);
      up(i, j) = t;
    }
}

// Picks the column in a pair of neighbours: set_e(1, 3) is 3 and set_e(-1, 3) is 4. Any s other
// than -1 counts as the plain sign.
int set_e(int s, int n) { return s == -1 ? n + 1 : n; }

// Builds the classes as orbits: the first element not yet placed opens a class, and its conjugates
// by all 2 n_ops elements join it. The operations must form a group that contains the identity,
// because conjugation by E is what puts the opening element in its own class. Class k lists its
// members in class_members_so(1..size, k) as operation numbers 1..n_ops, with the sign of the spin
// matrix at the same place in member_sign; entries past the size are not written. Bad sizes, a bad
// code or an unexpected number of classes are fatal.
void divide_class_so(int code_group, int n_ops, fview<const double, 3> rot_cart,
                     fview<const cplx, 3> rot_spin, fview<int, 2> member_sign, int& n_classes,
                     fview<int, 1> class_size_so, fview<int, 2> class_members_so,
                     fview<int, 1> class_column_so) {
  using double_group_info::max_classes;
  using double_group_info::max_members;
  if (n_ops < 1 || n_ops > 48 || rot_cart.extent(1) != 3 || rot_cart.extent(2) != 3 ||
      rot_cart.extent(3) < n_ops || rot_spin.extent(1) != 2 || rot_spin.extent(2) != 2 ||
      rot_spin.extent(3) < n_ops)
    errore(routine, "wrong number of operations", 1);
  if (class_size_so.extent(1) < max_classes || class_column_so.extent(1) < max_classes ||
      class_members_so.extent(1) < max_members || class_members_so.extent(2) < max_classes ||
      member_sign.extent(1) < max_members || member_sign.extent(2) < max_classes)
    errore(routine, "class arrays smaller than 12 x 24", 1);

  // The 2 n_ops elements.
  const int ne = 2 * n_ops;
  std::vector<mat3> rot(ne + 1);
  std::vector<mat2c> spin(ne + 1);
  for (int k = 1; k <= n_ops; ++k) {
    // Element k and element k + n_ops share the rotation and differ in the sign of the spin
    // matrix: with n_ops = 4, element 6 is operation 2 with its spin matrix negated.
    rot[k] = rot[k + n_ops] = group_work::copy3(rot_cart.column(k));
    spin[k] = spin[k + n_ops] = group_work::copy2(rot_spin.column(k));
    for (cplx& z : spin[k + n_ops].a) z = -z;
  }

  n_classes = 0;
  for (int k = 1; k <= max_classes; ++k) {
    class_size_so(k) = 0;
    class_column_so(k) = 0;
  }
  // done marks the elements already in a class. As conjugacy classes do not overlap, a marked
  // element is neither a new starting point nor a candidate for a later class.
  std::vector<bool> done(ne + 1, false);
  mat3 rc;
  mat2c uc;
  for (int a = 1; a <= ne; ++a) {
    if (done[a]) continue;
    if (n_classes == max_classes) errore(routine, "too many classes", 1);
    ++n_classes;
    for (int g = 1; g <= ne; ++g) {
      coniug_mat_so(rot[g].view(), spin[g].view(), rot[a].view(), spin[a].view(), rc.view(),
                    uc.view());
      for (int b = 1; b <= ne; ++b) {
        // Tests done first, so a conjugate that comes up again for another g is not listed twice
        // and costs no matrix comparison.
        if (done[b] || !compare_mat_so(rc.view(), uc.view(), rot[b].view(), spin[b].view()))
          continue;
        int& size = class_size_so(n_classes);
        if (size == max_members) errore(routine, "too many elements in a class", 1);
        done[b] = true;
        ++size;
        // Folds an element back to an operation number and a sign, so one operation can stand
        // twice in a class. For E and three twofold rotations about perpendicular axes, turning
        // one about another axis flips its spin matrix, and each rotation shares a class with its
        // own negative; the 8 elements then fall into classes of 1, 1, 2, 2 and 2, the 5 that
        // class_count gives for code 8.
        class_members_so(size, n_classes) = b <= n_ops ? b : b - n_ops;
        member_sign(size, n_classes) = b <= n_ops ? 1 : -1;
      }
    }
  }

  if (code_group < 1 || code_group > 32) errore(routine, "code_group not correct", 1);
  // Stops when operations and code disagree on the number of classes; the code has to pass the
  // range test first because it serves as an index here.
  if (n_classes != class_count[code_group - 1])
    errore(routine, std::string("Wrong classes for ") + count_name[code_group - 1], 1);
  std::vector<class_rules::class_info> classes;
  classes.reserve(n_classes);
  for (int k = 1; k <= n_classes; ++k) {
    // plus counts the members with the unchanged spin matrix. In a class of 3 with signs 1, -1, 1
    // it is 2, while the first member's sign is 1; both are handed on, as the table places some
    // classes by sign and others by majority.
    int plus = 0;
    for (int j = 1; j <= class_size_so(k); ++j)
      if (member_sign(j, k) == 1) ++plus;
    classes.emplace_back(rot_cart.column(class_members_so(1, k)), member_sign(1, k),
                         class_size_so(k), plus);
  }
  // The order of the rules matters as well as their content: in the table a general line (test
  // none) stands after the narrower ones of the same code and type, as for code 5, where angle 120
  // comes before the general line. A new rule should keep that order.
  class_rules::place_classes(code_group, table::rules, classes, true, class_column_so, routine);
}

// Gives each class member the name of its operation, marked with an E for sign -1. member_names_so
// must have room for the largest class and for n_classes; slots past the size of a class are left
// as they were.
void set_class_el_name_so(int n_ops, std::span<const std::string> op_names,
                          fview<const int, 2> member_sign, int n_classes,
                          fview<const int, 1> class_size_so, fview<const int, 2> class_members_so,
                          fview<std::string, 2> member_names_so) {
  for (int k = 1; k <= n_classes; ++k)
    for (int j = 1; j <= class_size_so(k); ++j) {
      const int op = class_members_so(j, k);
      if (op < 1 || op > n_ops || op > static_cast<int>(op_names.size()))
        errore("set_class_el_name_so", "class member outside the operation list", 1);
      // Both branches end at 55 characters: 45 plus ten blanks for the plain sign, and the trimmed
      // name with its E fitted to 55 for the other. The trimming makes C2 into "C2 E" instead of
      // leaving the E behind a run of blanks.
      const std::string name = fixed_text(op_names[op - 1], 45);
      member_names_so(j, k) = member_sign(j, k) == -1
                                  ? fixed_text(std::string(trim_trailing(name)) + " E", 55)
                                  : name + std::string(10, ' ');
    }
}

}  // namespace sorvane
