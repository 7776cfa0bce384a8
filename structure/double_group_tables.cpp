#include "structure/double_group_tables.hpp"

#include <vector>

#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/group_work.hpp"

namespace sorvane {

namespace {

// One group: its columns separated by "," (leading blanks belong to the names), each "name" or
// "name/second line" for a class that holds both R and -R; its representations "name: characters"
// separated by "; ", with the characters of the independent columns only. The others follow from
// the column names: a column with a second line holds 0, a column "-X" the negatives of column
// "X", and in groups with inversion the second half of the columns repeats the first for the "+"
// representations and negates it for the "-" ones.
struct double_table {
  bool inversion;
  const char* columns;
  const char* reps;
};

// clang-format off
const double_table tables[32] = {
    {false,  // 1 C_1 (E)
     "E,-E",
     "G_2: 1"},
    {true,  // 2 C_i (E)
     "E,-E,i,-i",
     "G_2+: 1; G_2-: 1"},
    {false,  // 3 C_s (E s)
     "E,-E,s,-s",
     "G_3: 1 i; G_4: 1 -i"},
    {false,  // 4 C_2 (E C2)
     "E,-E,C2,-C2",
     "G_3: 1 i; G_4: 1 -i"},
    {false,  // 5 C_3 (E C3 C3^2)
     "E,-E,C3,-C3,C3^2,-C3^2",
     "G_4: 1 e(60) e(-60); G_5: 1 e(-60) e(60); G_6: 1 -1 -1"},
    {false,  // 6 C_4 (E C4 C2 C4^3)
     "E,-E,C4,-C4,C2,-C2,C4^3,-C4^3",
     "G_5: 1 e(45) i e(-45); G_6: 1 e(-45) -i e(45); G_7: 1 e(-135) i e(135); "
     "G_8: 1 e(135) -i e(-135)"},
    {false,  // 7 C_6 (E C6 C3 C2 C3^2 C6^5)
     "E,-E,C6,-C6,C3,-C3,C2,-C2,C3^2,-C3^2,C6^5,-C6^5",
     "G_7: 1 e(30) e(60) i e(-60) e(-30); G_8: 1 e(-30) e(-60) -i e(60) e(30); "
     "G_9: 1 e(-150) e(60) -i e(-60) e(150); G_10: 1 e(150) e(-60) i e(60) e(-150); "
     "G_11: 1 i -1 -i -1 -i; G_12: 1 -i -1 i -1 i"},
    {false,  // 8 D_2 (E)
     "E,-E,C2/-C2,C2'/-C2',C2''/-C2''",
     "G_5: 2"},
    {false,  // 9 D_3 (E 2C3 3C2')
     "E,-E,2C3,-2C3, 3C2',-3C2'",
     "G_4: 2 1 0; G_5: 1 -1 i; G_6: 1 -1 -i"},
    {false,  // 10 D_4 (E 2C4)
     "E,-E,2C4,-2C4, C2/-C2,2C2'/-2C2',2C2''/-2C2'",
     "G_6: 2 r2; G_7: 2 -r2"},
    {false,  // 11 D_6 (E 2C6 2C3)
     "E,-E, 2C6,-2C6, 2C3,-2C3, C2/-C2, 3C2'/-3C2',3C2''/-3C2'",
     "G_7: 2 r3 1; G_8: 2 -r3 1; G_9: 2 0 -2"},
    {false,  // 12 C_2v (E)
     "E,-E, C2/-C2, s_v/-s_v, s_v'/-s_v'",
     "G_5  D_5: 2"},
    {false,  // 13 C_3v (E 2C3 3s_v)
     "E,-E,2C3,-2C3,3s_v,-3s_v",
     "G_4   L_6: 2 1 0; G_5   L_4: 1 -1 i; G_6   L_5: 1 -1 -i"},
    {false,  // 14 C_4v (E 2C4)
     "E,-E,2C4,-2C4, C2/-C2, 2s_v/-2s_v, 2s_d/-2s_d",
     "G_6   D_6: 2 r2; G_7   D_7: 2 -r2"},
    {false,  // 15 C_6v (E 2C6 2C3)
     "E,-E, 2C6,-2C6, 2C3,-2C3, C2/-C2, 3s_v/-3s_v, 3s_d/-3s_d",
     "G_7: 2 r3 1; G_8: 2 -r3 1; G_9: 2 0 -2"},
    {true,  // 16 C_2h (E C2)
     "E,-E,C2,-C2,i,-i,s_h,-s_h",
     "G_3+: 1 i; G_4+: 1 -i; G_3-: 1 i; G_4-: 1 -i"},
    {false,  // 17 C_3h (E C3 C3^2 s_h S3 S3^5)
     "E,-E,C3,-C3,C3^2,-C3^2, s_h,-s_h, S3,-S3, S3^5,-S3^5",
     "G_7: 1 e(60) e(-60) i e(-30) e(30); G_8: 1 e(-60) e(60) -i e(30) e(-30); "
     "G_9: 1 e(60) e(-60) -i e(150) e(-150); G_10: 1 e(-60) e(60) i e(-150) e(150); "
     "G_11: 1 -1 -1 -i -i i; G_12: 1 -1 -1 i i -i"},
    {true,  // 18 C_4h (E C4 C2 C4^3)
     "E,-E,C4,-C4,C2,-C2,C4^3,-C4^3,i,-i,S4^3,-S4^3,s_h,-s_h,S4,-S4",
     "G_5+: 1 e(45) i e(-45); G_6+: 1 e(-45) -i e(45); G_7+: 1 e(-135) i e(135); "
     "G_8+: 1 e(135) -i e(-135); G_5-: 1 e(45) i e(-45); G_6-: 1 e(-45) -i e(45); "
     "G_7-: 1 e(-135) i e(135); G_8-: 1 e(135) -i e(-135)"},
    {true,  // 19 C_6h (E C6 C3 C2 C3^2 C6^5)
     "E,-E,C6,-C6,C3,-C3,C2,-C2,C3^2,-C3^2,C6^5,-C6^5,i,-i,S3^5,-S3^5,S6^5,-S6^5,s_h,-s_h,S6,-S6,"
     "S3,-S3",
     "G_7+: 1 e(30) e(60) i e(-60) e(-30); G_8+: 1 e(-30) e(-60) -i e(60) e(30); "
     "G_9+: 1 e(-150) e(60) -i e(-60) e(150); G_10+: 1 e(150) e(-60) i e(60) e(-150); "
     "G_11+: 1 i -1 -i -1 -i; G_12+: 1 -i -1 i -1 i; G_7-: 1 e(30) e(60) i e(-60) e(-30); "
     "G_8-: 1 e(-30) e(-60) -i e(60) e(30); G_9-: 1 e(-150) e(60) -i e(-60) e(150); "
     "G_10-: 1 e(150) e(-60) i e(60) e(-150); G_11-: 1 i -1 -i -1 -i; G_12-: 1 -i -1 i -1 i"},
    {true,  // 20 D_2h (E)
     "E,-E, C2/-C2, C2'/-C2',C2''/-C2'',i,-i, s_v/-s_v, s_v'/-s_v',s_v''/-s_v'",
     "G_5+: 2; G_5-: 2"},
    {false,  // 21 D_3h (E 2C3 2S3)
     "E,-E,2C3,-2C3, 3C2'/-3C2', s_h/-s_h',2S3,-2S3, 3s_v/-3s_v",
     "G_7: 2 1 r3; G_8: 2 1 -r3; G_9: 2 -2 0"},
    {true,  // 22 D_4h (E 2C4)
     "E,-E,2C4,-2C4, C2/-C2, 2C2'/-2C2',2C2''/-2C2',i,-i,2S4,-2S4, s_h/-s_h, 2s_v/-2s_v,"
     " 2s_d/-2s_d",
     "G_6+  M_6+: 2 r2; G_7+  M_7+: 2 -r2; G_6-  M_6-: 2 r2; G_7-  M_7-: 2 -r2"},
    {true,  // 23 D_6h (E 2C6 2C3)
     "E,-E,2C6,-2C6,2C3,-2C3,C2/-C2, 3C2'/-3C2',3C2''/-3C2', i,-i,2S3,-2S3,2S6,-2S6, s_h/-s_h,"
     " 3s_v/-3s_v, 3s_d/-3s_d",
     "G_7+: 2 r3 1; G_8+: 2 -r3 1; G_9+: 2 0 -2; G_7-: 2 r3 1; G_8-: 2 -r3 1; G_9-: 2 0 -2"},
    {false,  // 24 D_2d (E 2S4)
     "E,-E,2S4,-2S4,C2/-C2,2C2'/-2C2',2s_d/-2s_d",
     "G_6  X_6  W_6: 2 r2; G_7  X_7  W_7: 2 -r2"},
    {true,  // 25 D_3d (E 2C3 3C2')
     "E,-E,2C3,-2C3,3C2',-3C2',i,-i,2S6,-2S6,3s_v,-3s_v",
     "G_4+  L_6+: 2 1 0; G_5+  L_4+: 1 -1 i; G_6+  L_5+: 1 -1 -i; G_4-  L_6-: 2 1 0; "
     "G_5-  L_4-: 1 -1 i; G_6-  L_5-: 1 -1 -i"},
    {false,  // 26 S_4 (E S4^3 C2 S4)
     "E,-E, S4^3,-S4^3, C2,-C2, S4,-S4",
     "G_5: 1 e(45) i e(-45); G_6: 1 e(-45) -i e(45); G_7: 1 e(-135) i e(135); "
     "G_8: 1 e(135) -i e(-135)"},
    {true,  // 27 S_6 (E C3 C3^2)
     "E,-E,C3,-C3,C3^2,-C3^2, i,-i,S6^5,-S6^5,S6,-S6",
     "G_4+: 1 e(60) e(-60); G_5+: 1 e(-60) e(60); G_6+: 1 -1 -1; G_4-: 1 e(60) e(-60); "
     "G_5-: 1 e(-60) e(60); G_6-: 1 -1 -1"},
    {false,  // 28 T (E 4C3 4C3')
     "E,-E,3C2/-3C2, 4C3,-4C3, 4C3',-4C3'",
     "G_5: 2 1 1; G_6: 2 e(120) e(-120); G_7: 2 e(-120) e(120)"},
    {true,  // 29 T_h (E 4C3 4C3')
     "E,-E, 3C2/-3C2, 4C3,-4C3, 4C3',-4C3',i,-i, 3s_h/-3s_h,4S6',-4S6', 4S6,-4S6",
     "G_5+: 2 1 1; G_6+: 2 e(120) e(-120); G_7+: 2 e(-120) e(120); G_5-: 2 1 1; "
     "G_6-: 2 e(120) e(-120); G_7-: 2 e(-120) e(120)"},
    {false,  // 30 T_d (E 8C3 6S4)
     "E,-E,8C3,-8C3, 3C2/-3C2,6S4,-6S4,6s_d/-6s_d",
     "G_6  P_6: 2 1 r2; G_7  P_7: 2 1 -r2; G_8  P_8: 4 -1 0"},
    {false,  // 31 O (E 8C3 6C4)
     "E,-E,8C3,-8C3, 3C2/-3C2,6C4,-6C4, 6C2'/-6C2'",
     "G_6: 2 1 r2; G_7: 2 1 -r2; G_8: 4 -1 0"},
    {true,  // 32 O_h (E 8C3 6C4)
     "E,-E,8C3,-8C3, 3C2/-3C2,6C4,-6C4, 6C2'/-6C2',i,-i,8S6,-8S6, 3s_h/-3s_h,6S4,-6S4, 6s_d/-6s_d",
     "G_6+: 2 1 r2; G_7+: 2 1 -r2; G_8+: 4 -1 0; G_6-: 2 1 r2; G_7-: 2 1 -r2; G_8-: 4 -1 0"},
};
// clang-format on

constexpr bool complex_table[32] = {false, false, true,  true,  true,  true,  true,  false,
                                    true,  false, false, false, true,  false, false, true,
                                    true,  true,  true,  false, false, false, false, false,
                                    true,  true,  true,  true,  true,  false, false, false};

}  // namespace

bool is_complex_so(int code_group) {
  if (code_group < 1 || code_group > 32) errore("is_complex", "code is out of range", 1);
  return complex_table[code_group - 1];
}

void set_irr_rap_so(int code_group, int& n_classes_table, int& n_reps,
                    fview<std::complex<double>, 2> characters_so,
                    fview<std::string, 1> rep_names_so, fview<std::string, 1> class_names_so,
                    fview<std::string, 1> class_names_so_2) {
  for (int j = 1; j <= 24; ++j) {
    for (int i = 1; i <= 12; ++i) characters_so(i, j) = j == 2 ? -1.0 : 1.0;
    class_names_so_2(j) = std::string(5, ' ');
  }
  class_names_so(1) = fixed_text("E", 5);
  class_names_so(2) = fixed_text("-E", 5);
  if (code_group < 1 || code_group > 32) errore("set_irr_rap_so", "code number not allowed", 1);

  const double_table& t = tables[code_group - 1];
  const auto cols = group_work::split(t.columns, ",");
  const auto reps = group_work::split(t.reps, "; ");
  const int n = static_cast<int>(cols.size());
  n_classes_table = n;
  n_reps = static_cast<int>(reps.size());
  std::vector<std::string> first_line(n + 1);
  std::vector<bool> zero(n + 1, false);
  for (int j = 1; j <= n; ++j) {
    const auto slash = cols[j - 1].find('/');
    first_line[j] = cols[j - 1].substr(0, slash);
    zero[j] = slash != std::string::npos;
    class_names_so(j) = fixed_text(first_line[j], 5);
    if (zero[j]) class_names_so_2(j) = fixed_text(cols[j - 1].substr(slash + 1), 5);
  }
  const int half = t.inversion ? n / 2 : n;
  for (int i = 1; i <= n_reps; ++i) {
    const std::string& r = reps[i - 1];
    const std::string name = r.substr(0, r.find(':'));
    rep_names_so(i) = fixed_text(name, 15);
    const bool odd = name.substr(0, name.find(' ')).back() == '-';
    const auto values = group_work::parse_characters(r.substr(r.find(':') + 1));
    std::size_t next = 0;
    for (int j = 1; j <= n; ++j) {
      std::complex<double> v;
      if (zero[j]) {
        v = 0.0;
      } else if (j > half) {
        v = odd ? group_work::negate(characters_so(i, j - half)) : characters_so(i, j - half);
      } else if (first_line[j][0] == '-') {
        int partner = 0;
        for (int p = 1; p < j; ++p)
          if (trim_spaces(first_line[p]) == first_line[j].substr(1)) partner = p;
        v = group_work::negate(characters_so(i, partner));
      } else {
        if (next == values.size()) errore("set_irr_rap_so", "too few characters in a row", i);
        v = values[next++];
      }
      characters_so(i, j) = v;
    }
  }
}

}  // namespace sorvane
