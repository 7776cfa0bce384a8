// The point group of the current set of operations, with its classes and character table, and
// the report that prints it.
//
// Class numbers k (class_size, class_members, member names) follow the order in which the class
// division meets the classes; columns j (characters, class names) follow the table of the group
// code. They meet only through class_column: code that reads characters must go through it.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::point_group_info {

inline constexpr int max_classes = 12;  // classes, and representations, of a point group
inline constexpr int max_members = 8;   // operations in one class

inline int code_group = 0;       // group code 1..32
inline std::string group_label;  // 11 characters: group_name(code_group)
inline int n_classes = 0;
inline farray<int, 1> class_size(max_classes);                  // operations in class k
inline farray<int, 2> class_members(max_members, max_classes);  // their indices (1-based)
inline farray<int, 1> class_column(max_classes);                // table column of class k
// characters(i, j): representation i on the class of column j.
inline farray<std::complex<double>, 2> characters(max_classes, max_classes);
inline farray<std::string, 1> rep_names(max_classes);     // 15 characters
inline farray<std::string, 1> class_names(max_classes);   // 5 characters, by column
inline farray<std::string, 1> rep_activity(max_classes);  // "I+R", "I  ", "R  " or blanks
inline farray<std::string, 2> member_names(max_members, max_classes);  // 55 characters

}  // namespace sorvane::point_group_info

// The double group of a spinor run. It shares code_group, group_label and n_classes with
// point_group_info.
namespace sorvane::double_group_info {

inline constexpr int max_classes = 24;
inline constexpr int max_members = 12;
inline constexpr int max_reps = 12;

inline int n_reps = 0;  // rows of the character table
inline farray<int, 1> class_size_so(max_classes);
inline farray<int, 2> class_members_so(max_members, max_classes);
inline farray<int, 2> member_sign(max_members, max_classes);  // +1, or -1 for (R, -U)
inline farray<int, 1> class_column_so(max_classes);
inline farray<std::complex<double>, 2> characters_so(max_reps, max_classes);
inline farray<std::string, 1> rep_names_so(max_reps);         // 15 characters
inline farray<std::string, 1> class_names_so(max_classes);    // 5 characters, by column
inline farray<std::string, 1> class_names_so_2(max_classes);  // second line of the column name
inline farray<std::string, 2> member_names_so(max_members, max_classes);  // 55 characters
inline int subgroup_code = 0;  // unitary subgroup of a magnetic group
inline std::string subgroup_label;

}  // namespace sorvane::double_group_info

namespace sorvane {

// Prints the group of point_group_info (single group), or with noncollin_module::noncolin that
// of double_group_info (magnetic with noncollin_module::domag), on the report unit; with
// show_members the operations of every class follow the table.
void write_group_info(bool show_members);

}  // namespace sorvane
