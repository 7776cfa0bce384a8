/*
 * Checks how values become attribute text and come back. Values go through strata_write into plain
 * text and return through strata_read; strata_write_attr and strata_scan_attr do the same inside a
 * string of name="value" pairs. Failures come back through an integer handle: the tests look up
 * its message lines, compare routine and unit names, and clear it before the variable is used
 * again. The typed suite runs one body over six value types, with expected texts taken from a
 * table of samples, while the plain tests cover quoting, capacities, malformed strings and
 * receivers of a set length.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "tests/toolkit/toolkit_test_util.hpp"
#include "toolkit/strata_attr.hpp"

using namespace sorvane;
using toolkit_test::error_lines;
using toolkit_test::has_line;
using namespace std::string_literals;
using cf = std::complex<float>;
using cd = std::complex<double>;

namespace {
// The pool is cleared on both sides of a test because several of them end with a handle still set,
// as ReadingValues does after the refused "yes".
struct Attr : testing::Test {
  void SetUp() override { toolkit_test::clear_pool(); }
  void TearDown() override { toolkit_test::clear_pool(); }
};

// The entry a failing operation writes first.
bool opens_with(int e, const std::string& routine, const std::string& unit) {
  // Two lines must exist before l[0] and l[1] are read, so an empty report gives false. The colon
  // closes the unit name, so a longer name with the same start does not match; what follows the
  // colon is ignored.
  auto l = error_lines(e);
  return l.size() >= 2 && l[0].rfind("# ERROR IN: " + routine + " (" + unit + ":", 0) == 0 &&
         l[1] == "# CVS Revision: 1.21 ";
}
// Looks through all lines, not just the first, because a failure passed up through several
// routines has one entry for each of them under the same handle.
bool mentions(int e, const std::string& routine) {
  for (auto& l : error_lines(e))
    if (l.rfind("# ERROR IN: " + routine + " (", 0) == 0) return true;
  return false;
}

// ES<w>.<d>E<e> written independently: C's %.*E with the exponent widened to e digits and the
// field right-justified in w characters.
std::string es(double x, int w, int d, int e) {
  // With the largest d used here, 15, the text has at most 23 characters: sign, digit, point, 15
  // decimals, E, sign and three exponent digits.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*E", d, x);
  std::string s = buf;
  // For "-5.000000E-01" the parts are "-5.000000", "-" and "01". C writes at least two exponent
  // digits, so with e = 3 one zero is put in front and "01" becomes "001".
  std::size_t k = s.find('E');
  std::string mant = s.substr(0, k), sign = s.substr(k + 1, 1), digits = s.substr(k + 2);
  while (static_cast<int>(digits.size()) < e) digits.insert(digits.begin(), '0');
  s = mant + "E" + sign + digits;
  // The width w must not be smaller than the text, since the difference is unsigned and would
  // wrap. The callers pass 23 for d = 15, e = 3 and 13 for d = 6, e = 2, just enough for a
  // negative number.
  return std::string(w - s.size(), ' ') + s;
}
// Needs at least one character that is not blank; for a blank string the search gives npos and
// substr throws.
std::string trimmed(const std::string& s) { return s.substr(s.find_first_not_of(' ')); }
}  // namespace

// ---- value text ----

TEST_F(Attr, ValueTextOfEachType) {
  std::string s;
  // Starts at -1 so that a later 0 proves the call has set it.
  int e = -1;
  std::vector<std::int32_t> ints = {1, -2, 30};
  strata_write<std::int32_t>(ints, s, "!", e);
  EXPECT_EQ(s, "1 -2 30");
  EXPECT_EQ(e, 0);
  std::vector<std::int32_t> none;
  // s still holds "1 -2 30" here, so the empty result shows that writing no values clears the old
  // text.
  strata_write<std::int32_t>(none, s, "!", e);
  EXPECT_EQ(s, "");
  EXPECT_EQ(e, 0);
  bool logicals[] = {true, false, true};
  strata_write<bool>(logicals, s, "!", e);
  EXPECT_EQ(s, "T F T");
  double d1[] = {1.0};
  strata_write<double>(d1, s, "!", e);
  EXPECT_EQ(s, "1.000000000000000E+000");
  float f[] = {-0.5f};
  strata_write<float>(f, s, "!", e);
  EXPECT_EQ(s, "-5.000000E-01");
  // The imaginary part keeps its full column width after the comma: a positive one shows a blank
  // where a negative one has its minus sign. Just the blanks before the real part are dropped.
  cd z[] = {{1, 2}, {1, -2}};
  strata_write<cd>(z, s, "!", e);
  EXPECT_EQ(s,
            "1.000000000000000E+000, 2.000000000000000E+000 "
            "1.000000000000000E+000,-2.000000000000000E+000");
  cf zf[] = {{-1.5f, 0.25f}};
  strata_write<cf>(zf, s, "!", e);
  EXPECT_EQ(s, "-1.500000E+00, 2.500000E-01");
  double special[] = {std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), std::nan("")};
  strata_write<double>(special, s, "!", e);
  EXPECT_EQ(s, "Infinity -Infinity NaN");
  // In six columns 1.5 is "  1.50"; the leading blanks go and a single blank parts the values,
  // whatever width the format asks for.
  strata_write<double>(std::vector<double>{1.5, -2}, s, "(f6.2)", e);
  EXPECT_EQ(s, "1.50 -2.00");
}

TEST_F(Attr, RealTextMatchesAnIndependentFormatter) {
  // A constant seed repeats the same sequence in each run, so a failing value can be met again.
  std::mt19937_64 gen(12345);
  std::uniform_real_distribution<double> mant(-10, 10);
  // With a mantissa below 10 the product stays under about 1e301, inside the range of a double, so
  // no value turns into infinity.
  std::uniform_int_distribution<int> expo(-300, 300);
  for (int k = 0; k < 500; ++k) {
    double x = mant(gen) * std::pow(10.0, expo(gen));
    std::string s;
    int e = 0;
    strata_write<double>(std::span<const double>(&x, 1), s, "!", e);
    ASSERT_EQ(s, trimmed(es(x, 23, 15, 3))) << x;
    // Read back: 16 significant digits.
    double y = 0;
    int count = 0;
    strata_read<double>(std::span<double>(&y, 1), s, count, e);
    ASSERT_EQ(e, 0);
    // Rounding to 15 decimals moves the mantissa by at most 0.5e-15, and the mantissa is at least
    // 1, which gives the relative bound 5e-16.
    EXPECT_NEAR(y, x, 5e-16 * std::abs(x)) << s;
    // The remainder keeps the sign, so the exponent runs from -36 to 36 and the value stays below
    // 1e37, within the float maximum of about 3.4e38.
    float xf = static_cast<float>(mant(gen) * std::pow(10.0, expo(gen) % 37));
    strata_write<float>(std::span<const float>(&xf, 1), s, "!", e);
    ASSERT_EQ(s, trimmed(es(xf, 13, 6, 2))) << xf;
    float yf = 0;
    // Reset before the second read because strata_read goes on from the count it is given; left at
    // 1, the single place in yf would already be taken.
    count = 0;
    strata_read<float>(std::span<float>(&yf, 1), s, count, e);
    // Rounding to six decimals costs up to 5e-7 and going back to float about 6e-8 more, hence
    // 6e-7.
    EXPECT_NEAR(yf, xf, 6e-7 * std::abs(xf)) << s;
  }
}

TEST_F(Attr, ValueTextMustFitItsBuffer) {
  std::string s;
  int e = 0;
  std::vector<std::int32_t> v = {12, 345};
  strata_write<std::int32_t>(v, s, "!", e, 7);  // "12 345" and the blank after it
  EXPECT_EQ(e, 0);
  EXPECT_EQ(s, "12 345");
  // "12 " takes three places and "345 " would need four more, 7 in all. The number that does not
  // fit is left out whole and the text before it stays.
  strata_write<std::int32_t>(v, s, "!", e, 6);
  ASSERT_GT(e, 0);
  EXPECT_EQ(s, "12 ");
  EXPECT_TRUE(mentions(e, "strata_strcat"));
  EXPECT_TRUE(mentions(e, "strata_write"));
  strata_error_clear(e);
  // With no room at all strata_write itself makes the first entry, unlike the call before, where
  // strata_strcat is also involved.
  strata_write<std::int32_t>(v, s, "!", e, 0);
  EXPECT_TRUE(opens_with(e, "strata_write", "strata_attr+INTEGER1_0"));
  strata_error_clear(e);
  // A real whose text does not fit the 100-character work text.
  strata_write<double>(std::vector<double>{1.0}, s, "(f120.3)", e);
  EXPECT_TRUE(opens_with(e, "strata_write", "strata_attr+REAL2_0"));
  EXPECT_TRUE(has_line(e, "#  "));
}

TEST_F(Attr, ReadingValues) {
  std::int32_t v[3] = {0, 0, 0};
  int count = 0, e = -1;
  // The two commas in a row do not make an empty value: the text gives three numbers, not four.
  strata_read<std::int32_t>(v, "1, 2,,3 ", count, e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(count, 3);
  // One sum checks all three places: 1 + 10 * 2 + 100 * 3 = 321.
  EXPECT_EQ(v[0] + 10 * v[1] + 100 * v[2], 321);
  count = 0;
  strata_read<std::int32_t>(v, "", count, e);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(e, 0);
  // Reading on over several calls.
  count = 1;
  // count enters as 1, the number of values already there, so 7 goes into v[1] and 8 into v[2],
  // and count leaves as 3.
  strata_read<std::int32_t>(v, " 7 8 ", count, e);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(v[1], 7);
  EXPECT_EQ(v[2], 8);

  std::int32_t two[2] = {0, 0}, three[3] = {9, 9, 9};
  count = 0;
  strata_read<std::int32_t>(two, "1, 2,,3 ", count, e);
  EXPECT_GT(e, 0);
  // The count includes the value that found no place, so it can exceed the size of the receiver;
  // the two that fit are stored all the same.
  EXPECT_EQ(count, 3);
  EXPECT_EQ(two[0], 1);
  EXPECT_EQ(two[1], 2);
  EXPECT_TRUE(opens_with(e, "strata_read", "strata_attr+INTEGER1_0"));
  EXPECT_TRUE(has_line(e, "# Too many data"));
  strata_error_clear(e);
  count = 0;
  strata_read<std::int32_t>(three, "1 x 3", count, e);
  EXPECT_EQ(three[0], 1);
  EXPECT_EQ(three[2], 9);  // not read
  EXPECT_TRUE(has_line(e, "# Wrong string"));
  EXPECT_TRUE(has_line(e, "string=x"));
  strata_error_clear(e);

  cd z = 0;
  count = 0;
  strata_read<cd>(std::span<cd>(&z, 1), "1.5 2.5 3.5", count, e);
  EXPECT_EQ(z, cd(1.5, 2.5));
  // For complex receivers count goes by real numbers, not by elements: two parts of z and the one
  // left over make 3.
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(has_line(e, "# Too many data"));
  strata_error_clear(e);
  bool b[2] = {false, true};
  count = 0;
  // Logicals are accepted with the points and as a single small letter, though strata_write gives
  // only T and F.
  strata_read<bool>(b, ".true. f", count, e);
  EXPECT_TRUE(b[0]);
  EXPECT_FALSE(b[1]);
  count = 0;
  strata_read<bool>(b, "yes", count, e);
  EXPECT_TRUE(has_line(e, "# Wrong string"));
}

TEST_F(Attr, RealNumberSyntax) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each value is compared exactly, so a token has to give the very double the compiler makes of
  // the literal. An exponent may follow e, d or q, or just a sign: "2.5-3" is 2.5e-3. Too small a
  // number, 1e-400, becomes 0 without an error.
  struct {
    std::string token;
    double value;
  } good[] = {
      {"30", 30},  // a number without a decimal point is read as written
      {"10", 10},        {"10.0", 10},
      {"3E5", 3e5},      {"-7", -7},
      {"+.5", 0.5},      {"5.", 5},
      {"1.5d2", 150},    {"1.5Q-1", 0.15},
      {"2.5-3", 2.5e-3}, {"2.5+3", 2500},
      {"1e-400", 0},     {"-inf", -inf},
      {"Infinity", inf}, {"1.000000000000000E+000", 1},
  };
  for (auto& g : good) {
    // None of the expected values is -99, so a receiver left unwritten shows up.
    double x = -99;
    int count = 0, e = -1;
    strata_read<double>(std::span<double>(&x, 1), g.token, count, e);
    EXPECT_EQ(e, 0) << g.token;
    EXPECT_EQ(x, g.value) << g.token;
  }
  double x = 0;
  int count = 0, e = 0;
  strata_read<double>(std::span<double>(&x, 1), "NaN", count, e);
  // NaN is unequal to itself and so cannot stand in the table above.
  EXPECT_TRUE(std::isnan(x));
  // Refused are a second point, an exponent without a mantissa or without digits, a point or sign
  // alone, letters, a doubled sign, and 1e400, which overflows where 1e-400 above does not.
  for (const char* bad : {"1.2.3", "e5", ".", "+", "1e", "1e+", "abc", "1x", "1e400", "--1"}) {
    count = 0;
    strata_read<double>(std::span<double>(&x, 1), bad, count, e);
    EXPECT_TRUE(has_line(e, "# Error reading a REAL number from string")) << bad;
    EXPECT_TRUE(has_line(e, "string="s + bad)) << bad;
    EXPECT_TRUE(has_line(e, "iostat=" + std::to_string(file_units::err_bad_value))) << bad;
    strata_error_clear(e);
  }
  float f = 0;
  count = 0;
  strata_read<float>(std::span<float>(&f, 1), "1e39", count, e);  // beyond 4-byte reals
  EXPECT_GT(e, 0);
  strata_error_clear(e);
  cf z;
  count = 0;
  // The real part is good and the imaginary one is not; the message names the COMPLEX type, not
  // the REAL of its parts.
  strata_read<cf>(std::span<cf>(&z, 1), "1 q", count, e);
  EXPECT_TRUE(has_line(e, "# Error reading a COMPLEX number from string"));
}

TEST_F(Attr, Packing) {
  double in[3] = {1, 2, 3}, out[3] = {};
  strata_private_pack(out, in, 3);
  EXPECT_EQ(out[2], 3);
  std::string s[2] = {"ab", "cdefg"};
  char buf[8];
  // Each string gets a slot of 4 characters: "ab" is filled up with blanks and "cdefg" is cut to
  // "cdef". The two slots use all 8 bytes, with no end mark, so the length is given when the
  // result is compared.
  strata_private_pack(buf, s, 2, 4);
  EXPECT_EQ(std::string(buf, 8), "ab  cdef");
}

// ---- the typed attribute family: every type and rank ----

template <class T>
struct samples;
// In each specialization t[k] is the exact text of v[k], and unit is the name an error entry
// carries for that type. The values must survive the trip through their text, because the typed
// test compares them with ==. 2147483647 is the largest 32-bit integer.
template <>
struct samples<std::int32_t> {
  static constexpr std::int32_t v[4] = {1, -2, 30, 2147483647};
  static inline const char* t[4] = {"1", "-2", "30", "2147483647"};
  static constexpr const char* unit = "strata_attr+INTEGER1_0";
};
template <>
struct samples<bool> {
  static constexpr bool v[4] = {true, false, false, true};
  static inline const char* t[4] = {"T", "F", "F", "T"};
  static constexpr const char* unit = "strata_attr+LOGICAL1_0";
};
// 3e10 has no exact float, but the seven digits of its text lead back to the same float.
template <>
struct samples<float> {
  static constexpr float v[4] = {1.5f, -0.25f, 3e10f, 0};
  static inline const char* t[4] = {"1.500000E+00", "-2.500000E-01", "3.000000E+10",
                                    "0.000000E+00"};
  static constexpr const char* unit = "strata_attr+REAL1_0";
};
// 1e-100 needs all three exponent digits, and 123456789 more digits than the float form has.
template <>
struct samples<double> {
  static constexpr double v[4] = {1.5, -0.25, 1e-100, 123456789};
  static inline const char* t[4] = {"1.500000000000000E+000", "-2.500000000000000E-001",
                                    "1.000000000000000E-100", "1.234567890000000E+008"};
  static constexpr const char* unit = "strata_attr+REAL2_0";
};
// One element is one text with both parts and the comma, so the expected strings can be joined by
// blanks just as for the other types.
template <>
struct samples<cf> {
  static inline const cf v[4] = {{1, -2}, {0.5f, 4}, {-8, 0}, {0, 0}};
  static inline const char* t[4] = {"1.000000E+00,-2.000000E+00", "5.000000E-01, 4.000000E+00",
                                    "-8.000000E+00, 0.000000E+00", "0.000000E+00, 0.000000E+00"};
  static constexpr const char* unit = "strata_attr+COMPLEX1_0";
};
template <>
struct samples<cd> {
  static inline const cd v[4] = {{1, -2}, {0.5, 4}, {-8, 0}, {0, 1e200}};
  static inline const char* t[4] = {"1.000000000000000E+000,-2.000000000000000E+000",
                                    "5.000000000000000E-001, 4.000000000000000E+000",
                                    "-8.000000000000000E+000, 0.000000000000000E+000",
                                    "0.000000000000000E+000, 1.000000000000000E+200"};
  static constexpr const char* unit = "strata_attr+COMPLEX2_0";
};

// Inherits the clearing of the pool from Attr. A type added to value_types also needs its own
// samples specialization: the primary template is only declared, so the test would not compile
// without one.
template <class T>
struct TypedAttr : Attr {};
using value_types = testing::Types<std::int32_t, bool, float, double, cf, cd>;
TYPED_TEST_SUITE(TypedAttr, value_types);

TYPED_TEST(TypedAttr, WriteAndScanRanksZeroToTwo) {
  using T = TypeParam;
  using S = samples<T>;
  farray<T, 1> v1(3);
  farray<T, 2> v2(2, 2);
  for (int i = 0; i < 3; ++i) v1(i + 1) = S::v[i];
  for (int i = 0; i < 4; ++i) v2.data()[i] = S::v[i];  // element order: (1,1) (2,1) (1,2) (2,2)
  std::string attr;
  int e = -1;
  // `first` starts the string afresh; the two writes after it append, so their order is the order
  // in the expected text.
  strata_write_attr(attr, "s", S::v[0], {.first = true, .ierr = &e});
  EXPECT_EQ(e, 0);
  strata_write_attr(attr, "v", v1, {.ierr = &e});
  strata_write_attr(attr, "m", v2);
  // For integers this is s="1" v="1 -2 30" m="1 -2 30 2147483647", with one blank before each
  // name.
  const std::string want = " s=\""s + S::t[0] + "\" v=\"" + S::t[0] + " " + S::t[1] + " " +
                           S::t[2] + "\" m=\"" + S::t[0] + " " + S::t[1] + " " + S::t[2] + " " +
                           S::t[3] + "\"";
  EXPECT_EQ(attr, want);

  T s{};
  farray<T, 1> r1(3);
  farray<T, 2> r2(2, 2);
  bool found = false;
  strata_scan_attr(attr, "s", s, {.found = &found, .ierr = &e});
  EXPECT_TRUE(found);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(s, S::v[0]);
  strata_scan_attr(attr, "v", r1, {.ierr = &e});
  EXPECT_EQ(e, 0);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(r1(i), v1(i));
  strata_scan_attr(attr, "m", r2.view(), {.ierr = &e});
  EXPECT_EQ(e, 0);
  // These two places would change their values if the matrix were filled by rows; (1,1) and (2,2)
  // are the same in both orders.
  EXPECT_EQ(r2(2, 1), S::v[1]);
  EXPECT_EQ(r2(1, 2), S::v[2]);
  // A view of part of an array: the second column.
  strata_write_attr(attr, "c", v2.column(2), {.first = true});
  EXPECT_EQ(attr, " c=\""s + S::t[2] + " " + S::t[3] + "\"");

  // A wrong number of values: the default is taken and the error says why.
  farray<T, 1> r4(4), d4(4);
  d4.fill(S::v[3]);
  strata_write_attr(attr, "v", v1, {.first = true});
  // Three values are offered to four places. Passing found does not turn this into a mere miss:
  // found is false, the default is stored and the handle is still positive.
  strata_scan_attr(attr, "v", r4, {.found = &found, .default_ = d4.view(), .ierr = &e});
  EXPECT_FALSE(found);
  ASSERT_GT(e, 0);
  EXPECT_EQ(r4(1), S::v[3]);
  EXPECT_TRUE(opens_with(e, "strata_scan_attr", S::unit));
  EXPECT_TRUE(has_line(e, "# Attribute size does not match"));
  // The size reported is that of the receiver, not the number of values in the text.
  EXPECT_TRUE(has_line(e, "size=4"));
  strata_error_clear(e);
  // Too many values: the reader reports first.
  strata_scan_attr(attr, "v", r2, {.ierr = &e});  // 3 values into 4: too few
  EXPECT_TRUE(has_line(e, "# Attribute size does not match"));
  strata_error_clear(e);
  farray<T, 1> r2v(2);
  // Three values for two places: the reader's entry and the one of strata_scan_attr are both under
  // the one handle.
  strata_scan_attr(attr, "v", r2v, {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# Too many data"));
  EXPECT_TRUE(mentions(e, "strata_read"));
  EXPECT_TRUE(mentions(e, "strata_scan_attr"));
  strata_error_clear(e);

  // Missing: found, default, or a negative handle.
  T keep = S::v[1];
  // With found given, absence is an ordinary answer: no error, and the receiver keeps its value.
  strata_scan_attr(attr, "nothere", keep, {.found = &found, .ierr = &e});
  EXPECT_FALSE(found);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(keep, S::v[1]);
  strata_scan_attr(attr, "nothere", keep, {.default_ = S::v[2], .ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(keep, S::v[2]);
  // With neither found nor default the handle is negative, which tells a missing attribute from
  // the positive handle of a failure. The receiver still has the default of the call before.
  strata_scan_attr(attr, "nothere", keep, {.ierr = &e});
  ASSERT_LT(e, 0);
  EXPECT_EQ(keep, S::v[2]);
  EXPECT_TRUE(has_line(e, "# Attribute not found"));
  EXPECT_TRUE(has_line(e, "name=nothere"));
  strata_error_clear(e);

  // An invalid name writes nothing.
  std::string before = attr;
  // A name may not start with a digit. The check comes before the string is touched.
  strata_write_attr(attr, "1v", S::v[0], {.ierr = &e});
  EXPECT_EQ(attr, before);
  EXPECT_TRUE(opens_with(e, "strata_write_attr", S::unit));
  EXPECT_TRUE(has_line(e, "# Wrong tag name"));
  EXPECT_TRUE(has_line(e, "name=1v"));
}

// ---- the family: the rules of the string ----

TEST_F(Attr, AppendingAfterTheText) {
  // The text ends at the null character, and the blanks before it are dropped too, so b follows
  // directly on a. The s suffix is needed: without it the literal itself would stop at the null.
  std::string attr = " a=\"1\"  \0garbage"s;
  strata_write_attr(attr, "b", 2);
  strata_write_attr(attr, "c  ", 3);
  EXPECT_EQ(attr, " a=\"1\" b=\"2\" c=\"3\"");
  // A string of blanks counts as empty.
  std::string blanks(10, ' ');
  strata_write_attr(blanks, "x", true);
  EXPECT_EQ(blanks, " x=\"T\"");
  strata_write_attr(attr, "a", 1, {.first = true});
  EXPECT_EQ(attr, " a=\"1\"");
  strata_write_attr(attr, "r", 1.5, {.fmt = "(f6.2)"});
  EXPECT_EQ(attr, " a=\"1\" r=\"1.50\"");
}

TEST_F(Attr, TextValuesDelimitersAndEscapes) {
  // Double quotes are the usual delimiter; single ones are used when the value holds a double
  // quote. If it holds both kinds, the delimiter is double and both are escaped. Trailing blanks
  // belong to the value, though those of a name are dropped.
  struct {
    std::string value, written;
  } cases[] = {
      {"plain", " t=\"plain\""},
      {"say \"hi\"", " t='say \"hi\"'"},
      {"it's", " t=\"it's\""},
      {"\"it's\"", " t=\"&quot;it&apos;s&quot;\""},
      {"a<b & c>d", " t=\"a&lt;b &amp; c&gt;d\""},
      {"'<'\"", " t=\"&apos;&lt;&apos;&quot;\""},
      {"trailing  ", " t=\"trailing  \""},
      {"", " t=\"\""},
  };
  for (auto& c : cases) {
    std::string attr;
    strata_write_attr(attr, "t", c.value);
    EXPECT_EQ(attr, c.written) << c.value;
    // Holds a text beforehand, so the empty case has to overwrite it.
    std::string back = "old";
    int e = -1;
    strata_scan_attr(attr, "t", back, {.ierr = &e});
    EXPECT_EQ(e, 0);
    EXPECT_EQ(back, c.value);
  }
  std::string attr;
  // The value ends at its null character, and "cd" is not written.
  strata_write_attr(attr, "t", "ab\0cd"s);
  EXPECT_EQ(attr, " t=\"ab\"");
}

TEST_F(Attr, ScanningFollowsTheReadGrammar) {
  // Blanks around the equals sign, single quotes, a quote of the other kind inside c, and a second
  // b.
  const std::string attr = " a=\"1\"   b  =  '2' c=\"x'y\" b=\"3\"";
  int v = 0, e = -1;
  strata_scan_attr(attr, "b", v, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(v, 2);  // the first b
  bool found = true;
  // Names are compared with their case, so B does not find b.
  strata_scan_attr(attr, "B", v, {.found = &found});
  EXPECT_FALSE(found);
  std::string c;
  strata_scan_attr(attr, "c", c);
  EXPECT_EQ(c, "x'y");
  // Commas, line feeds, tabs and brackets separate numbers.
  farray<int, 1> three(3);
  strata_scan_attr(" n=\"1,2,3\"", "n", three, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(three(3), 3);
  strata_scan_attr(" n=\"(4)\n5\t[6]\"", "n", three, {.ierr = &e});
  EXPECT_EQ(e, 0);
  // 4 + 5 + 6 = 15.
  EXPECT_EQ(three(1) + three(2) + three(3), 15);
  cd z;
  // The parts of a complex number may be parted by a blank as well as by the comma strata_write
  // puts there.
  strata_scan_attr(" z=\"1.0 2.0\"", "z", z);
  EXPECT_EQ(z, cd(1, 2));
  strata_scan_attr(" z=\"1.0,-2.0\"", "z", z);
  EXPECT_EQ(z, cd(1, -2));
  bool t = false;
  strata_scan_attr(" l=\".true.\"", "l", t);
  EXPECT_TRUE(t);
  strata_scan_attr(" l=\"yes\"", "l", t, {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# Wrong string"));
  strata_error_clear(e);
  // Hand-written numbers without a decimal point keep their value.
  double ecut = 0;
  strata_scan_attr(" ecutwfc=\"30\"", "ecutwfc", ecut);
  EXPECT_EQ(ecut, 30.0);
  // A line feed before the name makes it part of the name in memory.
  std::string nl;
  strata_write_attr(nl, "a", 1, {.first = true});
  strata_write_attr(nl, "b", 2, {.newline = true});
  EXPECT_EQ(nl, " a=\"1\"\n b=\"2\"");
  strata_scan_attr(nl, "b", v, {.found = &found});
  EXPECT_FALSE(found);
}

TEST_F(Attr, AMalformedStringStopsTheScan) {
  // The value of b has no quotes. Scanning goes from left to right and ends at the match, so a is
  // still found, while any name behind b meets the error first.
  const std::string attr = " a=\"1\" b=2 c=\"3\"";
  int v = 0, e = -1;
  strata_scan_attr(attr, "a", v, {.ierr = &e});
  EXPECT_EQ(e, 0);
  bool found = true;
  // The default is stored and found set to false, yet neither hides the error, as they would for
  // an attribute that is simply missing.
  strata_scan_attr(attr, "c", v, {.found = &found, .default_ = 9, .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(v, 9);
  EXPECT_TRUE(opens_with(e, "strata_scan_attr", "strata_attr+INTEGER1_0"));
  strata_error_clear(e);
  strata_scan_attr(" a=\"1\" bc", "x", v, {.ierr = &e});
  EXPECT_TRUE(has_line(e, "attr=c"));
  strata_error_clear(e);
  // Nothing after the equals sign, a quote that is not closed, and a value that does not start
  // with a quote.
  for (const char* bad : {" a=", " a=\"1", " a= x"}) {
    strata_scan_attr(bad, "a", v, {.ierr = &e});
    EXPECT_GT(e, 0) << bad;
    EXPECT_EQ(error_lines(e).size(), 2u) << bad;  // entry and revision only
    strata_error_clear(e);
  }
}

TEST_F(Attr, CapacityLimits) {
  // a + m + v + 5 characters hold the attribute and its end mark; one less is too short.
  std::string attr = " a=\"1\"";  // a = 6
  // The 5 covers a blank, the equals sign, two quotes and the end mark. The result has 6 + 9 = 15
  // characters and with its end mark fills the 16.
  strata_write_attr(attr, "bb", 123, {.capacity = 6 + 2 + 3 + 5});
  EXPECT_EQ(attr, " a=\"1\" bb=\"123\"");
  attr = " a=\"1\"";
  int e = 0;
  strata_write_attr(attr, "bb", 123, {.ierr = &e, .capacity = 6 + 2 + 3 + 4});
  EXPECT_EQ(attr, " a=\"1\"");
  EXPECT_TRUE(opens_with(e, "strata_write_attr", "strata_attr+INTEGER1_0"));
  EXPECT_TRUE(has_line(e, "# Attribute dummy argument is too short"));
  strata_error_clear(e);
  // The line feed takes one more place, so the capacity that was just enough above is now one
  // short.
  strata_write_attr(attr, "bb", 123, {.newline = true, .ierr = &e, .capacity = 6 + 2 + 3 + 5});
  EXPECT_GT(e, 0);
  strata_error_clear(e);
  // `first` has emptied the string even when the attribute then fails.
  strata_write_attr(attr, "bb", 123, {.first = true, .ierr = &e, .capacity = 8});
  EXPECT_EQ(attr, "");
  strata_error_clear(e);
  // The default capacity is strata_attlenx.
  const std::string filled(strata_attlenx - 10, 'p');
  attr = filled;
  strata_write_attr(attr, "b", 1234, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(attr.size(), strata_attlenx - 1);  // and the end mark fills the buffer
  attr = filled;
  strata_write_attr(attr, "b", 12345, {.ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_EQ(attr, filled);
  strata_error_clear(e);
  // A text value must fit the value buffer after escaping: it is never cut.
  attr.clear();
  // "&" grows to the five characters of "&amp;", so the value is exactly strata_vallenx long. The
  // result adds five more: blank, name, equals sign and two quotes.
  strata_write_attr(attr, "t", std::string(strata_vallenx - 5, 'x') + "&", {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(attr.size(), 5 + strata_vallenx);
  attr.clear();
  strata_write_attr(attr, "t", std::string(strata_vallenx - 4, 'x') + "&", {.ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_EQ(attr, "");
  EXPECT_TRUE(has_line(e, "# Attribute value is longer than strata_vallenx"));
  strata_error_clear(e);
  // So must the text of numbers.
  farray<int, 1> many(3000);
  many.fill(1234567890);
  strata_write_attr(attr, "n", many, {.ierr = &e});
  EXPECT_TRUE(mentions(e, "strata_strcat"));
  EXPECT_TRUE(mentions(e, "strata_write_attr"));
  strata_error_clear(e);
  // A value text longer than strata_vallenx cannot be read.
  std::string longer = " t=\"" + std::string(strata_vallenx + 1, 'y') + "\"";
  std::string out;
  strata_scan_attr(longer, "t", out, {.ierr = &e});
  EXPECT_TRUE(mentions(e, "strata_strcpy"));
  EXPECT_TRUE(mentions(e, "strata_scan_attr"));
  strata_error_clear(e);
  std::string fits = " t=\"" + std::string(strata_vallenx, 'y') + "\"";
  strata_scan_attr(fits, "t", out, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(out.size(), strata_vallenx);
}

TEST_F(Attr, TextReceiversOfAFixedLength) {
  std::string val = "xxxxx";
  int e = -1;
  // With eos a null follows the text and the rest of the receiver keeps its old characters;
  // without it, in the next call, the rest is filled with blanks.
  strata_scan_attr(" t=\"ab\"", "t", val, {.len = 5, .eos = true, .ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(val, "ab\0xx"s);
  strata_scan_attr(" t=\"ab\"", "t", val, {.len = 5, .ierr = &e});
  EXPECT_EQ(val, "ab   ");
  // Five characters fill the receiver, so there is no place for the null, and that is no error.
  strata_scan_attr(" t=\"abcde\"", "t", val, {.len = 5, .eos = true});
  EXPECT_EQ(val, "abcde");
  // Longer than the receiver: the default, found false, and still an error.
  bool found = true;
  strata_scan_attr(" t=\"abcdef\"", "t", val,
                   {.found = &found, .default_ = "dflt", .len = 5, .ierr = &e});
  EXPECT_FALSE(found);
  EXPECT_GT(e, 0);
  EXPECT_EQ(val, "dflt ");
  EXPECT_TRUE(opens_with(e, "strata_scan_attr", "strata_attr+CHARACTER1_0"));
  strata_error_clear(e);
  val = "zzzzz";
  // The default follows the same rules as a scanned text: it ends at its own null, and the places
  // behind the new null stay as they were.
  strata_scan_attr(" t=\"abcdef\"", "t", val,
                   {.default_ = "de\0f"s, .len = 5, .eos = true, .ierr = &e});
  EXPECT_EQ(val, "de\0zz"s);
  strata_error_clear(e);
  // Free length: the text as it is; a missing one without found or default is an error.
  std::string free;
  strata_scan_attr(" t=\"a &amp; b\"", "t", free);
  EXPECT_EQ(free, "a & b");
  strata_scan_attr(" t=\"1\"", "u", free, {.default_ = "Root"});
  EXPECT_EQ(free, "Root");
  strata_scan_attr(" t=\"1\"", "u", free, {.ierr = &e});
  EXPECT_LT(e, 0);
  EXPECT_TRUE(has_line(e, "# Attribute not found"));
}

TEST_F(Attr, ErrorsWithoutAHandleStopTheRun) {
  int v = 0;
  // The statement runs in a child process, so the exit does not end the test run. The last
  // argument is a regular expression, hence the escaped parentheses. The -1 is the negative status
  // of an attribute not found.
  EXPECT_EXIT(strata_scan_attr(" a=\"1\"", "b", v), testing::ExitedWithCode(1),
              "# UNRECOVERABLE ERROR \\(ierr=-1\\)");
  std::string attr;
  EXPECT_EXIT(strata_write_attr(attr, "bad name", 1), testing::ExitedWithCode(1),
              "# Wrong tag name");
}
