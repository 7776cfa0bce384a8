// Conjugacy classes of the double group of a point group, with the column of each class in the
// double-group character table.
//
// Element k = (rot_cart(k), rot_spin(k)) and element n_ops + k = (rot_cart(k), -rot_spin(k)); a
// member of a class is named by its operation index and its sign (+1, or -1 for the second kind).
#pragma once

#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// Splits the 2 n_ops elements of the operations rot_cart (3, 3, n_ops; the identity first) with
// their spin matrices rot_spin (2, 2, n_ops, as find_u gives them) into classes: n_classes,
// class_size_so (all 24 set, 0 beyond n_classes), class_members_so and member_sign (12, 24),
// class_column_so (0 where no rule places a class). Fatal ("divide_class_so") when the class count
// or an operation does not fit the code.
//
// In D_3, C_3v and D_3d each of the two classes of three two-fold rotations (or of three mirrors)
// holds members of both signs; the class with more members of sign +1 takes the first column of
// its pair ("3C2'", "3s_v"), the other the second ("-3C2'", "-3s_v").
void divide_class_so(int code_group, int n_ops, fview<const double, 3> rot_cart,
                     fview<const std::complex<double>, 3> rot_spin, fview<int, 2> member_sign,
                     int& n_classes, fview<int, 1> class_size_so, fview<int, 2> class_members_so,
                     fview<int, 1> class_column_so);

// member_names_so(j, k): the operation's 45-character name and 10 blanks; for a member of sign -1
// the name without its trailing blanks and " E", padded to 55.
void set_class_el_name_so(int n_ops, std::span<const std::string> op_names,
                          fview<const int, 2> member_sign, int n_classes,
                          fview<const int, 1> class_size_so, fview<const int, 2> class_members_so,
                          fview<std::string, 2> member_names_so);

// Whether (r1, u1) and (r2, u2) are one element: rotations within 1e-7 per entry, spin matrices
// within 1e-7 in the sum of the moduli of the differences.
bool compare_mat_so(fview<const double, 2> r1, fview<const std::complex<double>, 2> u1,
                    fview<const double, 2> r2, fview<const std::complex<double>, 2> u2);

// (rp, up) = (a, v) (r, u) (a, v)^-1 = (a r a^T, v u v^H).
void coniug_mat_so(fview<const double, 2> a, fview<const std::complex<double>, 2> v,
                   fview<const double, 2> r, fview<const std::complex<double>, 2> u,
                   fview<double, 2> rp, fview<std::complex<double>, 2> up);

// n + 1 when s = -1, else n.
int set_e(int s, int n);

}  // namespace sorvane
