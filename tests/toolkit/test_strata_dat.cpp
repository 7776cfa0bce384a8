/*
 * Checks that data elements written to a strata file read back as written, and that files and
 * errors have the exact shape expected. The fixture opens and closes one shared unit, so a test
 * finishes writing and closes before it opens the file for reading. The generic part draws random
 * values, writes them at ranks 0 to 7, works out independently what the chosen form should give
 * back, and compares. The remaining tests fix the layout of text and binary files, read bodies
 * typed by hand, and provoke refusals, checking the error lines, the caller's variable and the
 * position in the file afterwards. Error handles are cleared after they are inspected, so that one
 * expected failure does not carry into the next step.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "platform/text_basics.hpp"
#include "tests/toolkit/strata_file_test_util.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_link.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

using namespace sorvane;
using toolkit_test::error_lines;
using toolkit_test::has_line;
using toolkit_test::read_file;
using toolkit_test::split_lines;
using cf = std::complex<float>;
using cd = std::complex<double>;

namespace {
// The one unit number used throughout. An expected error line below spells it out as "unit=41", so
// the two have to change together.
constexpr int U = 41;

// Wraps the opening and closing of unit U so that a test states just the form it wants. The
// helpers hold no state of their own, and whoever opens the unit must close it before opening
// another file on it.
struct Dat : toolkit_test::FileTest {
  void write_open(const std::string& p, bool binary = false, bool raw = false, bool sv = false) {
    // The handle starts nonzero, so the check for 0 also proves that the call stored a result.
    // ASSERT_EQ leaves this helper alone on failure, and the calling test carries on.
    int e = -1;
    strata_open_write(U, p, {.binary = binary, .raw = raw, .sv_syntax = sv, .ierr = &e});
    ASSERT_EQ(e, 0);
  }
  // For a file that is not raw, binary and sv are not passed on: the form has to come from the
  // file's own header. A raw file is opened with the caller's flags, which must therefore repeat
  // those used for writing.
  void read_open(const std::string& p, bool binary = false, bool raw = false, bool sv = false) {
    int e = -1;
    if (raw)
      strata_open_read(U, p, {.binary = binary, .raw = true, .sv_syntax = sv, .ierr = &e});
    else
      strata_open_read(U, p, {.ierr = &e});
    ASSERT_EQ(e, 0);
  }
  void close_write() {
    int e = -1;
    strata_close_write(U, {.ierr = &e});
    EXPECT_EQ(e, 0);
  }
  void close_read() {
    int e = -1;
    strata_close_read(U, {.ierr = &e});
    EXPECT_EQ(e, 0);
  }
  // A textual toolkit file holding `body` inside its root element.
  std::string text_file(const std::string& body, bool sv = false) {
    // The two element forms get different file names, so a test can have one of each.
    const std::string p = path(sv ? "hand_sv.xml" : "hand.xml");
    toolkit_test::write_text(
        p, std::string("<?xml version=\"1.0\"?>\n") +
               "<?strata version=\"1.2.0\"?>\n<?strata file_version=\"1.0\"?>\n" +
               "<?strata binary=\"F\"?>\n<?strata sv_syntax=\"" + (sv ? "T" : "F") +
               "\"?>\n<Root>\n" + body + "</Root>\n");
    return p;
  }
};

// The lines of the file between the line holding `begin` and the next line holding `end`.
std::vector<std::string> lines_between(const std::string& path, const std::string& begin,
                                       const std::string& end) {
  // Both marker lines are left out of the result. Because the begin test comes last in the loop,
  // the begin line is neither collected nor taken as the end, even if it holds both pieces.
  const auto all = split_lines(read_file(path));
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : all) {
    if (in && l.find(end) != std::string::npos) return out;
    if (in) out.push_back(l);
    if (!in && l.find(begin) != std::string::npos) in = true;
  }
  // Reached when a marker is missing. The failure is recorded without stopping the test, and the
  // lines collected so far are returned.
  ADD_FAILURE() << begin << " ... " << end << " not found in " << path;
  return out;
}

// Returns the first line that holds the piece. The text "(none)" stands for no match, which lets a
// test assert that something was not written.
std::string line_with(const std::string& path, const std::string& piece) {
  for (const auto& l : split_lines(read_file(path)))
    if (l.find(piece) != std::string::npos) return l;
  return "(none)";
}

// ---- values of every type, and what a textual default-format body gives back ----

std::string alphabet = "ab <>&\"'z";

// Draws one random value of type T. The number of draws taken from g differs by type, and for
// strings by length, so adding a type or value shifts all that is drawn later.
template <class T>
T draw(std::mt19937& g) {
  if constexpr (std::is_same_v<T, std::int32_t>) {
    // The range is symmetric, so the most negative 32-bit integer, -2147483648, is not drawn.
    return std::uniform_int_distribution<std::int32_t>(-2147483647, 2147483647)(g);
  } else if constexpr (std::is_same_v<T, bool>) {
    return (g() & 1u) != 0;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    const double m = std::uniform_real_distribution<double>(-1, 1)(g);
    // The exponent limits keep the result finite: at most 2^100 for float, where the type reaches
    // almost 2^128, and 2^900 for double, where it reaches almost 2^1024.
    const int range = std::is_same_v<T, float> ? 100 : 900;
    return static_cast<T>(std::ldexp(m, std::uniform_int_distribution<int>(-range, range)(g)));
  } else if constexpr (std::is_same_v<T, std::string>) {
    // Lengths from 0 to 6 include the empty string. The alphabet holds blanks, quotes and the
    // markup characters, so the draws exercise both escaping and blanks at the ends.
    std::string s(std::uniform_int_distribution<int>(0, 6)(g), ' ');
    for (char& c : s) c = alphabet[g() % alphabet.size()];
    return s;
  } else {
    using R = typename T::value_type;
    // The real part is drawn in its own statement because the order in which function arguments
    // are evaluated is unspecified. Two draws inside the constructor call could swap the parts
    // between compilers.
    const R re = draw<R>(g);
    return T(re, draw<R>(g));
  }
}

// The value a number reads back as after the default text format (16 or 7 significant digits),
// rounded independently by the C library.
double via_text(double v) {
  char b[64];
  // One digit before the point and 15 after it make 16 significant digits, one short of what a
  // double needs to be restored in every case. The expected value may thus differ from v in its
  // last bits.
  std::snprintf(b, sizeof b, "%.15E", v);
  return std::strtod(b, nullptr);
}
float via_text(float v) {
  char b[64];
  // Seven significant digits, with strtof rounding the text straight to float. Going through
  // double first could round twice.
  std::snprintf(b, sizeof b, "%.6E", static_cast<double>(v));
  return std::strtof(b, nullptr);
}
// Gives the value to expect after the default text format. Complex numbers are rounded part by
// part; integers, logicals and strings come back unchanged, apart from the padding of strings,
// which round_trip adds.
template <class T>
T expected_after_text(const T& v) {
  if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>)
    return via_text(v);
  else if constexpr (std::is_same_v<T, cf> || std::is_same_v<T, cd>)
    return T(via_text(v.real()), via_text(v.imag()));
  else
    return v;
}

// Bit-exact equality for numbers (so -0 and 0 differ), plain equality otherwise.
template <class T>
bool same(const T& a, const T& b) {
  // Comparing bytes is also stricter than == for complex numbers, since the sign of a zero part
  // counts.
  if constexpr (std::is_floating_point_v<T> || std::is_same_v<T, cf> || std::is_same_v<T, cd>)
    return std::memcmp(&a, &b, sizeof(T)) == 0;
  else
    return a == b;
}

// Formats a value for failure messages. Seventeen significant digits tell any two different
// doubles apart, and integers and logicals pass through double without loss.
template <class T>
std::string show(const T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    return "\"" + v + "\"";
  } else if constexpr (std::is_same_v<T, cf> || std::is_same_v<T, cd>) {
    char b[128];
    std::snprintf(b, sizeof b, "(%.17g,%.17g)", double(v.real()), double(v.imag()));
    return b;
  } else {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", double(v));
    return b;
  }
}

// The four ways a unit is opened here, as combinations of the binary and raw flags. The sv_syntax
// flag is varied separately.
enum class form { textual, binary, raw_textual, raw_binary };
const char* form_name(form f) {
  switch (f) {
    case form::textual:
      return "textual";
    case form::binary:
      return "binary";
    case form::raw_textual:
      return "raw textual";
    default:
      return "raw binary";
  }
}

// Shape of the test arrays, of which rank R uses the first R entries. Rank 7 holds 2*3*1*2*1*1*2 =
// 24 values, enough to need several lines while keeping the run short.
constexpr std::array<long, 7> extents = {2, 3, 1, 2, 1, 1, 2};
// First index of each dimension. Starting at 0, -1 or 2 in places shows that reading and writing
// do not rely on indices that begin at 1.
constexpr std::array<long, 7> lower = {0, 1, -1, 1, 1, 2, 1};

// Builds an array of rank R from the two tables above. Rank 0 has no array; round_trip uses a
// plain variable for it.
template <class T, int R>
auto make_array() {
  std::array<fbounds, R> d;
  // The upper bound is inclusive: the first dimension runs from 0 to 0 + 2 - 1 = 1, the third from
  // -1 to -1.
  for (int k = 0; k < R; ++k) d[k] = fbounds(lower[k], lower[k] + extents[k] - 1);
  return farray<T, R>(d);
}

// Writes element "a" with random values and a known integer "b" after it, reads both back in the
// same order and compares. The values are kept in a flat vector in storage order, so one
// comparison serves all ranks.
template <class T, int R>
void round_trip(Dat& t, form f, bool sv, std::mt19937& g) {
  const bool binary = f == form::binary || f == form::raw_binary;
  const bool raw = f == form::raw_textual || f == form::raw_binary;
  constexpr bool text = std::is_same_v<T, std::string>;
  // typeid names are chosen by the compiler, so this text is fit for messages and not for
  // comparison.
  SCOPED_TRACE(std::string(form_name(f)) + (sv ? " sv_syntax" : " plain") + ", rank " +
               std::to_string(R) + ", " + typeid(T).name());
  std::vector<T> written;
  const std::string p = t.path("rt.dat");
  t.write_open(p, binary, raw, sv);
  int e = -1;
  // Gives 1, 2, 3, 1, 2, 3, 1, 2 columns for ranks 0 to 7, so line breaks fall at different places
  // within the values.
  const int columns = 1 + R % 3;
  if constexpr (R == 0) {
    T v = draw<T>(g);
    written.push_back(v);
    strata_write_dat(U, "a", v, {.columns = columns, .ierr = &e});
  } else {
    auto a = make_array<T, R>();
    for (T& v : a) v = draw<T>(g);
    written.assign(a.begin(), a.end());
    strata_write_dat(U, "a", a, {.columns = columns, .ierr = &e});
  }
  EXPECT_EQ(e, 0);
  strata_write_dat(U, "b", std::int32_t(12345), {.ierr = &e});
  EXPECT_EQ(e, 0);
  t.close_write();

  // Texts share the length of the longest.
  std::size_t len = 0;
  if constexpr (text)
    for (const T& s : written) len = std::max(len, s.size());
  // Only the textual form is expected to round numbers. The raw textual form must return the same
  // bits, like the two binary ones, so v is used unchanged there.
  std::vector<T> expected;
  // Shorter texts are filled with blanks up to the longest: with lengths 2 and 5, the first is
  // expected back with three blanks added.
  for (const T& v : written) {
    if constexpr (text)
      expected.push_back(v + std::string(len - v.size(), ' '));
    else
      expected.push_back(f == form::textual ? expected_after_text(v) : v);
  }

  t.read_open(p, binary, raw, sv);
  std::vector<T> got;
  bool found = false;
  if constexpr (R == 0) {
    T v{};
    // len is passed for all types, but is nonzero just for strings. It gives the reader the common
    // length in the forms whose file does not state it.
    strata_scan_dat(U, "a", v, {.found = &found, .len = len, .ierr = &e});
    got.push_back(v);
  } else {
    auto a = make_array<T, R>();
    strata_scan_dat(U, "a", a, {.found = &found, .len = len, .ierr = &e});
    got.assign(a.begin(), a.end());
  }
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(found);
  // The checks above do not stop the function, so the error's own lines can still be added to the
  // report and its handle cleared.
  if (e) {
    for (auto& l : error_lines(e)) ADD_FAILURE() << l;
    strata_error_clear(e);
  }
  // Has to stop on a mismatch, since the loop below indexes both vectors with the same k.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k)
    EXPECT_TRUE(same(got[k], expected[k]))
        << "value " << k << ": got " << show(got[k]) << ", expected " << show(expected[k])
        << " (written " << show(written[k]) << ")";
  // The element was left whole: what follows it reads as written.
  std::int32_t b = 0;
  strata_scan_dat(U, "b", b, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(b, 12345);
  t.close_read();
}

// Runs round_trip once for each rank from 0 to 7. The rank is a template argument, so it comes
// from an index sequence expanded at compile time and not from an ordinary loop.
template <class T>
void all_ranks(Dat& t, form f, bool sv, std::mt19937& g) {
  [&]<std::size_t... R>(std::index_sequence<R...>) {
    (round_trip<T, static_cast<int>(R)>(t, f, sv, g), ...);
  }
  (std::make_index_sequence<8>{});
}
}  // namespace

// ---- round trip: every type, rank 0 to 7, every unit form, both element forms ----

TEST_F(Dat, EveryTypeRankAndFormReadsBackWhatWasWritten) {
  // A fixed seed makes a failure repeatable with the same standard library. One generator serves
  // the whole test, so the values of a case depend on the cases run before it.
  std::mt19937 g(20240611);
  // Four forms, two element forms, seven types and eight ranks make 4*2*7*8 = 448 round trips.
  // They reuse one file name, each writing the file anew.
  for (form f : {form::textual, form::binary, form::raw_textual, form::raw_binary}) {
    for (bool sv : {false, true}) {
      all_ranks<std::string>(*this, f, sv, g);
      all_ranks<std::int32_t>(*this, f, sv, g);
      all_ranks<bool>(*this, f, sv, g);
      all_ranks<float>(*this, f, sv, g);
      all_ranks<double>(*this, f, sv, g);
      all_ranks<cf>(*this, f, sv, g);
      all_ranks<cd>(*this, f, sv, g);
    }
  }
}

TEST_F(Dat, EmptyArraysInEveryForm) {
  for (form f : {form::textual, form::binary, form::raw_textual, form::raw_binary}) {
    for (bool sv : {false, true}) {
      SCOPED_TRACE(std::string(form_name(f)) + (sv ? " sv_syntax" : " plain"));
      const bool binary = f == form::binary || f == form::raw_binary;
      const bool raw = f == form::raw_textual || f == form::raw_binary;
      const std::string p = path("empty.dat");
      write_open(p, binary, raw, sv);
      int e = -1;
      // The second extent is 0, so the array has rank 2 and yet no values.
      farray<double, 2> d(3, 0);
      farray<std::string, 1> s(0);
      strata_write_dat(U, "d", d, {.ierr = &e});
      strata_write_dat(U, "s", s, {.ierr = &e});
      strata_write_dat(U, "b", std::int32_t(-8), {.ierr = &e});
      ASSERT_EQ(e, 0);
      close_write();
      // An empty array still takes a record of its own, of length zero. With three elements there
      // must be three records, or the reader would take the integer for the first array.
      if (f == form::raw_binary) {
        const auto recs = toolkit_test::framed_records(p);
        ASSERT_EQ(recs.size(), 3u);
        EXPECT_EQ(recs[0], "");
      }
      read_open(p, binary, raw, sv);
      // With no values to compare in the arrays, reading -8 here is the proof that both empty
      // elements were passed correctly.
      std::int32_t b = 0;
      strata_scan_dat(U, "d", d, {.ierr = &e});
      EXPECT_EQ(e, 0);
      strata_scan_dat(U, "s", s, {.ierr = &e});
      EXPECT_EQ(e, 0);
      strata_scan_dat(U, "b", b, {.ierr = &e});
      EXPECT_EQ(e, 0);
      EXPECT_EQ(b, -8);
      close_read();
    }
  }
}

TEST_F(Dat, FreeFormAndCallersFormatReadBack) {
  farray<double, 1> r(3);
  r(1) = 0.1;
  // A value with no finite decimal or binary expansion, so the number of digits kept by each
  // format shows in the result.
  r(2) = -1.0 / 3.0;
  r(3) = 6.02214076e23;
  farray<cd, 1> z(2);
  z(1) = {1.0 / 7.0, -2.5};
  z(2) = {0.0, 1e-300};
  farray<std::string, 1> s(2);
  // The apostrophe here and the comma with a blank below would act as quote and separators if the
  // reader split the text into items. They must come back as ordinary characters.
  s(1) = "it's";
  s(2) = "a, b";
  for (bool sv : {false, true}) {
    SCOPED_TRACE(sv ? "sv_syntax" : "plain");
    const std::string p = path("fmt.xml");
    write_open(p, false, false, sv);
    int e = -1;
    // Checks and clears after each call, so that a failure is reported at the call that caused it
    // and no handle is overwritten while still held.
    auto ok = [&] {
      EXPECT_EQ(e, 0);
      strata_error_clear(e);
    };
    strata_write_dat(U, "r", r, {.fmt = "*", .ierr = &e});
    ok();
    strata_write_dat(U, "z", z, {.fmt = "*", .ierr = &e});
    ok();
    strata_write_dat(U, "s", s, {.fmt = "*", .ierr = &e});
    ok();
    // The two blanks after the format are deliberate: the tag checked below must show the format
    // without them.
    strata_write_dat(U, "f", r, {.fmt = "(3es14.4)  ", .ierr = &e});
    ok();
    // Both texts have exactly four characters, so this format neither cuts nor pads them.
    strata_write_dat(U, "t", s, {.fmt = "(a4)", .ierr = &e});
    ok();
    strata_write_dat(U, "one", r(2), {.fmt = "(f9.4)", .ierr = &e});
    ok();
    strata_write_dat(U, "word", "ab", {.fmt = "(a2)", .ierr = &e});
    ok();
    // columns shapes only the default format: below 1 it is still written as an attribute.
    strata_write_dat(U, "c0", r, {.columns = 0, .fmt = "*", .ierr = &e});
    ok();
    close_write();
    // The sv form is left out because it puts attributes such as columns on an inner element, so
    // these lines would look different.
    if (!sv) {
      EXPECT_EQ(line_with(p, "<f "), "  <f type=\"real\" size=\"3\" fmt=\"(3es14.4)\">");
      EXPECT_EQ(line_with(p, "<c0 "), "  <c0 type=\"real\" size=\"3\" fmt=\"*\" columns=\"0\">");
    }
    // No form is given, even for the file written with sv_syntax; the reader takes it from the
    // header.
    read_open(p);
    farray<double, 1> r2(3), f2(3);
    farray<cd, 1> z2(2);
    farray<std::string, 1> s2(2), t2(2);
    double one = 0;
    std::string word;
    strata_scan_dat(U, "r", r2, {.ierr = &e});
    ok();
    strata_scan_dat(U, "z", z2, {.ierr = &e});
    ok();
    strata_scan_dat(U, "s", s2, {.ierr = &e});
    ok();
    strata_scan_dat(U, "f", f2, {.ierr = &e});
    ok();
    strata_scan_dat(U, "t", t2, {.ierr = &e});
    ok();
    strata_scan_dat(U, "one", one, {.ierr = &e});
    ok();
    strata_scan_dat(U, "word", word, {.ierr = &e});
    ok();
    for (int k = 1; k <= 3; ++k) {
      EXPECT_EQ(r2(k), r(k));  // the free form keeps every bit
      char b[32];
      // The expected value is formed separately with the same four decimals: 6.02214076e23 becomes
      // 6.0221E+23 and is then parsed again.
      std::snprintf(b, sizeof b, "%.4E", r(k));
      EXPECT_EQ(f2(k), std::strtod(b, nullptr));
    }
    // -1/3 written with four decimals is the text -0.3333, and the number read must be the double
    // nearest to that text, not to -1/3.
    EXPECT_EQ(one, -0.3333);
    EXPECT_EQ(word, "ab");
    EXPECT_EQ(z2(1), z(1));
    EXPECT_EQ(z2(2), z(2));
    EXPECT_EQ(s2(1), "it's");
    EXPECT_EQ(s2(2), "a, b");
    EXPECT_EQ(t2(1), "it's");
    EXPECT_EQ(t2(2), "a, b");
    close_read();
  }
}

// ---- exact layouts ----

TEST_F(Dat, PlainTextLayout) {
  const std::string p = path("plain.xml");
  write_open(p);
  int e = -1;
  farray<std::int32_t, 1> i5(5);
  const std::int32_t iv[] = {7, -12, 345, -1999999999, 0};
  for (int k = 1; k <= 5; ++k) i5(k) = iv[k - 1];
  // Five values in two columns give lines of 2, 2 and 1 values.
  strata_write_dat(U, "ints", i5, {.columns = 2, .ierr = &e});
  farray<double, 1> r(4);
  r(1) = 1;
  r(2) = -0.25;
  r(3) = 3;
  r(4) = 4;
  // The attributes given here clash on purpose with ones the writer sets itself. The tag checked
  // below keeps note and drops the caller's size and type, since a repeated attribute would make
  // the XML invalid.
  strata_write_dat(U, "reals", r,
                   {.attr = " size=\"99\" note=\"x\" type=\"q\"", .columns = 3, .ierr = &e});
  farray<bool, 1> l(3);
  // l(2) is not assigned; the line expected below shows it written as F.
  l(1) = true;
  l(3) = true;
  strata_write_dat(U, "logi", l, {.columns = 3, .ierr = &e});
  strata_write_dat(U, "cplx", cf(1, 2), {.ierr = &e});
  // The lengths are 3, 10 and 1, so len becomes 10 and the others are padded to it.
  farray<std::string, 1> c(3);
  c(1) = "a<b";
  c(2) = "0123456789";
  c(3) = "x";
  strata_write_dat(U, "chars", c, {.ierr = &e});
  farray<double, 1> none(0);
  strata_write_dat(U, "empty", none, {.ierr = &e});
  strata_write_dat(U, "star", r, {.fmt = "*", .ierr = &e});
  // The format "!" selects the default layout. Neither it nor the single column appears in the tag
  // checked below, whereas "*" above is recorded.
  strata_write_dat(U, "bang", r, {.columns = 1, .sep = ";", .fmt = "!", .ierr = &e});
  ASSERT_EQ(e, 0);
  close_write();
  EXPECT_TRUE(toolkit_test::xml_well_formed(p));

  EXPECT_EQ(line_with(p, "<ints"), "  <ints type=\"integer\" size=\"5\" columns=\"2\">");
  // Ten characters per integer, one more for the element whose value needs eleven.
  auto field = [](std::int32_t v, int w) {
    char b[32];
    std::snprintf(b, sizeof b, "%*d", w, v);
    return std::string(b);
  };
  // All five fields are 11 wide because -1999999999 needs 11 characters. Each value but the last
  // is followed by the separator, so a full line ends in a blank and the final line does not.
  EXPECT_EQ(lines_between(p, "<ints", "</ints>"),
            (std::vector<std::string>{field(7, 11) + " " + field(-12, 11) + " ",
                                      field(345, 11) + " " + field(-1999999999, 11) + " ",
                                      field(0, 11)}));
  EXPECT_EQ(line_with(p, "<reals"), "  <reals type=\"real\" size=\"4\" columns=\"3\" note=\"x\">");
  EXPECT_EQ(lines_between(p, "<reals", "</reals>"),
            (std::vector<std::string>{
                " 1.000000000000000E+000 -2.500000000000000E-001  3.000000000000000E+000 ",
                " 4.000000000000000E+000"}));
  EXPECT_EQ(lines_between(p, "<logi", "</logi>"), (std::vector<std::string>{"T F T"}));
  EXPECT_EQ(lines_between(p, "<cplx", "</cplx>"),
            (std::vector<std::string>{" 1.000000E+00, 2.000000E+00"}));
  EXPECT_EQ(line_with(p, "<chars"), "  <chars type=\"character\" size=\"3\" len=\"10\">");
  // Padding counts characters before escaping: "a<b" gets 7 blanks to reach 10, although its
  // escaped form is longer in the file.
  EXPECT_EQ(lines_between(p, "<chars", "</chars>"),
            (std::vector<std::string>{"a&lt;b       ", "0123456789", "x         "}));
  EXPECT_EQ(line_with(p, "<empty"), "  <empty type=\"real\" size=\"0\">");
  // An element without values still has one empty line between its tags.
  EXPECT_EQ(lines_between(p, "<empty", "</empty>"), (std::vector<std::string>{""}));
  EXPECT_EQ(line_with(p, "<star"), "  <star type=\"real\" size=\"4\" fmt=\"*\">");
  EXPECT_EQ(line_with(p, "<bang"), "  <bang type=\"real\" size=\"4\">");
  // One value per line gives four lines for four values, whatever the separator.
  EXPECT_EQ(lines_between(p, "<bang", "</bang>").size(), 4u);
  EXPECT_EQ(line_with(p, "</reals>"), "  </reals>");
}

// In this form the values sit in an inner element named after their type, which also carries the
// shape and the format attributes. The same elements are written as text and as binary, then read
// by the same code.
TEST_F(Dat, SvSyntaxLayout) {
  for (bool binary : {false, true}) {
    SCOPED_TRACE(binary ? "binary" : "textual");
    const std::string p = path(binary ? "sv.bin" : "sv.xml");
    write_open(p, binary, false, true);
    int e = -1;
    strata_write_dat(U, "x", 1.0, {.ierr = &e});
    strata_write_dat(U, "s", "a<b", {.ierr = &e});
    farray<std::int32_t, 2> m(2, 3);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 2; ++i) m(i, j) = 10 * i + j;
    // In this form the writer puts no size on the outer tag, so the caller's own size attribute is
    // kept there as given.
    strata_write_dat(U, "m", m, {.attr = " size=\"3\"", .ierr = &e});
    farray<std::string, 1> two(2);
    two(1) = "p";
    two(2) = "q";
    strata_write_dat(U, "two", two, {.columns = 2, .ierr = &e});
    strata_write_dat(U, "more", two, {.columns = 2, .ierr = &e});
    strata_write_dat(U, "y", 2.5, {.fmt = "*", .ierr = &e});
    strata_write_dat(U, "k", std::int32_t{7}, {.fmt = "*", .ierr = &e});
    ASSERT_EQ(e, 0);
    close_write();
    if (!binary) {
      EXPECT_TRUE(toolkit_test::xml_well_formed(p));
      EXPECT_EQ(lines_between(p, "<x>", "</x>"),
                (std::vector<std::string>{"    <real>", " 1.000000000000000E+000    </real>"}));
      // In the free form a real value ends its line; an integer keeps the inner end tag on it.
      const auto y = lines_between(p, "<y>", "</y>");
      ASSERT_EQ(y.size(), 3u);
      EXPECT_EQ(y[0], "    <real>");
      // The line's leading and trailing blanks are removed first, so the check concerns the 17
      // digits and not the width of the field.
      EXPECT_EQ(trim_trailing(y[1].substr(y[1].find_first_not_of(' '))), "2.5000000000000000");
      EXPECT_EQ(y[2], "    </real>");
      const auto k = lines_between(p, "<k>", "</k>");
      ASSERT_EQ(k.size(), 2u);
      EXPECT_EQ(k[0], "    <integer>");
      EXPECT_EQ(k[1].substr(k[1].find_first_not_of(' ')), "7    </integer>");
      EXPECT_EQ(lines_between(p, "<s>", "</s>"),
                (std::vector<std::string>{"    <string>a&lt;b</string>"}));
      // The first index runs fastest, giving 11, 21, 12, 22, 13, 23, while n1 and n2 record the
      // extents 2 and 3.
      EXPECT_EQ(lines_between(p, "<m size=\"3\">", "</m>"),
                (std::vector<std::string>{"    <integer rank=\"2\" n1=\"2\" n2=\"3\">",
                                          "        11", "        21", "        12", "        22",
                                          "        13", "        23", "    </integer>"}));
      EXPECT_EQ(lines_between(p, "<two>", "</two>"),
                (std::vector<std::string>{"    <string columns=\"2\">p", "q", "</string>"}));
      EXPECT_EQ(line_with(p, "<more>"), "  <more>");
      EXPECT_EQ(lines_between(p, "<more>", "</more>")[0], "    <string columns=\"2\">p");
    } else {
      // The binary file is searched record by record. Its inner tag also carries kind="4", the
      // size in bytes of one integer, which the textual one lacks.
      bool inner = false;
      for (const auto& rec : toolkit_test::framed_records(p))
        inner = inner ||
                rec.find("<integer rank=\"2\" n1=\"2\" n2=\"3\" kind=\"4\">") != std::string::npos;
      EXPECT_TRUE(inner);
    }
    read_open(p);
    farray<std::int32_t, 2> m2(2, 3);
    std::string s;
    strata_scan_dat(U, "m", m2, {.ierr = &e});
    // "s" was written before "m", so this scan also has to find an element that lies behind the
    // current position.
    strata_scan_dat(U, "s", s, {.ierr = &e});
    double y = 0;
    strata_scan_dat(U, "y", y, {.ierr = &e});
    std::int32_t k = 0;
    strata_scan_dat(U, "k", k, {.ierr = &e});
    ASSERT_EQ(e, 0);
    EXPECT_EQ(s, "a<b");
    EXPECT_EQ(y, 2.5);
    EXPECT_EQ(k, 7);
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 2; ++i) EXPECT_EQ(m2(i, j), 10 * i + j);
    close_read();
  }
}

// Fixes the bytes of a binary element: the begin tag is a record of text, and the record after it
// holds a 4-byte zero followed by the values.
TEST_F(Dat, BinaryBodyIsOneRecordHeadedByZero) {
  const std::string p = path("b.bin");
  write_open(p, true);
  int e = -1;
  farray<double, 1> r(4);
  r(1) = 1;
  r(2) = -0.25;
  r(3) = 1.0 / 3.0;
  r(4) = -6.5e200;
  // The format and the columns are merely recorded in the tag here. The body checked below is the
  // same as without them.
  strata_write_dat(U, "r", r, {.columns = 3, .fmt = "(4f9.2)", .ierr = &e});
  farray<std::int32_t, 1> i5(5);
  for (int k = 1; k <= 5; ++k) i5(k) = -k;
  strata_write_dat(U, "i", i5, {.ierr = &e});
  strata_write_dat(U, "z", cd(1, -2), {.ierr = &e});
  farray<std::string, 1> c(3);
  c(1) = "abc";
  c(2) = "0123456789";
  strata_write_dat(U, "c", c, {.ierr = &e});
  ASSERT_EQ(e, 0);
  close_write();
  const auto recs = toolkit_test::framed_records(p);
  // The record that follows the text record of a begin tag.
  auto body_of = [&](const std::string& tag) -> std::string {
    // Stops one record early so that recs[k + 1] exists. A missing tag records a failure and gives
    // an empty string, which then fails the size checks.
    for (std::size_t k = 0; k + 1 < recs.size(); ++k)
      if (recs[k].find(tag) != std::string::npos) return recs[k + 1];
    ADD_FAILURE() << tag << " not found";
    return {};
  };
  auto tag_text = [&](const std::string& piece) -> std::string {
    // Whatever precedes the tag within its record is cut off, so the comparisons do not depend on
    // it.
    for (const auto& rec : recs)
      if (rec.find(piece) != std::string::npos) return rec.substr(rec.find('<'));
    return {};
  };
  EXPECT_EQ(tag_text("<r "),
            "<r type=\"real\" size=\"4\" kind=\"8\" fmt=\"(4f9.2)\" columns=\"3\">\n");
  const std::string rb = body_of("<r ");
  // Four doubles of 8 bytes and the 4-byte word in front make 36 bytes.
  ASSERT_EQ(rb.size(), 8u * 4 + 4);
  EXPECT_EQ(toolkit_test::word_of(rb), 0);
  EXPECT_EQ(std::memcmp(rb.data() + 4, r.data(), 32), 0);
  EXPECT_EQ(tag_text("<i "), "<i type=\"integer\" size=\"5\" kind=\"4\">\n");
  const std::string ib = body_of("<i ");
  ASSERT_EQ(ib.size(), 24u);
  EXPECT_EQ(std::memcmp(ib.data() + 4, i5.data(), 20), 0);
  EXPECT_EQ(tag_text("<z "), "<z type=\"complex\" size=\"1\" kind=\"8\">\n");
  // One double complex value takes 16 bytes, and the leading word brings it to 20.
  EXPECT_EQ(body_of("<z ").size(), 20u);
  EXPECT_EQ(tag_text("<c "), "<c type=\"character\" size=\"3\" len=\"10\">\n");
  // Three texts of ten characters follow the word without separators. The third was never assigned
  // and is stored as ten blanks.
  EXPECT_EQ(body_of("<c ").substr(4), "abc       0123456789          ");

  // Raw: one record of bare values per element, nothing else.
  const std::string q = path("raw.bin");
  write_open(q, true, true);
  strata_write_dat(U, "r", r, {.fmt = "(&)", .ierr = &e});  // the format is not even looked at
  strata_write_dat(U, "i", i5, {.ierr = &e});
  EXPECT_EQ(e, 0);
  close_write();
  const auto raw = toolkit_test::framed_records(q);
  // Two elements give two records, so there are no records for tags, and the sizes checked below
  // leave no room for a leading word.
  ASSERT_EQ(raw.size(), 2u);
  EXPECT_EQ(raw[0], std::string(reinterpret_cast<const char*>(r.data()), 32));
  EXPECT_EQ(raw[1], std::string(reinterpret_cast<const char*>(i5.data()), 20));
}

// Checks that a refused write reports its error and leaves no trace in the file, so that writing
// can go on afterwards.
TEST_F(Dat, WriterRefusesBeforeWriting) {
  const std::string p = path("refuse.xml");
  write_open(p);
  farray<double, 1> r(2);
  farray<std::string, 1> s(1);
  s(1) = "1<2";
  // One refused call and the line its error must hold. A null message means that just the failure
  // itself and its entry line are checked.
  struct refusal {
    const char* what;
    std::function<void(int&)> call;
    const char* message;
  };
  // All names used here contain "bad", so a single search of the finished file can show that none
  // of them was written.
  const refusal cases[] = {
      {"fmt with &",
       [&](int& e) { strata_write_dat(U, "bad", r, {.fmt = "(f5.1,'&')", .ierr = &e}); },
       "# Special characters (<>&) found in fmt string"},
      {"columns 0", [&](int& e) { strata_write_dat(U, "bad", r, {.columns = 0, .ierr = &e}); },
       "# columns must be at least 1"},
      {"text with < in free form",
       [&](int& e) { strata_write_dat(U, "bad", s, {.fmt = "*", .ierr = &e}); },
       "# Special characters (<>) found in character data"},
      {"sep too long",
       [&](int& e) { strata_write_dat(U, "bad", r, {.sep = std::string(101, ';'), .ierr = &e}); },
       nullptr},
      {"bad name", [&](int& e) { strata_write_dat(U, "1bad", r, {.ierr = &e}); },
       "# Wrong tag name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at 0, so the positive handle checked next must come from the refused call.
    int e = 0;
    c.call(e);
    EXPECT_GT(e, 0);
    auto l = error_lines(e);
    EXPECT_TRUE(has_line(e, "# CVS Revision: 1.27 "));
    bool entry = false;
    // rfind with position 0 compares just the start of the line, since the entry goes on with text
    // the test does not fix.
    for (auto& x : l) entry = entry || x.rfind("# ERROR IN: strata_write_dat (strata_dat+", 0) == 0;
    EXPECT_TRUE(entry);
    if (c.message) {
      EXPECT_TRUE(has_line(e, c.message));
    }
    strata_error_clear(e);
  }
  int e = -1;
  // A valid write after the refusals shows that the unit is still usable and the open elements
  // still match.
  strata_write_dat(U, "fine", r, {.fmt = "(2f5.1)", .ierr = &e});
  close_write();
  EXPECT_EQ(line_with(p, "bad"), "(none)");
  EXPECT_TRUE(toolkit_test::xml_well_formed(p));
  // With the special characters, the message carries the unit, the name and the format.
  write_open(p);
  strata_write_dat(U, "bad", r, {.fmt = "(f5.1)<", .ierr = &e});
  EXPECT_TRUE(has_line(e, "unit=41"));
  EXPECT_TRUE(has_line(e, "name=bad"));
  EXPECT_TRUE(has_line(e, "fmt=(f5.1)<"));
  strata_error_clear(e);
  close_write();
}

// ---- reading: kinds, checks, outcomes ----

TEST_F(Dat, BinaryKindsConvertOnRead) {
  const std::string p = path("k.bin");
  write_open(p, true);
  int e = -1;
  farray<cf, 1> z4(3);
  z4(1) = {0.1f, -3.3f};
  z4(2) = {1e30f, 1e-30f};
  z4(3) = {-7.25f, 0.0f};
  farray<double, 1> r8(3);
  r8(1) = 0.1;
  r8(2) = 1.0 / 3.0;
  // Below the smallest normal float, about 1.2e-38, yet still representable as a subnormal one.
  // The conversion to float must not turn it into zero.
  r8(3) = -1e-40;
  farray<float, 1> r4(2);
  r4(1) = 0.3f;
  r4(2) = -2.5e-20f;
  farray<std::int32_t, 1> i(2);
  i(1) = 5;
  i(2) = -6;
  strata_write_dat(U, "z4", z4, {.ierr = &e});
  strata_write_dat(U, "r8", r8, {.ierr = &e});
  strata_write_dat(U, "r4", r4, {.ierr = &e});
  strata_write_dat(U, "i", i, {.ierr = &e});
  strata_write_dat(U, "l", true, {.ierr = &e});
  ASSERT_EQ(e, 0);
  close_write();
  read_open(p);
  farray<cd, 1> z8(3);
  farray<float, 1> f3(3);
  farray<double, 1> d2(2);
  strata_scan_dat(U, "z4", z8, {.ierr = &e});
  strata_scan_dat(U, "r8", f3, {.ierr = &e});
  strata_scan_dat(U, "r4", d2, {.ierr = &e});
  ASSERT_EQ(e, 0);
  for (int k = 1; k <= 3; ++k) {
    EXPECT_EQ(z8(k), cd(z4(k)));                  // widened exactly
    EXPECT_EQ(f3(k), static_cast<float>(r8(k)));  // rounded to the nearest
  }
  // The expected value is the float widened to double, which is not the double nearest to 0.3.
  EXPECT_EQ(d2(1), double(0.3f));
  EXPECT_EQ(d2(2), double(-2.5e-20f));
  // The value reader itself: kinds it has no conversion for.
  struct kind_case {
    const char* element;
    int kind;
    bool ok;
  };
  // The kind given here replaces the one in the file. "i" is read twice and "r8" after "l",
  // although it was written earlier, so the search must also find elements behind the current
  // position.
  for (auto k : {kind_case{"i", 8, false}, kind_case{"i", 4, true}, kind_case{"l", 8, false},
                 kind_case{"r8", 16, false}}) {
    SCOPED_TRACE(std::string(k.element) + " kind " + std::to_string(k.kind));
    // The value reader handles just the body, so the element has to be entered here and left with
    // strata_scan_end below. Leaving must work after a refused kind too.
    strata_scan_begin(U, k.element, {.ierr = &e});
    ASSERT_EQ(e, 0);
    if (std::string(k.element) == "l") {
      // The element's name picks the type to read: bool for "l", integer for "i", double
      // otherwise.
      bool b = false;
      strata_scan_dat_aux<bool>(U, std::span<bool>(&b, 1), k.kind, -1, "!", e);
    } else if (std::string(k.element) == "i") {
      std::int32_t v[2] = {0, 0};
      strata_scan_dat_aux<std::int32_t>(U, v, k.kind, -1, "!", e);
      if (k.ok) {
        EXPECT_EQ(v[1], -6);
      }
    } else {
      double v[3];
      strata_scan_dat_aux<double>(U, v, k.kind, -1, "!", e);
    }
    if (k.ok) {
      EXPECT_EQ(e, 0);
    } else {
      EXPECT_GT(e, 0);
      EXPECT_TRUE(has_line(e, "# Kind incompatibility"));
      EXPECT_TRUE(has_line(e, "kind=" + std::to_string(k.kind)));
      strata_error_clear(e);
    }
    strata_scan_end(U, k.element, {.ierr = &e});
    ASSERT_EQ(e, 0);
  }
  close_read();

  // A binary unit connected for stream access cannot be read.
  file_units::open_spec st;
  st.file = p;
  st.action = "read";
  st.form = "unformatted";
  st.access = "stream";
  // The unit is opened directly and not through the toolkit, because the stream access wanted here
  // is set in the open specification.
  ASSERT_EQ(file_units::open(U, st), 0);
  double v[2];
  strata_scan_dat_aux<double>(U, v, 8, -1, "!", e);
  EXPECT_GT(e, 0);
  EXPECT_TRUE(has_line(e, "# Streams are not implemented"));
  strata_error_clear(e);
  // The converted kind: the reader's entry follows the stream reader's own.
  strata_scan_dat_aux<double>(U, v, 4, -1, "!", e);
  ASSERT_GT(e, 0);
  {
    const auto l = error_lines(e);
    // The second search starts where the first one ended, so it proves the order of the entries
    // and not just their presence.
    const auto streams = std::find(l.begin(), l.end(), "# Streams are not implemented");
    ASSERT_NE(streams, l.end());
    const auto entry = std::find_if(streams, l.end(), [](const std::string& x) {
      return x.rfind("# ERROR IN: strata_scan_dat_aux (", 0) == 0;
    });
    ASSERT_NE(entry, l.end());
    EXPECT_EQ(l.back(), "iostat=0");
  }
  strata_error_clear(e);
  file_units::close(U);
}

TEST_F(Dat, EndOfFileInsideATextBodyKeepsTheLineReadersEntry) {
  const std::string p = path("short.txt");
  // The file has two values and three are asked for. Both are read from the first line, and the
  // request for another line then meets the end of the file.
  toolkit_test::write_text(p, "1 2\n");
  file_units::open_spec spec;
  spec.file = p;
  spec.action = "read";
  ASSERT_EQ(file_units::open(U, spec), 0);
  std::int32_t v[3] = {0, 0, 0};
  int e = 0;
  strata_scan_dat_aux<std::int32_t>(U, v, 4, -1, "!", e);
  ASSERT_GT(e, 0);
  // The value reader stores into the caller's array as it goes, so what was read before the
  // failure is visible. strata_scan_dat, by contrast, leaves the variable unchanged when it fails.
  EXPECT_EQ(v[1], 2);
  const auto l = error_lines(e);
  ASSERT_GE(l.size(), 6u);
  EXPECT_EQ(l[0].rfind("# ERROR IN: strata_getline (", 0), 0u);
  EXPECT_EQ(l[2], "# ");
  // A negative iostat is the Fortran convention for an end condition, as opposed to a positive one
  // for errors.
  EXPECT_EQ(l[3].rfind("iostat=-", 0), 0u);
  EXPECT_EQ(l[l.size() - 2].rfind("# ERROR IN: strata_scan_dat_aux (strata_dat+INTEGER1_0:", 0),
            0u);
  EXPECT_EQ(l.back(), "# CVS Revision: 1.27 ");
  strata_error_clear(e);
  file_units::close(U);
}

TEST_F(Dat, BinaryHeaderWordMustBeZero) {
  const std::string p = path("h.bin");
  write_open(p, true);
  int e = -1;
  // The element is assembled by hand from a begin tag, one record and an end tag, because the
  // normal writer puts 0 in the leading word and this test needs 1 there.
  strata_write_begin(U, "h", " type=\"integer\" size=\"2\" kind=\"4\"", {.ierr = &e});
  const std::int32_t v[2] = {8, 9};
  ASSERT_EQ(file_units::write_items(U, std::int32_t(1), v), 0);
  strata_write_end(U, "h", {.ierr = &e});
  ASSERT_EQ(e, 0);
  close_write();
  read_open(p);
  farray<std::int32_t, 1> d(2);
  bool found = true;
  strata_scan_dat(U, "h", d, {.found = &found, .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(d(2), 0);  // unchanged after a failure
  EXPECT_TRUE(has_line(e, "# Error reading data"));
  strata_error_clear(e);
  // The value reader has stored the values, and still fails.
  strata_rewind(U, {.ierr = &e});
  // This time the element is entered by hand and the values go straight into raw, which shows at
  // which stage the failure occurs: the data is stored first, then the word is judged.
  std::int32_t raw[2] = {0, 0};
  strata_scan_begin(U, "h", {.ierr = &e});
  ASSERT_EQ(e, 0);
  strata_scan_dat_aux<std::int32_t>(U, raw, 4, -1, "!", e);
  EXPECT_GT(e, 0);
  EXPECT_EQ(raw[1], 9);
  strata_error_clear(e);
  strata_scan_end(U, "h", {.ierr = &e});
  EXPECT_EQ(e, 0);
  close_read();
}

TEST_F(Dat, TextBodiesAsPeopleWriteThem) {
  // Bodies typed by hand vary what the writer would do: missing attributes, types in mixed case,
  // other separators, values spread unevenly over lines, and broken formats. The elements are read
  // out of order below, some more than once.
  const std::string p = text_file(
      "  <bare>5</bare>\n"
      "  <int3 type=\"INTEGER\" size=\"3\">1 2\n3</int3>\n"
      "  <r type=\"real\" size=\"4\">1 2 3\n4\n  </r>\n"
      "  <r5 type=\"real\">1 2 3\n4\n  </r5>\n"
      "  <semi type=\"integer\" size=\"3\">7;8|9</semi>\n"
      "  <logi type=\"logical\" size=\"5\">.true. t F .false. T</logi>\n"
      "  <lc type=\"Real\" size=\"1\">2.5</lc>\n"
      "  <z type=\"complex\" size=\"2\">1.5,-2\n3 4</z>\n"
      "  <chars type=\"character\" size=\"2\" len=\"4\">x&lt;y\nab\n  </chars>\n"
      "  <many type=\"real\" size=\"2\">1 2 3</many>\n"
      "  <word type=\"real\" size=\"1\">one</word>\n"
      "  <badfmt type=\"real\" size=\"2\" fmt=\"(f5.1\">\n  1.0  2.0\n  </badfmt>\n"
      "  <hugefmt type=\"real\" size=\"2\" fmt=\"(99999999999f5.1)\">\n 1.0 2.0\n  </hugefmt>\n"
      "  <nofmt type=\"real\" size=\"2\" fmt=\"('x')\">\n 1.0 2.0\n  </nofmt>\n"
      "  <fmtok type=\"real\" size=\"2\" fmt=\"(2f5.1)\">\n  1.0 22.5\n  </fmtok>\n");
  read_open(p);
  int e = -1;
  std::int32_t i = 0;
  double x = 0;
  // With neither type nor size in the tag there is nothing to contradict, so the same text is read
  // as an integer and then as a real number.
  strata_scan_dat(U, "bare", i, {.ierr = &e});
  strata_scan_dat(U, "bare", x, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(i, 5);
  EXPECT_EQ(x, 5.0);  // a number without a point is its plain value
  farray<std::int32_t, 1> i3(3), s3(3);
  strata_scan_dat(U, "int3", i3, {.ierr = &e});
  strata_scan_dat(U, "semi", s3, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(std::vector<std::int32_t>(i3.begin(), i3.end()), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(std::vector<std::int32_t>(s3.begin(), s3.end()), (std::vector<std::int32_t>{7, 8, 9}));
  farray<double, 2> r22(2, 2);
  farray<double, 1> r4(4), r5(5);
  // The file states just a size of 4. The number of values has to agree, not the rank, and the 2
  // by 2 array is filled with the first index fastest, so the last value lands in (2, 2).
  strata_scan_dat(U, "r", r22, {.ierr = &e});
  // This element has a type but no size, so the count rests on the four values found in the body.
  strata_scan_dat(U, "r5", r4, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(r22(2, 2), 4.0);
  EXPECT_EQ(r4(3), 3.0);
  farray<bool, 1> l(5);
  strata_scan_dat(U, "logi", l, {.ierr = &e});
  strata_scan_dat(U, "lc", x, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(std::vector<bool>(l.begin(), l.end()),
            (std::vector<bool>{true, true, false, false, true}));
  EXPECT_EQ(x, 2.5);
  farray<cf, 1> z(2);
  strata_scan_dat(U, "z", z, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(z(1), cf(1.5f, -2.0f));
  EXPECT_EQ(z(2), cf(3.0f, 4.0f));
  farray<std::string, 1> c(2);
  strata_scan_dat(U, "chars", c, {.ierr = &e});
  // The tag's len of 4 adds one blank to "x<y"; the escaped character counts as one.
  EXPECT_EQ(c(1), "x<y ");
  EXPECT_EQ(c(2), "ab  ");
  // A length given by the caller takes precedence over the 4 in the tag: 2 cuts the text, and 6
  // below pads "ab" with four blanks.
  strata_scan_dat(U, "chars", c, {.len = 2, .ierr = &e});
  EXPECT_EQ(c(1), "x<");
  strata_scan_dat(U, "chars", c, {.len = 6, .ierr = &e});
  EXPECT_EQ(c(2), "ab    ");
  farray<double, 1> f2(2);
  strata_scan_dat(U, "fmtok", f2, {.ierr = &e});
  ASSERT_EQ(e, 0);
  // The format gives two fields of five characters: "  1.0" and " 22.5".
  EXPECT_EQ(f2(2), 22.5);

  // Each of these fails with a positive handle, leaves dat alone and passes the element.
  struct failing {
    const char* name;
    std::size_t n;
    const char* line;  // a line the error holds
  };
  const failing cases[] = {
      {"int3", 4, nullptr},            // size 3 into 4
      {"r5", 5, nullptr},              // the element ends before the fifth value
      {"bare", 2, nullptr},            // two values expected, one there
      {"many", 2, "# Too many data"},  // a third value on the line
      {"word", 1, "# Error reading REAL data"},
      {"badfmt", 2, "iostat=15"},  // malformed formats are errors, never a crash
      {"hugefmt", 2, "iostat=15"},
      {"nofmt", 2, "iostat=15"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    farray<double, 1> d(static_cast<long>(k.n));
    // A marker value that occurs in none of the bodies, so a changed element of d shows up.
    d = -1.0;
    bool found = true;
    strata_scan_dat(U, k.name, d, {.found = &found, .ierr = &e});
    EXPECT_GT(e, 0);
    EXPECT_FALSE(found);
    // Holds even for "many", whose first two values can be read before the third one causes the
    // failure.
    EXPECT_EQ(d(1), -1.0);
    if (k.line) {
      EXPECT_TRUE(has_line(e, k.line));
    }
    strata_error_clear(e);
  }
  // The type check, with the values it names.
  double before = 42;
  strata_scan_dat(U, "int3", before, {.ierr = &e});
  EXPECT_GT(e, 0);
  // rtype is the type stated in the file and type the one the caller's variable needs.
  EXPECT_TRUE(has_line(e, "rtype=INTEGER"));
  EXPECT_TRUE(has_line(e, "type=REAL"));
  EXPECT_EQ(before, 42);
  strata_error_clear(e);
  close_read();
}

// Walks through what the caller gets for a missing or faulty element, depending on whether it
// passes found, a default or neither.
TEST_F(Dat, FoundDefaultAndErrorOutcomes) {
  const std::string p = text_file(
      "  <one type=\"real\" size=\"1\">1.5</one>\n"
      "  <i type=\"integer\" size=\"2\">1 2</i>\n"
      "  <next/>\n");
  read_open(p);
  int e = 0;
  bool found = true;
  double x = 7;
  // Missing, with found: no error, nothing changed.
  strata_scan_dat(U, "nothing", x, {.found = &found, .ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(x, 7);
  // Missing, with only a default.
  strata_scan_dat(U, "nothing", x, {.default_ = 2.5, .ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(x, 2.5);
  // Missing, needed.
  strata_scan_dat(U, "nothing", x, {.ierr = &e});
  // A needed element that is missing gives a negative handle. Failures in reading one that exists
  // are positive, so a caller can tell the two apart.
  EXPECT_LT(e, 0);
  EXPECT_TRUE(has_line(e, "# Dat not found"));
  EXPECT_TRUE(has_line(e, "name=nothing"));
  strata_error_clear(e);
  // A failure with a default: the default, a positive handle, found false.
  farray<std::int32_t, 1> v(3), d(3);
  d = 9;
  // The element has two values and v needs three. The read fails, and the default of nines is put
  // in v even though an error is reported.
  strata_scan_dat(U, "i", v, {.found = &found, .default_ = d.view(), .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(v(3), 9);
  strata_error_clear(e);
  // A default of another size than dat is refused.
  farray<std::int32_t, 1> d2(2), v2(2);
  // The temporary array lives until the end of this full statement, so its view stays valid during
  // the call. Its three values do not match the two of v2.
  strata_scan_dat(U, "i", v2, {.default_ = farray<std::int32_t, 1>(3).view(), .ierr = &e});
  EXPECT_GT(e, 0);
  strata_error_clear(e);
  strata_scan_dat(U, "i", v2, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(v2(2), 2);
  // A string default is cut or padded to the caller's length.
  std::string s;
  strata_scan_dat(U, "nothing", s, {.default_ = "abcdef", .len = 3, .ierr = &e});
  EXPECT_EQ(s, "abc");
  strata_scan_dat(U, "nothing", s, {.default_ = "ab", .len = 4, .ierr = &e});
  EXPECT_EQ(s, "ab  ");
  // attr too short: an error, and the element is still passed.
  std::string attr;
  // The attributes take 21 characters including the leading blank, far more than the capacity of
  // 5.
  strata_scan_dat(U, "one", x, {.attr = &attr, .attr_capacity = 5, .found = &found, .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_FALSE(found);
  strata_error_clear(e);
  int control = 0;
  std::string tag;
  // The next tag in the file is the begin tag of "i". Had the failed scan stopped inside "one",
  // its end tag would come first.
  strata_scan_tag(U, 1, control, tag, false, false, e);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(tag, "i type=\"integer\" size=\"2\"");
  // Back before that begin tag, in the root element again.
  strata_scan_tag(U, -1, control, tag, false, false, e);
  EXPECT_EQ(e, 0);
  strata_scan_dat(U, "one", x, {.attr = &attr, .ierr = &e});
  EXPECT_EQ(attr, " type=\"real\" size=\"1\"");
  EXPECT_EQ(x, 1.5);
  close_read();
}

TEST_F(Dat, NeededElementMissingWithoutHandleStopsTheRun) {
  const std::string p = text_file("  <one>1</one>\n");
  read_open(p);
  double x = 0;
  // EXPECT_EXIT runs the call in a separate process and checks the exit code and the text on
  // standard error. The test itself goes on with the unit still open and its position unchanged.
  EXPECT_EXIT(strata_scan_dat(U, "absent", x), testing::ExitedWithCode(1), "Dat not found");
  // Optional elements never stop the run.
  strata_scan_dat(U, "absent", x, {.default_ = 1.0});
  EXPECT_EQ(x, 1.0);
  close_read();
}

// The ending closes the family's own inner tag, in lower case. Where the file has another first
// tag inside the element, that closing fails, and its error replaces any other.
TEST_F(Dat, SvSyntaxInnerTagNotClosed) {
  // The flag selects which variable the scan reads into, and with it the inner tag name that the
  // closing step looks for.
  struct {
    const char* body;
    bool integer;  // read by the integer member, else by the string member
  } cases[] = {
      {"  <x>\n    <INTEGER rank=\"1\" n1=\"2\">2 2</INTEGER>\n  </x>\n", true},
      {"  <x>\n    <Integer rank=\"1\" n1=\"2\">2 2</Integer>\n  </x>\n", true},
      {"  <x>\n    <STRING>hi</STRING>\n  </x>\n", false},
      {"  <x>\n    <string>hi</string>\n  </x>\n", true},  // type mismatch
      {"  <x>\n  </x>\n", true},                           // no inner element
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case writes and opens its own file, as the failed closing leaves the reader in the
    // middle of the previous one.
    read_open(text_file(c.body, true));
    int e = -1;
    bool found = true;
    farray<std::int32_t, 1> two(2);
    two = 7;
    std::string s = "old";
    if (c.integer)
      strata_scan_dat(U, "x", two, {.found = &found, .ierr = &e});
    else
      strata_scan_dat(U, "x", s, {.found = &found, .ierr = &e});
    EXPECT_GT(e, 0);
    EXPECT_FALSE(found);
    EXPECT_TRUE(has_line(e, "# foundl"));
    // One case stores text and reads integers. Its type error must not appear, because the error
    // from closing has taken its place.
    EXPECT_FALSE(has_line(e, "rtype=CHARACTER"));
    strata_error_clear(e);
    // A separate handle for closing. Its value is cleared without being checked, since the unit
    // may still be inside an unclosed element.
    int ec = -1;
    strata_close_read(U, {.ierr = &ec});
    strata_error_clear(ec);
  }
}

TEST_F(Dat, SvSyntaxInnerElements) {
  // The shapes cover a comment before the inner element, a missing rank, a rank without all its
  // extents, and attributes that are not numbers.
  const std::string p = text_file(
      "  <m>\n    <!-- shape of the values -->\n"
      "    <real rank=\"2\" n1=\"3\" n2=\"2\">1 2 3 4 5 6</real>\n  </m>\n"
      "  <s>\n    <real>7</real>\n  </s>\n"
      "  <st>\n    <string>hello</string>\n  </st>\n"
      "  <w>\n    <real rank=\"2\" n1=\"2\">1 2</real>\n  </w>\n"
      "  <in>\n    <real rank=\"1\" n1=\"3\">1 2 3</real>\n  </in>\n"
      "  <in2>\n    <real rank=\"2\" n1=\"3\" n2=\"1\">4 5 6</real>\n  </in2>\n"
      "  <inw>\n    <real rank=\"one\">1</real>\n  </inw>\n"
      "  <gap>\n    <real rank=\"3\" n1=\"2\" n3=\"x\"></real>\n  </gap>\n",
      true);
  read_open(p);
  int e = -1;
  farray<double, 1> six(6), three(3), four(4), two(2);
  double x = 0;
  std::string s;
  // The shape 3 by 2 stands for six values and fits a one-dimensional array of six; as in the
  // plain form, the count decides.
  strata_scan_dat(U, "m", six, {.ierr = &e});
  strata_scan_dat(U, "s", x, {.ierr = &e});
  strata_scan_dat(U, "st", s, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(six(6), 6.0);
  EXPECT_EQ(x, 7.0);
  EXPECT_EQ(s, "hello");
  strata_scan_dat(U, "w", two, {.ierr = &e});  // rank 2 without n2 declares no values
  EXPECT_GT(e, 0);
  strata_error_clear(e);
  // Extents after a missing one are still read: an unreadable n3 fails the scan, even for a
  // variable of no values, whose count the missing n2 would match.
  farray<double, 1> nothing(0);
  strata_scan_dat(U, "gap", nothing, {.ierr = &e});
  EXPECT_GT(e, 0);
  const auto gap = toolkit_test::error_lines(e);
  EXPECT_TRUE(std::any_of(gap.begin(), gap.end(), [](const std::string& l) {
    return l.starts_with("# ERROR IN: strata_scan_attr");
  }));
  strata_error_clear(e);
  // After those failures the elements were left whole: the next one reads.
  strata_scan_dat(U, "in2", three, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(three(1), 4.0);

  // From inside the element: only the inner element is entered and left.
  bool found = false;
  strata_scan_begin(U, "in", {.ierr = &e});
  strata_scan_dat_inside(U, three, {.found = &found, .ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_TRUE(found);
  EXPECT_EQ(three(3), 3.0);
  int control = 0;
  std::string tag;
  // The next tag is the end of "in", which proves that the inner element was left and the outer
  // one was not. Reading it also leaves "in", so it has to be entered again below.
  strata_scan_tag(U, 1, control, tag, false, false, e);
  EXPECT_EQ(control, strata_tag_end);
  EXPECT_EQ(tag, "in");
  strata_scan_begin(U, "in", {.ierr = &e});
  farray<double, 1> d4(4);
  d4 = 0.5;
  // The inner element holds three values and four are wanted, so the default is delivered along
  // with a positive handle.
  strata_scan_dat_inside(U, four, {.found = &found, .default_ = d4.view(), .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(four(4), 0.5);
  strata_error_clear(e);
  std::int32_t none = 3;
  strata_scan_dat_inside(U, none, {.found = &found, .ierr = &e});  // no "integer" inside
  EXPECT_EQ(e, 0);
  EXPECT_FALSE(found);
  EXPECT_EQ(none, 3);
  // The same request without found makes the element a needed one, so its absence becomes a
  // negative handle.
  strata_scan_dat_inside(U, none, {.ierr = &e});
  EXPECT_LT(e, 0);
  EXPECT_TRUE(has_line(e, "rname=integer"));
  strata_error_clear(e);
  // Succeeds because the failures above left the position directly inside "in".
  strata_scan_end(U, "in", {.ierr = &e});
  EXPECT_EQ(e, 0);
  strata_scan_begin(U, "inw", {.ierr = &e});
  strata_scan_dat_inside(U, x, {.found = &found, .ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_FALSE(found);
  strata_error_clear(e);
  strata_scan_end(U, "inw", {.ierr = &e});  // the inner element was left
  EXPECT_EQ(e, 0);
  close_read();

  // A toolkit unit in the plain form has no inner elements to read.
  const std::string q = text_file("  <in>\n    <real>1</real>\n  </in>\n");
  read_open(q);
  strata_scan_begin(U, "in", {.ierr = &e});
  strata_scan_dat_inside(U, x, {.ierr = &e});
  EXPECT_GT(e, 0);
  const auto l = error_lines(e);
  // Two lines mean that the call refused by itself, without an entry from a deeper routine.
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].rfind("# ERROR IN: strata_scan_dat_inside (strata_dat+REAL2_0:", 0), 0u);
  strata_error_clear(e);
  strata_scan_end(U, "in", {.ierr = &e});
  EXPECT_EQ(e, 0);
  close_read();
}

TEST_F(Dat, TextsWithoutALengthTakeTheFilesOwn) {
  // The third text is never assigned. It is empty and has to come back as four blanks, the length
  // of the longest.
  farray<std::string, 1> t(3);
  t(1) = "ab";
  t(2) = "cdef";
  // Raw files have no tags, and the sv form does not write len. The sole source for the length of
  // 4 is then the size of the stored data: three texts of 4 make 12 characters.
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw binary" : "sv_syntax binary");
    const std::string p = path("t.bin");
    write_open(p, true, raw, !raw);
    int e = -1;
    strata_write_dat(U, "t", t, {.ierr = &e});
    ASSERT_EQ(e, 0);
    close_write();
    read_open(p, true, raw, !raw);
    farray<std::string, 1> back(3);
    strata_scan_dat(U, "t", back, {.ierr = &e});  // neither the file nor the caller gives it
    ASSERT_EQ(e, 0);
    EXPECT_EQ(back(1), "ab  ");
    EXPECT_EQ(back(2), "cdef");
    EXPECT_EQ(back(3), "    ");
    close_read();
  }
}

// Data written to a separate binary file is read through the link in the textual main file, with
// one unit number in use throughout.
TEST_F(Dat, DataElementInALinkedFile) {
  const std::string p = path("main.xml");
  write_open(p);
  int e = -1;
  farray<double, 2> a(2, 2);
  a(1, 1) = 0.1;
  a(2, 1) = -0.2;
  // A subnormal double with few significant bits left. It makes the byte comparison below
  // sensitive to any detour through text.
  a(1, 2) = 1e-310;
  a(2, 2) = 3;
  // The array is written as "inner" right after the link is made, and read back under the link's
  // name "part".
  strata_link(U, "part", "part.bin", {.binary = true, .create = true, .ierr = &e});
  strata_write_dat(U, "inner", a, {.ierr = &e});
  strata_write_dat(U, "after", std::int32_t(4), {.ierr = &e});
  ASSERT_EQ(e, 0);
  close_write();
  read_open(p);
  farray<double, 2> b(2, 2);
  std::int32_t after = 0;
  strata_scan_dat(U, "part", b, {.ierr = &e});
  strata_scan_dat(U, "after", after, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof(double) * 4), 0);
  // Shows that reading returned to the main file after the linked one.
  EXPECT_EQ(after, 4);
  close_read();
}
