/*
 * Checks that files written through the strata open, write and close calls have the exact expected
 * content and can be read back, in textual and in binary form. The tests mostly write on one unit,
 * close it, then either compare the bytes or reopen the file on another unit and scan it. Results
 * come back through an error handle, where 0 means success and a positive value names a record in
 * a pool shared by all units, so tests that provoke an error clear its handle before going on. For
 * nested elements, a writer and a reader helper work from one table of items and must be changed
 * together.
 */
#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "tests/toolkit/strata_file_test_util.hpp"
#include "toolkit/strata_attr.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"
#include "toolkit/strata_write.hpp"

using namespace sorvane;
using toolkit_test::file_bytes;
using toolkit_test::framed_records;
using toolkit_test::has_line;
using toolkit_test::read_file;
using toolkit_test::split_lines;
using toolkit_test::word_of;

namespace {
struct Files : toolkit_test::FileTest {};

// Expected lines of a textual file opened with default options, in file order. The root tag has to
// stay last: the test without a root drops it by taking everything up to end() - 1.
const std::vector<std::string> textual_head = {
    "<?xml version=\"1.0\"?>", "<?strata version=\"1.2.0\"?>", "<?strata file_version=\"1.0\"?>",
    "<?strata binary=\"F\"?>", "<?strata sv_syntax=\"F\"?>",   "<Root>"};
}  // namespace

TEST_F(Files, DefaultTextualFile) {
  // Starting from -1 proves that a successful call stores 0 itself; a call that left the handle
  // alone would fail the assertion below.
  int e = -1;
  const std::string p = path("d.xml");
  strata_open_write(40, p, {.ierr = &e});
  ASSERT_EQ(e, 0);
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);
  std::vector<std::string> want = textual_head;
  // The empty string after the end tag stands for the empty line that closing adds when the
  // library opened the file itself. A file connected by the caller ends right after the end tag.
  want.push_back("</Root>");
  want.push_back("");
  EXPECT_EQ(split_lines(read_file(p)), want);
  EXPECT_EQ(read_file(p).back(), '\n');
  EXPECT_TRUE(toolkit_test::xml_well_formed(p));
  EXPECT_FALSE(file_units::is_connected(40));
  // Closing must both disconnect the unit and drop its record, otherwise the number could not be
  // used for another file.
  EXPECT_EQ(strata_unit_get(40), nullptr);
  EXPECT_FALSE(strata_magic(p));
}

TEST_F(Files, DefaultBinaryFile) {
  int e = -1;
  const std::string p = path("d.bin");
  strata_open_write(40, p, {.binary = true, .ierr = &e});
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);
  auto r = framed_records(p);
  // Six items with two records each. The xml declaration of the textual form has no counterpart
  // here, so there are four instructions and not five.
  ASSERT_EQ(r.size(), 12u);
  // Text lengths of the four instructions, the root begin and end tags, as the format gives them.
  const std::int32_t lengths[] = {28, 31, 23, 26, 8, 9};
  // Kind codes held in the low byte of the leading word: 5 for an instruction, 1 for a begin tag,
  // 2 for an end tag.
  const int kinds[] = {5, 5, 5, 5, 1, 2};
  const std::string texts[] = {"<?strata version=\"1.2.0\"?>",
                               "<?strata file_version=\"1.0\"?>",
                               "<?strata binary=\"T\"?>",
                               "<?strata sv_syntax=\"F\"?>",
                               "<Root>",
                               "</Root>"};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(r[2 * k].size(), 4u);
    // Each item is a 4-byte record followed by a text record. The word is length * 256 + kind, so
    // the root begin tag gives 8 * 256 + 1 = 2049.
    EXPECT_EQ(word_of(r[2 * k]), lengths[k] * 256 + kinds[k]);
    // The length counts the newline put before and after the text: "<Root>" has 6 characters and
    // is stored as 8. The text record is 4 bytes longer because it begins with a word of its own,
    // with 128 in place of the kind.
    EXPECT_EQ(r[2 * k + 1].size(), 4u + lengths[k]);
    EXPECT_EQ(word_of(r[2 * k + 1]), lengths[k] * 256 + 128);
    EXPECT_EQ(r[2 * k + 1].substr(4), "\n" + texts[k] + "\n");
  }
  EXPECT_EQ(word_of(r[8]), 2049);
  EXPECT_EQ(word_of(r[10]), 2306);
  EXPECT_TRUE(strata_magic(p));
  EXPECT_FALSE(strata_magic(path("missing.bin")));
  toolkit_test::write_text(path("empty"), "");
  EXPECT_FALSE(strata_magic(path("empty")));
  // Probing a missing or an empty file is an ordinary "no" and must not leave a record in the
  // error pool.
  EXPECT_EQ(strata_error_pool_pending(), 0);
}

TEST_F(Files, HeadVariants) {
  int e = -1;
  const std::string long_root(300, 'r');
  strata_open_write(40, path("o.xml"),
                    {.attr = " a=\"1\"", .root = long_root, .omit_head = true, .ierr = &e});
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);
  // Cut to 256 characters; longer than a line, the tag goes on at its first blank.
  const std::string root(256, 'r');
  EXPECT_EQ(read_file(path("o.xml")), "<" + root + "\na=\"1\">\n</" + root + ">\n\n");
  EXPECT_TRUE(toolkit_test::xml_well_formed(path("o.xml")));
  for (bool binary : {false, true}) {
    const std::string p = path(binary ? "raw.bin" : "raw.txt");
    strata_open_write(40, p, {.binary = binary, .raw = true, .ierr = &e});
    // In raw mode no head and no root tag are written, yet the level starts at 0 as if inside a
    // root. With omit_root below it starts at -1.
    EXPECT_EQ(strata_unit_get(40)->level, 0);
    strata_close_write(40, {.ierr = &e});
    EXPECT_EQ(e, 0);
    // Even with nothing written, closing the textual file adds its final empty line; the binary
    // file stays at zero bytes.
    EXPECT_EQ(file_bytes(p), binary ? "" : "\n");
  }
  // No root: the level starts below it, and closing writes no end tag.
  strata_open_write(40, path("n.xml"), {.omit_root = true, .ierr = &e});
  EXPECT_EQ(strata_unit_get(40)->level, -1);
  strata_close_write(40, {.ierr = &e});
  std::vector<std::string> want(textual_head.begin(), textual_head.end() - 1);
  want.push_back("");
  EXPECT_EQ(split_lines(read_file(path("n.xml"))), want);
}

TEST_F(Files, OpenWriteFailures) {
  int e = 0;
  const std::string p = path("exists.xml");
  toolkit_test::write_text(p, "keep");
  // With new_ set, an existing file is an error and not something to overwrite, so its content
  // must survive the failed call.
  strata_open_write(40, p, {.new_ = true, .ierr = &e});
  EXPECT_TRUE(has_line(e, "# Error opening file"));
  EXPECT_TRUE(has_line(e, "new=T"));
  EXPECT_EQ(read_file(p), "keep");
  strata_error_clear(e);
  // A unit that has a record already: the head is written, then the record cannot be made.
  strata_open_write(40, path("one.xml"), {.ierr = &e});
  toolkit_test::captured_unit second(41, "second");
  // Giving unit 41 a record by hand sets up the failure: the open below finds the unit connected
  // and writes the head, then fails on the duplicate record. That is why six lines, the whole
  // default head, are still found in the file.
  strata_base::strata_unit* r = nullptr;
  strata_unit_add(41, r, &e);
  ASSERT_EQ(e, 0);
  strata_open_write(41, std::nullopt, {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# Error adding the unit to the list"));
  strata_error_clear(e);
  EXPECT_EQ(split_lines(second.text()).size(), 6u);
  // One character beyond the limit strata_attlenx. The content is only blanks, so length alone
  // causes the error.
  strata_open_write(42, path("a.xml"), {.attr = std::string(strata_attlenx + 1, ' '), .ierr = &e});
  EXPECT_TRUE(has_line(e, "# Error writing attributes from the root tag"));
  strata_error_clear(e);
  // A name may not begin with a digit. The one record holds both the cause and the message of the
  // open call, so both lines are looked for under the same handle.
  strata_open_write(43, path("b.xml"), {.root = "1bad", .ierr = &e});
  EXPECT_TRUE(has_line(e, "# Error writing the root tag"));
  EXPECT_TRUE(has_line(e, "# Wrong tag name"));
  strata_error_clear(e);
}

TEST_F(Files, OpeningForReading) {
  int e = -1;
  for (bool binary : {false, true}) {
    const std::string p = path(binary ? "r.bin" : "r.xml");
    strata_open_write(
        40, p,
        {.attr = " n=\"7\"", .binary = binary, .root = "Top", .sv_syntax = true, .ierr = &e});
    strata_close_write(40, {.ierr = &e});
    ASSERT_EQ(e, 0);
    if (!binary) {
      EXPECT_TRUE(toolkit_test::xml_well_formed(p));
    }
    // The form is detected; nothing of the detection stays in the error list.
    std::string root, attr;
    // The form is not passed, so the open has to work it out from the file. The root name and its
    // attributes come back through pointers, the attributes with their leading blank.
    strata_open_read(41, p, {.attr = &attr, .root = &root, .ierr = &e});
    ASSERT_EQ(e, 0) << binary;
    EXPECT_EQ(strata_error_pool_pending(), 0);
    EXPECT_EQ(root, "Top");
    EXPECT_EQ(attr, " n=\"7\"");
    const strata_base::strata_unit* r = strata_unit_get(41);
    // Fatal on purpose, because the lines below dereference the record.
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->sv_syntax);
    EXPECT_EQ(r->level, 0);
    EXPECT_EQ(file_units::inquire(41).form, binary ? "UNFORMATTED" : "FORMATTED");
    strata_close_read(41, {.ierr = &e});
    EXPECT_EQ(e, 0);
    EXPECT_FALSE(file_units::is_connected(41));
    // The caller's own value replaces the file's.
    strata_open_read(41, p, {.sv_syntax = false, .ierr = &e});
    EXPECT_FALSE(strata_unit_get(41)->sv_syntax);
    strata_close_read(41, {.ierr = &e});
    EXPECT_EQ(e, 0);
  }
  struct kase {
    const char* content;
    const char* message;  // nullptr: opens, with sv_syntax as given
    bool sv_syntax;
  };
  // The first two cases fix how sv_syntax is settled: a later strata instruction without the
  // attribute puts it back to false, while comments and instructions with another target leave it
  // at true. The others are refused: a tag other than a begin tag where the root should be, file
  // version 1.1 against 1.0, a binary="T" mark in a textual file, and text without tags.
  const kase cases[] = {
      {"<?strata sv_syntax=\"T\"?>\n<?strata version=\"1.2.0\"?>\n<R>\n</R>\n", nullptr, false},
      {"<?strata sv_syntax=\"T\"?>\n<!-- c -->\n<?other sv_syntax=\"F\"?>\n<R>\n</R>\n", nullptr,
       true},
      {"<?xml version=\"1.0\"?>\n<e/>\n<R>\n</R>\n",
       "# End or empty tag at the beginning of a file", false},
      {"</R>\n", "# End or empty tag at the beginning of a file", false},
      {"<?strata file_version=\"1.1\"?>\n<R>\n</R>\n",
       "# File version is newer than internal version", false},
      {"<?strata binary=\"T\"?>\n<R>\n</R>\n", "# CVS Revision: 1.39 ", false},
      {"no tags at all\n", "# ERROR IN: strata_open_read (strata_files:", false},
  };
  for (const kase& k : cases) {
    const std::string p = path("h.xml");
    toolkit_test::write_text(p, k.content);
    strata_open_read(41, p, {.ierr = &e});
    if (!k.message) {
      ASSERT_EQ(e, 0) << k.content;
      EXPECT_EQ(strata_unit_get(41)->sv_syntax, k.sv_syntax) << k.content;
      strata_close_read(41, {.ierr = &e});
      EXPECT_EQ(e, 0);
    } else {
      EXPECT_GT(e, 0) << k.content;
      bool seen = false;
      // Compares only the start of each line, so a message can stop before a part that changes,
      // such as the source line number after "strata_files:".
      for (const std::string& l : toolkit_test::error_lines(e)) seen |= l.rfind(k.message, 0) == 0;
      EXPECT_TRUE(seen) << k.content;
      strata_error_clear(e);
      // The open did not succeed, so the unit is released directly; the next case rewrites the
      // same file and opens it on unit 41 again.
      file_units::close(41);
    }
  }
  strata_open_read(41, path("absent.xml"), {.ierr = &e});
  int ios = 0;
  // Scanning for a missing name yields 0, so a positive value shows that the status of the failed
  // open was really recorded.
  strata_error_scan(e, "iostat", ios);
  EXPECT_GT(ios, 0);
  strata_error_clear(e);
}

// A unit the caller connects stays connected after closing and gets no final empty line.
TEST_F(Files, CallerConnectedUnitsAndRewind) {
  int e = -1;
  const std::string p = path("c.xml");
  file_units::open_spec s;
  s.file = p;
  s.status = "replace";
  ASSERT_EQ(file_units::open(45, s), 0);
  // Without a file name the call works on whatever the caller has connected to the unit.
  strata_open_write(45, std::nullopt, {.ierr = &e});
  strata_write_begin(45, "a", {}, {.ierr = &e});
  strata_write_empty(45, "b", {}, {.ierr = &e});
  strata_write_end(45, "a", {.ierr = &e});
  strata_close_write(45, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_TRUE(file_units::is_connected(45));
  file_units::close(45);
  // "</Root>" and its newline are exactly 8 characters. A final empty line would shift the window
  // and break the match.
  EXPECT_EQ(read_file(p).substr(read_file(p).size() - 8), "</Root>\n");
  EXPECT_TRUE(toolkit_test::xml_well_formed(p));
  // Unit 45 has been closed for writing and disconnected by now, so there is nothing to rewind and
  // an error must come back.
  strata_rewind(45, {.ierr = &e});
  EXPECT_GT(e, 0);
  strata_error_clear(e);
  s.status = "old";
  s.action = "read";
  ASSERT_EQ(file_units::open(45, s), 0);
  strata_open_read(45, std::nullopt, {.ierr = &e});
  strata_scan_begin(45, "a", {.ierr = &e});
  strata_scan_empty(45, "b", {.ierr = &e});
  ASSERT_EQ(e, 0);
  // Entering "a" raises the level from 0 to 1; the empty element "b" does not change it.
  EXPECT_EQ(strata_unit_get(45)->level, 1);
  strata_rewind(45, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(strata_unit_get(45)->level, 0);
  int control = 0;
  std::string tag;
  // The next tag after the rewind is "a", not "Root": rewinding goes back to just inside the root,
  // past the head and the root's begin tag, which agrees with level 0.
  strata_scan_tag(45, 1, control, tag, false, false, e);
  EXPECT_EQ(control, strata_tag_begin);
  EXPECT_EQ(tag, "a");
  strata_rewind(45, {.ierr = &e});
  strata_close_read(45, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_TRUE(file_units::is_connected(45));
}

namespace {
// A small tree of elements with attributes of several types, written and read back in another
// order (so that searches go both ways).
struct item {
  std::string name;
  std::int32_t n;
  double x;
  std::string text;
};
// The values are picked to strain the conversion: a fraction with no finite decimal form, very
// small and very large exponents, a negative integer, and text with characters that XML must
// escape. File order is alpha, beta, gamma, and the reader's expected directions depend on it.
const item items[] = {{"alpha", 3, 1.0 / 3.0, "a < b & \"c\""},
                      {"beta", -40000, -2.5e-300, "plain"},
                      {"gamma", 0, 6.02214076e23, "it's"}};

// Each item holds an empty "leaf", a comment and then a "leaf" with begin and end tags, so the
// reader has to tell apart two elements of the same name and get past the comment.
void write_tree(int unit) {
  int e = 0;
  strata_write_begin(unit, "tree", " kind=\"test\"", {.ierr = &e});
  for (const item& it : items) {
    std::string attr;
    strata_write_attr(attr, "n", it.n, {.first = true, .ierr = &e});
    strata_write_attr(attr, "x", it.x, {.ierr = &e});
    strata_write_attr(attr, "text", std::string_view(it.text), {.ierr = &e});
    strata_write_begin(unit, it.name, attr, {.ierr = &e});
    farray<bool, 1> flags(3);
    flags(1) = true, flags(2) = it.n > 0, flags(3) = false;
    std::string inner;
    strata_write_attr(inner, "flags", flags, {.first = true, .ierr = &e});
    strata_write_attr(inner, "z", std::complex<double>(it.x, -it.x), {.ierr = &e});
    strata_write_empty(unit, "leaf", inner, {.ierr = &e});
    strata_write_comment(unit, "between", {.ierr = &e});
    strata_write_begin(unit, "leaf", " deeper=\"T\"", {.ierr = &e});
    strata_write_end(unit, "leaf", {.ierr = &e});
    strata_write_end(unit, it.name, {.ierr = &e});
  }
  strata_write_end(unit, "tree", {.ierr = &e});
  EXPECT_EQ(e, 0);
}

// A failed ASSERT here returns from this helper only, so the calling test carries on with its own
// checks.
void read_tree(int unit) {
  int e = 0;
  std::string attr;
  strata_scan_begin(unit, "tree", {.attr = &attr, .ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(attr, " kind=\"test\"");
  for (int k : {2, 0, 1}) {
    const item& it = items[k];
    int direction = 0;
    strata_scan_begin(unit, it.name, {.attr = &attr, .direction = &direction, .ierr = &e});
    ASSERT_EQ(e, 0) << it.name;
    // Gamma is read first and lies ahead, giving 1. Alpha is then behind the position, giving -1,
    // and beta lies ahead again, giving 1.
    EXPECT_EQ(direction, k == 2 ? 1 : k == 0 ? -1 : 1) << it.name;
    std::int32_t n = 0;
    double x = 0;
    std::string text;
    strata_scan_attr(attr, "n", n, {.ierr = &e});
    strata_scan_attr(attr, "x", x, {.ierr = &e});
    strata_scan_attr(attr, "text", text, {.ierr = &e});
    EXPECT_EQ(n, it.n);
    EXPECT_DOUBLE_EQ(x, it.x);
    EXPECT_EQ(text, it.text);
    // The empty "leaf" and the element "leaf" are told apart by kind.
    strata_scan_begin(unit, "leaf", {.attr = &attr, .ierr = &e});
    EXPECT_EQ(attr, " deeper=\"T\"");
    strata_scan_end(unit, "leaf", {.ierr = &e});
    strata_scan_empty(unit, "leaf", {.attr = &attr, .ierr = &e});
    farray<bool, 1> flags(3);
    std::complex<double> z;
    strata_scan_attr(attr, "flags", flags, {.ierr = &e});
    strata_scan_attr(attr, "z", z, {.ierr = &e});
    EXPECT_TRUE(flags(1));
    EXPECT_EQ(flags(2), it.n > 0);
    EXPECT_FALSE(flags(3));
    EXPECT_DOUBLE_EQ(z.real(), it.x);
    EXPECT_DOUBLE_EQ(z.imag(), -it.x);
    strata_scan_end(unit, it.name, {.ierr = &e});
    ASSERT_EQ(e, 0) << it.name;
  }
  strata_scan_end(unit, "tree", {.ierr = &e});
  EXPECT_EQ(e, 0);
}
}  // namespace

TEST_F(Files, RoundTripsOfNestedElements) {
  for (bool binary : {false, true}) {
    int e = -1;
    const std::string p = path(binary ? "tree.bin" : "tree.xml");
    strata_open_write(40, p, {.binary = binary, .ierr = &e});
    write_tree(40);
    strata_close_write(40, {.ierr = &e});
    ASSERT_EQ(e, 0);
    strata_open_read(41, p, {.ierr = &e});
    read_tree(41);
    // The reader leaves every element it enters, so the level must be back where it was after
    // opening.
    EXPECT_EQ(strata_unit_get(41)->level, 0);
    strata_close_read(41, {.ierr = &e});
    EXPECT_EQ(e, 0) << binary;
    if (binary) continue;
    // An independent reader sees the same tree and values.
    ASSERT_TRUE(toolkit_test::xml_well_formed(p));
    EXPECT_EQ(toolkit_test::xpath(p, "string(/Root/tree/alpha/@text)"), items[0].text);
    EXPECT_EQ(toolkit_test::xpath(p, "string(/Root/tree/beta/@n)"), "-40000");
    // Three items with two "leaf" elements each.
    EXPECT_EQ(toolkit_test::xpath(p, "count(//leaf)"), "6");
    // Compared exactly and not within a tolerance: the file must carry enough digits to give back
    // the same double.
    EXPECT_EQ(std::stod(toolkit_test::xpath(p, "string(/Root/tree/gamma/@x)")), items[2].x);
  }
}
