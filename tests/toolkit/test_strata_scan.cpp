/*
 * Checks the scanner that reads tags from text and binary files and the element searches built on
 * it. The lowest layer returns the next or previous tag and leaves the unit just past or just
 * before it; the searches use it to look forward first, then backward, within the current element.
 * Tests of the lowest layer connect units directly to files with exact bytes, while tests of the
 * searches go through strata_open_read, which sets up the level they depend on. Failures come back
 * as handles: positive for errors, negative for an element that was not found.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/toolkit/strata_file_test_util.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

using namespace sorvane;
using toolkit_test::framed;
using toolkit_test::has_line;
using toolkit_test::word_bytes;

namespace {
struct Scanner : toolkit_test::FileTest {
  // Connects `unit` for reading to a file holding `content`.
  void open_with(int unit, const std::string& name, const std::string& content, bool binary) {
    const std::string p = path(name);
    toolkit_test::write_text(p, content);
    file_units::open_spec s;
    s.file = p;
    s.status = "old";
    s.action = "read";
    // Binary files are read as unformatted records, so their content must be framed record by
    // record.
    s.form = binary ? "unformatted" : "formatted";
    // A failed ASSERT leaves this helper but not the test that called it; the test goes on with
    // the unit not connected.
    ASSERT_EQ(file_units::open(unit, s), 0);
  }
  // The next tag in `direction`; control -1 when the scan failed (the error is kept in `e`).
  std::pair<int, std::string> scan(int unit, int direction, bool binary, int& e) {
    int control = 0;
    std::string tag;
    // The two flags are binary and stream access; stream access stays off here because it is
    // refused with an error.
    strata_scan_tag(unit, direction, control, tag, binary, false, e);
    return {e ? -1 : control, tag};
  }
  // Shorter form for scans expected to succeed. It discards the error, so a test that checks the
  // message has to use the form above.
  std::pair<int, std::string> scan(int unit, int direction, bool binary = false) {
    int e = 0;
    auto r = scan(unit, direction, binary, e);
    strata_error_clear(e);
    return r;
  }
};

using tag = std::pair<int, std::string>;

// A binary tag pair as the format defines it, built here byte by byte.
std::string binary_tag(int kind, const std::string& open, const std::string& text,
                       const std::string& close) {
  // The line breaks around the tag are part of the image and count in its length.
  const std::string image = "\n" + open + text + close + "\n";
  // Both records carry the length times 256, with the low byte telling them apart: the kind in the
  // first, 128 in the second. For "</a>" the image has 6 characters, so the words are 1536 + kind
  // and 1664. The kind must fit in the low byte or it would change the length.
  const auto length = static_cast<std::int32_t>(image.size());
  return framed(word_bytes(length * 256 + kind)) + framed(word_bytes(length * 256 + 128) + image);
}
// A first word of 0 marks a record as data, which the tag scan passes over.
std::string data_record(const std::string& payload) { return framed(word_bytes(0) + payload); }
}  // namespace

TEST_F(Scanner, TextualTagsInBothDirections) {
  open_with(43, "t.xml",
            "<?xml version=\"1.0\"?>\n<a x=\"1\"   \n   y=\"2\"\n z=\"3\">text\n<b/><c>\n", false);
  // A line end inside a tag becomes one blank. Blanks at the end of a line are dropped and those
  // at the start of the next are kept, so y has 1 + 3 = 4 blanks before it and z has 1 + 1 = 2.
  const std::string a = "a x=\"1\"    y=\"2\"  z=\"3\"";
  EXPECT_EQ(scan(43, 1), tag(strata_tag_pi, "xml version=\"1.0\""));
  EXPECT_EQ(scan(43, 1), tag(strata_tag_begin, a));
  EXPECT_EQ(scan(43, 1), tag(strata_tag_empty, "b"));
  EXPECT_EQ(scan(43, 1), tag(strata_tag_begin, "c"));
  // Backward: the same tags in reverse, each followed by a forward scan that reads it again.
  EXPECT_EQ(scan(43, -1), tag(strata_tag_begin, "c"));
  // "b" and "c" share a line, so going backward must stop at single tags and not at line starts.
  EXPECT_EQ(scan(43, -1), tag(strata_tag_empty, "b"));
  EXPECT_EQ(scan(43, -1), tag(strata_tag_begin, a));
  EXPECT_EQ(scan(43, 1), tag(strata_tag_begin, a));
  EXPECT_EQ(scan(43, -1), tag(strata_tag_begin, a));
  EXPECT_EQ(scan(43, -1), tag(strata_tag_pi, "xml version=\"1.0\""));
  EXPECT_EQ(scan(43, 1), tag(strata_tag_pi, "xml version=\"1.0\""));
}

TEST_F(Scanner, KindsOfTextualTags) {
  open_with(43, "k.xml",
            "<!-- a  b -->\n<?pi x=\"1\"?>\n</e>\n<e k=\"v\"/>\n</x/>\n<!DOCTYPE r>\n<b>\n", false);
  // The text between the brackets is returned with its inner blanks, as in " a  b " and " r".
  // "</x/>" has a slash at both ends and counts as neither an end tag nor an empty one, so it is a
  // begin tag that keeps both slashes.
  const tag want[] = {{strata_tag_comment, " a  b "}, {strata_tag_pi, "pi x=\"1\""},
                      {strata_tag_end, "e"},          {strata_tag_empty, "e k=\"v\""},
                      {strata_tag_begin, "/x/"},      {strata_tag_doctype, " r"},
                      {strata_tag_begin, "b"}};
  for (const tag& t : want) EXPECT_EQ(scan(43, 1), t);
}

TEST_F(Scanner, TextualTagLengthLimit) {
  // 65534 characters between the brackets is the longest tag accepted; one more is refused.
  const std::string ok(65534, 'a'), over(65535, 'a');
  open_with(43, "l.xml", "<" + ok + ">\n<" + over + ">\n", false);
  EXPECT_EQ(scan(43, 1), tag(strata_tag_begin, ok));
  int e = 0;
  EXPECT_EQ(scan(43, 1, false, e).first, -1);
  EXPECT_TRUE(has_line(e, "# Tag too long"));
  strata_error_clear(e);
  // Unit 43 is connected again below to another file, so it has to be free first.
  file_units::close(43);
  // Backward the same bound holds, for a tag on one line or spread over several.
  std::string spread = "<" + std::string(40000, 'b') + "\n" + std::string(30000, 'c') + ">\n";
  // In the spread tag each line is below the bound, 40001 and 30001 characters, and only their sum
  // exceeds it. The scan must add up lengths over lines.
  for (const std::string& content : {"<" + over + ">\n", spread}) {
    open_with(43, "lb.xml", content, false);
    std::string line;
    // Moves the unit past the tag so that there is something to scan back over. strata_getline
    // cuts long lines but still consumes them whole, so one call is enough for each line.
    strata_getline(43, line, {.ierr = &e});
    if (content == spread) strata_getline(43, line, {.ierr = &e});
    ASSERT_EQ(e, 0);
    EXPECT_EQ(scan(43, -1, false, e).first, -1);
    EXPECT_TRUE(has_line(e, "# Tag too long"));
    strata_error_clear(e);
    file_units::close(43);
  }
}

// A backward scan that reaches the start of the file fails instead of reading the first line or
// record again; runs of equal lines and records are crossed correctly.
TEST_F(Scanner, BackwardScanStopsAtTheStartOfTheFile) {
  int e = 0;
  std::string line;
  open_with(43, "s.xml", "<a>\nx\nx\nx\nx\n</a>\n", false);
  EXPECT_EQ(scan(43, 1), tag(strata_tag_begin, "a"));
  // Leaves the unit within a run of equal lines, where comparing a line with its neighbour cannot
  // tell whether the unit has moved.
  for (int k = 0; k < 4; ++k) strata_getline(43, line, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(scan(43, -1), tag(strata_tag_begin, "a"));
  // The scan before this one stopped in front of "<a>", the first tag, so nothing is left to find.
  EXPECT_EQ(scan(43, -1, false, e).first, -1);
  EXPECT_TRUE(has_line(e, "# Start of file reached"));
  strata_error_clear(e);
  file_units::close(43);

  // With no tag at all the backward scan has to end at the first line by itself.
  open_with(43, "n.xml", "x\nx\nx\n", false);
  strata_getline(43, line, {.ierr = &e});
  strata_getline(43, line, {.ierr = &e});
  EXPECT_EQ(scan(43, -1, false, e).first, -1);
  EXPECT_TRUE(has_line(e, "# Start of file reached"));
  strata_error_clear(e);
  file_units::close(43);

  const std::string pi = binary_tag(strata_tag_pi, "<?", "strata binary=\"T\"", "?>");
  const std::string d = data_record("abcd");
  open_with(44, "s.bin", pi + d + d + d, true);
  EXPECT_EQ(scan(44, 1, true), tag(strata_tag_pi, "strata binary=\"T\""));
  // The three data records are identical, the binary counterpart of the equal lines above.
  for (int k = 0; k < 3; ++k) ASSERT_EQ(file_units::skip_record(44), 0);
  EXPECT_EQ(scan(44, -1, true), tag(strata_tag_pi, "strata binary=\"T\""));
  EXPECT_EQ(scan(44, -1, true, e).first, -1);
  EXPECT_TRUE(has_line(e, "# Start of file reached"));
  strata_error_clear(e);
  file_units::close(44);

  open_with(44, "d.bin", d + d + d, true);
  for (int k = 0; k < 3; ++k) ASSERT_EQ(file_units::skip_record(44), 0);
  EXPECT_EQ(scan(44, -1, true, e).first, -1);
  EXPECT_GT(e, 0);
  strata_error_clear(e);
}

TEST_F(Scanner, BinaryTagsSkipDataRecordsInBothDirections) {
  // Data lies between the tags, including an empty record, and the blanks before "<" in the third
  // tag pair are part of its image and must not end up in the tag text.
  const std::string content = binary_tag(strata_tag_begin, "<", "a k=\"1\"", ">") +
                              data_record(std::string(12, '\0')) +
                              binary_tag(strata_tag_comment, "<!--", " c ", "-->") +
                              binary_tag(strata_tag_empty, "  <", "e", "/>") + data_record("") +
                              binary_tag(strata_tag_end, "</", "a", ">");
  open_with(44, "b.bin", content, true);
  const tag want[] = {{strata_tag_begin, "a k=\"1\""},
                      {strata_tag_comment, " c "},
                      {strata_tag_empty, "e"},
                      {strata_tag_end, "a"}};
  for (const tag& t : want) EXPECT_EQ(scan(44, 1, true), t);
  // Back, forward and back again each give tag k, and the last step leaves the unit in front of
  // it, so the next pass meets tag k - 1.
  for (int k = 3; k >= 0; --k) {
    EXPECT_EQ(scan(44, -1, true), want[k]) << k;
    EXPECT_EQ(scan(44, 1, true), want[k]) << k;
    EXPECT_EQ(scan(44, -1, true), want[k]) << k;
  }
  // A record whose low byte names no tag kind is an error, not a guess.
  file_units::close(44);
  // A word with length 9 and kind 7, a kind the scanner does not know.
  open_with(44, "bad.bin", framed(word_bytes(9 * 256 + 7)), true);
  int e = 0;
  EXPECT_EQ(scan(44, 1, true, e).first, -1);
  EXPECT_TRUE(has_line(e, "# Unknown tag kind"));
  strata_error_clear(e);
}

namespace {
// "second" occurs twice, once nested in "deep" inside "first" and once directly in the root, so a
// search that ignores levels would pick the wrong one.
const char* const element_file =
    "<?xml version=\"1.0\"?>\n"
    "<?strata version=\"1.2.0\"?>\n"
    "<?strata file_version=\"1.0\"?>\n"
    "<?strata binary=\"F\"?>\n"
    "<?strata sv_syntax=\"F\"?>\n"
    "<Root>\n"
    "  <first k=\"1\">\n"
    "    <inner/>\n"
    "    <deep><second/></deep>\n"
    "  </first>\n"
    "  <second k=\"2\"/>\n"
    "  <third>\n"
    "  </third>\n"
    "  <?pi v=\"3\"?>\n"
    "</Root>\n";
}

TEST_F(Scanner, EnteringAndFindingElements) {
  // 9 is no direction a search reports, so the checks show that it was set.
  int e = -1, direction = 9;
  bool found = false;
  std::string attr;
  toolkit_test::write_text(path("e.xml"), element_file);
  strata_open_read(43, path("e.xml"), {.ierr = &e});
  ASSERT_EQ(e, 0);
  strata_scan_begin(43, "third", {.found = &found, .direction = &direction, .ierr = &e});
  EXPECT_TRUE(found);
  // "first" and "second" are passed over on the way, with everything inside them.
  EXPECT_EQ(direction, 1);
  EXPECT_EQ(strata_unit_get(43)->level, 1);
  strata_scan_end(43, "third", {.ierr = &e});
  EXPECT_EQ(strata_unit_get(43)->level, 0);
  // Before the position: found by the backward pass.
  strata_scan_begin(43, "first  ", {.attr = &attr, .direction = &direction, .ierr = &e});
  EXPECT_EQ(e, 0);
  // The unit stood after "third", so the forward pass found nothing and the backward pass did. The
  // blanks after the name in the call do not count.
  EXPECT_EQ(direction, -1);
  EXPECT_EQ(attr, " k=\"1\"");
  // Nested deeper or outside the current element: not found, back at the start of the content.
  strata_scan_empty(43, "second", {.found = &found, .ierr = &e});
  EXPECT_FALSE(found);
  EXPECT_EQ(e, 0);
  // "inner" is the first tag in "first", which shows where the failed search left the unit.
  EXPECT_EQ(scan(43, 1), tag(strata_tag_empty, "inner"));
  strata_scan_end(43, "first", {.ierr = &e});
  strata_scan_empty(43, "second", {.attr = &attr, .ierr = &e});
  EXPECT_EQ(attr, " k=\"2\"");
  strata_scan_pi(43, "pi", {.attr = &attr, .ierr = &e});
  EXPECT_EQ(attr, " v=\"3\"");
  EXPECT_EQ(e, 0);
  // Missing without `found`: a negative handle.
  strata_scan_begin(43, "missing", {.direction = &direction, .ierr = &e});
  // Negative means not found, as opposed to the positive handle of a real error, and direction is
  // 0 because neither pass succeeded.
  EXPECT_LT(e, 0);
  EXPECT_EQ(direction, 0);
  EXPECT_TRUE(has_line(e, "# Tag not found"));
  EXPECT_TRUE(has_line(e, "namel=missing"));
  strata_error_clear(e);
  // An attribute string longer than the caller's buffer.
  strata_scan_begin(43, "first", {.attr = &attr, .attr_capacity = 3, .found = &found, .ierr = &e});
  // The attribute string has six characters and the capacity is three. This is a positive error
  // even though found is given, since found takes up only a search without result.
  EXPECT_GT(e, 0);
  EXPECT_FALSE(found);
  strata_error_clear(e);
  // That search ended inside "first"; rewinding puts the unit back inside the root.
  strata_rewind(43, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(scan(43, 1), tag(strata_tag_begin, "first k=\"1\""));
  strata_rewind(43, {.ierr = &e});
  strata_close_read(43, {.ierr = &e});
  EXPECT_EQ(e, 0);
}

// Elements written on one line: a search that meets the end of the current element steps
// back before that end tag alone, so the search goes on inside the element and its end tag is
// still found.
TEST_F(Scanner, ElementsOnOneLine) {
  int e = 0, direction = 0;
  std::string attr;
  toolkit_test::write_text(path("l.xml"),
                           "<Root>\n<list n=\"2\"><b k=\"1\"></b><b k=\"2\"></b></list><c/>\n"
                           "</Root>\n");
  strata_open_read(43, path("l.xml"), {.ierr = &e});
  ASSERT_EQ(e, 0);
  strata_scan_begin(43, "list", {.ierr = &e});
  // The list holds two b elements. The third search runs into the end of "list", turns back and
  // meets the second b again, hence k="2" twice.
  for (const char* k : {" k=\"1\"", " k=\"2\"", " k=\"2\""}) {
    strata_scan_begin(43, "b", {.attr = &attr, .direction = &direction, .ierr = &e});
    EXPECT_EQ(e, 0);
    EXPECT_EQ(attr, k);
    strata_scan_end(43, "b", {.ierr = &e});
    EXPECT_EQ(e, 0);
  }
  EXPECT_EQ(direction, -1);  // the third search went back, to the nearest b
  bool found = true;
  strata_scan_begin(43, "missing", {.found = &found, .ierr = &e});
  EXPECT_FALSE(found);
  strata_scan_end(43, "list", {.ierr = &e});
  EXPECT_EQ(e, 0);
  // The scan goes on in the same line right after the end of "list", so "c" is not lost.
  EXPECT_EQ(scan(43, 1), tag(strata_tag_empty, "c"));
  strata_close_read(43, {.ierr = &e});
  EXPECT_EQ(e, 0);
}

TEST_F(Scanner, MissingElementWithoutHandleStopsTheRun) {
  toolkit_test::write_text(path("e.xml"), element_file);
  // Both calls run in the child process, with neither found nor ierr to receive the failure, so it
  // ends the run.
  EXPECT_EXIT(
      {
        strata_open_read(43, path("e.xml"));
        strata_scan_begin(43, "missing");
      },
      testing::ExitedWithCode(1), "Tag not found");
}

TEST_F(Scanner, EndTagsWithAttributesAndRawUnits) {
  int e = 0;
  toolkit_test::write_text(path("x.xml"), "<Root>\n<a>\n</a x=\"1\">\n</Root>\n");
  strata_open_read(43, path("x.xml"), {.ierr = &e});
  strata_scan_begin(43, "a", {.ierr = &e});
  ASSERT_EQ(e, 0);
  strata_scan_end(43, "a", {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# An end tag should not contain attributes"));
  strata_error_clear(e);
  // A raw unit has no tags: every element is there, nothing is read.
  toolkit_test::write_text(path("r.dat"), "1 2 3\n");
  strata_open_read(44, path("r.dat"), {.raw = true, .ierr = &e});
  // A value that must disappear: a raw unit gives an empty attribute string, not an untouched one.
  std::string attr = "old";
  bool found = false;
  strata_scan_begin(44, "anything", {.attr = &attr, .found = &found, .ierr = &e});
  EXPECT_TRUE(found);
  EXPECT_EQ(attr, "");
  strata_scan_end(44, "anything", {.ierr = &e});
  EXPECT_EQ(e, 0);
  std::string line;
  // The first line is still there to read, so the begin and end consumed nothing.
  strata_getline(44, line, {.ierr = &e});
  EXPECT_EQ(line, "1 2 3");
}

TEST_F(Scanner, ToolkitInstructionCheck) {
  // A textual unit, which is why binary="T" in the table is refused while binary="F" passes.
  toolkit_test::captured_unit textual(45, "pi");
  struct kase {
    const char* attr;
    const char* message;  // nullptr: accepted
  };
  // A file version up to 1.0 is accepted, and 1.1 is already too new. Both numbers around the
  // point must be present, so ".1" and "1." fail. Empty extensions are the same as none.
  const kase cases[] = {
      {" file_version=\"1.0\"", nullptr},
      {"", nullptr},
      {" file_version=\"0.9\" binary=\"F\" extensions=\"\"", nullptr},
      {" file_version=\"1.1\"", "# File version is newer than internal version"},
      {" file_version=\"2.0\"", "# File version is newer than internal version"},
      {" file_version=\".1\"", "# Problems reading file version"},
      {" file_version=\"1.\"", "# Problems reading file version"},
      {" file_version=\"1.x\"", "# Problems reading file version"},
      {" file_version=\"x.0\"", "# Problems reading file version"},
      {" extensions=\"sparse\"", "# Extensions are not supported in this version"},
      {" binary=\"T\"", "# CVS Revision: 1.39 "},
  };
  for (const kase& k : cases) {
    int e = -1;
    strata_check_strata_attr(45, k.attr, e);
    if (!k.message) {
      EXPECT_EQ(e, 0) << k.attr;
    } else {
      EXPECT_GT(e, 0) << k.attr;
      EXPECT_TRUE(has_line(e, k.message)) << k.attr;
    }
    strata_error_clear(e);
  }
}

TEST_F(Scanner, SplittingTagTexts) {
  struct kase {
    std::string tag, name, attr;
    const char* message;
  };
  // The name ends at the first character that cannot belong to it, and the attributes keep their
  // leading blanks but lose the trailing ones. In the last case the final x keeps the long run of
  // blanks from being trimmed away.
  const kase cases[] = {
      {"a  b=\"1\"  ", "a", "  b=\"1\"", nullptr},
      {"_x:y", "_x:y", "", nullptr},
      {"1a", "", "", "# Wrong syntax in tag"},
      {"", "", "", "# Wrong syntax in tag"},
      {std::string(257, 'n'), "", "", "# Tag name too long"},
      {"n" + std::string(strata_attlenx + 1, ' ') + "x", "", "", "# Attribute string too long"},
  };
  for (const kase& k : cases) {
    // The "?" shows that an absent attribute string is set to empty, not left alone.
    std::string name = "?", attr = "?";
    int e = -1;
    strata_tag_parse(k.tag, name, attr, e);
    if (!k.message) {
      EXPECT_EQ(e, 0);
      EXPECT_EQ(name, k.name);
      EXPECT_EQ(attr, k.attr);
    } else {
      EXPECT_TRUE(has_line(e, k.message)) << k.message;
    }
    strata_error_clear(e);
  }
}

TEST_F(Scanner, LineReader) {
  open_with(43, "g.txt", "abc   \n" + std::string(5000, 'q') + "\nlast\n", false);
  std::string line;
  int length = -1, e = -1;
  strata_getline(43, line, {.length = &length, .ierr = &e});
  EXPECT_EQ(line, "abc");
  EXPECT_EQ(length, 3);
  strata_getline(43, line, {.length = &length, .ierr = &e});
  // The line has 5000 characters and is cut to 4096; the other 904 are dropped, as the next read
  // returns "last".
  EXPECT_EQ(length, 4096);
  strata_getline(43, line, {.ierr = &e});
  EXPECT_EQ(line, "last");
  EXPECT_EQ(e, 0);
  strata_getline(43, line, {.length = &length, .ierr = &e});
  EXPECT_GT(e, 0);
  int ios = 0;
  strata_error_scan(e, "iostat", ios);
  // A negative iostat is the Fortran sign for the end of the file; the handle itself is positive.
  EXPECT_LT(ios, 0);
  EXPECT_EQ(line, "last");
  // Still the length of the long line: the read of "last" was not given length, and the failed
  // read changes neither line nor length.
  EXPECT_EQ(length, 4096);
  strata_error_clear(e);
}

TEST_F(Scanner, StreamAccessIsNotAvailable) {
  // Both start at 7, so the zeros below show that the refused read sets them.
  int e = 0, header = 7;
  long pos = 7;
  const std::string d = data_record("abcd");
  open_with(44, "st.bin", d, true);
  int control = 0;
  std::string t;
  strata_scan_tag(44, 1, control, t, true, true, e);
  EXPECT_TRUE(has_line(e, "# Streams are not implemented"));
  strata_error_clear(e);
  double values[2] = {1, 2};
  strata_stream_read(44, header, std::span<double>(values), e, {.getpos = &pos});
  EXPECT_TRUE(has_line(e, "# Streams are not implemented"));
  EXPECT_EQ(header, 0);
  EXPECT_EQ(pos, 0);
  strata_error_clear(e);
  strata_stream_backspace(44, e);
  EXPECT_GT(e, 0);
  strata_error_clear(e);
}
