// Conjugacy classes of a crystallographic point group and the character-table column of each.
#pragma once

#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// Splits n_ops Cartesian operations rot_cart(3, 3, n_ops) of group code_group (the identity
// first) into classes: n_classes, class_size (all 12 set, 0 beyond n_classes), class_members
// (8, 12), and class_column (0 where no rule places a class). Fatal ("divide_class") when the
// class count or an operation does not fit the code.
void divide_class(int code_group, int n_ops, fview<const double, 3> rot_cart, int& n_classes,
                  fview<int, 1> class_size, fview<int, 2> class_members,
                  fview<int, 1> class_column);

// member_names(j, k) = the 45-character name of operation class_members(j, k) and 10 blanks.
void set_class_el_name(int n_ops, std::span<const std::string> op_names, int n_classes,
                       fview<const int, 1> class_size, fview<const int, 2> class_members,
                       fview<std::string, 2> member_names);

}  // namespace sorvane
