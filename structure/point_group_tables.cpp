/*
 * Looks up the character table of one crystallographic point group and writes it into the caller's
 * fixed-size arrays. Each group is a compact pair of strings, one for the classes and one for the
 * representations, which set_irr_rap splits, parses and pads on each call. Groups with inversion
 * store characters for the g rows and the proper classes only; the other three quarters of the
 * table follow by copying and sign changes. A group's position in the table is its code minus one,
 * and no state is kept between calls.
 */
#include "structure/point_group_tables.hpp"

#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/group_work.hpp"

namespace sorvane {

namespace {

// One group: its classes by column (blank-separated) and its representations, each
// "name [activity]: characters" with the activity I+R, I, R or nothing, separated by "; ".
// Groups with inversion list the classes of the proper subgroup first and then the same classes
// times the inversion, in the same order; their g representations (the first half of the rows)
// carry the characters of the proper half, which repeat on the second half, and the u ones (same
// order) negate them there.
struct single_table {
  // When true, the class count has to be even and the u rows have to follow the g rows in the same
  // order: half = n / 2 sets both how many columns are read from the text and which row a u entry
  // copies.
  bool inversion;
  // The order here sets the column numbers of characters and class_names, so moving a class means
  // reordering the characters in the rows of that group too. The columns reported by divide_class
  // have to follow the same order. The identity comes first in all 32 entries, as the fixed name
  // of column 1 requires.
  const char* classes;
  // Needs as many entries as there are classes, because the row loop indexes this list up to the
  // class count. A u entry ends at its colon, since its characters are never parsed.
  const char* reps;
};

// clang-format off
const single_table tables[32] = {
    {false, "E",  // 1
     "A [I+R]: 1"},
    {true, "E i",  // 2
     "A_g [R]: 1; A_u [I]:"},
    {false, "E s",  // 3
     "A' [I+R]: 1 1; A'' [I+R]: 1 -1"},
    {false, "E C2",  // 4
     "A [I+R]: 1 1; B [I+R]: 1 -1"},
    {false, "E C3 C3^2",  // 5
     "A [I+R]: 1 1 1; E [I+R]: 1 w w*; E* [I+R]: 1 w* w"},
    {false, "E C4 C2 C4^3",  // 6
     "A [I+R]: 1 1 1 1; B [R]: 1 -1 1 -1; E [I+R]: 1 i -1 -i; E* [I+R]: 1 -i -1 i"},
    {false, "E C6 C3 C2 C3^2 C6^5",  // 7
     "A [I+R]: 1 1 1 1 1 1; B []: 1 -1 1 -1 1 -1; E_1 [I+R]: 1 -w* w -1 w* -w; "
     "E_1* [I+R]: 1 -w w* -1 w -w*; E_2 [R]: 1 w w* 1 w w*; E_2* [R]: 1 w* w 1 w* w"},
    {false, "E C2 C2' C2''",  // 8
     "A [R]: 1 1 1 1; B_1 [I+R]: 1 1 -1 -1; B_2 [I+R]: 1 -1 1 -1; B_3 [I+R]: 1 -1 -1 1"},
    {false, "E 2C3 3C2'",  // 9
     "A_1 [R]: 1 1 1; A_2 [I]: 1 1 -1; E [I+R]: 2 -1 0"},
    {false, "E 2C4 C2 2C2' 2C2''",  // 10
     "A_1 [R]: 1 1 1 1 1; A_2 [I]: 1 1 1 -1 -1; B_1 [R]: 1 -1 1 1 -1; B_2 [R]: 1 -1 1 -1 1; "
     "E [I+R]: 2 0 -2 0 0"},
    {false, "E 2C6 2C3 C2 3C2' 3C2''",  // 11
     "A_1 [R]: 1 1 1 1 1 1; A_2 [I]: 1 1 1 1 -1 -1; B_1 []: 1 -1 1 -1 1 -1; "
     "B_2 []: 1 -1 1 -1 -1 1; E_1 [I+R]: 2 1 -1 -2 0 0; E_2 [R]: 2 -1 -1 2 0 0"},
    {false, "E C2 s_v s_v'",  // 12
     "A_1  D_1  S_1 [I+R]: 1 1 1 1; A_2  D_2  S_2 [R]: 1 1 -1 -1; "
     "B_1  D_3  S_3 [I+R]: 1 -1 1 -1; B_2  D_4  S_4 [I+R]: 1 -1 -1 1"},
    {false, "E 2C3 3s_v",  // 13
     "A_1  L_1 [I+R]: 1 1 1; A_2  L_2 []: 1 1 -1; E    L_3 [I+R]: 2 -1 0"},
    {false, "E 2C4 C2 2s_v 2s_d",  // 14
     "A_1  G_1 D_1 [I+R]: 1 1 1 1 1; A_2  G_2 D_1' []: 1 1 1 -1 -1; "
     "B_1  G_3 D_2 [R]: 1 -1 1 1 -1; B_2  G_4 D_2' [R]: 1 -1 1 -1 1; "
     "E    G_5 D_5 [I+R]: 2 0 -2 0 0"},
    {false, "E 2C6 2C3 C2 3s_v 3s_d",  // 15
     "A_1 [I+R]: 1 1 1 1 1 1; A_2 []: 1 1 1 1 -1 -1; B_1 []: 1 -1 1 -1 1 -1; "
     "B_2 []: 1 -1 1 -1 -1 1; E_1 [I+R]: 2 1 -1 -2 0 0; E_2 [R]: 2 -1 -1 2 0 0"},
    {true, "E C2 i s_h",  // 16
     "A_g [R]: 1 1; B_g [R]: 1 -1; A_u [I]:; B_u [I]:"},
    {false, "E C3 C3^2 s_h S3 S3^5",  // 17
     "A' [R]: 1 1 1 1 1 1; E' [I+R]: 1 w w* 1 w w*; E'* [I+R]: 1 w* w 1 w* w; "
     "A'' [I]: 1 1 1 -1 -1 -1; E'' [R]: 1 w w* -1 -w -w*; E''* [R]: 1 w* w -1 -w* -w"},
    {true, "E C4 C2 C4^3 i S4^3 s_h S4",  // 18
     "A_g [R]: 1 1 1 1; B_g [R]: 1 -1 1 -1; E_g [R]: 1 i -1 -i; E_g* [R]: 1 -i -1 i; A_u [I]:; "
     "B_u []:; E_u [I]:; E_u* [I]:"},
    {true, "E C6 C3 C2 C3^2 C6^5 i S3^5 S6^5 s_h S6 S3",  // 19
     "A_g [R]: 1 1 1 1 1 1; B_g []: 1 -1 1 -1 1 -1; E_1g [R]: 1 -w* w -1 w* -w; "
     "E1g* [R]: 1 -w w* -1 w -w*; E_2g [R]: 1 w w* 1 w w*; E2g* [R]: 1 w* w 1 w* w; A_u [I]:; "
     "B_u []:; E_1u [I]:; E1u* [I]:; E_2u []:; E2u* []:"},
    {true, "E C2 C2' C2'' i s_v s_v' s_v''",  // 20
     "A_g [R]: 1 1 1 1; B_1g [R]: 1 1 -1 -1; B_2g [R]: 1 -1 1 -1; B_3g [R]: 1 -1 -1 1; A_u []:; "
     "B_1u [I]:; B_2u [I]:; B_3u [I]:"},
    {false, "E 2C3 3C2 s_h 2S3 3s_v",  // 21
     "A'_1 [R]: 1 1 1 1 1 1; A'_2 []: 1 1 -1 1 1 -1; E' [I+R]: 2 -1 0 2 -1 0; "
     "A''1 []: 1 1 1 -1 -1 -1; A''2 [I]: 1 1 -1 -1 -1 1; E'' [R]: 2 -1 0 -2 1 0"},
    {true, "E 2C4 C2 2C2' 2C2'' i 2S4 s_h 2s_v 2s_d",  // 22
     "A_1g X_1  M_1 [R]: 1 1 1 1 1; A_2g X_4  M_4 []: 1 1 1 -1 -1; "
     "B_1g X_2  M_2 [R]: 1 -1 1 1 -1; B_2g X_3  M_3 [R]: 1 -1 1 -1 1; "
     "E_g  X_5  M_5 [R]: 2 0 -2 0 0; A_1u X_1' M_1' []:; A_2u X_4' M_4' [I]:; "
     "B_1u X_2' M_2' []:; B_2u X_3' M_3' []:; E_u  X_5' M_5' [I]:"},
    {true, "E 2C6 2C3 C2 3C2' 3C2'' i 2S3 2S6 s_h 3s_d 3s_v",  // 23
     "A_1g [R]: 1 1 1 1 1 1; A_2g []: 1 1 1 1 -1 -1; B_1g []: 1 -1 1 -1 1 -1; "
     "B_2g []: 1 -1 1 -1 -1 1; E_1g [R]: 2 1 -1 -2 0 0; E_2g [R]: 2 -1 -1 2 0 0; A_1u []:; "
     "A_2u [I]:; B_1u []:; B_2u []:; E_1u [I]:; E_2u []:"},
    {false, "E 2S4 C2 2C2' 2s_d",  // 24
     "A_1  X_1  W_1 [R]: 1 1 1 1 1; A_2  X_4  W_2' []: 1 1 1 -1 -1; "
     "B_1  X_2  W_1' [R]: 1 -1 1 1 -1; B_2  X_3  W_2 [I+R]: 1 -1 1 -1 1; "
     "E    X_5  W_3 [I+R]: 2 0 -2 0 0"},
    {true, "E 2C3 3C2' i 2S6 3s_d",  // 25
     "A_1g L_1 [R]: 1 1 1; A_2g L_2 []: 1 1 -1; E_g  L_3 [R]: 2 -1 0; A_1u L_1' []:; "
     "A_2u L_2' [I]:; E_u  L_3' [I]:"},
    {false, "E S4^3 C2 S4",  // 26
     "A    W_1 [R]: 1 1 1 1; B    W_3 [I+R]: 1 -1 1 -1; E    W_4 [I+R]: 1 i -1 -i; "
     "E*   W_2 [I+R]: 1 -i -1 i"},
    {true, "E C3 C3^2 i S6^5 S6",  // 27
     "A_g [R]: 1 1 1; E_g [R]: 1 w w*; E_g* [R]: 1 w* w; A_u [I]:; E_u [I]:; E_u* [I]:"},
    {false, "E 3C2 4C3 4C3'",  // 28
     "A [R]: 1 1 1 1; E [R]: 1 1 w w*; E* [R]: 1 1 w* w; T [I+R]: 3 -1 0 0"},
    {true, "E 3C2 4C3 4C3' i 3s_h 4S6^5 4S6",  // 29
     "A_g [R]: 1 1 1 1; E_g [R]: 1 1 w w*; E_g* [R]: 1 1 w* w; T_g [R]: 3 -1 0 0; A_u []:; "
     "E_u []:; E_u* []:; T_u [I]:"},
    {false, "E 8C3 3C2 6S4 6s_d",  // 30
     "A_1  G_1  P_1 [R]: 1 1 1 1 1; A_2  G_2  P_2 []: 1 1 1 -1 -1; "
     "E    G_12 P_3 [R]: 2 -1 2 0 0; T_1  G_25 P_5 []: 3 0 -1 1 -1; "
     "T_2  G_15 P_4 [I+R]: 3 0 -1 -1 1"},
    {false, "E 8C3 3C2 6C4 6C2'",  // 31
     "A_1 [R]: 1 1 1 1 1; A_2 []: 1 1 1 -1 -1; E [R]: 2 -1 2 0 0; T_1 [I]: 3 0 -1 1 -1; "
     "T_2 [R]: 3 0 -1 -1 1"},
    {true, "E 8C3 3C2 6C4 6C2' i 8S6 3s_h 6S4 6s_d",  // 32
     "A_1g G_1   G_1+ [R]: 1 1 1 1 1; A_2g G_2   G_2+ []: 1 1 1 -1 -1; "
     "E_g  G_12  G_3+ [R]: 2 -1 2 0 0; T_1g G_15' G_4+ []: 3 0 -1 1 -1; "
     "T_2g G_25' G_5+ [R]: 3 0 -1 -1 1; A_1u G_1'  G_1- []:; A_2u G_2'  G_2- []:; "
     "E_u  G_12' G_3- []:; T_1u G_15  G_4- [I]:; T_2u G_25  G_5- []:"},
};
// clang-format on

}  // namespace

void set_irr_rap(int code_group, int& n_classes, fview<std::complex<double>, 2> characters,
                 fview<std::string, 1> rep_names, fview<std::string, 1> class_names,
                 fview<std::string, 1> rep_activity) {
  // The full 12 x 12 reset keeps a small group free of leftovers from an earlier call: after a
  // 12-class group, code 4 fills only a 2 x 2 block and the other characters read 1.
  for (int j = 1; j <= 12; ++j) {
    for (int i = 1; i <= 12; ++i) characters(i, j) = 1.0;
    rep_activity(j) = "   ";
  }
  class_names(1) = fixed_text("E", 5);
  // The range test has to stand before the lookup, which uses code_group - 1 as an index without a
  // further check.
  if (code_group < 1 || code_group > 32) errore("set_irr_rap", "code number not allowed", 1);

  const single_table& t = tables[code_group - 1];
  const auto names = group_work::split(t.classes, " ");
  // Splitting at semicolon plus blank keeps the blanks inside names such as "E    G_5 D_5", which
  // a split at blanks would tear apart.
  const auto reps = group_work::split(t.reps, "; ");
  const int n = static_cast<int>(names.size());
  n_classes = n;
  for (int j = 2; j <= n; ++j) class_names(j) = fixed_text(names[j - 1], 5);
  // Code 16 has n = 4 and half = 2, so two columns are parsed and columns 3 and 4 are filled from
  // them. Without inversion half equals n and each row is parsed in full.
  const int half = t.inversion ? n / 2 : n;
  // Parsed rows are kept because u row i reads g row i - half; ascending i makes sure that the g
  // row is already there.
  std::vector<std::vector<std::complex<double>>> rows(n);
  for (int i = 1; i <= n; ++i) {
    const std::string& r = reps[i - 1];
    // Both marks must be present in each entry. For "B []: 1 -1" open is 1 and close is 3, so the
    // activity has length 3 - 1 - 2 = 0 and is padded to three blanks.
    const auto open = r.find(" ["), close = r.find("]:");
    // The longest names, such as "T_2u G_25  G_5-", use the 15 characters completely.
    rep_names(i) = fixed_text(r.substr(0, open), 15);
    rep_activity(i) = fixed_text(r.substr(open + 2, close - open - 2), 3);
    const bool odd = i > half;
    // In code 16, row 3 (A_u) takes the 1 1 of row 1 and row 4 (B_u) the 1 -1 of row 2.
    rows[i - 1] = odd ? rows[i - half - 1] : group_work::parse_characters(r.substr(close + 2));
    for (int j = 1; j <= half; ++j) {
      characters(i, j) = rows[i - 1][j - 1];
      // Columns past half belong to the classes multiplied by the inversion. In code 16, A_u
      // becomes 1 1 -1 -1 and B_u becomes 1 -1 -1 1.
      if (t.inversion)
        characters(i, j + half) = odd ? group_work::negate(rows[i - 1][j - 1]) : rows[i - 1][j - 1];
    }
  }
}

}  // namespace sorvane
