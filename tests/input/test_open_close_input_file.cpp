// Opening the run input on the I/O process: the copy of standard input, XML told from text by
// name and by content, failures, and what close_input_file removes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "input/open_close_input_file.hpp"
#include "input_test_util.hpp"
#include "platform/file_units.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_files.hpp"

using namespace sorvane;
namespace oc = sorvane::open_close_input_file;
namespace fs = std::filesystem;
using input_test::slurp;
using input_test::write_file;

namespace {

// Standard input is unit 5: while the object lives it reads the given text.
struct stdin_from {
  explicit stdin_from(const std::string& text) {
    write_file("stdin.txt", text);
    file_units::open_spec s;
    s.file = "stdin.txt";
    s.status = "old";
    EXPECT_EQ(file_units::open(5, s), 0);
  }
  ~stdin_from() { file_units::reconnect_standard(5); }
};

// Whether the copy of standard input is present.
int copies_present() { return fs::exists("input_tmp.in") ? 1 : 0; }

class OpenInput : public testing::Test {
 protected:
  input_test::scratch_dir dir;
  void TearDown() override {
    if (file_units::is_connected(oc::input_unit)) oc::close_input_file();
  }
};

}  // namespace

TEST_F(OpenInput, CopyOfStandardInputEndsAtTheSentinelAndIsRemoved) {
  write_file("input_tmp.in", "an earlier copy\n");  // overwritten
  stdin_from in("&control\n/\n MAGICALME\nmagicalme\nMAGICALME   \nafter the end\n");
  bool xml = true;
  std::string attr = "x";
  std::string printed;
  {
    input_test::capture_unit6 out;
    ASSERT_EQ(oc::open_input_file("   ", &xml, &attr), 0);
    printed = out.text();
  }
  EXPECT_FALSE(xml);
  EXPECT_EQ(attr, std::string(65278, ' '));
  EXPECT_NE(printed.find("     Waiting for input...\n"), std::string::npos);
  EXPECT_NE(printed.find("     Reading input from standard input\n"), std::string::npos);
  const std::string copy(trim_trailing(oc::input_file_name));
  EXPECT_EQ(copy, "input_tmp.in");
  // A sentinel with a leading blank or in lower case is copied on; the copy ends with the
  // sentinel line, trailing blanks dropped.
  EXPECT_EQ(slurp(copy), "&control\n/\n MAGICALME\nmagicalme\nMAGICALME\n");
  EXPECT_EQ(oc::close_input_file(), 0);
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_EQ(copies_present(), 0);
  EXPECT_EQ(oc::close_input_file(), -1);  // nothing open any more
}

TEST_F(OpenInput, StandardInputWithoutSentinelIsCopiedToItsEnd) {
  stdin_from in("line one\n\n  last line  \n");
  ASSERT_EQ(oc::open_input_file(""), 0);  // no XML test asked for: text
  const std::string copy(trim_trailing(oc::input_file_name));
  EXPECT_EQ(slurp(copy), "line one\n\n  last line\n");
  std::string line;
  EXPECT_EQ(file_units::read_line(oc::input_unit, line), 0);
  EXPECT_EQ(line, "line one");
  oc::close_input_file();
  EXPECT_EQ(copies_present(), 0);
}

TEST_F(OpenInput, ReadErrorOnStandardInputEndsTheRunAndKeepsTheCopy) {
  write_file("stdin.bin", "&control\n/\n");
  const auto run = [] {
    file_units::open_spec s;
    s.file = "stdin.bin";
    s.status = "old";
    s.form = "unformatted";  // no line can be read from it
    file_units::open(5, s);
    oc::open_input_file("");
  };
  EXPECT_EXIT(
      run(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "");
  EXPECT_EQ(copies_present(), 1);
}

TEST_F(OpenInput, NamedInputIsKeptWhateverItsName) {
  write_file("input_tmp.in", "&control\n/\n");
  bool xml = true;
  std::string attr;
  ASSERT_EQ(oc::open_input_file("input_tmp.in", &xml, &attr), 0);
  EXPECT_FALSE(xml);
  EXPECT_EQ(oc::input_file_name, fixed_text("input_tmp.in", 256));
  EXPECT_EQ(oc::close_input_file(), 0);
  EXPECT_EQ(slurp("input_tmp.in"), "&control\n/\n");
}

TEST_F(OpenInput, MissingFileAndMissingAttributeText) {
  bool xml = false;
  std::string attr, printed;
  {
    input_test::capture_unit6 out;
    EXPECT_EQ(oc::open_input_file("no_such.in", &xml, &attr), 2);
    EXPECT_EQ(oc::open_input_file("no_such.xml", &xml, &attr), 2);
    printed = out.text();
  }
  EXPECT_NE(printed.find("Open_input_file: error opening no_such.in\n"), std::string::npos);
  EXPECT_NE(printed.find("     Reading xml input from no_such.xml\n"), std::string::npos);
  EXPECT_NE(printed.find("\nOpen_input_file: error opening no_such.xml\n"), std::string::npos);
  EXPECT_FALSE(file_units::is_connected(oc::input_unit));
  EXPECT_EQ(oc::open_input_file("no_such.in", &xml, nullptr), 1);
}

TEST_F(OpenInput, XmlByNameOrByContent) {
  // A toolkit file with root attributes, named .xml: XML without looking inside.
  strata_open_write(40, "in.xml", {.attr = " calculation=\"scf\" prefix=\"si\""});
  strata_close_write(40);
  bool xml = false;
  std::string attr;
  ASSERT_EQ(oc::open_input_file("in.xml", &xml, &attr), 0);
  EXPECT_TRUE(xml);
  EXPECT_TRUE(oc::input_is_xml);
  EXPECT_EQ(attr.size(), 65278u);
  EXPECT_NE(attr.find("calculation=\"scf\""), std::string::npos);
  EXPECT_EQ(oc::close_input_file(), 0);
  EXPECT_TRUE(fs::exists("in.xml"));

  // The same document under a name of four characters: XML by its first line.
  fs::copy_file("in.xml", "a.in");
  ASSERT_EQ(oc::open_input_file("a.in", &xml, &attr), 0);
  EXPECT_TRUE(xml);
  oc::close_input_file();

  // Then a text input with a short name: decided anew, by content.
  write_file("b.in", "&control\n/\n");
  ASSERT_EQ(oc::open_input_file("b.in", &xml, &attr), 0);
  EXPECT_FALSE(xml);
  EXPECT_FALSE(oc::input_is_xml);
  oc::close_input_file();

  // A mixed-case ending is no XML name: a text file called .Xml is read as text.
  write_file("c.Xml", "\n&control\n/\n");
  ASSERT_EQ(oc::open_input_file("c.Xml", &xml, &attr), 0);
  EXPECT_FALSE(xml);
  oc::close_input_file();
}

TEST_F(OpenInput, XmlOnStandardInputStays) {
  strata_open_write(40, "doc.xml", {.attr = " calculation=\"cp\""});
  strata_close_write(40);
  stdin_from in(slurp("doc.xml"));
  bool xml = false;
  std::string attr, printed;
  {
    input_test::capture_unit6 out;
    ASSERT_EQ(oc::open_input_file("", &xml, &attr), 0);
    printed = out.text();
  }
  EXPECT_TRUE(xml);
  EXPECT_NE(printed.find("     Reading xml input from standard input\n"), std::string::npos);
  EXPECT_EQ(oc::close_input_file(), 0);
  EXPECT_EQ(copies_present(), 1);
}

TEST_F(OpenInput, TestInputXmlLooksAtTheFirstNonBlankLine) {
  struct {
    std::string text;
    bool xml;
  } cases[] = {
      {"<?xml version=\"1.0\"?>\n", true},
      {"\n   \n  < ? X m L  version = \"1.0\" ? >  \n<a/>\n", true},
      {"<XML>\n", true},
      {"\t<?xml version=\"1.0\"?>\n", false},  // a tab is not a blank
      {"<?xml version=\"1.0\"\n?>\n", false},  // the line must end with ">"
      {"<root>\n", false},
      {"&control\n/\n", false},
      {"", false},
      {"\n\n", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "t" + std::to_string(++n);
    write_file(name, c.text);
    file_units::open_spec s;
    s.file = name;
    s.status = "old";
    ASSERT_EQ(file_units::open(30, s), 0);
    EXPECT_EQ(oc::test_input_xml(30), c.xml) << c.text;
    file_units::close(30);
  }
  EXPECT_FALSE(oc::test_input_xml(30));  // not open
}
