/*
 * Checks the text that write_group_info prints for single and double point groups. The fill
 * helpers run the group analysis into namespace-level tables, report captures what is printed from
 * them, and the tests compare the whole text or chosen lines. The tables and the noncollin_module
 * flags are global, so each test sets the flags and fills the tables before it reports, and the
 * noncollinear tests switch noncolin off again at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "point_group_test_util.hpp"
#include "structure/double_group_classes.hpp"
#include "structure/double_group_tables.hpp"
#include "structure/group_info.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/point_group.hpp"
#include "structure/point_group_classes.hpp"
#include "structure/point_group_tables.hpp"
#include "structure/spin_rotation.hpp"

using namespace sorvane;
using namespace pgtest;

namespace {

// The process id keeps test processes that run side by side from sharing a file. Within one
// process the path is the same for each call, so two captures must not overlap.
std::string scratch_file() {
  return (std::filesystem::temp_directory_path() /
          ("group_info_" + std::to_string(getpid()) + ".txt"))
      .string();
}

// Fills point_group_info for the operations, as the symmetry report does.
void fill_single(const op_list& ops) {
  using namespace point_group_info;
  // find_group has to come first, since the code it stores is the input of both set_irr_rap and
  // divide_class.
  find_group(ops.n, ops.rot.view(), group_label, code_group);
  int n_table = 0;
  set_irr_rap(code_group, n_table, characters.view(), rep_names.view(), class_names.view(),
              rep_activity.view());
  divide_class(code_group, ops.n, ops.rot.view(), n_classes, class_size.view(),
               class_members.view(), class_column.view());
  // The class count comes once from the character table and once from the division of the
  // operations, and both must agree for columns and members to match. ASSERT_EQ needs a function
  // returning void and leaves only this helper.
  ASSERT_EQ(n_table, n_classes);
  set_class_el_name(ops.n, ops.names, n_classes, class_size.view(), class_members.view(),
                    member_names.view());
}

// Fills double_group_info (and the shared fields) for the operations.
void fill_double(const op_list& ops) {
  using namespace double_group_info;
  // The reference makes find_group write the shared code, the same field that the single-group
  // path fills.
  auto& code = point_group_info::code_group;
  find_group(ops.n, ops.rot.view(), point_group_info::group_label, code);
  // One 2x2 spin matrix for each rotation, with room for 48, the order of the largest
  // crystallographic point group. find_u fills the first ops.n before divide_class_so reads them.
  farray<cplx, 3> spin(2, 2, 48);
  for (int k = 1; k <= ops.n; ++k) find_u(ops.rot.column(k), spin.column(k));
  int n_table = 0;
  set_irr_rap_so(code, n_table, n_reps, characters_so.view(), rep_names_so.view(),
                 class_names_so.view(), class_names_so_2.view());
  divide_class_so(code, ops.n, ops.rot.view(), spin.view(), member_sign.view(),
                  point_group_info::n_classes, class_size_so.view(), class_members_so.view(),
                  class_column_so.view());
  ASSERT_EQ(n_table, point_group_info::n_classes);
  set_class_el_name_so(ops.n, ops.names, member_sign.view(), point_group_info::n_classes,
                       class_size_so.view(), class_members_so.view(), member_names_so.view());
}

// The capture has to exist before the write, and its text is read while it is still in scope.
std::string report(bool show_members) {
  symtest::capture_unit6 out(scratch_file());
  write_group_info(show_members);
  return out.text();
}

// getline drops the line ends and yields no extra entry after a final newline, so back() is the
// last printed row and a leading newline gives an empty lines[0].
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// s must not be longer than n: the difference is unsigned and would wrap to a huge count.
std::string pad(const std::string& s, std::size_t n) { return s + std::string(n - s.size(), ' '); }

}  // namespace

TEST(WriteGroupInfo, GoldenReportOfC4v) {
  noncollin_module::noncolin = false;
  fill_single(group_operations(find_case("C_4v z")));
  // Blanks count in this comparison. Element names are padded to 65 characters, and a class with
  // several members shows the name of its first one, so 2C4 with operations 3 and 4 carries the
  // name of operation 3.
  const std::string expect =
      "\n"
      "     point group C_4v (4mm) \n"
      "     there are  5 classes\n"
      "     the character table:\n"
      "\n"
      "       E     2C4   C2    2s_v  2s_d  \n"
      "A_1    1.00  1.00  1.00  1.00  1.00\n"
      "A_2    1.00  1.00  1.00 -1.00 -1.00\n"
      "B_1    1.00 -1.00  1.00  1.00 -1.00\n"
      "B_2    1.00 -1.00  1.00 -1.00  1.00\n"
      "E      2.00  0.00 -2.00  0.00  0.00\n"
      "\n"
      "     the symmetry operations in each class and the name of the first element:\n"
      "\n"
      "     E        1\n" +
      pad("          identity", 65) + "\n" + "     2C4      3    4\n" +
      pad("           90 deg rotation - cart. axis [0,0,-1]", 65) + "\n" + "     C2       2\n" +
      pad("          180 deg rotation - cart. axis [0,0,1]", 65) + "\n" + "     2s_v     5    6\n" +
      pad("          inv. 180 deg rotation - cart. axis [0,1,0]", 65) + "\n" +
      "     2s_d     7    8\n" + pad("          inv. 180 deg rotation - cart. axis [1,1,0]", 65) +
      "\n";
  EXPECT_EQ(report(true), expect);
  // Without the members nothing follows the table.
  EXPECT_EQ(report(false), expect.substr(0, expect.find("\n\n     the symmetry") + 1));
}

TEST(WriteGroupInfo, ComplexGroupPrintsTheImaginaryPart) {
  noncollin_module::noncolin = false;
  fill_single(group_operations(find_case("C_3 z")));
  const auto lines = lines_of(report(false));
  // Six lines up to the class names, three real rows, the heading of the imaginary part and three
  // more rows make 13.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[5], "       E     C3    C3^2  ");
  EXPECT_EQ(lines[7], "E      1.00 -0.50 -0.50");
  EXPECT_EQ(lines[9], "     imaginary part");
  EXPECT_EQ(lines[10], "A      0.00  0.00  0.00");
  // E and E* are complex conjugates, so they differ only in the sign of this part. 0.87 is sin 120
  // degrees rounded, as -0.50 above is the cosine.
  EXPECT_EQ(lines[11], "E      0.00  0.87 -0.87");
  EXPECT_EQ(lines[12], "E*     0.00 -0.87  0.87");
}

// C_6h has 24 classes: two blocks of 12 columns, each with its two lines of names, repeated for
// the imaginary part; the members list signed indices.
TEST(WriteGroupInfo, DoubleGroupInTwoBlocks) {
  noncollin_module::noncolin = true;
  noncollin_module::domag = false;
  fill_double(group_operations(find_case("C_6h")));
  const auto lines = lines_of(report(true));
  EXPECT_EQ(lines[1], "     double point group C_6h (6/m) ");
  EXPECT_EQ(lines[2], "     there are 24 classes and 12 irreducible representations");
  std::vector<std::size_t> name_lines;
  // rfind with position 0 matches only at the start of a line. The first block opens with E and
  // -E, the second with i and -i.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("       E     -E    ", 0) == 0 ||
        lines[i].rfind("       i     -i    ", 0) == 0)
      name_lines.push_back(i);
  ASSERT_EQ(name_lines.size(), 4u);  // real and imaginary part, two blocks each
  for (std::size_t b : name_lines) {
    EXPECT_EQ(lines[b - 1], "");
    EXPECT_EQ(lines[b + 1], std::string(7 + 12 * 6, ' '));  // no class holds both R and -R
    // A row takes 5 characters for the name and 6 for each of the 12 values, 77 in all, two fewer
    // than the lines of names.
    EXPECT_EQ(lines[b + 2].size(), 5u + 12 * 6);
    EXPECT_EQ(lines[b + 2].substr(0, 5), "G_7+ ");
  }
  EXPECT_EQ(lines[name_lines[2] - 2], "     imaginary part");
  // Neighbouring columns differ only in sign, as for R and -R in a double-valued representation.
  EXPECT_EQ(lines[name_lines[0] + 2],
            "G_7+   1.00 -1.00  0.87 -0.87  0.50 -0.50  0.00  0.00  0.50 -0.50  0.87 -0.87");
  // Without this flag the loop would pass even if no line for -E were printed.
  bool minus_e = false;
  for (const std::string& l : lines)
    if (l.rfind("     -E   ", 0) == 0) {
      minus_e = true;
      EXPECT_EQ(l, "     -E           -1");
    }
  EXPECT_TRUE(minus_e);
  noncollin_module::noncolin = false;
}

TEST(WriteGroupInfo, MagneticDoubleGroupNamesBothGroups) {
  noncollin_module::noncolin = true;
  noncollin_module::domag = true;
  fill_double(group_operations(find_case("D_4 z")));
  // Only the subgroup code and the two labels are replaced by hand. The tables stay those of D_4,
  // which is why 7 classes and 2 representations are expected under the other names.
  double_group_info::subgroup_code = 6;
  double_group_info::subgroup_label = group_name(6);
  point_group_info::group_label = group_name(22);
  auto lines = lines_of(report(false));
  EXPECT_EQ(lines[1], "     the magnetic double point group is D_4h(4/mmm) [C_4 (4)    ]");
  EXPECT_EQ(lines[2], "     using the double point group C_4 (4)    ");
  EXPECT_EQ(lines[3], "     there are  7 classes and  2 irreducible representations");
  // The imaginary part follows the subgroup's code.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "     imaginary part"), lines.end());
  double_group_info::subgroup_code = 10;
  lines = lines_of(report(false));
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "     imaginary part"), lines.end());
  // With neither an imaginary part nor members, the report ends with the last row of the real
  // table. 1.41 is the square root of 2 rounded.
  EXPECT_EQ(lines.back(), "G_7    2.00 -2.00 -1.41  1.41  0.00  0.00  0.00");
  noncollin_module::noncolin = false;
  noncollin_module::domag = false;
}
