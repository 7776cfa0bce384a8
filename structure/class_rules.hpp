// The column of each conjugacy class in a character table, read from a table of rules on the
// geometry of the class's first member. The point-group (divide_class) and double-group
// (divide_class_so) routines keep one table each; place_classes walks it.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::class_rules {

// What a rule asks of the first member of a class besides its operation type.
enum class test : unsigned char {
  none,
  angle,              // rotation angle (angle_rot) equal to value, in degrees
  angle_s,            // angle of the improper rotation (angle_rot_s) equal to value
  angle_upto,         // rotation angle below value + 1e-7
  angle_s_upto,       // angle of the improper rotation below value + 1e-7
  size,               // the class has value members
  axis_z,             // rotation axis along z
  axis_a,             // two-fold axis along x or (+-1, sqrt3, 0) (which_c2 codes 1, 10, 11)
  axis_b,             // two-fold axis along y or (+-sqrt3, 1, 0) (which_c2 codes 2, 12, 13)
  normal_a,           // mirror normal of the kind of axis_a
  normal_b,           // mirror normal of the kind of axis_b
  normal_upto,        // mirror normal code (which_c2) at most value
  axis_along_four,    // rotation axis along the four-fold axis of the group
  axis_cartesian,     // rotation axis along a Cartesian axis
  normal_along_four,  // mirror normal along the four-fold axis of the group
  normal_cartesian,   // mirror normal along a Cartesian axis
};

// What a rule that applies does with the class.
enum class action : unsigned char {
  fixed,        // column `column` (0: the class stays without a column)
  by_sign,      // `column` when the first member has sign +1, `column` + 1 when -1
  by_majority,  // `column` when most members have sign +1, else `column` + 1
  d2_axis,      // a two-fold axis of D_2 or D_2h: `column` + its role (is_d2) - 1, the roles
                // read from the axes in class order
  d2_mirror,    // a mirror of D_2h: the column of the axis along its normal + `column` - the
                // `column` of the axis rule
  c2v_axis,     // the two-fold axis of C_2v: `column`; its direction orders the mirrors
  c2v_mirror,   // a mirror of C_2v: `column` or `column` + 1, as is_c2v orders the two
  stop,         // fatal, with `message`
};

// One rule of one group code. The rules of a code are tried in order; the first whose operation
// type (kind: tipo_sym of the first member, 0 for any) and test hold decides.
struct rule {
  int code;
  int kind;
  test when;
  double value;
  action act;
  int column;
  const char* message = nullptr;
};

// A class as the rules see it: its first member and how many members of each sign it holds.
struct class_info {
  fview<const double, 2> s;  // the first member's Cartesian operation
  int kind;                  // tipo_sym(s)
  int sign;                  // the first member's sign (+1 in a single group)
  int size;
  int plus;  // members of sign +1

  class_info(fview<const double, 2> m, int sign, int size, int plus);
};

// column(1) = 1; with minus_e (double groups) every class of type 1 beyond the first (those of
// -E) takes column 2; every other class k >= 2 the first rule of code_group in `rules` that
// applies to classes[k - 1]. D_4 and D_4h first find their four-fold axis, which must lie along
// a Cartesian axis. Fatal stops under `routine`.
void place_classes(int code_group, std::span<const rule> rules,
                   const std::vector<class_info>& classes, bool minus_e, fview<int, 1> column,
                   const char* routine);

}  // namespace sorvane::class_rules
