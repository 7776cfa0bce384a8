/*
 * Runs the text routines of strata_str on literals with known results: entity references, bounded
 * copies, NUL-terminated text, and integers and logicals as text. Failure shows in a check flag or
 * in an error number, which is 0 on success and positive while a printable record exists. The
 * tests read such a record with error_lines and then release it with strata_error_clear. Strings
 * with an embedded NUL carry the s suffix, since converting a plain literal would stop there.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "tests/toolkit/toolkit_test_util.hpp"
#include "toolkit/strata_str.hpp"

using namespace sorvane;
using namespace std::string_literals;

TEST(StrataText, EntityReferencesBothDirections) {
  struct {
    std::string in, out;
  } reading[] = {
      {"a&lt;b", "a<b"},      {"&amp;&quot;&apos;&gt;&lt;", "&\"'><"},
      {"&foo;x", "&foo;x"},    // unknown reference copied unchanged
      {"x&", "x&"},            // final '&'
      {"a & b", "a & b"},      // no ';' after the '&'
      {"&x&lt;;", "&x&lt;;"},  // '&' .. next ';' is one unknown reference
      {"ab\0&lt;"s, "ab"},     // text ends at the NUL
  };
  for (auto& c : reading) {
    std::string t;
    strata_escape(t, 100, c.in);
    EXPECT_EQ(t, c.out) << c.in;
  }
  std::string t;
  strata_deescape(t, 100, "<a & \"b\" 'c'>");
  EXPECT_EQ(t, "&lt;a &amp; \"b\" 'c'&gt;");
  strata_deescape(t, 100, "\"'", true, false);
  EXPECT_EQ(t, "&quot;'");
  strata_deescape(t, 100, "\"'", false, true);
  EXPECT_EQ(t, "\"&apos;");
  // Every mix of the special characters survives the round trip.
  const std::string special = "&<>\"'a ;";
  // All 512 strings of three characters are tried. With 'a' and ';' in the set, text such as "&a;"
  // looks like a reference; it is written as "&amp;a;" and must come back as "&a;".
  for (std::size_t i = 0; i < special.size(); ++i)
    for (std::size_t j = 0; j < special.size(); ++j)
      for (std::size_t k = 0; k < special.size(); ++k) {
        std::string s{special[i], special[j], special[k]}, w, r;
        strata_deescape(w, 100, s, true, true);
        strata_escape(r, 100, w);
        EXPECT_EQ(r, s);
      }
}

TEST(StrataText, CapacityLimitsOfTheEscapes) {
  std::string t;
  strata_deescape(t, 4, "a<b");  // "&lt;" does not fit after "a": left out, output ends
  EXPECT_EQ(t, "a");
  strata_deescape(t, 5, "a<b");
  EXPECT_EQ(t, "a&lt;");
  strata_escape(t, 2, "&lt;&gt;x");
  EXPECT_EQ(t, "<>");
  // An unknown reference is plain text, so it may be cut in the middle, unlike "&lt;" above, which
  // goes in whole or not at all.
  strata_escape(t, 3, "&foo;");
  EXPECT_EQ(t, "&fo");
}

TEST(StrataText, CopyAndAppendFailWhenTheTextDoesNotFit) {
  toolkit_test::clear_pool();
  std::string t;
  int e = 7;
  strata_strcpy(t, 10, "0123456789", &e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(t, "0123456789");
  strata_strcpy(t, 9, "0123456789", &e);
  ASSERT_GT(e, 0);
  EXPECT_EQ(t, "012345678");
  auto lines = toolkit_test::error_lines(e);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("# ERROR IN: strata_strcpy (strata_str:", 0), 0u);
  EXPECT_EQ(lines[1], "# CVS Revision: 1.14 ");
  strata_error_clear(e);

  t = "abc";
  strata_strcat(t, 6, "def", &e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(t, "abcdef");
  // 6 + 3 characters exceed 8, and the append is dropped whole, where the copy above kept the part
  // that fitted.
  strata_strcat(t, 8, "ghi", &e);
  ASSERT_GT(e, 0);
  EXPECT_EQ(t, "abcdef");
  EXPECT_EQ(toolkit_test::error_lines(e)[0].rfind("# ERROR IN: strata_strcat (strata_str:", 0), 0u);
  strata_error_clear(e);
}

TEST(StrataText, BufferOperations) {
  EXPECT_FALSE(strata_strcomp("abc\0"s, "abc  "));
  EXPECT_TRUE(strata_strcomp("abc\0zz"s, "abc"));
  EXPECT_EQ(strata_strlen("ab\0cd"s), 2u);
  EXPECT_EQ(strata_strlen("abcd"), 4u);
  EXPECT_EQ(strata_strlen_trim("ab  \0x"s), 2u);
  // The string keeps its five characters: only the first trailing blank becomes a NUL. Padding
  // goes the other way and turns the NUL and everything behind it into blanks.
  EXPECT_EQ(strata_strtrim("ab   "), "ab\0  "s);
  EXPECT_EQ(strata_strtrim("ab"), "ab");
  EXPECT_EQ(strata_strpad("ab\0xy"s), "ab   ");
  EXPECT_EQ(strata_toupper("aBz\0q"s), "ABZ\0q"s);
  EXPECT_EQ(strata_tolower("AbZ1"), "abz1");
  // Positions count from 1, 0 means not found, and true asks for the last match.
  EXPECT_EQ(strata_strscan("a=b=c", "="), 2);
  EXPECT_EQ(strata_strscan("a=b=c", "=", true), 4);
  EXPECT_EQ(strata_strscan("abc\0="s, "="), 0);
  std::string s = "1,2;(x)\t+-._\0,,"s;
  strata_str_clean(s);
  EXPECT_EQ(s, "1 2  x  +-._\0,,"s);
}

TEST(StrataText, IntegerText) {
  // On overflow the value keeps the digits read before the one that did not fit, so 2147483648
  // gives 214748364. The negative bound is -2147483647, which leaves INT32_MIN out.
  struct {
    std::string text;
    std::int32_t val;
    bool check;
  } cases[] = {
      {"  -42  ", -42, true},
      {"+", 0, false},
      {"2147483647", INT32_MAX, true},
      {"-2147483647", -INT32_MAX, true},
      {"2147483648", 214748364, false},
      {"-2147483648", -214748364, false},
      {"12a", 12, false},
      {"", 0, false},
      {"   ", 0, false},
      {"-  ", 0, true},
      {"007", 7, true},
      {"1 2", 1, false},
  };
  for (auto& c : cases) {
    std::int32_t v = 99;
    bool check = !c.check;
    strata_atoi(v, c.text, &check);
    EXPECT_EQ(v, c.val) << "'" << c.text << "'";
    EXPECT_EQ(check, c.check) << "'" << c.text << "'";
  }
  int len = 0;
  EXPECT_EQ(strata_itoa(INT32_MIN, &len), "-2147483648");
  EXPECT_EQ(len, 11);
  EXPECT_EQ(strata_itoa(0, &len), "0" + std::string(10, ' '));
  EXPECT_EQ(len, 1);
  for (std::int32_t v : {INT32_MAX, INT32_MIN + 1, -1, 10, 999999999, -1000000000}) {
    std::string t = strata_itoa(v, &len);
    EXPECT_EQ(t.size(), 11u);
    EXPECT_EQ(t.substr(0, len), std::to_string(v));
    std::int32_t back = 0;
    bool check = false;
    strata_atoi(back, t, &check);
    EXPECT_TRUE(check);
    EXPECT_EQ(back, v);
  }
}

TEST(StrataText, LogicalText) {
  struct {
    // Leading blanks and dots are skipped, then a T or F in either case decides.
    std::string text;
    bool val, check;
  } cases[] = {
      {"..f", false, true}, {"yes", false, false}, {".TRUE.", true, true}, {"t.", true, true},
      {" F", false, true},  {"", false, false},    {" . .", false, false},
  };
  for (auto& c : cases) {
    bool check = !c.check;
    EXPECT_EQ(strata_atol(c.text, &check), c.val) << c.text;
    EXPECT_EQ(check, c.check) << c.text;
  }
  EXPECT_EQ(strata_ltoa(true), 'T');
  EXPECT_EQ(strata_ltoa(false), 'F');
}
