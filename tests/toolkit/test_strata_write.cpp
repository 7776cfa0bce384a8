/*
 * Drives the writer of tags and compares the files it produces, in textual and binary form,
 * character by character or record by record. Most tests open a unit, write nested tags, close it
 * and read the file back, some of them through the scanner, to show that both sides agree on the
 * format. Each begin tag raises the level kept in the unit's record and each end tag lowers it,
 * and the level sets the indentation. Units connected without the toolkit have no such record, and
 * tags there start at column one unless an indentation is passed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/toolkit/strata_file_test_util.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

using namespace sorvane;
using toolkit_test::framed_records;
using toolkit_test::has_line;
using toolkit_test::read_file;
using toolkit_test::split_lines;
using toolkit_test::word_of;

namespace {
struct Writer : toolkit_test::FileTest {
  // The lines of a textual file after its six head lines.
  std::vector<std::string> body(const std::string& p) {
    auto l = split_lines(read_file(p));
    return l.size() > 6 ? std::vector<std::string>(l.begin() + 6, l.end())
                        : std::vector<std::string>{};
  }
  // Needs a unit that has a record, since the pointer from strata_unit_get is used as it comes.
  int level(int unit) { return strata_unit_get(unit)->level; }
  // Connects the unit directly, so it gets no record. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void connect_binary(int unit, const std::string& p) {
    file_units::open_spec s;
    s.file = p;
    s.status = "replace";
    s.form = "unformatted";
    ASSERT_EQ(file_units::open(unit, s), 0);
  }
};
}  // namespace

TEST_F(Writer, IndentationFollowsTheLevelUpToMaxindent) {
  int e = -1;
  const std::string p = path("a.xml");
  strata_open_write(40, p, {.ierr = &e});
  ASSERT_EQ(e, 0);
  const int depth = 8;
  for (int d = 1; d <= depth; ++d) {
    strata_write_begin(40, "n" + std::to_string(d), {}, {.ierr = &e});
    ASSERT_EQ(e, 0);
    EXPECT_EQ(level(40), d);
  }
  // Attribute text starts with its own blank because it is put right behind the tag name.
  strata_write_empty(40, "leaf", " k=\"v\"", {.ierr = &e});
  for (int d = depth; d >= 1; --d) strata_write_end(40, "n" + std::to_string(d), {.ierr = &e});
  EXPECT_EQ(level(40), 0);
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);
  auto b = body(p);
  // With depth 8 these are 8 begin tags, the leaf, 8 end tags, the root's end tag and an empty
  // line, 19 in all. The begin tag of depth d sits at index d - 1 and its end tag at 17 - d, so
  // depth 8 has 7 and 9 with the leaf between them at 8.
  ASSERT_EQ(b.size(), 2u * depth + 3);
  // Begin tag at depth d: 2d blanks, at most 12; its end tag the same.
  for (int d = 1; d <= depth; ++d) {
    const std::string ind(std::min(2 * d, 12), ' ');
    EXPECT_EQ(b[d - 1], ind + "<n" + std::to_string(d) + ">");
    EXPECT_EQ(b[2 * depth - d + 1], ind + "</n" + std::to_string(d) + ">");
  }
  EXPECT_EQ(b[depth], std::string(12, ' ') + "<leaf k=\"v\"/>");
  EXPECT_EQ(b[2 * depth + 1], "</Root>");
  EXPECT_EQ(b[2 * depth + 2], "");
  EXPECT_TRUE(toolkit_test::xml_well_formed(p));
}

TEST_F(Writer, OpenLinesCommentsAndUnitsWithoutRecord) {
  int e = -1;
  const std::string p = path("b.xml");
  strata_open_write(40, p, {.ierr = &e});
  // With own_line false the begin tag leaves its line open and the end tag joins it, so no blank
  // or line feed gets into the value.
  strata_write_begin(40, "v", {}, {.own_line = false, .ierr = &e});
  file_units::write_formatted(40, "5", false);
  strata_write_end(40, "v", {.own_line = false, .ierr = &e});
  // Entity references for & < > only; quotes, apostrophes and blanks stay.
  strata_write_comment(40, " a<b & \"c\" 'd'  ", {.ierr = &e});
  strata_write_empty(40, "w", " v=\"a\nb\"", {.ierr = &e});
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);
  auto b = body(p);
  ASSERT_GE(b.size(), 4u);
  EXPECT_EQ(b[0], "  <v>5</v>");
  EXPECT_EQ(b[1], "  <!-- a&lt;b &amp; \"c\" 'd'  -->");
  // A line feed that the attribute writer did not put there loses no character.
  EXPECT_EQ(b[2], "  <w v=\"a");
  // Five blanks are the two of indentation plus the width of "<w ", which puts the continuation
  // under the first attribute.
  EXPECT_EQ(b[3], std::string(5, ' ') + "b\"/>");
  EXPECT_TRUE(toolkit_test::xml_well_formed(p));
  // A unit the toolkit does not manage: no indentation, no level.
  toolkit_test::captured_unit plain(41, "plain");
  strata_write_begin(41, "x", " a=\"1\"", {.ierr = &e});
  strata_write_pi(41, "y", {}, {.ierr = &e});
  strata_write_end(41, "x", {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(plain.text(), "<x a=\"1\">\n<?y?>\n</x>\n");
}

TEST_F(Writer, InvalidNamesAndOversizedAttributesWriteNothing) {
  int e = 0;
  toolkit_test::captured_unit u(41, "names");
  using op = void (*)(std::string_view, int&);
  // The lambdas capture nothing, which is what lets them convert to plain function pointers; the
  // unit number is therefore written out in each.
  const op ops[] = {
      [](std::string_view n, int& e) { strata_write_begin(41, n, {}, {.ierr = &e}); },
      [](std::string_view n, int& e) { strata_write_end(41, n, {.ierr = &e}); },
      [](std::string_view n, int& e) { strata_write_empty(41, n, {}, {.ierr = &e}); },
      [](std::string_view n, int& e) { strata_write_pi(41, n, {}, {.ierr = &e}); },
  };
  for (const char* name : {"a b", "1a", "", "-x", "a<b"}) {
    for (op f : ops) {
      f(name, e);
      EXPECT_GT(e, 0) << name;
      EXPECT_TRUE(has_line(e, "# Wrong tag name")) << name;
      strata_error_clear(e);
    }
  }
  strata_write_begin(41, "big", std::string(strata_attlenx + 1, 'a'), {.ierr = &e});
  EXPECT_GT(e, 0);
  strata_error_clear(e);
  // One check covers all 21 refused calls: any tag, or part of one, would show up here.
  EXPECT_EQ(u.text(), "");
}

TEST_F(Writer, LongTagsAreSplitAtBlanks) {
  int e = -1;
  const std::string p = path("c.xml");
  std::string attr;
  // The loop stops at 302 characters, which makes the text 303 long, too much for two lines of
  // 128.
  for (int k = 0; attr.size() < 300; ++k) attr += " k" + std::to_string(k) + "=\"" + "value" + "\"";
  const std::string text = "t" + attr;
  const std::string lone(200, 'z');  // no blank: never split
  strata_open_write(40, p, {.ierr = &e});
  strata_write_begin(40, "t", attr, {.ierr = &e});
  strata_write_empty(40, lone, {}, {.ierr = &e});
  strata_write_end(40, "t", {.ierr = &e});
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);
  auto b = body(p);
  ASSERT_GE(b.size(), 4u);
  // The tag's lines, the first after "  <", the last ending with ">".
  std::vector<std::string> pieces;
  std::size_t i = 0;
  ASSERT_EQ(b[0].substr(0, 3), "  <");
  pieces.push_back(b[0].substr(3));
  while (pieces.back().empty() || pieces.back().back() != '>') pieces.push_back(b[++i]);
  pieces.back().pop_back();
  ASSERT_GE(pieces.size(), 3u);
  std::string joined;
  // Offset in text at which the current piece starts.
  std::size_t at = 0;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const std::string& s = pieces[k];
    EXPECT_EQ(text.compare(at, s.size(), s), 0) << k;
    if (k + 1 < pieces.size()) {
      // Each piece fits the 128 columns and ends at the last blank that fits.
      EXPECT_LE(s.size(), 128u);
      EXPECT_EQ(text[at + s.size()], ' ');
      // The next blank must lie beyond column 128, or the piece could have been longer. The first
      // piece ends at the blank at offset 123, as the next one is at 135; the second runs from 124
      // to the blank at 243, since 255 is past 124 + 128. With no blank left, find returns npos,
      // which passes too.
      EXPECT_GT(text.find(' ', at + s.size() + 1), at + 128);
      EXPECT_NE(pieces[k + 1].front(), ' ');
    }
    joined += (k ? " " : "") + s;
    // The extra 1 steps over the blank that the line break replaced.
    at += s.size() + 1;
  }
  EXPECT_EQ(joined, text);
  // At level 2 the indentation is four blanks, and the name stays on one line although it is
  // longer than 128.
  EXPECT_EQ(b[i + 1], "    <" + lone + "/>");
  EXPECT_TRUE(toolkit_test::xml_well_formed(p));
}

// An attribute written on a new line lines up with the first attribute, and reads back in both
// forms.
TEST_F(Writer, AttributeOnItsOwnLine) {
  std::string attr;
  strata_write_attr(attr, "first", 1, {.first = true});
  strata_write_attr(attr, "second", 2, {.newline = true});
  for (bool binary : {false, true}) {
    int e = -1;
    const std::string p = path(binary ? "nl.bin" : "nl.xml");
    strata_open_write(40, p, {.binary = binary, .ierr = &e});
    strata_write_begin(40, "elem", attr, {.ierr = &e});
    strata_write_end(40, "elem", {.ierr = &e});
    strata_close_write(40, {.ierr = &e});
    ASSERT_EQ(e, 0);
    if (!binary) {
      auto b = body(p);
      ASSERT_GE(b.size(), 2u);
      EXPECT_EQ(b[0], "  <elem first=\"1\"");
      // Both names start at column 8, behind two blanks and "<elem ".
      EXPECT_EQ(b[1].find("second"), b[0].find("first"));
      EXPECT_TRUE(toolkit_test::xml_well_formed(p));
    }
    std::string got;
    int second = 0;
    // The reader is not told which form the file has; the same call must work for both.
    strata_open_read(41, p, {.ierr = &e});
    strata_scan_begin(41, "elem", {.attr = &got, .ierr = &e});
    ASSERT_EQ(e, 0) << binary;
    strata_scan_attr(got, "second", second, {.ierr = &e});
    EXPECT_EQ(e, 0);
    EXPECT_EQ(second, 2);
    strata_scan_end(41, "elem", {.ierr = &e});
    strata_close_read(41, {.ierr = &e});
    EXPECT_EQ(e, 0);
  }
}

TEST_F(Writer, BinaryTagRecords) {
  const std::string p = path("t.bin");
  connect_binary(42, p);
  struct kase {
    int control;
    const char* text;
    int indent;
    std::string image;  // the characters of the second record
  };
  const kase cases[] = {
      {strata_tag_begin, "Root", 0, "\n<Root>\n"},
      {strata_tag_end, "Root", 0, "\n</Root>\n"},
      {strata_tag_empty, "e a=\"1\"", 4, "\n    <e a=\"1\"/>\n"},
      {strata_tag_comment, "c", 2, "\n  <!--c-->\n"},
      {strata_tag_pi, "strata", 20, "\n" + std::string(12, ' ') + "<?strata?>\n"},
  };
  for (const kase& k : cases) {
    int e = -1;
    // Tags are never split in binary form, and line_end has no effect.
    strata_write_tag(42, k.control, k.text, true, k.indent, e, false);
    EXPECT_EQ(e, 0);
  }
  file_units::close(42);
  auto r = framed_records(p);
  ASSERT_EQ(r.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::int32_t length = static_cast<std::int32_t>(cases[i].image.size());
    EXPECT_EQ(r[2 * i].size(), 4u);
    // Each tag gives two records: a single word with length and control, then a word with length
    // and 128, followed by the characters. The empty tag has 16 characters, so its second record
    // starts with 16 * 256 + 128 = 4224.
    EXPECT_EQ(word_of(r[2 * i]), length * 256 + cases[i].control);
    EXPECT_EQ(word_of(r[2 * i + 1]), length * 256 + 128);
    EXPECT_EQ(r[2 * i + 1].substr(4), cases[i].image);
  }
  // The worked example: "Root" at no indentation gives 2049, then 2176 and 8 characters.
  EXPECT_EQ(word_of(r[0]), 2049);
  EXPECT_EQ(word_of(r[1]), 2176);
}

// The writer refuses exactly the tags the scanner could not read back: a binary L of 65536, a
// textual text of more than 65534 characters between '<' and '>'.
TEST_F(Writer, RefusesTagsTheScannerCannotReadBack) {
  for (bool binary : {true, false}) {
    // Binary: L = 1 + n + 1 + 2 for a begin tag at no indentation.
    const std::size_t fits = binary ? 65535 - 4 : 65534;
    // A blank at every 60th character gives the textual form places to split the tag within its
    // 128 columns.
    std::string text = "t";
    while (text.size() < fits) text += text.size() % 60 == 59 ? ' ' : 'x';
    const std::string p = path(binary ? "long.bin" : "long.xml");
    file_units::open_spec s;
    s.file = p;
    s.status = "replace";
    s.form = binary ? "unformatted" : "formatted";
    ASSERT_EQ(file_units::open(42, s), 0);
    int e = -1;
    strata_write_tag(42, strata_tag_begin, text + "x", binary, 0, e);
    EXPECT_GT(e, 0) << binary;
    EXPECT_TRUE(has_line(e, "# Tag too long"));
    strata_error_clear(e);
    // Without the flush, output still held in a buffer could make the file look empty even if
    // something had been written.
    file_units::flush(42);
    EXPECT_EQ(toolkit_test::file_bytes(p), "");
    strata_write_tag(42, strata_tag_begin, text, binary, 0, e);
    EXPECT_EQ(e, 0);
    file_units::close(42);
    s.status = "old";
    s.action = "read";
    ASSERT_EQ(file_units::open(42, s), 0);
    int control = 0;
    std::string back;
    strata_scan_tag(42, 1, control, back, binary, false, e);
    EXPECT_EQ(e, 0) << binary;
    EXPECT_EQ(control, strata_tag_begin);
    // In textual form the tag was split over many lines, so equality also shows that the scanner
    // turns each break back into the one blank it replaced.
    EXPECT_EQ(back, text);
    file_units::close(42);
  }
}

TEST_F(Writer, RawUnitsKeepLevelsAndWriteNoTags) {
  int e = -1;
  const std::string p = path("raw.dat");
  strata_open_write(40, p, {.raw = true, .ierr = &e});
  ASSERT_EQ(e, 0);
  // On a raw unit the name is skipped but the level still rises, so the next begin tag brings it
  // to 2. Instructions, comments and empty tags leave the level alone.
  strata_write_begin(40, "not a name", {}, {.ierr = &e});  // not looked at
  EXPECT_EQ(e, 0);
  strata_write_begin(40, "a", " x=\"1\"", {.ierr = &e});
  EXPECT_EQ(level(40), 2);
  strata_write_pi(40, "p", {}, {.ierr = &e});
  strata_write_comment(40, "c", {.ierr = &e});
  strata_write_empty(40, "m", {}, {.ierr = &e});
  strata_write_end(40, "a", {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(level(40), 1);
  // The end tag does check its name, even on a raw unit, and a refused one must not lower the
  // level. The unit is then closed at level 1, which is no error here.
  strata_write_end(40, "not a name", {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# Wrong tag name"));
  strata_error_clear(e);
  EXPECT_EQ(level(40), 1);
  strata_close_write(40, {.ierr = &e});
  EXPECT_EQ(e, 0);
  // Only the line end of a textual file the toolkit connected.
  EXPECT_EQ(toolkit_test::file_bytes(p), "\n");
}
