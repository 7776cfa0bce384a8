/*
 * Sorts the operations of a point group into conjugacy classes and assigns each class its column
 * of the character table. divide_class finds the classes by conjugating every operation with the
 * whole group, checks their number against the group code, and passes one representative and the
 * size of each class to place_classes with the rule table. Group codes must be those of
 * find_group, since the class counts and the rules are keyed by them. set_class_el_name runs
 * afterwards, reading the sizes and members that divide_class wrote to turn operation indices into
 * names.
 */
#include "structure/point_group_classes.hpp"

#include <string>
#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/class_rules.hpp"
#include "structure/group_info.hpp"
#include "structure/group_work.hpp"
#include "structure/point_group.hpp"

namespace sorvane {

namespace {

constexpr const char* routine = "divide_class";
using group_work::count_name;

// Class counts by group code.
constexpr int class_count[32] = {1, 2, 2,  2, 3, 4,  6,  4, 3, 5, 6, 4, 3, 5, 6, 4,
                                 6, 8, 12, 8, 6, 10, 12, 5, 6, 4, 6, 4, 8, 5, 5, 10};

// The column of each class in the character table of its group (the class of E is column 1):
// code, operation type of the class's first member (tipo_sym; 0: any), test, its value, action,
// column, message of a stop.
namespace table {
using class_rules::rule;
using enum class_rules::test;
using enum class_rules::action;
// clang-format off
const rule rules[] = {
    {2,  0, none,              0,   fixed,      2},
    {3,  0, none,              0,   fixed,      2},
    {4,  0, none,              0,   fixed,      2},
    {5,  0, angle,             120, fixed,      2},
    {5,  0, none,              0,   fixed,      3},
    {6,  4, none,              0,   fixed,      3},
    {6,  3, angle,             90,  fixed,      2},
    {6,  3, angle,             270, fixed,      4},
    {6,  3, none,              0,   stop,       0, "wrong angle"},
    {6,  0, none,              0,   stop,       0, "wrong sym_type"},
    {7,  4, none,              0,   fixed,      4},
    {7,  3, angle,             60,  fixed,      2},
    {7,  3, angle,             120, fixed,      3},
    {7,  3, angle,             240, fixed,      5},
    {7,  3, angle,             300, fixed,      6},
    {7,  3, none,              0,   stop,       0, "wrong angle"},
    {7,  0, none,              0,   stop,       0, "wrong sym_type"},
    {8,  0, none,              0,   d2_axis,    2},
    {9,  4, none,              0,   fixed,      3},
    {9,  3, none,              0,   fixed,      2},
    {9,  0, none,              0,   stop,       0, "wrong sym_type"},
    {10, 3, none,              0,   fixed,      2},
    {10, 4, axis_along_four,   0,   fixed,      3},
    {10, 4, axis_cartesian,    0,   fixed,      4},
    {10, 4, none,              0,   fixed,      5},
    {10, 0, none,              0,   stop,       0, "wrong sym_type"},
    {11, 3, angle,             60,  fixed,      2},
    {11, 3, angle,             300, fixed,      2},
    {11, 3, none,              0,   fixed,      3},
    {11, 4, axis_z,            0,   fixed,      4},
    {11, 4, axis_a,            0,   fixed,      5},
    {11, 4, axis_b,            0,   fixed,      6},
    {11, 4, none,              0,   stop,       0, "D_6 C_2 axis not recognized"},
    {11, 0, none,              0,   stop,       0, "wrong sym_type"},
    {12, 4, none,              0,   c2v_axis,   2},
    {12, 5, none,              0,   c2v_mirror, 3},
    {13, 3, none,              0,   fixed,      2},
    {13, 5, none,              0,   fixed,      3},
    {13, 0, none,              0,   stop,       0, "wrong operation"},
    {14, 3, none,              0,   fixed,      2},
    {14, 4, none,              0,   fixed,      3},
    {14, 5, normal_upto,       3,   fixed,      4},
    {14, 5, none,              0,   fixed,      5},
    {15, 3, angle,             60,  fixed,      2},
    {15, 3, angle,             300, fixed,      2},
    {15, 3, none,              0,   fixed,      3},
    {15, 4, none,              0,   fixed,      4},
    {15, 5, normal_b,          0,   fixed,      5},
    {15, 5, normal_a,          0,   fixed,      6},
    {15, 5, none,              0,   stop,       0, "C_6v mirror not recognized"},
    {16, 4, none,              0,   fixed,      2},
    {16, 2, none,              0,   fixed,      3},
    {16, 5, none,              0,   fixed,      4},
    {16, 0, none,              0,   stop,       0, "wrong sym_type"},
    {17, 3, angle,             120, fixed,      2},
    {17, 3, none,              0,   fixed,      3},
    {17, 5, none,              0,   fixed,      4},
    {17, 6, angle_s,           120, fixed,      5},
    {17, 6, none,              0,   fixed,      6},
    {17, 0, none,              0,   stop,       0, "wrong sym_type"},
    {18, 2, none,              0,   fixed,      5},
    {18, 3, angle_upto,        90,  fixed,      2},
    {18, 3, none,              0,   fixed,      4},
    {18, 4, none,              0,   fixed,      3},
    {18, 5, none,              0,   fixed,      7},
    {18, 6, angle_s,           90,  fixed,      8},
    {18, 6, none,              0,   fixed,      6},
    {18, 0, none,              0,   stop,       0, "wrong operation"},
    {19, 2, none,              0,   fixed,      7},
    {19, 3, angle,             60,  fixed,      2},
    {19, 3, angle,             120, fixed,      3},
    {19, 3, angle,             240, fixed,      5},
    {19, 3, angle,             300, fixed,      6},
    {19, 3, none,              0,   fixed,      0},
    {19, 4, none,              0,   fixed,      4},
    {19, 5, none,              0,   fixed,      10},
    {19, 6, angle_s,           60,  fixed,      11},
    {19, 6, angle_s,           120, fixed,      12},
    {19, 6, angle_s,           240, fixed,      8},
    {19, 6, angle_s,           300, fixed,      9},
    {19, 6, none,              0,   fixed,      0},
    {19, 0, none,              0,   stop,       0, "wrong operation"},
    {20, 2, none,              0,   fixed,      5},
    {20, 4, none,              0,   d2_axis,    2},
    {20, 5, none,              0,   d2_mirror,  6},
    {20, 0, none,              0,   stop,       0, "D_2h operation not recognized"},
    {21, 3, none,              0,   fixed,      2},
    {21, 4, none,              0,   fixed,      3},
    {21, 5, size,              1,   fixed,      4},
    {21, 5, none,              0,   fixed,      6},
    {21, 6, none,              0,   fixed,      5},
    {22, 3, none,              0,   fixed,      2},
    {22, 4, axis_along_four,   0,   fixed,      3},
    {22, 4, axis_cartesian,    0,   fixed,      4},
    {22, 4, none,              0,   fixed,      5},
    {22, 2, none,              0,   fixed,      6},
    {22, 6, none,              0,   fixed,      7},
    {22, 5, normal_along_four, 0,   fixed,      8},
    {22, 5, normal_cartesian,  0,   fixed,      9},
    {22, 5, none,              0,   fixed,      10},
    {23, 2, none,              0,   fixed,      7},
    {23, 3, angle,             60,  fixed,      2},
    {23, 3, angle,             300, fixed,      2},
    {23, 3, none,              0,   fixed,      3},
    {23, 4, size,              1,   fixed,      4},
    {23, 4, axis_a,            0,   fixed,      5},
    {23, 4, axis_b,            0,   fixed,      6},
    {23, 4, none,              0,   stop,       0, "Problem with C_2 of D_6h"},
    {23, 5, size,              1,   fixed,      10},
    {23, 5, normal_a,          0,   fixed,      11},
    {23, 5, normal_b,          0,   fixed,      12},
    {23, 5, none,              0,   stop,       0, "Problem with mirror of D_6h"},
    {23, 6, angle_s,           60,  fixed,      9},
    {23, 6, angle_s,           300, fixed,      9},
    {23, 6, none,              0,   fixed,      8},
    {24, 6, none,              0,   fixed,      2},
    {24, 4, size,              1,   fixed,      3},
    {24, 4, none,              0,   fixed,      4},
    {24, 5, none,              0,   fixed,      5},
    {24, 0, none,              0,   stop,       0, "wrong operation"},
    {25, 2, none,              0,   fixed,      4},
    {25, 3, none,              0,   fixed,      2},
    {25, 4, none,              0,   fixed,      3},
    {25, 5, none,              0,   fixed,      6},
    {25, 6, none,              0,   fixed,      5},
    {25, 0, none,              0,   stop,       0, "wrong operation"},
    {26, 4, none,              0,   fixed,      3},
    {26, 6, angle_s,           90,  fixed,      4},
    {26, 6, none,              0,   fixed,      2},
    {26, 0, none,              0,   stop,       0, "wrong operation"},
    {27, 3, angle,             120, fixed,      2},
    {27, 3, none,              0,   fixed,      3},
    {27, 2, none,              0,   fixed,      4},
    {27, 6, angle_s,           60,  fixed,      6},
    {27, 6, none,              0,   fixed,      5},
    {27, 0, none,              0,   stop,       0, "wrong operation"},
    {28, 0, angle,             120, fixed,      3},
    {28, 0, angle,             240, fixed,      4},
    {28, 0, angle,             180, fixed,      2},
    {28, 0, none,              0,   stop,       0, "wrong angle"},
    {29, 2, none,              0,   fixed,      5},
    {29, 3, angle,             120, fixed,      3},
    {29, 3, none,              0,   fixed,      4},
    {29, 4, none,              0,   fixed,      2},
    {29, 5, none,              0,   fixed,      6},
    {29, 6, angle_s,           60,  fixed,      8},
    {29, 6, none,              0,   fixed,      7},
    {29, 0, none,              0,   stop,       0, "wrong operation"},
    {30, 3, none,              0,   fixed,      2},
    {30, 4, none,              0,   fixed,      3},
    {30, 6, none,              0,   fixed,      4},
    {30, 5, none,              0,   fixed,      5},
    {30, 0, none,              0,   stop,       0, "wrong operation"},
    {31, 4, size,              3,   fixed,      3},
    {31, 4, none,              0,   fixed,      5},
    {31, 3, size,              8,   fixed,      2},
    {31, 3, none,              0,   fixed,      4},
    {31, 0, none,              0,   stop,       0, "wrong operation"},
    {32, 2, none,              0,   fixed,      6},
    {32, 3, size,              8,   fixed,      2},
    {32, 3, none,              0,   fixed,      4},
    {32, 4, size,              3,   fixed,      3},
    {32, 4, none,              0,   fixed,      5},
    {32, 5, size,              6,   fixed,      10},
    {32, 5, none,              0,   fixed,      8},
    {32, 6, size,              8,   fixed,      7},
    {32, 6, none,              0,   fixed,      9},
    {32, 0, none,              0,   stop,       0, "wrong operation"},
};
// clang-format on
}  // namespace table

}  // namespace

// Classes are numbered by their lowest operation index, so class numbers depend on the order of
// rot_cart; class_column(k) ties class k to the fixed table. For C_3v given as E, the two
// three-fold rotations and then the three mirrors, the sizes become 1, 2, 3 and the columns 1, 2,
// 3.
void divide_class(int code_group, int n_ops, fview<const double, 3> rot_cart, int& n_classes,
                  fview<int, 1> class_size, fview<int, 2> class_members,
                  fview<int, 1> class_column) {
  using point_group_info::max_classes;
  using point_group_info::max_members;
  // 48 is the order of O_h, the largest crystallographic point group. rot_cart may have room for
  // more matrices; only the first n_ops are read.
  if (n_ops < 1 || n_ops > 48 || rot_cart.extent(1) != 3 || rot_cart.extent(2) != 3 ||
      rot_cart.extent(3) < n_ops)
    errore(routine, "wrong number of operations", 1);
  // The full size is required whatever the group, because the clearing loop below writes all
  // max_classes entries and the members of class k fill column k of class_members.
  if (class_size.extent(1) < max_classes || class_column.extent(1) < max_classes ||
      class_members.extent(1) < max_members || class_members.extent(2) < max_classes)
    errore(routine, "class arrays smaller than 8 x 12", 1);
  {
    group_work::mat3 e;
    e(1, 1) = e(2, 2) = e(3, 3) = 1.0;
    // The identity has to be operation 1 for two reasons: it makes class 1 the class of E, and it
    // makes the first conjugation of each search return the opening operation itself, which is
    // then stored as member 1.
    if (!compare_mat(rot_cart.column(1), e.view()))
      errore(routine, "the first operation is not the identity", 1);
  }

  // Conjugacy classes: each opened by the first operation not yet placed.
  n_classes = 0;
  // Unused classes end with size and column 0. class_members is not cleared, so entries beyond
  // class_size(k) hold whatever the caller left there.
  for (int k = 1; k <= max_classes; ++k) {
    class_size(k) = 0;
    class_column(k) = 0;
  }
  std::vector<bool> done(n_ops + 1, false);
  group_work::mat3 conj;
  for (int a = 1; a <= n_ops; ++a) {
    // An operation already placed belongs to an earlier class, and conjugating it would only find
    // that class again. In the C_3v example a = 3 is skipped because a = 2 has collected both
    // rotations.
    if (done[a]) continue;
    if (n_classes == max_classes) errore(routine, "too many classes", 1);
    ++n_classes;
    for (int g = 1; g <= n_ops; ++g) {
      // conj is g a g^-1, the matrices being orthogonal. Letting g run over the whole group
      // reaches all members of the class of a, in the order g finds them and not in index order.
      coniug_mat(rot_cart.column(g), rot_cart.column(a), conj.view());
      for (int b = 1; b <= n_ops; ++b) {
        // Different g often give the same conjugate: in O_h the 48 choices hit each of the 6
        // diagonal mirrors 8 times. The done test keeps a member from being listed again, and it
        // comes first so that placed operations skip the matrix comparison.
        if (done[b] || !compare_mat(conj.view(), rot_cart.column(b))) continue;
        // Checked before the size grows, because the new size is the row written in class_members.
        if (class_size(n_classes) == max_members)
          errore(routine, "too many elements in a class", 1);
        done[b] = true;
        ++class_size(n_classes);
        class_members(class_size(n_classes), n_classes) = b;
      }
    }
  }

  // The range test comes first because code_group - 1 indexes both class_count and count_name.
  if (code_group < 1 || code_group > 32) errore(routine, "code_group not correct", 1);
  // Catches a code that does not belong to the matrices: D_4 (10) expects 5 classes, while the
  // operations of C_4 form 4. D_3 (9) and C_3v (13) both have 3 and pass here; they differ in
  // operation types, and under code 9 a mirror fits only the row that stops with "wrong sym_type".
  if (n_classes != class_count[code_group - 1])
    errore(routine, std::string("Wrong classes for ") + count_name[code_group - 1], 1);
  std::vector<class_rules::class_info> classes;
  classes.reserve(n_classes);
  // Member 1 stands for its class. In D_6 the six-fold class holds the angles 60 and 300, so the
  // representative may show either and the table lists both for column 2; in C_6 they are separate
  // classes with columns 2 and 6. The size is passed because type alone can be ambiguous: in O_h
  // the two-fold class of 3 goes to column 3, the class of 6 to column 5.
  for (int k = 1; k <= n_classes; ++k)
    classes.emplace_back(rot_cart.column(class_members(1, k)), 1, class_size(k), class_size(k));
  // The rules can be applied only now, since tests by size need complete classes. Element k - 1 of
  // classes describes class k, and this order must be kept for class_column to match class_size
  // and class_members.
  class_rules::place_classes(code_group, table::rules, classes, false, class_column, routine);
}

// Names are stored at the same (j, k) as the operation index in class_members. Entries beyond
// class_size(k) are left untouched, so readers must go by the class sizes.
void set_class_el_name(int n_ops, std::span<const std::string> op_names, int n_classes,
                       fview<const int, 1> class_size, fview<const int, 2> class_members,
                       fview<std::string, 2> member_names) {
  for (int k = 1; k <= n_classes; ++k)
    for (int j = 1; j <= class_size(k); ++j) {
      const int op = class_members(j, k);
      // Both limits are tested because op_names may hold fewer than n_ops names.
      if (op < 1 || op > n_ops || op > static_cast<int>(op_names.size()))
        errore("set_class_el_name", "class member outside the operation list", 1);
      // Operations count from 1, the span from 0.
      member_names(j, k) = fixed_text(op_names[op - 1], 45) + std::string(10, ' ');
    }
}

}  // namespace sorvane
