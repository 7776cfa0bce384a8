// Fields of input lines and version strings.
#include <gtest/gtest.h>

#include <string>

#include "input/parser.hpp"
#include "runtime/text_helpers.hpp"

using namespace sorvane;
using parser::field_count;
using parser::get_field;
using parser::version_compare;

namespace {
std::string padded(std::string_view s, std::size_t n = 256) { return fixed_text(s, n); }
std::string field(int n, std::string_view line, std::optional<char> sep = std::nullopt,
                  std::size_t length = 20) {
  std::string f(length, '?');
  get_field(n, f, line, sep);
  return f;
}
}  // namespace

TEST(FieldCount, SeparatorsCommentsAndTheLastField) {
  struct {
    std::string line;
    std::optional<char> sep;
    int count;
  } cases[] = {
      {padded("1.0   2.0  3.0     4.0"), {}, 4},
      {padded("a b ! c d"), {}, 2},
      {padded("1,2,3"), ',', 3},
      {padded("  Si 28.08\tSi.upf"), {}, 3},  // a tab separates; leading blanks do not count
      {"a b c", {}, 2},                       // a field that reaches the end is not counted
      {"a b c!", {}, 3},                      // one ended by a comment is
      {std::string("a b\0c d", 7), {}, 2},    // NUL ends the line
      {padded("!a b c"), {}, 3},              // character 1 is never a comment mark
      {padded(""), {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(field_count(c.line, c.sep), c.count) << c.line;
}

TEST(GetField, FieldsWithoutTheirLeadingBlanks) {
  const std::string line = padded("  Si   28.086  Si.lda.upf");
  EXPECT_EQ(field(1, line), padded("Si", 20));
  EXPECT_EQ(field(2, line), padded("28.086", 20));
  EXPECT_EQ(field(3, line), padded("Si.lda.upf", 20));
  EXPECT_EQ(field(4, line), padded("", 20));
  EXPECT_EQ(field(9, line), padded("", 20));
  EXPECT_EQ(field(0, line), padded("", 20));
  // Cut to the length of the output.
  EXPECT_EQ(field(3, line, {}, 5), "Si.ld");
  // A given separator replaces blank and tab; blanks inside a field stay.
  EXPECT_EQ(field(2, padded("x, y z,w"), ','), padded("y z", 20));
  EXPECT_EQ(field(3, padded("x, y z,w"), ','), padded("w", 20));
  // A tab ends a field; a leading tab is kept.
  EXPECT_EQ(field(2, padded("a\tb c")), padded("b", 20));
  EXPECT_EQ(field(2, padded("a,\tb"), ','), padded("\tb", 20));
}

TEST(VersionCompare, WeightedParts) {
  struct {
    std::string_view a, b, result;
  } cases[] = {
      {"1.4.0", "1.3.9", "newer"},
      {"1.4.0", "1.4.0", "equal"},
      {"1.9.0", "1.10.0", "older"},
      {"1.10.0", "1.9.0", "newer"},
      {"6.2.1", "6.2.10", "older"},
      // The weights major*10^6 + minor*10^3 + patch overlap when a part exceeds 999.
      {"1.1000.0", "2.0.0", "equal"},
      {"1.0.1000", "1.1.0", "equal"},
      {"2.0.0", "1.2147483647.2147483647", "older"},
      {" 2 . 3 . 4 ", "2.3.4", "equal"},
      {"140", "1.4.0", ""},
      {"1.4", "1.4.0", ""},
      {"1.4.0", "", ""},
      {"1..0", "1.0.0", ""},
      {"1.2.3.4", "1.2.3", ""},  // the middle part "2.3" is no integer
      {"1.x.0", "1.0.0", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(version_compare(c.a, c.b), fixed_text(c.result, 10)) << c.a << " vs " << c.b;
}

TEST(VersionParse, StatusAndParts) {
  int ma = -1, mi = -1, pa = -1, st = 99;
  parser::version_parse("3.14.159", ma, mi, pa, st);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(ma, 3);
  EXPECT_EQ(mi, 14);
  EXPECT_EQ(pa, 159);
  parser::version_parse("   ", ma, mi, pa, st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(ma, 0);
  parser::version_parse("3.14", ma, mi, pa, st);
  EXPECT_EQ(st, 1);
  parser::version_parse("7.x.1", ma, mi, pa, st);
  EXPECT_NE(st, 0);
  EXPECT_EQ(ma, 7);  // parts after the first failure stay 0
  EXPECT_EQ(pa, 0);
}
