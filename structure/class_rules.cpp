/*
 * Assigns character-table columns to the classes of a symmetry group by matching each class
 * against a table of rules. Identity-like classes are set apart first, and for the groups in
 * four_fold_groups the four-fold axis is then found, because some tests compare with it. In the
 * main loop the first matching rule either writes a column at once or only records an axis or
 * mirror code. The recorded D_2, D_2h and C_2v entries are placed last, when all their directions
 * are known.
 */
#include "structure/class_rules.hpp"

#include "runtime/error_handler.hpp"
#include "structure/group_work.hpp"
#include "structure/point_group.hpp"

namespace sorvane::class_rules {

namespace {

using group_work::eps;
using group_work::near;
using group_work::one_of;

// The groups whose two-fold rotations and mirrors are told apart by the four-fold axis, with the
// message when that axis is not along a Cartesian axis.
struct four_fold_group {
  int code;
  const char* unknown;
};
// A code listed here makes place_classes insist on a four-fold axis along x, y or z, so adding a
// group imposes that demand on it.
constexpr four_fold_group four_fold_groups[] = {{10, "unknown D_4 axis "},
                                                {22, "unknown D_4h axis "}};

// The Cartesian axis 1..3 along which v lies, 0 for none.
int cartesian(const std::array<double, 3>& v) {
  for (int i = 1; i <= 3; ++i)
    if (is_axis(v, i)) return i;
  return 0;
}

int axis_code(const class_info& c) {
  const auto a = versor(c.s);
  return which_c2(a);
}

// The mirror normal goes through the same which_c2 coding as a rotation axis, which is what lets
// the D_2h step compare mirror codes with axis codes directly.
int normal_code(const class_info& c) {
  const auto a = mirror_axis(c.s);
  return which_c2(a);
}

bool holds(const rule& r, const class_info& c, int four) {
  switch (r.when) {
    case test::none:
      return true;
    case test::angle:
      return near(angle_rot(c.s), r.value);
    case test::angle_s:
      return near(angle_rot_s(c.s), r.value);
    case test::angle_upto:
      return angle_rot(c.s) - r.value < eps;
    case test::angle_s_upto:
      return angle_rot_s(c.s) - r.value < eps;
    case test::size:
      return c.size == r.value;
    case test::axis_z:
      return is_axis(versor(c.s), 3);
    case test::axis_a:
      return one_of(axis_code(c), {1, 10, 11});
    case test::axis_b:
      return one_of(axis_code(c), {2, 12, 13});
    case test::normal_a:
      return one_of(normal_code(c), {1, 10, 11});
    case test::normal_b:
      return one_of(normal_code(c), {2, 12, 13});
    case test::normal_upto:
      return normal_code(c) <= r.value;
    case test::axis_along_four:
      // four stays 0 for groups outside four_fold_groups, and cartesian also returns 0 for an
      // oblique axis, so this test has its meaning only in rules of the listed groups.
      return cartesian(versor(c.s)) == four;
    case test::axis_cartesian:
      return cartesian(versor(c.s)) != 0;
    case test::normal_along_four:
      return cartesian(mirror_axis(c.s)) == four;
    case test::normal_cartesian:
      return cartesian(mirror_axis(c.s)) != 0;
  }
  return false;
}

}  // namespace

// s refers to the caller's matrix and is not a copy, so that matrix must outlive the class_info.
class_info::class_info(fview<const double, 2> m, int sign, int size, int plus)
    : s(m), kind(tipo_sym(m)), sign(sign), size(size), plus(plus) {}

void place_classes(int code_group, std::span<const rule> rules,
                   const std::vector<class_info>& classes, bool minus_e, fview<int, 1> column,
                   const char* routine) {
  const int n = static_cast<int>(classes.size());
  column(1) = 1;
  std::vector<int> rest;
  // classes counts from 0 and column from 1, hence classes[k - 1] throughout.
  for (int k = 2; k <= n; ++k) {
    if (minus_e && classes[k - 1].kind == 1)
      column(k) = 2;
    else
      rest.push_back(k);
  }

  // The rules of the code that need all classes seen before they place any.
  const rule* d2_axis = nullptr;
  const rule* d2_mirror = nullptr;
  const rule* c2v_mirror = nullptr;
  // The first rule of each deferred action is kept because its column is the base from which the
  // final steps count.
  for (const rule& r : rules) {
    if (r.code != code_group) continue;
    if (r.act == action::d2_axis && !d2_axis) d2_axis = &r;
    if (r.act == action::d2_mirror && !d2_mirror) d2_mirror = &r;
    if (r.act == action::c2v_mirror && !c2v_mirror) c2v_mirror = &r;
  }

  int four = 0;
  for (const four_fold_group& g : four_fold_groups) {
    if (g.code != code_group) continue;
    for (int k : rest) {
      const class_info& c = classes[k - 1];
      // Only type 3 classes define the axis. If there are several, the last one decides.
      if (c.kind != 3) continue;
      four = cartesian(versor(c.s));
      if (four == 0) errore(routine, g.unknown, 1);
    }
    // Catches the case where no class of type 3 was found and four was never set.
    if (four == 0) errore(routine, g.unknown, 1);
  }

  std::array<int, 3> axes{}, axis_class{}, mirrors{}, mirror_class{};
  int na = 0, nm = 0;
  int c2v_axis = 0, mirror1 = 0, mirror2 = 0, k1 = 0, k2 = 0;
  for (int k : rest) {
    const class_info& c = classes[k - 1];
    for (const rule& r : rules) {
      // Rules are tried in table order and the loop ends at the first match, so specific rules
      // must precede general ones. A class that matches nothing keeps whatever column(k) held on
      // entry.
      if (r.code != code_group || (r.kind != 0 && r.kind != c.kind) || !holds(r, c, four)) continue;
      switch (r.act) {
        case action::fixed:
          column(k) = r.column;
          break;
        case action::by_sign:
          column(k) = c.sign == 1 ? r.column : r.column + 1;
          break;
        case action::by_majority:
          // A tie counts as a minority: with size 4, plus 3 gives 6 > 4 and r.column, while plus 2
          // gives 4 > 4, false, and r.column + 1.
          column(k) = 2 * c.plus > c.size ? r.column : r.column + 1;
          break;
        case action::d2_axis:
          // The arrays hold three entries, so a fourth axis has to stop here before it is written.
          if (na == 3) errore(routine, "D_2h too many C_2 axis", 1);
          axes[na] = axis_code(c);
          axis_class[na++] = k;
          break;
        case action::d2_mirror:
          if (nm == 3) errore(routine, "D_2h too many mirrors", 1);
          mirrors[nm] = normal_code(c);
          mirror_class[nm++] = k;
          break;
        case action::c2v_axis:
          column(k) = r.column;
          c2v_axis = axis_code(c);
          break;
        case action::c2v_mirror:
          if (k1 == 0) {
            k1 = k;
            mirror1 = normal_code(c);
          } else {
            k2 = k;
            mirror2 = normal_code(c);
          }
          break;
        case action::stop:
          errore(routine, r.message, 1);
      }
      break;
    }
  }

  if (d2_axis) {
    // The roles depend on all three axes together, so they can't be assigned while the classes are
    // still being walked.
    const auto role = is_d2(axes[0], axes[1], axes[2]);
    for (int a = 0; a < na; ++a) column(axis_class[a]) = role[a] + d2_axis->column - 1;
    // Each mirror takes the place of the axis along its normal, shifted to the mirror block. With
    // an axis base of 2 and a mirror base of 6, a mirror whose axis sits in column 3 gets 3 + 6 -
    // 2 = 7.
    if (d2_mirror)
      for (int b = 0; b < nm; ++b)
        for (int a = 0; a < na; ++a)
          if (mirrors[b] == axes[a])
            column(mirror_class[b]) = column(axis_class[a]) + d2_mirror->column - d2_axis->column;
  }
  if (c2v_mirror) {
    const int first = c2v_mirror->column;
    if (k1 == 0 || k2 == 0) errore(routine, "problem with C_2v", 1);
    // The classes may list the two mirrors in either order, so both orders are tried; whichever
    // mirror is_c2v accepts as the first gets the lower column.
    if (is_c2v(c2v_axis, mirror1, mirror2)) {
      column(k1) = first;
      column(k2) = first + 1;
    } else if (is_c2v(c2v_axis, mirror2, mirror1)) {
      column(k1) = first + 1;
      column(k2) = first;
    } else {
      errore(routine, "problem with C_2v", 1);
    }
  }
}

}  // namespace sorvane::class_rules
