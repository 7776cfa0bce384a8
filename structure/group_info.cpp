/*
 * Writes the classes and character table of the current point group to the report unit, as a
 * single group or, in a spinor run, as a double group. Both printers read the tables of
 * point_group_info and double_group_info, which must be filled beforehand; the double one also
 * takes the class count and label from the single group's namespace. Each table goes out in blocks
 * of columns, and again with imaginary parts where the group code calls for them. On request the
 * operations follow, matched to the table's columns through the class-to-column map.
 */
#include "structure/group_info.hpp"

#include <algorithm>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/double_group_tables.hpp"
#include "structure/group_work.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/point_group.hpp"

namespace sorvane {

namespace {

// A heading line takes 7 + 12 * 6 = 79 characters and a table row 5 + 12 * 6 = 77, so a block fits
// 80 columns.
constexpr int per_line = 12;  // columns of a table block

void put(const std::string& text) { edit::writef(io_roles.out_unit, "(a)", text); }

// 7 blanks, then each name in 5 characters followed by a blank.
std::string names_line(fview<const std::string, 1> names, int from, int to) {
  // The blanks set a name over the digits of its number: in the first column "1.00" fills
  // positions 8 to 11 of the row, and the name starts at position 8.
  std::string s(7, ' ');
  for (int j = from; j <= to; ++j) s += fixed_text(names(j), 5) + " ";
  return s;
}

// The Mulliken part of the name and the real or imaginary characters of columns from..to.
std::string table_row(const std::string& name, fview<const std::complex<double>, 2> chars, int i,
                      int from, int to, bool imaginary) {
  std::string s = fixed_text(name, 5);
  for (int j = from; j <= to; ++j)
    s += edit::sformat("(f6.2)", imaginary ? chars(i, j).imag() : chars(i, j).real());
  return s;
}

void members_heading() {
  put("");
  put("     the symmetry operations in each class and the name of the first element:");
  put("");
}

void single_group(bool show_members) {
  using namespace point_group_info;
  const int n = n_classes;
  // The tables are dimensioned with max_classes = 12, so the count is tested before it serves as a
  // loop bound.
  if (n < 1 || n > max_classes) errore("write_group_info", "number of classes out of range", 1);
  put("");
  put("     point group " + fixed_text(group_label, 11));
  put(edit::sformat("(5x,'there are',i3,' classes')", n));
  put("     the character table:");
  for (int from = 1; from <= n; from += per_line) {
    const int to = std::min(n, from + per_line - 1);
    put("");
    put(names_line(class_names.view(), from, to));
    // The rows run to n as well, because a group has as many irreducible representations as
    // classes.
    for (int i = 1; i <= n; ++i)
      put(table_row(rep_names(i), characters.view(), i, from, to, false));
  }
  if (is_complex(code_group)) {
    put("     imaginary part");
    for (int from = 1; from <= n; from += per_line) {
      const int to = std::min(n, from + per_line - 1);
      for (int i = 1; i <= n; ++i)
        put(table_row(rep_names(i), characters.view(), i, from, to, true));
    }
  }
  if (!show_members) return;
  members_heading();
  for (int c = 1; c <= n; ++c)
    for (int k = 1; k <= n; ++k) {
      // The outer loop runs over table columns and the inner one looks for the class assigned to
      // that column, so the list keeps the order of the table. With class_column(3) = 2, class 3
      // is printed second, under class_names(2).
      if (class_column(k) != c) continue;
      std::string s = "     " + fixed_text(class_names(c), 5);
      for (int j = 1; j <= class_size(k); ++j) s += edit::sformat("(i5)", class_members(j, k));
      put(s);
      put(std::string(10, ' ') + fixed_text(member_names(1, k), 55));
    }
}

void double_group_blocks(bool imaginary) {
  using namespace double_group_info;
  const int n = point_group_info::n_classes;
  // With 14 classes the blocks are columns 1 to 12 and 13 to 14, each with all n_reps rows. The
  // row and column counts are separate here, unlike in the single group.
  for (int from = 1; from <= n; from += per_line) {
    const int to = std::min(n, from + per_line - 1);
    put("");
    put(names_line(class_names_so.view(), from, to));
    put(names_line(class_names_so_2.view(), from, to));
    for (int i = 1; i <= n_reps; ++i)
      put(table_row(rep_names_so(i), characters_so.view(), i, from, to, imaginary));
  }
}

void double_group(bool show_members) {
  using namespace double_group_info;
  const bool magnetic = noncollin_module::domag;
  const std::string label = fixed_text(point_group_info::group_label, 11);
  const int n = point_group_info::n_classes;
  // max_classes is the double group's 24 here, since that is the namespace opened in this
  // function.
  if (n < 1 || n > max_classes || n_reps < 1 || n_reps > max_reps)
    errore("write_group_info", "number of classes out of range", 1);
  put("");
  if (magnetic) {
    const std::string sub = fixed_text(subgroup_label, 11);
    put("     the magnetic double point group is " + label + " [" + sub + "]");
    put("     using the double point group " + sub);
  } else {
    put("     double point group " + label);
  }
  put(edit::sformat("(5x,'there are',i3,' classes and',i3,' irreducible representations')", n,
                    n_reps));
  put("     the character table:");
  double_group_blocks(false);
  // For a magnetic group the table is that of its unitary subgroup, so the subgroup's code decides
  // whether imaginary parts are printed.
  if (is_complex_so(magnetic ? subgroup_code : point_group_info::code_group)) {
    put("");
    put("     imaginary part");
    double_group_blocks(true);
  }
  if (!show_members) return;
  members_heading();
  for (int c = 1; c <= n; ++c)
    for (int k = 1; k <= n; ++k) {
      if (class_column_so(k) != c) continue;
      std::string s =
          "     " + fixed_text(class_names_so(c), 5) + fixed_text(class_names_so_2(c), 5);
      // The sign is folded into the index: operation 5 paired with -U is printed as -5.
      for (int j = 1; j <= class_size_so(k); ++j)
        s += edit::sformat("(i5)", class_members_so(j, k) * member_sign(j, k));
      put(s);
      put(std::string(10, ' ') + fixed_text(member_names_so(1, k), 55));
    }
}

}  // namespace

void write_group_info(bool show_members) {
  if (noncollin_module::noncolin)
    double_group(show_members);
  else
    single_group(show_members);
}

}  // namespace sorvane
