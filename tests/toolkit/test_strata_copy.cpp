/*
 * Copies toolkit files between the textual and the binary form and checks the result, either line
 * by line as text or by scanning the values back. The fixture makes a source file, opens it on one
 * unit and the destination on the other, runs strata_copy_tag and closes both. Tests that expect a
 * refusal open and close the units themselves, because the helper reports any error as a failure.
 * The last tests cover the plain line-by-line copy of a text file and the suffixes made from
 * indices.
 */
#include <gtest/gtest.h>

#include <climits>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "platform/file_units.hpp"
#include "tests/toolkit/strata_file_test_util.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_error.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

using namespace sorvane;
using toolkit_test::has_line;
using toolkit_test::read_file;
using toolkit_test::split_lines;
using cd = std::complex<double>;

namespace {
// The tests also write the source and read the copy back on these units, so each one has to be
// closed before it is opened for its next use.
constexpr int S = 41, D = 42;

struct Copy : toolkit_test::FileTest {
  // Copies the content of toolkit file `from` into a new file `to`, in the given form.
  void copy(const std::string& from, const std::string& to, bool binary, long maxsize = -1) {
    int e = -1;
    strata_open_read(S, from, {.ierr = &e});
    // A failed ASSERT leaves this helper only; the calling test runs on.
    ASSERT_EQ(e, 0);
    strata_open_write(D, to, {.binary = binary, .ierr = &e});
    ASSERT_EQ(e, 0);
    strata_copy_tag(S, D, {.maxsize = maxsize, .ierr = &e});
    EXPECT_EQ(e, 0);
    // Each line of the report becomes a failure of its own, so the log shows the cause. The handle
    // is cleared here, before the closing calls overwrite e.
    if (e) {
      for (auto& l : toolkit_test::error_lines(e)) ADD_FAILURE() << l;
      strata_error_clear(e);
    }
    strata_close_read(S, {.ierr = &e});
    EXPECT_EQ(e, 0);
    strata_close_write(D, {.ierr = &e});
    EXPECT_EQ(e, 0);
  }
  // The body goes between the Root tags as it is, so it has to bring its own indentation and end
  // with a line feed. The header declares the textual form.
  std::string text_file(const std::string& name, const std::string& body) {
    const std::string p = path(name);
    toolkit_test::write_text(p,
                             "<?xml version=\"1.0\"?>\n<?strata version=\"1.2.0\"?>\n"
                             "<?strata file_version=\"1.0\"?>\n<?strata binary=\"F\"?>\n"
                             "<?strata sv_syntax=\"F\"?>\n<Root>\n" +
                                 body + "</Root>\n");
    return p;
  }
};

// Gives the first line that holds the piece. "(none)" equals none of the expected lines, so a
// missing element fails with a readable text.
std::string line_with(const std::string& path, const std::string& piece) {
  for (const auto& l : split_lines(read_file(path)))
    if (l.find(piece) != std::string::npos) return l;
  return "(none)";
}
}  // namespace

TEST_F(Copy, TextualToBinaryAndBackKeepsTagsAndValues) {
  const std::string src = path("src.xml");
  int e = -1;
  farray<double, 2> r(2, 3);
  // Gives numbers of both signs and of different sizes: the factor i - 1.5 is -0.5 in the first
  // row and 0.5 in the second. Element (1,1) is 1/8 * 2^-17 * -0.5 = -2^-21.
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i) r(i, j) = std::ldexp(1.0 / (i + 7 * j), 3 * j - 20) * (i - 1.5);
  farray<cd, 1> z(2);
  // One third has no finite decimal form, and -2e-200 needs a three-digit exponent.
  z(1) = {1.0 / 3.0, -2e-200};
  z(2) = {7.0, 0.0};
  farray<std::int32_t, 1> n(5);
  for (int k = 1; k <= 5; ++k) n(k) = -1999999999 + 977 * k;
  farray<bool, 1> l(3);
  l(2) = true;
  farray<std::string, 1> s(3);
  // Characters that need escaping, an empty string and leading blanks each have to survive both
  // copies.
  s(1) = "a<b&c";
  s(2) = "";
  s(3) = "  lead";
  const float f = 0.1f;
  strata_open_write(S, src, {.ierr = &e});
  strata_write_comment(S, "a < b & c", {.ierr = &e});
  strata_write_begin(S, "cell", " units=\"bohr\"", {.ierr = &e});
  strata_write_dat(S, "tau", r, {.attr = " note=\"pos\"", .columns = 2, .ierr = &e});
  strata_write_empty(S, "flag", " on=\"T\"", {.ierr = &e});
  strata_write_end(S, "cell", {.ierr = &e});
  strata_write_dat(S, "z", z, {.ierr = &e});
  strata_write_dat(S, "n", n, {.columns = 4, .ierr = &e});
  strata_write_dat(S, "l", l, {.columns = 3, .ierr = &e});
  strata_write_dat(S, "s", s, {.ierr = &e});
  strata_write_dat(S, "f", f, {.ierr = &e});
  strata_write_pi(S, "note", " k=\"v\"", {.ierr = &e});
  strata_close_write(S, {.ierr = &e});
  ASSERT_EQ(e, 0);

  const std::string bin = path("copy.bin"), back = path("back.xml");
  copy(src, bin, true);
  EXPECT_TRUE(strata_magic(bin));
  copy(bin, back, false);
  EXPECT_TRUE(toolkit_test::xml_well_formed(back));
  // Element by element the same file, but for the 4-byte real, which now carries 16 digits.
  auto a = split_lines(read_file(src)), b = split_lines(read_file(back));
  // Checked with ASSERT because the loop indexes b by the length of a.
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Picks out the line " 1.000000E-01" of f. The length matters as well: the text of an 8-byte
    // real with an exponent such as E-012 also contains "E-01", but is longer.
    if (a[k].find("E-01") != std::string::npos && a[k].size() == 13) {
      EXPECT_EQ(b[k], " 1.000000000000000E-001");
      continue;
    }
    EXPECT_EQ(b[k], a[k]) << "line " << k + 1;
  }

  // The binary copy holds the values at full precision, kinds recorded.
  strata_open_read(S, bin, {.ierr = &e});
  farray<double, 2> r2(2, 3);
  farray<cd, 1> z2(2);
  double f8 = 0;
  std::string attr;
  strata_scan_begin(S, "cell", {.ierr = &e});
  strata_scan_dat(S, "tau", r2, {.attr = &attr, .ierr = &e});
  strata_scan_end(S, "cell", {.ierr = &e});
  strata_scan_dat(S, "z", z2, {.ierr = &e});
  strata_scan_dat(S, "f", f8, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(attr, " type=\"real\" size=\"6\" kind=\"8\" columns=\"2\" note=\"pos\"");
  char text[64];
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 2; ++i) {
      // The values went through a textual source with 16 significant digits, so the result can
      // differ from r in its last bits. Printing r the same way and reading it back gives the
      // double to expect.
      std::snprintf(text, sizeof text, "%.15E", r(i, j));
      EXPECT_EQ(r2(i, j), std::strtod(text, nullptr));
    }
  std::snprintf(text, sizeof text, "%.15E", z(1).real());
  EXPECT_EQ(z2(1).real(), std::strtod(text, nullptr));
  // f was written with seven digits, so the double comes from "1.000000E-01" and is the nearest to
  // 0.1, not the slightly larger value of 0.1f widened to a double.
  std::snprintf(text, sizeof text, "%.6E", double(f));
  EXPECT_EQ(f8, std::strtod(text, nullptr));
  strata_close_read(S, {.ierr = &e});
}

TEST_F(Copy, RealsFromTextKeepDoublePrecision) {
  // These numbers have up to 17 significant digits and are parted by a blank or a line feed, so
  // they are not in the layout the toolkit writes.
  const std::string src =
      text_file("x.xml",
                "  <x type=\"real\" size=\"3\">0.12345678901234567 1e-5\n-2.718281828459045</x>\n"
                "  <c type=\"complex\" size=\"1\">0.3333333333333333,-1.4142135623730951</c>\n");
  const std::string bin = path("x.bin");
  copy(src, bin, true);
  int e = -1;
  strata_open_read(S, bin, {.ierr = &e});
  farray<double, 1> x(3);
  cd c;
  strata_scan_dat(S, "x", x, {.ierr = &e});
  strata_scan_dat(S, "c", c, {.ierr = &e});
  ASSERT_EQ(e, 0);
  // strtod gives the double nearest to the same digits; the exact comparison would show a value
  // that had passed through a float.
  EXPECT_EQ(x(1), std::strtod("0.12345678901234567", nullptr));
  EXPECT_EQ(x(2), 1e-5);
  EXPECT_EQ(x(3), std::strtod("-2.718281828459045", nullptr));
  EXPECT_EQ(c, cd(std::strtod("0.3333333333333333", nullptr),
                  std::strtod("-1.4142135623730951", nullptr)));
  strata_close_read(S, {.ierr = &e});
}

TEST_F(Copy, SizeLimitWritesTheTruncatedMarker) {
  std::string body;
  // One size at the limit of 10 and one just above it.
  for (int n : {10, 11}) {
    std::string v;
    // For n = 11 the text runs from " 1.5" to " 11.5", so the last value alone shows whether the
    // element is complete.
    for (int k = 1; k <= n; ++k) v += " " + std::to_string(k) + ".5";
    body += "  <v" + std::to_string(n) + " type=\"real\" size=\"" + std::to_string(n) + "\">\n" +
            v + "\n  </v" + std::to_string(n) + ">\n";
  }
  body += "  <after/>\n";
  const std::string src = text_file("big.xml", body);
  const std::string txt = path("small.xml"), bin = path("whole.bin");
  copy(src, txt, false, 10);
  // The same limit has no effect on a binary destination: all 11 values are read back from this
  // copy below.
  copy(src, bin, true, 10);
  // The marker keeps the real size, 11, so a reader can still tell how much was left out.
  EXPECT_EQ(line_with(txt, "<v11"), "  <v11 type=\"real\" size=\"11\" trunc=\"T\"/>");
  EXPECT_EQ(line_with(txt, "<v10"), "  <v10 type=\"real\" size=\"10\">");
  // The copy goes on after a shortened element.
  EXPECT_EQ(line_with(txt, "<after"), "  <after/>");
  int e = -1;
  strata_open_read(S, bin, {.ierr = &e});
  farray<double, 1> v(11);
  strata_scan_dat(S, "v11", v, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(v(11), 11.5);
  strata_close_read(S, {.ierr = &e});
}

TEST_F(Copy, OrdinaryElementsRootNameAndRefusals) {
  // "REAL" in capitals is no data element; an element named like the root ends the copy.
  const std::string src = text_file(
      "odd.xml",
      "  <u type=\"REAL\" size=\"1\">1.0</u>\n  <keep/>\n  <Root>\n  </Root>\n  <lost/>\n");
  int e = -1;
  strata_open_read(S, src, {.ierr = &e});
  strata_open_write(D, path("odd_copy.xml"), {.ierr = &e});
  strata_copy_tag(S, D, {.ierr = &e});
  ASSERT_EQ(e, 0);
  int control = 0;
  std::string tag;
  // The next tag is the start of the inner Root itself, so the copy has stopped before it without
  // using it up.
  strata_scan_tag(S, 1, control, tag, false, false, e);
  EXPECT_EQ(control, strata_tag_begin);
  EXPECT_EQ(tag, "Root");
  strata_close_write(D, {.ierr = &e});
  // The element u keeps its tags and attributes but loses its text 1.0, since text is carried over
  // for data elements only. Nothing from the inner Root on is here, so <lost/> is missing.
  EXPECT_EQ(split_lines(read_file(path("odd_copy.xml"))),
            (std::vector<std::string>{"<?xml version=\"1.0\"?>", "<?strata version=\"1.2.0\"?>",
                                      "<?strata file_version=\"1.0\"?>", "<?strata binary=\"F\"?>",
                                      "<?strata sv_syntax=\"F\"?>", "<Root>",
                                      "  <u type=\"REAL\" size=\"1\">", "  </u>", "  <keep/>",
                                      "</Root>", ""}));
  // The source still stands at the inner Root. Both steps are needed: one ends the connection, the
  // other drops the toolkit's entry, so that the plain opening below finds S unknown to the
  // toolkit.
  file_units::close(S);
  strata_unit_del(S);

  // A source that is no toolkit unit, and one in the sv_syntax form, are refused.
  file_units::open_spec plain;
  plain.file = src;
  plain.action = "read";
  // Opened below the toolkit's level, without strata_open_read, so S is connected but is no
  // toolkit unit.
  ASSERT_EQ(file_units::open(S, plain), 0);
  strata_open_write(D, path("none.xml"), {.ierr = &e});
  strata_copy_tag(S, D, {.ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_TRUE(has_line(e, "# unit"));
  strata_error_clear(e);
  file_units::close(S);
  const std::string sv = path("sv.xml");
  strata_open_write(S, sv, {.sv_syntax = true, .ierr = &e});
  strata_write_dat(S, "x", 1.0, {.ierr = &e});
  strata_close_write(S, {.ierr = &e});
  strata_open_read(S, sv, {.ierr = &e});
  // D is still open from the refusal before, so only the source is new here.
  strata_copy_tag(S, D, {.ierr = &e});
  EXPECT_GT(e, 0);
  EXPECT_TRUE(has_line(e, "# Files in the sv_syntax form cannot be copied"));
  strata_error_clear(e);
}

TEST_F(Copy, DataElementsWithoutTheirDescriptionAreErrors) {
  // In turn: no size, a character type, a negative size, zero columns, and a tag inside the
  // values.
  for (const char* element :
       {"<d type=\"real\">1</d>", "<d type=\"character\" size=\"1\">a</d>",
        "<d type=\"integer\" size=\"-5\">1</d>", "<d type=\"real\" size=\"1\" columns=\"0\">1</d>",
        "<d type=\"real\" size=\"1\">1 <x/></d>"}) {
    SCOPED_TRACE(element);
    const std::string src = text_file("bad.xml", std::string("  ") + element + "\n");
    int e = -1;
    strata_open_read(S, src, {.ierr = &e});
    strata_open_write(D, path("bad_copy.xml"), {.ierr = &e});
    strata_copy_tag(S, D, {.ierr = &e});
    EXPECT_GT(e, 0);
    bool named = false;
    // Any entry of a routine whose name begins with strata_copy_ will do, since the elements may
    // fail at different depths.
    for (auto& l : toolkit_test::error_lines(e))
      named = named || l.find("strata_copy_") != std::string::npos;
    EXPECT_TRUE(named);
    strata_error_clear(e);
    // A failed copy leaves both units open in the middle of their files. They are closed and the
    // unit list is emptied so that the next element can use the same numbers.
    file_units::close(S);
    file_units::close(D);
    strata_unit_list_module::strata_unit_list_destroy(strata_unit_list_module::strata_unit_list);
  }
}

TEST_F(Copy, BinarySizeBeyondItsRecordIsRefused) {
  const std::string src = path("lie.bin");
  int e = -1;
  strata_open_write(S, src, {.binary = true, .ierr = &e});
  // The tag promises a billion 8-byte reals, while the record written next by hand holds a single
  // one.
  strata_write_begin(S, "d", " type=\"real\" size=\"1000000000\" kind=\"8\"", {.ierr = &e});
  ASSERT_EQ(file_units::write_items(S, std::int32_t(0), 1.5), 0);
  strata_write_end(S, "d", {.ierr = &e});
  strata_close_write(S, {.ierr = &e});
  ASSERT_EQ(e, 0);
  strata_open_read(S, src, {.ierr = &e});
  strata_open_write(D, path("lie.xml"), {.ierr = &e});
  strata_copy_tag(S, D, {.ierr = &e});
  EXPECT_GT(e, 0);
  // The status is that of reading past the end of a record, so the false size comes out as an
  // ordinary error with a handle.
  EXPECT_TRUE(has_line(e, "iostat=" + std::to_string(file_units::err_record_overrun)));
  strata_error_clear(e);
}

TEST_F(Copy, TextFileLineByLine) {
  const std::string src = path("in.txt"), dst = path("out.txt");
  const std::string long_line(5000, 'x');
  // Trailing blanks, an empty line, leading blanks, a line of 5000 characters and a last line
  // without a line feed.
  toolkit_test::write_text(src, "first   \n\n  second\n" + long_line + "\nlast");
  toolkit_test::write_text(dst, std::string(20000, 'o'));  // replaced whole
  int e = -1;
  strata_copyfile({.source = src, .dest = dst, .ierr = &e});
  ASSERT_EQ(e, 0);
  // Trailing blanks are dropped, leading ones stay, and the last line gets its line feed.
  EXPECT_EQ(read_file(dst), "first\n\n  second\n" + long_line + "\nlast\n");

  // Exactly one of each pair; nothing is opened otherwise.
  const std::string never = path("never.txt"), absent = path("absent.txt");
  struct refusal {
    strata_copyfile_options opt;
    const char* message;
  };
  int u = 45;
  // Both sources, no source, no destination, and a source file that does not exist. Unit 45 is not
  // open yet, which does not matter because the pair is refused.
  const refusal cases[] = {
      {{.source = src, .dest = never, .source_unit = u},
       "# Use exactly one between source and source_unit"},
      {{.dest = never}, "# Use exactly one between source and source_unit"},
      {{.source = src}, "# Use exactly one between dest and dest_unit"},
      {{.source = absent, .dest = never}, "# messaggio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The table is constant, so the handle's address is set in a copy.
    strata_copyfile_options o = c.opt;
    o.ierr = &e;
    strata_copyfile(o);
    EXPECT_GT(e, 0);
    EXPECT_TRUE(has_line(e, c.message));
    strata_error_clear(e);
    // This holds for the absent source as well, so the destination must not be created before the
    // source has been opened.
    EXPECT_FALSE(std::filesystem::exists(never));
  }
  // Units of the caller stay open.
  file_units::open_spec in, out;
  in.file = src;
  in.action = "read";
  out.file = never;
  out.status = "replace";
  ASSERT_EQ(file_units::open(45, in), 0);
  ASSERT_EQ(file_units::open(46, out), 0);
  strata_copyfile({.source_unit = 45, .dest_unit = 46, .ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(file_units::is_connected(45));
  EXPECT_TRUE(file_units::is_connected(46));
  // Closed before the files are compared, so that everything written has reached the file.
  file_units::close(46);
  file_units::close(45);
  EXPECT_EQ(read_file(never), read_file(dst));

  // A source that cannot be read: the line reader's entry with its status, then the copy's.
  in.action = "write";
  in.status = "old";
  ASSERT_EQ(file_units::open(45, in), 0);
  ASSERT_EQ(file_units::open(46, out), 0);
  strata_copyfile({.source_unit = 45, .dest_unit = 46, .ierr = &e});
  ASSERT_GT(e, 0);
  const auto lines = toolkit_test::error_lines(e);
  // Two entries of four lines each: the routine, the revision, the message and one value. The line
  // reader's entry is 0 to 3, the copy's 4 to 7.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("# ERROR IN: strata_getline (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[3], "iostat=" + std::to_string(file_units::err_write_only));
  EXPECT_EQ(lines[4].rfind("# ERROR IN: strata_copyfile_x (", 0), 0u) << lines[4];
  EXPECT_EQ(lines[6], "# Error reading source file");
  EXPECT_EQ(lines[7], "sourceunit=45");
  strata_error_clear(e);
  file_units::close(46);
  file_units::close(45);
}

TEST(CopyIndex, SuffixesOfIndices) {
  // An index always takes 12 characters, point included: ".7" has 2 and gets 10 blanks. INT_MIN
  // with its sign and ten digits fills the 12 exactly.
  EXPECT_EQ(strata_index(7), ".7" + std::string(10, ' '));
  EXPECT_EQ(strata_index(-12), ".-12" + std::string(8, ' '));
  EXPECT_EQ(strata_index(INT_MIN), ".-2147483648");
  const std::vector<int> v = {1, 2, 3};
  // Three indices take 3 * 12 = 36 characters. The blanks are collected at the end, not put
  // between the indices: 6 characters of text and 30 blanks.
  EXPECT_EQ(strata_index(v), ".1.2.3" + std::string(30, ' '));
  const std::vector<int> w = {10, -4};
  EXPECT_EQ(strata_index(w), ".10.-4" + std::string(18, ' '));
}
