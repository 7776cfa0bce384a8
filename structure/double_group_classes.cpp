#include "structure/double_group_classes.hpp"

#include <cmath>
#include <vector>

#include "runtime/error_handler.hpp"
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
using group_work::near;
using group_work::one_of;

constexpr int class_count[32] = {2,  4,  4,  4,  6, 8,  12, 5, 6,  7, 9,  5, 6,  7, 9, 8,
                                 12, 16, 24, 10, 9, 14, 18, 7, 12, 8, 12, 7, 14, 8, 8, 16};

int cartesian(const std::array<double, 3>& v) {
  for (int i = 1; i <= 3; ++i)
    if (is_axis(v, i)) return i;
  return 0;
}

// The first member of a class: its operation's geometry (on demand) and its sign.
struct member {
  fview<const double, 2> s;
  int kind;
  int sign;
  member(fview<const double, 2> m, int sg) : s(m), kind(tipo_sym(m)), sign(sg) {}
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
  // Column a for sign +1, a + 1 for sign -1.
  int ab(int a) const { return sign == 1 ? a : a + 1; }
};

}  // namespace

bool compare_mat_so(fview<const double, 2> r1, fview<const cplx, 2> u1, fview<const double, 2> r2,
                    fview<const cplx, 2> u2) {
  if (!compare_mat(r1, r2)) return false;
  double d = 0.0;
  for (int j = 1; j <= 2; ++j)
    for (int i = 1; i <= 2; ++i) d += std::abs(u1(i, j) - u2(i, j));
  return d < eps;
}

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

int set_e(int s, int n) { return s == -1 ? n + 1 : n; }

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
  {
    mat3 e;
    e(1, 1) = e(2, 2) = e(3, 3) = 1.0;
    if (!compare_mat(rot_cart.column(1), e.view()))
      errore(routine, "the first operation is not the identity", 1);
  }

  // The 2 n_ops elements.
  const int ne = 2 * n_ops;
  std::vector<mat3> rot(ne + 1);
  std::vector<mat2c> spin(ne + 1);
  for (int k = 1; k <= n_ops; ++k) {
    rot[k] = rot[k + n_ops] = group_work::copy3(rot_cart.column(k));
    spin[k] = spin[k + n_ops] = group_work::copy2(rot_spin.column(k));
    for (cplx& z : spin[k + n_ops].a) z = -z;
  }

  n_classes = 0;
  for (int k = 1; k <= max_classes; ++k) {
    class_size_so(k) = 0;
    class_column_so(k) = 0;
  }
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
        if (done[b] || !compare_mat_so(rc.view(), uc.view(), rot[b].view(), spin[b].view()))
          continue;
        int& size = class_size_so(n_classes);
        if (size == max_members) errore(routine, "too many elements in a class", 1);
        done[b] = true;
        ++size;
        class_members_so(size, n_classes) = b <= n_ops ? b : b - n_ops;
        member_sign(size, n_classes) = b <= n_ops ? 1 : -1;
      }
    }
  }

  if (code_group < 1 || code_group > 32) errore(routine, "code_group not correct", 1);
  if (n_classes != class_count[code_group - 1])
    errore(routine, std::string("Wrong classes for ") + count_name[code_group - 1], 1);
  std::vector<member> first;
  first.reserve(n_classes);
  for (int k = 1; k <= n_classes; ++k)
    first.emplace_back(rot_cart.column(class_members_so(1, k)), member_sign(1, k));
  auto size = [&](int k) { return class_size_so(k); };
  auto& col = class_column_so;
  col(1) = 1;

  // The classes of -E: column 2 in every code.
  std::vector<int> rest;
  for (int k = 2; k <= n_classes; ++k) {
    if (first[k - 1].kind == 1)
      col(k) = 2;
    else
      rest.push_back(k);
  }

  // D_3, C_3v, D_3d: the pair of classes of three two-fold rotations (or mirrors) whose members
  // carry both signs. Each class is minus the other, so exactly one has a majority of sign +1.
  auto pair_column = [&](int k, int first_column) {
    int plus = 0;
    for (int j = 1; j <= size(k); ++j)
      if (member_sign(j, k) == 1) ++plus;
    return 2 * plus > size(k) ? first_column : first_column + 1;
  };

  switch (code_group) {
    case 1:
      break;
    case 2:
    case 3:
    case 4:
      for (int k : rest) col(k) = first[k - 1].ab(3);
      break;
    case 5:
      for (int k : rest) {
        const member& m = first[k - 1];
        col(k) = near(m.angle(), 120) ? m.ab(3) : m.ab(5);
      }
      break;
    case 6:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 4) {
          col(k) = m.ab(5);
        } else if (m.kind == 3) {
          const double t = m.angle();
          if (near(t, 90))
            col(k) = m.ab(3);
          else if (near(t, 270))
            col(k) = m.ab(7);
          else
            errore(routine, "wrong angle", 1);
        } else {
          errore(routine, "wrong sym_type", 1);
        }
      }
      break;
    case 7:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 4) {
          col(k) = m.ab(7);
        } else if (m.kind == 3) {
          const double t = m.angle();
          if (near(t, 60))
            col(k) = m.ab(3);
          else if (near(t, 120))
            col(k) = m.ab(5);
          else if (near(t, 240))
            col(k) = m.ab(9);
          else if (near(t, 300))
            col(k) = m.ab(11);
          else
            errore(routine, "wrong angle", 1);
        } else {
          errore(routine, "wrong sym_type", 1);
        }
      }
      break;
    case 8: {
      const auto ind = is_d2(first[rest[0] - 1].axis_code(), first[rest[1] - 1].axis_code(),
                             first[rest[2] - 1].axis_code());
      for (int a = 0; a < 3; ++a) col(rest[a]) = ind[a] + 2;
      break;
    }
    case 9:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = m.ab(3);
        else if (m.kind == 4)
          col(k) = pair_column(k, 5);
        else
          errore(routine, "wrong sym_type", 1);
      }
      break;
    case 10:
    case 22: {
      const char* unknown = code_group == 10 ? "unknown D_4 axis " : "unknown D_4h axis ";
      int four = 0;
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind != 3) continue;
        col(k) = m.ab(3);
        four = cartesian(m.axis());
        if (four == 0) errore(routine, unknown, 1);
      }
      if (four == 0) errore(routine, unknown, 1);
      auto placed = [&](const std::array<double, 3>& v, int along, int other, int diag) {
        const int c = cartesian(v);
        return c == four ? along : c != 0 ? other : diag;
      };
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3) continue;
        if (m.kind == 4)
          col(k) = placed(m.axis(), 5, 6, 7);
        else if (code_group == 10)
          errore(routine, "wrong sym_type", 1);
        else if (m.kind == 2)
          col(k) = m.ab(8);
        else if (m.kind == 5)
          col(k) = placed(m.normal(), 12, 13, 14);
        else if (m.kind == 6)
          col(k) = m.ab(10);
      }
      break;
    }
    case 11:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3) {
          const double t = m.angle();
          col(k) = near(t, 60) || near(t, 300) ? m.ab(3) : m.ab(5);
        } else if (m.kind == 4) {
          if (is_axis(m.axis(), 3)) {
            col(k) = 7;
          } else {
            const int c = m.axis_code();
            if (one_of(c, {1, 10, 11}))
              col(k) = 8;
            else if (one_of(c, {2, 12, 13}))
              col(k) = 9;
            else
              errore(routine, "D_6, C_2 axis not recognized", 1);
          }
        } else {
          errore(routine, "wrong sym_type", 1);
        }
      }
      break;
    case 12: {
      int axis = 0, mirror1 = 0, mirror2 = 0, k1 = 0, k2 = 0;
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 4) {
          col(k) = 3;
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
        col(k1) = 4;
        col(k2) = 5;
      } else if (is_c2v(axis, mirror2, mirror1)) {
        col(k1) = 5;
        col(k2) = 4;
      } else {
        errore(routine, "problem with C_2v", 1);
      }
      break;
    }
    case 13:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = m.ab(3);
        else if (m.kind == 5)
          col(k) = pair_column(k, 5);
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 14:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = m.ab(3);
        else if (m.kind == 4)
          col(k) = 5;
        else if (m.kind == 5)
          col(k) = m.normal_code() <= 3 ? 6 : 7;
      }
      break;
    case 15:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3) {
          const double t = m.angle();
          col(k) = near(t, 60) || near(t, 300) ? m.ab(3) : m.ab(5);
        } else if (m.kind == 4) {
          col(k) = 7;
        } else if (m.kind == 5) {
          const int c = m.normal_code();
          if (one_of(c, {2, 12, 13}))
            col(k) = 8;
          else if (one_of(c, {1, 10, 11}))
            col(k) = 9;
          else
            errore(routine, "C_6v mirror symmetry not recognized", 1);
        }
      }
      break;
    case 16:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 4)
          col(k) = m.ab(3);
        else if (m.kind == 2)
          col(k) = m.ab(5);
        else if (m.kind == 5)
          col(k) = m.ab(7);
        else
          errore(routine, "wrong sym_type", 1);
      }
      break;
    case 17:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = near(m.angle(), 120) ? m.ab(3) : m.ab(5);
        else if (m.kind == 5)
          col(k) = m.ab(7);
        else if (m.kind == 6)
          col(k) = near(m.angle_s(), 120) ? m.ab(9) : m.ab(11);
        else
          errore(routine, "wrong sym_type", 1);
      }
      break;
    case 18:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 2)
          col(k) = m.ab(9);
        else if (m.kind == 3)
          col(k) = m.angle() - 90.0 < eps ? m.ab(3) : m.ab(7);
        else if (m.kind == 4)
          col(k) = m.ab(5);
        else if (m.kind == 5)
          col(k) = m.ab(13);
        else if (m.kind == 6)
          col(k) = m.angle_s() - 90.0 < eps ? m.ab(15) : m.ab(11);
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 19:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 2) {
          col(k) = m.ab(13);
        } else if (m.kind == 3) {
          const double t = m.angle();
          if (near(t, 60))
            col(k) = m.ab(3);
          else if (near(t, 120))
            col(k) = m.ab(5);
          else if (near(t, 240))
            col(k) = m.ab(9);
          else if (near(t, 300))
            col(k) = m.ab(11);
        } else if (m.kind == 4) {
          col(k) = m.ab(7);
        } else if (m.kind == 5) {
          col(k) = m.ab(19);
        } else if (m.kind == 6) {
          const double t = m.angle_s();
          if (near(t, 60))
            col(k) = m.ab(21);
          else if (near(t, 120))
            col(k) = m.ab(23);
          else if (near(t, 240))
            col(k) = m.ab(15);
          else if (near(t, 300))
            col(k) = m.ab(17);
        } else {
          errore(routine, "wrong operation", 1);
        }
      }
      break;
    case 20: {
      int axes[3] = {}, axis_class[3] = {}, mirrors[3] = {}, mirror_class[3] = {};
      int na = 0, nm = 0;
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 2) {
          col(k) = m.ab(6);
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
      for (int a = 0; a < na; ++a) col(axis_class[a]) = ind[a] + 2;
      for (int b = 0; b < nm; ++b)
        for (int a = 0; a < na; ++a)
          if (mirrors[b] == axes[a]) col(mirror_class[b]) = col(axis_class[a]) + 5;
      break;
    }
    case 21:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = m.ab(3);
        else if (m.kind == 4)
          col(k) = 5;
        else if (m.kind == 5)
          col(k) = size(k) == 2 ? 6 : 9;
        else if (m.kind == 6)
          col(k) = m.ab(7);
      }
      break;
    case 23:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 2) {
          col(k) = m.ab(10);
        } else if (m.kind == 3) {
          const double t = m.angle();
          col(k) = near(t, 60) || near(t, 300) ? m.ab(3) : m.ab(5);
        } else if (m.kind == 4) {
          if (size(k) == 2) {
            col(k) = 7;
          } else {
            const int c = m.axis_code();
            if (one_of(c, {1, 10, 11}))
              col(k) = 8;
            else if (one_of(c, {2, 12, 13}))
              col(k) = 9;
            else
              errore(routine, "Problem with C_2 of D_6h", 1);
          }
        } else if (m.kind == 5) {
          if (size(k) == 2) {
            col(k) = 16;
          } else {
            const int c = m.normal_code();
            if (one_of(c, {1, 10, 11}))
              col(k) = 17;
            else if (one_of(c, {2, 12, 13}))
              col(k) = 18;
            else
              errore(routine, "Problem with mirror of D_6h", 1);
          }
        } else if (m.kind == 6) {
          const double t = m.angle_s();
          col(k) = near(t, 60) || near(t, 300) ? m.ab(14) : m.ab(12);
        }
      }
      break;
    case 24:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 6)
          col(k) = m.ab(3);
        else if (m.kind == 4)
          col(k) = size(k) == 2 ? 5 : 6;
        else if (m.kind == 5)
          col(k) = 7;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 25:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 2)
          col(k) = m.ab(7);
        else if (m.kind == 3)
          col(k) = m.ab(3);
        else if (m.kind == 4)
          col(k) = pair_column(k, 5);
        else if (m.kind == 5)
          col(k) = pair_column(k, 11);
        else if (m.kind == 6)
          col(k) = m.ab(9);
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 26:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 4)
          col(k) = m.ab(5);
        else if (m.kind == 6)
          col(k) = near(m.angle_s(), 90) ? m.ab(7) : m.ab(3);
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 27:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = near(m.angle(), 120) ? m.ab(3) : m.ab(5);
        else if (m.kind == 2)
          col(k) = m.ab(7);
        else if (m.kind == 6)
          col(k) = near(m.angle_s(), 60) ? m.ab(11) : m.ab(9);
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 28:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 4) {
          col(k) = 3;
        } else if (m.kind == 3) {
          const double t = m.angle();
          if (near(t, 120))
            col(k) = m.ab(4);
          else if (near(t, 240))
            col(k) = m.ab(6);
        } else {
          errore(routine, "wrong sym type", 1);
        }
      }
      break;
    case 29:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 2)
          col(k) = m.ab(8);
        else if (m.kind == 3)
          col(k) = near(m.angle(), 120) ? m.ab(4) : m.ab(6);
        else if (m.kind == 4)
          col(k) = 3;
        else if (m.kind == 5)
          col(k) = 10;
        else if (m.kind == 6)
          col(k) = near(m.angle_s(), 60) ? m.ab(13) : m.ab(11);
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 30:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = m.ab(3);
        else if (m.kind == 4)
          col(k) = 5;
        else if (m.kind == 6)
          col(k) = m.ab(6);
        else if (m.kind == 5)
          col(k) = 8;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 31:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 3)
          col(k) = size(k) == 8 ? m.ab(3) : m.ab(6);
        else if (m.kind == 4)
          col(k) = size(k) == 6 ? 5 : 8;
        else
          errore(routine, "wrong operation", 1);
      }
      break;
    case 32:
      for (int k : rest) {
        const member& m = first[k - 1];
        if (m.kind == 2)
          col(k) = m.ab(9);
        else if (m.kind == 3)
          col(k) = size(k) == 8 ? m.ab(3) : m.ab(6);
        else if (m.kind == 4)
          col(k) = size(k) == 6 ? 5 : 8;
        else if (m.kind == 5)
          col(k) = size(k) == 12 ? 16 : 13;
        else if (m.kind == 6)
          col(k) = size(k) == 8 ? m.ab(11) : m.ab(14);
        else
          errore(routine, "wrong operation", 1);
      }
      break;
  }
}

void set_class_el_name_so(int n_ops, std::span<const std::string> op_names,
                          fview<const int, 2> member_sign, int n_classes,
                          fview<const int, 1> class_size_so, fview<const int, 2> class_members_so,
                          fview<std::string, 2> member_names_so) {
  for (int k = 1; k <= n_classes; ++k)
    for (int j = 1; j <= class_size_so(k); ++j) {
      const int op = class_members_so(j, k);
      if (op < 1 || op > n_ops || op > static_cast<int>(op_names.size()))
        errore("set_class_el_name_so", "class member outside the operation list", 1);
      const std::string name = group_work::fixed_width(op_names[op - 1], 45);
      member_names_so(j, k) = member_sign(j, k) == -1
                                  ? group_work::fixed_width(group_work::trim_right(name) + " E", 55)
                                  : name + std::string(10, ' ');
    }
}

}  // namespace sorvane
