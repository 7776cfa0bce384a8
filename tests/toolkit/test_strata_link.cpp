/*
 * Checks links, where an element of one toolkit file has its content in another file. The caller
 * keeps using one unit number for both, and strata_phys_unit tells which connected unit that
 * number stands for at the moment. Opening a link connects a further unit; ending the linked
 * element disconnects it and hands the number back to the linking file, so begins and ends have to
 * pair up. The round trips write on unit 40, close it, and then read the finished files on unit
 * 41.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/toolkit/strata_file_test_util.hpp"
#include "toolkit/strata_attr.hpp"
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

namespace {
struct Links : toolkit_test::FileTest {
  // Units of the toolkit's range still connected.
  int toolkit_units_open() {
    // Looks at the first hundred numbers from strata_unitmin. The tests connect 40 and 41
    // themselves, below that range, so what is counted here are units the toolkit took for linked
    // files.
    int n = 0;
    for (int u = strata_unitmin; u < strata_unitmin + 100; ++u) n += file_units::is_connected(u);
    return n;
  }
};

// Expected body of a link element in the main file, without its indentation.
const char* const link_comment =
    "<!--This is a link to the file indicated in the strata_link attribute-->";
}  // namespace

TEST(LinkPaths, CompletedAgainstTheLinkingFile) {
  struct kase {
    const char* newfile;
    const char* oldfile;
    const char* path;
  };
  // A relative name takes over the directory of the linking file: "p.xml" linked from "a/b/c.xml"
  // gives "a/b/p.xml". If the linking file has no directory part, or the new name is absolute, the
  // new name comes back unchanged.
  const kase cases[] = {{"data/part.xml", "/run/out/main.xml", "/run/out/data/part.xml"},
                        {"data/part.xml", "main.xml", "data/part.xml"},
                        {"/abs/part.xml", "/run/out/main.xml", "/abs/part.xml"},
                        {"p.xml", "a/b/c.xml", "a/b/p.xml"}};
  for (const kase& k : cases) EXPECT_EQ(strata_complete_filepath(k.newfile, k.oldfile), k.path);
}

TEST_F(Links, WrittenPartLandsBesideTheMainFileAndIsFollowedWhenRead) {
  // Starts at -1, so a later check for 0 passes only if a call has really stored its result.
  int e = -1;
  std::filesystem::create_directories(dir / "data");
  const std::string main = path("main.xml");
  strata_open_write(40, main, {.ierr = &e});
  strata_write_begin(40, "outer", {}, {.ierr = &e});
  strata_link(40, "lnk", "data/part.xml", {.create = true, .ierr = &e});
  ASSERT_EQ(e, 0);
  // Has to be taken while the link is open; once "part" ends, unit 40 maps to itself again and the
  // number of the linked file's unit is gone.
  const int child = strata_phys_unit(40);
  EXPECT_NE(child, 40);
  // Level 0 is the inside of a root element, so -1 means the linked file has no root yet; the next
  // begin supplies it.
  EXPECT_EQ(strata_unit_get(child)->level, -1);
  // The next element, with everything in it, goes to the linked file.
  strata_write_begin(40, "part", " p=\"9\"", {.ierr = &e});
  strata_write_empty(40, "inner", " q=\"1\"", {.ierr = &e});
  // Ends the root of the linked file, which also closes that file and brings unit 40 back to
  // main.xml, inside "outer".
  strata_write_end(40, "part", {.ierr = &e});
  EXPECT_EQ(strata_phys_unit(40), 40);
  EXPECT_FALSE(file_units::is_connected(child));
  strata_write_empty(40, "after", {}, {.ierr = &e});
  strata_write_end(40, "outer", {.ierr = &e});
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);

  const std::string part = path("data/part.xml");
  ASSERT_TRUE(std::filesystem::exists(part));
  // "part" is the root here, so it starts at column one although it was written from two levels
  // down in main.xml. The last empty string comes from the newline that ends the file.
  EXPECT_EQ(split_lines(read_file(part)),
            (std::vector<std::string>{"<?xml version=\"1.0\"?>", "<?strata version=\"1.2.0\"?>",
                                      "<?strata file_version=\"1.0\"?>", "<?strata binary=\"F\"?>",
                                      "<?strata sv_syntax=\"F\"?>", "<part p=\"9\">",
                                      "  <inner q=\"1\"/>", "</part>", ""}));
  auto m = split_lines(read_file(main));
  // Five header lines, the root, "outer", three lines for the link, "after", two end tags and the
  // empty piece after the last newline make 14.
  ASSERT_EQ(m.size(), 14u);
  EXPECT_EQ(m[7], "    <lnk strata_link=\"data/part.xml\">");
  EXPECT_EQ(m[8], std::string("      ") + link_comment);
  EXPECT_EQ(m[9], "    </lnk>");
  EXPECT_EQ(m[10], "    <after/>");
  EXPECT_TRUE(toolkit_test::xml_well_formed(main));
  EXPECT_TRUE(toolkit_test::xml_well_formed(part));

  std::string attr;
  strata_open_read(41, main, {.ierr = &e});
  strata_scan_begin(41, "outer", {.ierr = &e});
  strata_scan_begin(41, "lnk", {.attr = &attr, .ierr = &e});
  ASSERT_EQ(e, 0);
  // The attributes are those of the linked file's root, not the strata_link attribute of "lnk".
  // The search goes by the link's name; the root's own name, "part", plays no role.
  EXPECT_EQ(attr, " p=\"9\"");
  const int reading = strata_phys_unit(41);
  EXPECT_NE(reading, 41);
  strata_scan_empty(41, "inner", {.attr = &attr, .ierr = &e});
  EXPECT_EQ(attr, " q=\"1\"");
  // The end also takes the link's name, although the tag closing the linked file is "part".
  strata_scan_end(41, "lnk", {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_FALSE(file_units::is_connected(reading));
  EXPECT_EQ(strata_phys_unit(41), 41);
  // Back in main.xml inside "outer": the root is level 0, "outer" is level 1.
  EXPECT_EQ(strata_unit_get(41)->level, 1);
  bool found = false;
  strata_scan_empty(41, "after", {.found = &found, .ierr = &e});
  EXPECT_TRUE(found);
  strata_scan_end(41, "outer", {.ierr = &e});
  strata_close_read(41, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(toolkit_units_open(), 0);
}

// Binary files, nested links, and raw linked files.
TEST_F(Links, BinaryNestedAndRawLinks) {
  int e = -1;
  const std::string main = path("m.bin");
  strata_open_write(40, main, {.binary = true, .ierr = &e});
  // The link stands directly in the root of m.bin, and "one" becomes the root of p1.bin.
  strata_link(40, "first", "p1.bin", {.binary = true, .create = true, .ierr = &e});
  strata_write_begin(40, "one", " k=\"1\"", {.ierr = &e});
  strata_link(40, "second", "p2.xml", {.create = true, .ierr = &e});  // a link inside a link
  strata_write_begin(40, "two", " k=\"2\"", {.ierr = &e});
  // Inner before outer: this end closes p2.xml and returns to p1.bin, the next one closes p1.bin
  // and returns to m.bin.
  strata_write_end(40, "two", {.ierr = &e});
  strata_write_end(40, "one", {.ierr = &e});
  strata_link(40, "bare", "p3.dat", {.raw = true, .create = true, .ierr = &e});
  strata_write_begin(40, "values", {}, {.ierr = &e});
  ASSERT_EQ(e, 0);
  // Plain output does not follow the link by itself, so the unit of p3.dat must be asked for; unit
  // 40 would be m.bin.
  file_units::write_formatted(strata_phys_unit(40), "1 2 3");
  strata_write_end(40, "values", {.ierr = &e});
  strata_close_write(40, {.ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_TRUE(strata_magic(main));
  EXPECT_TRUE(strata_magic(path("p1.bin")));
  EXPECT_FALSE(strata_magic(path("p2.xml")));
  EXPECT_TRUE(toolkit_test::xml_well_formed(path("p2.xml")));
  // A raw file holds no header and no tags, so the begin and end of "values" leave no trace of
  // their names.
  EXPECT_EQ(read_file(path("p3.dat")), "1 2 3\n\n");

  std::string attr;
  strata_open_read(41, main, {.ierr = &e});
  // Passes over "first", which stands earlier in the file, without following its link.
  strata_scan_begin(41, "bare", {.attr = &attr, .ierr = &e});
  ASSERT_EQ(e, 0);
  EXPECT_EQ(attr, "");
  std::string line;
  strata_getline(strata_phys_unit(41), line, {.ierr = &e});  // values are read on the unit in use
  EXPECT_EQ(line, "1 2 3");
  strata_scan_end(41, "bare", {.ierr = &e});
  // "first" lies before the current position, so the search has to turn back to find it.
  strata_scan_begin(41, "first", {.attr = &attr, .ierr = &e});
  EXPECT_EQ(attr, " k=\"1\"");
  strata_scan_begin(41, "second", {.attr = &attr, .ierr = &e});
  EXPECT_EQ(attr, " k=\"2\"");
  strata_scan_end(41, "second", {.ierr = &e});
  strata_scan_end(41, "first", {.ierr = &e});
  strata_close_read(41, {.ierr = &e});
  EXPECT_EQ(e, 0);
  EXPECT_EQ(toolkit_units_open(), 0);
}

TEST_F(Links, LinkAttributes) {
  struct kase {
    bool binary, raw;
    const char* attr;
  };
  // A binary target is noted in the link only when it is raw as well; binary alone gives the same
  // attributes as a plain text target.
  const kase cases[] = {
      {false, false, " strata_link=\"x\""},
      {true, false, " strata_link=\"x\""},
      {false, true, " strata_link=\"x\" strata_raw=\"T\""},
      {true, true, " strata_link=\"x\" strata_binary=\"T\" strata_raw=\"T\""},
  };
  for (const kase& k : cases) {
    int e = -1;
    const std::string p = path("a.xml");
    strata_open_write(40, p, {.ierr = &e});
    // The trailing blanks of "x  " must not reach the attribute. Without create no file is opened,
    // so unit 40 can be closed straight away.
    strata_link(40, "l", "x  ", {.binary = k.binary, .raw = k.raw, .ierr = &e});
    strata_close_write(40, {.ierr = &e});
    ASSERT_EQ(e, 0);
    // Index 6 is the first line inside the root, after five header lines and the root's own tag.
    EXPECT_EQ(split_lines(read_file(p))[6], std::string("  <l") + k.attr + ">");
    EXPECT_TRUE(toolkit_test::xml_well_formed(p));
  }
  int e = 0;
  // Connected by the test helper and not by strata_open_write, which is the case the link call has
  // to refuse.
  toolkit_test::captured_unit plain(41, "plain");
  strata_link(41, "l", "x", {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# Links do not apply to units which are not explicitly connected"));
  strata_error_clear(e);
  // A link without create opens nothing, so it may name a file that is open; with create the
  // same name is refused, under the operation's own entry.
  const std::string p = path("a.xml");
  strata_open_write(40, p, {.ierr = &e});
  strata_link(40, "l", "a.xml", {.ierr = &e});
  EXPECT_EQ(e, 0);
  strata_link(40, "m", "a.xml", {.create = true, .ierr = &e});
  ASSERT_GT(e, 0);
  // rfind with position 0 is a prefix test: the first error line must start with this text,
  // whatever follows the module name.
  EXPECT_EQ(error_lines(e)[0].rfind("# ERROR IN: strata_link (strata_files:", 0), 0u);
  EXPECT_TRUE(has_line(e, "# Link leads back to a file already open"));
  strata_error_clear(e);
  // The refused link leaves unit 40 on its own file, which still closes without error.
  strata_close_write(40, {.ierr = &e});
  EXPECT_EQ(e, 0);
}

// A link names a file relative to the linking file's directory or by an absolute path, and not
// one already open.
TEST_F(Links, RelativeAndAbsoluteTargetsLandWhereTheyPoint) {
  // On POSIX systems a path such as d/../q.xml resolves only if the directory d exists.
  std::filesystem::create_directories(dir / "sub" / "d");
  const std::string main = path("sub/main.xml");
  struct kase {
    std::string target;
    std::filesystem::path lands;
  };
  // Targets count from sub, where main.xml lies: "d/../../back.xml" goes into sub/d, up to sub, up
  // to dir, and lands in dir/back.xml.
  const kase from_main[] = {{path("abs.xml"), dir / "abs.xml"},
                            {"../up.xml", dir / "up.xml"},
                            {"d/../../back.xml", dir / "back.xml"},
                            {"./p.xml", dir / "sub" / "p.xml"},
                            {"d/../q.xml", dir / "sub" / "q.xml"}};
  for (const kase& k : from_main) {
    int e = -1;
    strata_open_write(40, main, {.ierr = &e});
    strata_link(40, "l", k.target, {.create = true, .ierr = &e});
    EXPECT_EQ(e, 0) << k.target;
    strata_write_begin(40, "x", {}, {.ierr = &e});
    strata_write_end(40, "x", {.ierr = &e});
    strata_close_write(40, {.ierr = &e});
    EXPECT_EQ(e, 0);
    EXPECT_TRUE(std::filesystem::exists(k.lands)) << k.target;
    EXPECT_TRUE(toolkit_test::xml_well_formed(main));
    // Read back through the link: the linked root's element is found.
    strata_open_read(41, main, {.ierr = &e});
    strata_scan_begin(41, "l", {.ierr = &e});
    EXPECT_EQ(e, 0) << k.target;
    strata_scan_end(41, "l", {.ierr = &e});
    EXPECT_EQ(e, 0) << k.target;
    strata_close_read(41, {.ierr = &e});
    std::filesystem::remove(k.lands);
  }
  // A link back to the file itself, and a link back from a linked file, are refused on reading.
  const std::string head =
      "<?xml version=\"1.0\"?>\n<?strata version=\"1.2.0\"?>\n<?strata file_version=\"1.0\"?>\n";
  toolkit_test::write_text(
      path("self.xml"), head + "<Root>\n  <loop strata_link=\"self.xml\">\n  </loop>\n</Root>\n");
  toolkit_test::write_text(path("a.xml"),
                           head + "<Root>\n  <l strata_link=\"b.xml\">\n  </l>\n</Root>\n");
  toolkit_test::write_text(path("b.xml"),
                           head + "<b>\n  <back strata_link=\"a.xml\">\n  </back>\n</b>\n");
  int e = -1;
  strata_open_read(41, path("self.xml"), {.ierr = &e});
  strata_scan_begin(41, "loop", {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# Link leads back to a file already open"));
  strata_error_clear(e);
  strata_close_read(41, {.ierr = &e});
  strata_open_read(41, path("a.xml"), {.ierr = &e});
  strata_scan_begin(41, "l", {.ierr = &e});
  ASSERT_EQ(e, 0);
  // a.xml is open on unit 41 and b.xml is the file in use, so the check must cover the whole chain
  // of open files and not just the one holding the link.
  strata_scan_begin(41, "back", {.ierr = &e});
  EXPECT_TRUE(has_line(e, "# Link leads back to a file already open"));
  strata_error_clear(e);
  EXPECT_EQ(toolkit_units_open(), 1);  // b.xml only
}
