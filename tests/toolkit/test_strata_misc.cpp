/*
 * Checks the toolkit's general helpers: settings, default output formats, the listing of kinds,
 * tool arguments, the name rule and the deletion of attributes. Most tests run a table of inputs
 * against expected results. Settings and the error pool are shared by the whole process, so the
 * fixture guards both around each test. Failing calls leave a positive handle whose lines are
 * inspected and which is then cleared.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/edit_format.hpp"
#include "tests/toolkit/toolkit_test_util.hpp"
#include "toolkit/strata_misc.hpp"

using namespace sorvane;
using toolkit_test::error_lines;
using toolkit_test::has_line;
using namespace std::string_literals;

namespace {
struct Misc : testing::Test {
  toolkit_test::settings_guard settings;
  // Errors left in the pool by one test would otherwise still be there for the next, so it is
  // emptied on both sides.
  void SetUp() override { toolkit_test::clear_pool(); }
  void TearDown() override { toolkit_test::clear_pool(); }
};
}  // namespace

TEST_F(Misc, SettingsStartWithTheirDefaults) {
  strata_settings s = strata_get();
  EXPECT_EQ(s.unitmin, 90000);
  EXPECT_EQ(s.unitmax, 99999);
  EXPECT_EQ(s.getline_buffer, 1024);
  EXPECT_FALSE(s.overflow_warning);
  EXPECT_EQ(s.linlen, 128);
  EXPECT_EQ(s.indent, 2);
  EXPECT_EQ(s.maxindent, 12);
  // Units 0 and 6 are the customary Fortran numbers for error output and standard output.
  EXPECT_EQ(s.error_unit, 0);
  EXPECT_EQ(s.output_unit, 6);
}

TEST_F(Misc, SetStoresValuesInOrderAndStopsAtTheFirstRefusal) {
  // The limits are compared with the settings in force, so {.unitmax = 50} alone fails against the
  // default unitmin of 90000. Equal limits, 7 and 7, are accepted in spite of the wording "less
  // then". maxindent may reach 4096 itself; 4097 is the first value refused.
  struct {
    strata_set_options opt;
    std::vector<std::string> error;  // message and named values; empty: success
  } cases[] = {
      {{.unitmin = 100, .unitmax = 50},
       {"# Inconsistency: unitmin should be less then unitmax", "strata_unitmin=100",
        "strata_unitmax=50"}},
      {{.unitmax = 50}, {"# Inconsistency: unitmin should be less then unitmax"}},
      {{.unitmin = -1}, {"# Wrong value for unitmin", "unitmin=-1"}},
      {{.unitmax = -3}, {"# Wrong value for unitmax", "unitmax=-3"}},
      {{.getline_buffer = 0}, {"# Wrong value for getline_buffer", "getline_buffer=0"}},
      {{.linlen = 0}, {"# Wrong value for linlen", "linlen=0"}},
      {{.indent = -1}, {"# Wrong value for indent", "indent=-1"}},
      {{.maxindent = 4097},
       {"# Wrong value for maxindent, should be between 0 and strata_linlenx", "maxindent=4097",
        "strata_linlenx=4096"}},
      {{.maxindent = -1}, {"maxindent=-1"}},
      {{.error_unit = -1}, {"# Wrong value for error_unit", "error_unit=-1"}},
      {{.output_unit = -1}, {"# Wrong value for output_unit", "output_unit=-1"}},
      {{.maxindent = 4096}, {}},
      {{.indent = 0}, {}},
      {{.unitmin = 7, .unitmax = 7}, {}},
  };
  for (auto& c : cases) {
    // Undoes what the case stored. Several cases are accepted, such as indent 0, and the checks
    // after the loop count on an indent of 2.
    toolkit_test::settings_guard restore;
    int e = -5;
    // The options are copied because ierr must point to this pass's handle.
    strata_set_options o = c.opt;
    o.ierr = &e;
    strata_set(o);
    if (c.error.empty()) {
      EXPECT_EQ(e, 0);
      continue;
    }
    ASSERT_GT(e, 0);
    auto l = error_lines(e);
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[0].rfind("# ERROR IN: strata_set (strata_misc:", 0), 0u);
    EXPECT_EQ(l[1], "# CVS Revision: 1.39 ");
    for (auto& want : c.error) EXPECT_TRUE(has_line(e, want)) << want;
    strata_error_clear(e);
  }
  // What was accepted before the refusal stays; what comes after it is not looked at.
  int e = 0;
  strata_set({.unitmin = 100, .unitmax = 50, .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_EQ(strata_get().unitmin, 100);
  EXPECT_EQ(strata_get().unitmax, 50);
  // The two limits are compared after both are stored. Coming from 100 and 50, unitmin 90000 is
  // for a moment above unitmax 50, yet the call succeeds.
  strata_set({.unitmin = 90000, .unitmax = 99999, .ierr = &e});
  EXPECT_EQ(e, 0);
  // overflow_warning is stored before linlen is refused, and indent comes after it, so it keeps
  // its 2.
  strata_set({.overflow_warning = true, .linlen = 0, .indent = 5, .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_TRUE(strata_get().overflow_warning);
  EXPECT_EQ(strata_get().indent, 2);
  // Without ierr a call that succeeds simply returns; a refusal would end the run.
  strata_set({.maxindent = 4096, .error_unit = 9, .output_unit = 8});
  strata_settings s = strata_get();
  EXPECT_EQ(s.maxindent, 4096);
  EXPECT_EQ(s.error_unit, 9);
  EXPECT_EQ(s.output_unit, 8);
}

TEST_F(Misc, SetWithoutErrorHandleStopsTheRunOnARefusal) {
  // The death test runs the call in a child process, so the exit does not end the test program.
  // The backslashes are for the regular expression, where bare parentheses would form a group.
  EXPECT_EXIT(strata_set({.linlen = 0}), testing::ExitedWithCode(1),
              "# UNRECOVERABLE ERROR \\(ierr=1\\)");
}

TEST_F(Misc, DefaultFormats) {
  struct {
    std::string type;
    int kind, len;
    std::string fmt;
  } base[] = {
      {"INTEGER", 4, 0, "(i10)"},
      {"LOGICAL", 4, 0, "(l1)"},
      {"REAL", 4, 0, "(ES13.6E2)"},
      {"REAL", 8, 0, "(ES23.15E3)"},
      {"COMPLEX", 4, 0, "((ES13.6E2),',',(ES13.6E2))"},
      {"COMPLEX", 8, 0, "((ES23.15E3),',',(ES23.15E3))"},
      {"CHARACTER", 1, 10, "(a10)"},
      {"CHARACTER", 1, -1, "(a)"},
      {"INTEGER", 8, 0, ""},
      {"REAL", 16, 0, ""},
  };
  // A kind the toolkit does not handle, such as INTEGER 8 or REAL 16, gives an empty format and no
  // error. A CHARACTER length of -1 leaves the width out.
  for (auto& b : base) EXPECT_EQ(strata_basefmt(b.type, b.kind, b.len), b.fmt) << b.type;
  // The repeat count stands before a group of field, colon and separator; with a count of 1 there
  // is neither a count nor a separator.
  EXPECT_EQ(strata_wfmt("INTEGER", 4, 3, -1, " "), "(3((i10),:,' '))");
  EXPECT_EQ(strata_wfmt("INTEGER", 4, 1, -1, " "), "((i10))");

  // The formats at work: the ':' ends the output after the last value, so no separator follows
  // it (a full line keeps the separator after its last field).
  std::vector<double> v = {1.5, 2, -0.25};
  // The separator ends at the NUL, so "junk" must not show up; the s suffix is what keeps the NUL
  // and the text behind it in the string. Two fields fit on a line, so the third value starts a
  // new one.
  EXPECT_EQ(edit::sformat(strata_wfmt("REAL", 8, 2, -1, " \0junk"s), v),
            " 1.500000000000000E+000  2.000000000000000E+000 \n"
            "-2.500000000000000E-001");
  std::vector<int> n = {1, -22, 12345678};
  EXPECT_EQ(edit::sformat(strata_wfmt("INTEGER", 4, 3, -1, "|"), n),
            "         1|       -22|  12345678");
  // A separator holding an apostrophe still gives a valid format.
  EXPECT_EQ(edit::sformat(strata_wfmt("INTEGER", 4, 2, -1, "'"), std::vector<int>{1, 2}),
            "         1'         2");
}

TEST_F(Misc, KindsListing) {
  // Must be in place before the listing is printed, since it catches what goes to unit 6.
  toolkit_test::captured_unit out(6);
  strata_print_kinds();
  EXPECT_EQ(out.text(),
            "Maximum rank            :     4\n"
            "Maximum rank hard limit :     7\n"
            "logical(kind=4)\ninteger(kind=4)\nreal(kind=4)\nreal(kind=8)\ncharacter(kind=1)\n");
}

TEST_F(Misc, ToolArgumentsComeOneLinePerElement) {
  const std::string input = toolkit_test::scratch_path("cmdline");
  { std::ofstream(input) << "-b|\nfile.dat   \nab  |  \na|b\n"; }
  auto run = [&](std::size_t elements, bool eos, int& nargs, int& e) {
    toolkit_test::captured_unit keep5(5, "unused");  // reconnects standard input afterwards
    file_units::open_spec s;
    s.file = input;
    s.status = "old";
    s.action = "read";
    file_units::open(5, s);
    // The x filling shows which elements were written: padding appears as blanks, while an
    // untouched element stays "xxxxxxxx".
    std::vector<std::string> args(elements, std::string(8, 'x'));
    strata_readcmdline(args, nargs, {.eos = eos, .ierr = &e});
    return args;
  };
  int nargs = -1, e = -1;
  auto a = run(5, false, nargs, e);
  EXPECT_EQ(e, 0);
  // One argument per input line, although the array has five elements.
  EXPECT_EQ(nargs, 4);
  EXPECT_EQ(a[0], "-b      ");
  EXPECT_EQ(a[1], "file.dat");  // cut to the element's length, no room for an end mark
  EXPECT_EQ(a[2], "ab      ");
  EXPECT_EQ(a[3], "a|b     ");  // text after the last '|': unchanged
  EXPECT_EQ(a[4], "xxxxxxxx");
  a = run(5, true, nargs, e);
  EXPECT_EQ(e, 0);
  // With eos a NUL takes the place of the '|': "-b" , the NUL and five blanks fill the eight
  // characters.
  EXPECT_EQ(a[0], "-b\0     "s);
  // The blanks before the '|' belong to the argument, so the NUL comes after "ab  ", not after
  // "ab".
  EXPECT_EQ(a[2], "ab  \0   "s);
  EXPECT_EQ(a[3], "a|b     ");
  // An array no longer than the input fails.
  a = run(4, false, nargs, e);
  EXPECT_GT(e, 0);
  EXPECT_EQ(error_lines(e)[0].rfind("# ERROR IN: strata_readcmdline (strata_misc:", 0), 0u);
  std::filesystem::remove(input);
}

TEST_F(Misc, NameRule) {
  // A name starts with a letter, an underscore or a colon and has at most 256 characters. Trailing
  // blanks do not count, but a blank inside is refused. The name ends at a NUL, so "ab\0 c" is
  // judged as "ab".
  struct {
    std::string name;
    bool valid;
  } cases[] = {
      {std::string(256, 'a'), true},
      {std::string(257, 'a'), false},
      {"1a", false},
      {"-a", false},
      {" a", false},
      {"", false},
      {"   ", false},
      {":abc", true},
      {"_x1.b-c:d_e", true},
      {"a b", false},
      {"ab  ", true},
      {"ab\0 c"s, true},
      {"a=b", false},
  };
  for (auto& c : cases) EXPECT_EQ(strata_check_name(c.name), c.valid) << "'" << c.name << "'";
}

TEST_F(Misc, DeletingAnAttribute) {
  const std::string abc = " a='1' b='2' c='3'";
  struct {
    std::string name, result;
  } cases[] = {
      {"b", " a='1' c='3'"},   {"c", " a='1' b='2' "}, {"a", " b='2' c='3'"}, {"x", abc},
      {"b  ", " a='1' c='3'"},
  };
  // The cut runs from the name to the start of the next one. The blank before the name therefore
  // stays, which is why deleting c leaves a blank at the end. An unknown name changes nothing and
  // is no error.
  for (auto& c : cases) {
    std::string s = abc;
    int e = -1;
    strata_delete_attr(s, c.name, &e);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(s, c.result) << c.name;
  }
  // Blanks around '=' are allowed, and an apostrophe inside double quotes does not end the value.
  std::string s = " a = \"x'y\"  b='q'";
  strata_delete_attr(s, "a", nullptr);
  EXPECT_EQ(s, " b='q'");

  // In turn: a value without quotes, a name without '=', nothing after '=', and a quote that is
  // not closed.
  struct {
    std::string attr, line;
  } bad[] = {
      {" a='1' b=2", "# delim"},
      {" a='1' b", "attr= a='1' b"},
      {" a='1' b=  ", ""},
      {" a='1' b='2", ""},
  };
  for (auto& b : bad) {
    std::string t = b.attr;
    int e = 0;
    strata_delete_attr(t, "b", &e);
    ASSERT_GT(e, 0) << b.attr;
    // A failed deletion leaves the string as it was.
    EXPECT_EQ(t, b.attr);
    EXPECT_EQ(error_lines(e)[0].rfind("# ERROR IN: strata_delete_attr (strata_misc:", 0), 0u);
    if (!b.line.empty()) {
      EXPECT_TRUE(has_line(e, b.line)) << b.attr;
    }
    strata_error_clear(e);
  }
}
