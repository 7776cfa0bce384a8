#include "structure/point_group_classes.hpp"

#include <cmath>
#include <vector>

#include "runtime/error_handler.hpp"
#include "structure/group_info.hpp"
#include "structure/group_work.hpp"
#include "structure/point_group.hpp"

namespace sorvane {

namespace {

constexpr const char* routine = "divide_class";
using group_work::count_name;
using group_work::eps;
using group_work::near;
using group_work::one_of;

// Class counts by group code.
constexpr int class_count[32] = {1, 2, 2,  2, 3, 4,  6,  4, 3, 5, 6, 4, 3, 5, 6, 4,
                                 6, 8, 12, 8, 6, 10, 12, 5, 6, 4, 6, 4, 8, 5, 5, 10};

// The geometry of the first member of a class, computed on demand.
struct member {
  fview<const double, 2> s;
  int kind;
  explicit member(fview<const double, 2> m) : s(m), kind(tipo_sym(m)) {}
  double angle() const { return angle_rot(s); }
  double angle_s() const { return angle_rot_s(s); }
  std::array<double, 3> axis() const { return versor(s); }
  std::array<double, 3> normal() const { return mirror_axis(s); }
  int axis_code() const {
    const auto a = axis();
    return which_c2(a);
  }
  int normal_code() const {
    const auto a = normal();
    return which_c2(a);
  }
  // The Cartesian axis 1..3 along which v lies, 0 for none.
  static int cartesian(const std::array<double, 3>& v) {
    for (int i = 1; i <= 3; ++i)
      if (is_axis(v, i)) return i;
    return 0;
  }
};

// First pass of D_4 and D_4h: the four-fold rotations get column 2 and fix the four-fold axis.
int four_fold_axis(int n_classes, const std::vector<member>& first, fview<int, 1> column,
                   const char* unknown) {
  int axis = 0;
  for (int k = 2; k <= n_classes; ++k) {
    const member& m = first[k - 1];
    if (m.kind != 3) continue;
    column(k) = 2;
    const int c = member::cartesian(m.axis());
    if (c == 0) errore(routine, unknown, 1);
    axis = c;
  }
  if (axis == 0) errore(routine, unknown, 1);
  return axis;
}

// Column of a two-fold rotation or mirror class relative to a four-fold axis: along it, along
// another Cartesian axis, or diagonal.
int relative_to_axis(const std::array<double, 3>& v, int four, int along, int other, int diag) {
  const int c = member::cartesian(v);
  if (c == four) return along;
  if (c != 0) return other;
  return diag;
}

}  // namespace

void divide_class(int code_group, int n_ops, fview<const double, 3> rot_cart, int& n_classes,
                  fview<int, 1> class_size, fview<int, 2> class_members,
                  fview<int, 1> class_column) {
  using point_group_info::max_classes;
  using point_group_info::max_members;
  if (n_ops < 1 || n_ops > 48 || rot_cart.extent(1) != 3 || rot_cart.extent(2) != 3 ||
      rot_cart.extent(3) < n_ops)
    errore(routine, "wrong number of operations", 1);
  if (class_size.extent(1) < max_classes || class_column.extent(1) < max_classes ||
      class_members.extent(1) < max_members || class_members.extent(2) < max_classes)
    errore(routine, "class arrays smaller than 8 x 12", 1);
  {
    group_work::mat3 e;
    e(1, 1) = e(2, 2) = e(3, 3) = 1.0;
    if (!compare_mat(rot_cart.column(1), e.view()))
      errore(routine, "the first operation is not the identity", 1);
  }

  // Conjugacy classes: each opened by the first operation not yet placed.
  n_classes = 0;
  for (int k = 1; k <= max_classes; ++k) {
    class_size(k) = 0;
    class_column(k) = 0;
  }
  std::vector<bool> done(n_ops + 1, false);
  group_work::mat3 conj;
  for (int a = 1; a <= n_ops; ++a) {
    if (done[a]) continue;
    if (n_classes == max_classes) errore(routine, "too many classes", 1);
    ++n_classes;
    for (int g = 1; g <= n_ops; ++g) {
      coniug_mat(rot_cart.column(g), rot_cart.column(a), conj.view());
      for (int b = 1; b <= n_ops; ++b) {
        if (done[b] || !compare_mat(conj.view(), rot_cart.column(b))) continue;
        if (class_size(n_classes) == max_members)
          errore(routine, "too many elements in a class", 1);
        done[b] = true;
        ++class_size(n_classes);
        class_members(class_size(n_classes), n_classes) = b;
      }
    }
  }

  if (code_group < 1 || code_group > 32) errore(routine, "code_group not correct", 1);
  if (n_classes != class_count[code_group - 1])
    errore(routine, std::string("Wrong classes for ") + count_name[code_group - 1], 1);
  class_column(1) = 1;
  std::vector<member> first;
  first.reserve(n_classes);
  for (int k = 1; k <= n_classes; ++k) first.emplace_back(rot_cart.column(class_members(1, k)));
  auto size = [&](int k) { return class_size(k); };

  switch (code_group) {
    case 1:
      break;
    case 2:
    case 3:
    case 4:
      class_column(2) = 2;
      break;
    case 5:
      for (int k = 2; k <= n_classes; ++k)
        class_column(k) = near(first[k - 1].angle(), 120) ? 2 : 3;
      break;
    case 6:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 4) {
          class_column(k) = 3;
        } else if (m.kind == 3) {
          const double t = m.angle();
          if (near(t, 90))
            class_column(k) = 2;
          else if (near(t, 270))
            class_column(k) = 4;
          else
            errore(routine, "wrong angle", 1);
        } else {
          errore(routine, "wrong sym_type", 1);
        }
      }
      break;
    case 7:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 4) {
          class_column(k) = 4;
        } else if (m.kind == 3) {
          const double t = m.angle();
          if (near(t, 60))
            class_column(k) = 2;
          else if (near(t, 120))
            class_column(k) = 3;
          else if (near(t, 240))
            class_column(k) = 5;
          else if (near(t, 300))
            class_column(k) = 6;
          else
            errore(routine, "wrong angle", 1);
        } else {
          errore(routine, "wrong sym_type", 1);
        }
      }
      break;
    case 8: {
      const auto ind = is_d2(first[1].axis_code(), first[2].axis_code(), first[3].axis_code());
      for (int k = 2; k <= 4; ++k) class_column(k) = ind[k - 2] + 1;
      break;
    }
    case 9:
      for (int k = 2; k <= n_classes; ++k) {
        const int t = first[k - 1].kind;
        if (t == 4)
          class_column(k) = 3;
        else if (t == 3)
          class_column(k) = 2;
        else
          errore(routine, "wrong sym_type", 1);
      }
      break;
    case 10: {
      const int four = four_fold_axis(n_classes, first, class_column, "unknown D_4 axis ");
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 4)
          class_column(k) = relative_to_axis(m.axis(), four, 3, 4, 5);
        else if (m.kind != 3)
          errore(routine, "wrong sym_type", 1);
      }
      break;
    }
    case 11:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 3) {
          const double t = m.angle();
          class_column(k) = near(t, 60) || near(t, 300) ? 2 : 3;
        } else if (m.kind == 4) {
          if (is_axis(m.axis(), 3)) {
            class_column(k) = 4;
          } else {
            const int c = m.axis_code();
            if (one_of(c, {1, 10, 11}))
              class_column(k) = 5;
            else if (one_of(c, {2, 12, 13}))
              class_column(k) = 6;
            else
              errore(routine, "D_6 C_2 axis not recognized", 1);
          }
        } else {
          errore(routine, "wrong sym_type", 1);
        }
      }
      break;
    case 12: {
      int axis = 0, mirror1 = 0, mirror2 = 0, k1 = 0, k2 = 0;
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 4) {
          class_column(k) = 2;
          axis = m.axis_code();
        } else if (m.kind == 5) {
          if (k1 == 0) {
            k1 = k;
            mirror1 = m.normal_code();
          } else {
            k2 = k;
            mirror2 = m.normal_code();
          }
        }
      }
      if (k1 == 0 || k2 == 0) errore(routine, "problem with C_2v", 1);
      if (is_c2v(axis, mirror1, mirror2)) {
        class_column(k1) = 3;
        class_column(k2) = 4;
      } else if (is_c2v(axis, mirror2, mirror1)) {
        class_column(k1) = 4;
        class_column(k2) = 3;
      } else {
        errore(routine, "problem with C_2v", 1);
      }
      break;
    }
    case 13:
      for (int k = 2; k <= n_classes; ++k) {
        const int t = first[k - 1].kind;
        if (t == 3)
          class_column(k) = 2;
        else if (t == 5)
          class_column(k) = 3;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 14:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          class_column(k) = 2;
        else if (m.kind == 4)
          class_column(k) = 3;
        else if (m.kind == 5)
          class_column(k) = m.normal_code() <= 3 ? 4 : 5;
      }
      break;
    case 15:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 3) {
          const double t = m.angle();
          class_column(k) = near(t, 60) || near(t, 300) ? 2 : 3;
        } else if (m.kind == 4) {
          class_column(k) = 4;
        } else if (m.kind == 5) {
          const int c = m.normal_code();
          if (one_of(c, {2, 12, 13}))
            class_column(k) = 5;
          else if (one_of(c, {1, 10, 11}))
            class_column(k) = 6;
          else
            errore(routine, "C_6v mirror not recognized", 1);
        }
      }
      break;
    case 16:
      for (int k = 2; k <= n_classes; ++k) {
        const int t = first[k - 1].kind;
        if (t == 4)
          class_column(k) = 2;
        else if (t == 2)
          class_column(k) = 3;
        else if (t == 5)
          class_column(k) = 4;
        else
          errore(routine, "wrong sym_type", 1);
      }
      break;
    case 17:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          class_column(k) = near(m.angle(), 120) ? 2 : 3;
        else if (m.kind == 5)
          class_column(k) = 4;
        else if (m.kind == 6)
          class_column(k) = near(m.angle_s(), 120) ? 5 : 6;
        else
          errore(routine, "wrong sym_type", 1);
      }
      break;
    case 18:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 2)
          class_column(k) = 5;
        else if (m.kind == 3)
          class_column(k) = m.angle() - 90.0 < eps ? 2 : 4;
        else if (m.kind == 4)
          class_column(k) = 3;
        else if (m.kind == 5)
          class_column(k) = 7;
        else if (m.kind == 6)
          class_column(k) = near(m.angle_s(), 90) ? 8 : 6;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 19:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 2) {
          class_column(k) = 7;
        } else if (m.kind == 3) {
          const double t = m.angle();
          if (near(t, 60))
            class_column(k) = 2;
          else if (near(t, 120))
            class_column(k) = 3;
          else if (near(t, 240))
            class_column(k) = 5;
          else if (near(t, 300))
            class_column(k) = 6;
        } else if (m.kind == 4) {
          class_column(k) = 4;
        } else if (m.kind == 5) {
          class_column(k) = 10;
        } else if (m.kind == 6) {
          const double t = m.angle_s();
          if (near(t, 60))
            class_column(k) = 11;
          else if (near(t, 120))
            class_column(k) = 12;
          else if (near(t, 240))
            class_column(k) = 8;
          else if (near(t, 300))
            class_column(k) = 9;
        } else {
          errore(routine, "wrong operation", 1);
        }
      }
      break;
    case 20: {
      int axes[3] = {}, axis_class[3] = {}, mirrors[3] = {}, mirror_class[3] = {};
      int na = 0, nm = 0;
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 2) {
          class_column(k) = 5;
        } else if (m.kind == 4) {
          if (na == 3) errore(routine, "D_2h too many C_2 axis", 1);
          axes[na] = m.axis_code();
          axis_class[na++] = k;
        } else if (m.kind == 5) {
          if (nm == 3) errore(routine, "D_2h too many mirrors", 1);
          mirrors[nm] = m.normal_code();
          mirror_class[nm++] = k;
        } else {
          errore(routine, "D_2h operation not recognized", 1);
        }
      }
      const auto ind = is_d2(axes[0], axes[1], axes[2]);
      for (int a = 0; a < na; ++a) class_column(axis_class[a]) = ind[a] + 1;
      for (int b = 0; b < nm; ++b)
        for (int a = 0; a < na; ++a)
          if (mirrors[b] == axes[a])
            class_column(mirror_class[b]) = class_column(axis_class[a]) + 4;
      break;
    }
    case 21:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          class_column(k) = 2;
        else if (m.kind == 4)
          class_column(k) = 3;
        else if (m.kind == 5)
          class_column(k) = size(k) == 1 ? 4 : 6;
        else if (m.kind == 6)
          class_column(k) = 5;
      }
      break;
    case 22: {
      const int four = four_fold_axis(n_classes, first, class_column, "unknown D_4h axis ");
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 4)
          class_column(k) = relative_to_axis(m.axis(), four, 3, 4, 5);
        else if (m.kind == 2)
          class_column(k) = 6;
        else if (m.kind == 6)
          class_column(k) = 7;
        else if (m.kind == 5)
          class_column(k) = relative_to_axis(m.normal(), four, 8, 9, 10);
      }
      break;
    }
    case 23:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 2) {
          class_column(k) = 7;
        } else if (m.kind == 3) {
          const double t = m.angle();
          class_column(k) = near(t, 60) || near(t, 300) ? 2 : 3;
        } else if (m.kind == 4) {
          if (size(k) == 1) {
            class_column(k) = 4;
          } else {
            const int c = m.axis_code();
            if (one_of(c, {1, 10, 11}))
              class_column(k) = 5;
            else if (one_of(c, {2, 12, 13}))
              class_column(k) = 6;
            else
              errore(routine, "Problem with C_2 of D_6h", 1);
          }
        } else if (m.kind == 5) {
          if (size(k) == 1) {
            class_column(k) = 10;
          } else {
            const int c = m.normal_code();
            if (one_of(c, {1, 10, 11}))
              class_column(k) = 11;
            else if (one_of(c, {2, 12, 13}))
              class_column(k) = 12;
            else
              errore(routine, "Problem with mirror of D_6h", 1);
          }
        } else if (m.kind == 6) {
          const double t = m.angle_s();
          class_column(k) = near(t, 60) || near(t, 300) ? 9 : 8;
        }
      }
      break;
    case 24:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 6)
          class_column(k) = 2;
        else if (m.kind == 4)
          class_column(k) = size(k) == 1 ? 3 : 4;
        else if (m.kind == 5)
          class_column(k) = 5;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 25:
      for (int k = 2; k <= n_classes; ++k) {
        const int t = first[k - 1].kind;
        if (t == 2)
          class_column(k) = 4;
        else if (t == 3)
          class_column(k) = 2;
        else if (t == 4)
          class_column(k) = 3;
        else if (t == 5)
          class_column(k) = 6;
        else if (t == 6)
          class_column(k) = 5;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 26:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 4)
          class_column(k) = 3;
        else if (m.kind == 6)
          class_column(k) = near(m.angle_s(), 90) ? 4 : 2;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 27:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          class_column(k) = near(m.angle(), 120) ? 2 : 3;
        else if (m.kind == 2)
          class_column(k) = 4;
        else if (m.kind == 6)
          class_column(k) = near(m.angle_s(), 60) ? 6 : 5;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 28:
      for (int k = 2; k <= n_classes; ++k) {
        const double t = first[k - 1].angle();
        if (near(t, 120))
          class_column(k) = 3;
        else if (near(t, 240))
          class_column(k) = 4;
        else if (near(t, 180))
          class_column(k) = 2;
        else
          errore(routine, "wrong angle", 1);
      }
      break;
    case 29:
      for (int k = 2; k <= n_classes; ++k) {
        const member& m = first[k - 1];
        if (m.kind == 2)
          class_column(k) = 5;
        else if (m.kind == 3)
          class_column(k) = near(m.angle(), 120) ? 3 : 4;
        else if (m.kind == 4)
          class_column(k) = 2;
        else if (m.kind == 5)
          class_column(k) = 6;
        else if (m.kind == 6)
          class_column(k) = near(m.angle_s(), 60) ? 8 : 7;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 30:
      for (int k = 2; k <= n_classes; ++k) {
        const int t = first[k - 1].kind;
        if (t == 3)
          class_column(k) = 2;
        else if (t == 4)
          class_column(k) = 3;
        else if (t == 6)
          class_column(k) = 4;
        else if (t == 5)
          class_column(k) = 5;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 31:
      for (int k = 2; k <= n_classes; ++k) {
        const int t = first[k - 1].kind;
        if (t == 4)
          class_column(k) = size(k) == 3 ? 3 : 5;
        else if (t == 3)
          class_column(k) = size(k) == 8 ? 2 : 4;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 32:
      for (int k = 2; k <= n_classes; ++k) {
        const int t = first[k - 1].kind;
        if (t == 2)
          class_column(k) = 6;
        else if (t == 3)
          class_column(k) = size(k) == 8 ? 2 : 4;
        else if (t == 4)
          class_column(k) = size(k) == 3 ? 3 : 5;
        else if (t == 5)
          class_column(k) = size(k) == 6 ? 10 : 8;
        else if (t == 6)
          class_column(k) = size(k) == 8 ? 7 : 9;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
  }
}

void set_class_el_name(int n_ops, std::span<const std::string> op_names, int n_classes,
                       fview<const int, 1> class_size, fview<const int, 2> class_members,
                       fview<std::string, 2> member_names) {
  for (int k = 1; k <= n_classes; ++k)
    for (int j = 1; j <= class_size(k); ++j) {
      const int op = class_members(j, k);
      if (op < 1 || op > n_ops || op > static_cast<int>(op_names.size()))
        errore("set_class_el_name", "class member outside the operation list", 1);
      member_names(j, k) = group_work::fixed_width(op_names[op - 1], 45) + std::string(10, ' ');
    }
}

}  // namespace sorvane
