// The data-file module: opening and closing with the version state, the header, the names of
// directories and per-k-point files, and the directory probe.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "datafile/svxml_header.hpp"
#include "datafile/svxml_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane::svxml_module;
using datafile_test::DataFileTest;
namespace fs = std::filesystem;

// Exercises the module's open, close, header and naming calls on small files in the fixture's
// directory, then compares return codes, file text and the module's variables. The version text,
// the older-layout flag, the units and the directories are shared state of the module, so the
// version tests set the state they depend on before the call under test. The name builders are
// checked against literal paths, including the lengths and numbers where their format gives out.
// The environment, owned by googletest once added, has to be registered before the tests run,
// hence the static initialiser.
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

using OpenFile = DataFileTest;

// Parts count as numbers, not as text: 1.10.0 is newer than 1.4.0 although it sorts before it as
// text. Missing parts count as zero, so 1.4 and 2 are not older. 1.3.1000 must come out as not
// older too, which a part by part comparison would not give; weights of 1000 per part do, since 3
// * 1000 + 1000 equals 4 * 1000.
TEST_F(OpenFile, TheDeclaredVersionDecidesTheOlderLayout) {
  const struct {
    const char* version;
    bool older;
  } cases[] = {{"1.3.9", true},  {"1.3.2", true},    {"0.99.99", true},  {"1.4.0", false},
               {"1.4.1", false}, {"1.10.0", false},  {"2.0.0", false},   {"1.4", false},
               {"2", false},     {"1.4.0.1", false}, {"1.3.1000", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    datafile_test::write_text(path("v.xml"), datafile_test::toolkit_head +
                                                 datafile_test::header_of(c.version) + "</Root>\n");
    older_than_1_4_0 = !c.older;  // must be reset by the open
    int ierr = 0;
    svxml_openfile(path("v.xml"), "read", ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(file_format_version, c.version);
    EXPECT_EQ(older_than_1_4_0, c.older);
    svxml_closefile("read", ierr);
    EXPECT_EQ(ierr, 0);
  }
}

TEST_F(OpenFile, AFileWrittenDeclaresTheCurrentVersionAndReadsBack) {
  // The version state of an older file read before must not leak into the writing.
  file_format_version = "1.3.0";
  older_than_1_4_0 = true;
  // The blanks after name and version are deliberate: the text found below has NAME="TARVEL" and
  // VERSION="1.0.0" with the padding dropped.
  write_file("data-file.xml", [] { svxml_write_header("TARVEL  ", "1.0.0  "); });
  EXPECT_EQ(file_format_version, "1.4.0");
  EXPECT_FALSE(older_than_1_4_0);
  const std::string text = datafile_test::slurp(path("data-file.xml"));
  EXPECT_NE(text.find("<FORMAT NAME=\"SVXML\" VERSION=\"1.4.0\"/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<CREATOR NAME=\"TARVEL\" VERSION=\"1.0.0\"/>"), std::string::npos) << text;
  read_file("data-file.xml", [] {
    std::string cname, cversion, fname, fversion;
    int ierr = 0;
    svxml_read_header({.creator_name = &cname,
                       .creator_version = &cversion,
                       .format_name = &fname,
                       .format_version = &fversion},
                      ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(cname, "TARVEL");
    EXPECT_EQ(cversion, "1.0.0");
    EXPECT_EQ(fname, "SVXML");
    EXPECT_EQ(fversion, "1.4.0");
  });
  // Reading sets the state again, this time from the version declared in the file just written.
  EXPECT_EQ(file_format_version, "1.4.0");
  EXPECT_FALSE(older_than_1_4_0);
}

// The file can be connected but declares no version. The result is negative, as for a missing
// element, and the state still changes to the current version, unlike after an open that finds no
// file.
TEST_F(OpenFile, AFileWithoutHeaderDoesNotOpenAndCountsAsCurrent) {
  datafile_test::write_text(path("bare.xml"), datafile_test::toolkit_head + "</Root>\n");
  older_than_1_4_0 = true;
  int ierr = 0;
  svxml_openfile(path("bare.xml"), "read", ierr);
  EXPECT_LT(ierr, 0);
  EXPECT_EQ(file_format_version, "1.4.0");
  EXPECT_FALSE(older_than_1_4_0);
}

TEST_F(OpenFile, AFailedOpenKeepsTheVersionState) {
  file_format_version = "1.3.0";
  older_than_1_4_0 = true;
  int ierr = 0;
  svxml_openfile(path("missing.xml"), "read", ierr);
  EXPECT_NE(ierr, 0);
  EXPECT_EQ(file_format_version, "1.3.0");
  EXPECT_TRUE(older_than_1_4_0);
  // The directories on the way are not created by the open, which the check for "no" below
  // confirms.
  svxml_openfile(path("no/such/dir/data-file.xml"), "write", ierr);
  EXPECT_NE(ierr, 0);
  EXPECT_TRUE(older_than_1_4_0);
  EXPECT_FALSE(fs::exists(path("no")));
}

// The texts are compared with their case, so "Read" is refused. An unknown action gives 1 from the
// open and 2 from the close, which tells the caller which of the two calls refused it.
TEST_F(OpenFile, OnlyTheFourActionTextsAreAccepted) {
  int ierr = 0;
  for (const char* action : {"Read", "Write", "append", ""}) {
    SCOPED_TRACE(action);
    svxml_openfile(path("x.xml"), action, ierr);
    EXPECT_EQ(ierr, 1);
    svxml_closefile(action, ierr);
    EXPECT_EQ(ierr, 2);
  }
  EXPECT_FALSE(fs::exists(path("x.xml")));
}

// Writing goes to a second file named with write_suffix, and the close puts it in place of the
// good one. A caller that leaves out the close therefore still has the old content under the real
// name.
TEST_F(OpenFile, AGoodFileIsReplacedOnlyWhenTheNewOneIsComplete) {
  write_file("data-file.xml", [] { svxml_write_header("OLD", "1"); });
  const std::string old_text = datafile_test::slurp(path("data-file.xml"));
  int ierr = 0;
  svxml_openfile(path("data-file.xml"), "write", ierr);
  ASSERT_EQ(ierr, 0);
  svxml_write_header("NEW", "2");
  // Mid-write, the good file is untouched (a crash here would leave it as it was).
  EXPECT_EQ(datafile_test::slurp(path("data-file.xml")), old_text);
  svxml_closefile("write", ierr);
  ASSERT_EQ(ierr, 0);
  const std::string new_text = datafile_test::slurp(path("data-file.xml"));
  EXPECT_NE(new_text.find("CREATOR NAME=\"NEW\""), std::string::npos) << new_text;
  EXPECT_TRUE(datafile_test::xml_well_formed(path("data-file.xml")));
  EXPECT_FALSE(fs::exists(path("data-file.xml") + std::string(write_suffix)));
}

// Precedence as the cases show it: the directory part of a datafile path gives way to dir, and dir
// gives way to dir_in or dir_out. Each call starts again from the defaults, so nothing set by the
// call before carries over.
TEST(SvxmlInit, LaterSettingsOverrideEarlierOnes) {
  svxml_init(12);
  EXPECT_EQ(read_unit, 12);
  EXPECT_EQ(write_unit, 12);
  EXPECT_EQ(read_dir, "./");
  EXPECT_EQ(write_dir, "./");
  svxml_init(12, {.unit_out = 13, .datafile = "run/out.save/data-file.xml"});
  EXPECT_EQ(write_unit, 13);
  EXPECT_EQ(read_dir, "run/out.save/");
  EXPECT_EQ(write_dir, "run/out.save/");
  svxml_init(12, {.dir_in = "in/", .datafile = "run/out.save/data-file.xml"});
  EXPECT_EQ(read_dir, "in/");
  EXPECT_EQ(write_dir, "run/out.save/");
  // dir wins over datafile_in for reading and dir_out wins over dir for writing. The texts are
  // taken as given, with no slash added.
  svxml_init(12, {.dir = "both", .dir_out = "out", .datafile_in = "a/data-file.xml"});
  EXPECT_EQ(read_dir, "both");
  EXPECT_EQ(write_dir, "out");
  svxml_init(12, {.datafile_in = "a/data-file.xml", .datafile_out = "b/data-file.xml"});
  EXPECT_EQ(read_dir, "a/");
  EXPECT_EQ(write_dir, "b/");
  // Held in 256 characters: cut there, then without the blanks the cut leaves at its end.
  svxml_init(1, {.dir = std::string(257, 'd')});
  EXPECT_EQ(read_dir, std::string(256, 'd'));
  // 250 letters, 6 blanks and "tail" make 260 characters. The cut at 256 drops "tail", and
  // trimming then drops the 6 blanks, which leaves 250.
  svxml_init(1, {.dir = std::string(250, 'd') + std::string(6, ' ') + "tail"});
  EXPECT_EQ(read_dir, std::string(250, 'd'));
}

TEST(SvxmlBasename, RemovesTheSuffixOnlyWhenItEndsThePath) {
  // Blanks after the suffix do not hide it. With the suffix twice in the path nothing is removed,
  // as when the first occurrence is the one looked at and it does not end the path.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"run/out.save/data-file.xml", "run/out.save/"},
               {"data-file.xml", ""},
               {"run/data-file.xml   ", "run/"},
               {"data-file.xml.bak", "data-file.xml.bak"},
               {"a/data-file.xml/b", "a/data-file.xml/b"},
               {"a/data-file.xml/data-file.xml", "a/data-file.xml/data-file.xml"},
               {"", ""}};
  for (const auto& c : cases) {
    std::string p = c.in;
    svxml_basename(p, "data-file.xml");
    // Both sides are compared without trailing blanks, so the test does not fix whether the
    // function leaves padding behind.
    EXPECT_EQ(std::string(sorvane::trim_trailing(p)), c.out) << c.in;
  }
  std::string p = "x/data-file.xml";
  svxml_basename(p, "");
  EXPECT_EQ(p, "x/data-file.xml");
}

// Five digits serve up to 99998. From 99999 on there are six, with a leading zero at first
// (K099999), and 999998 is the last number accepted. Code that parses these names must allow for
// both widths.
TEST(NameBuilders, KpointDirectoriesWidenAt99999AndStopAbove999998) {
  const struct {
    int ik;
    const char* name;
  } cases[] = {{1, "out/K00001"},
               {42, "out/K00042"},
               {99998, "out/K99998"},
               {99999, "out/K099999"},
               {999998, "out/K999998"}};
  for (const auto& c : cases) EXPECT_EQ(svxml_kpoint_dirname("out   ", c.ik), c.name);
  for (int ik : {999999, 1000000}) {
    const auto s = stop_of([ik] { svxml_kpoint_dirname("out", ik); });
    EXPECT_EQ(s.routine, "svxml_kpoint_dirname");
    EXPECT_EQ(s.message, "ik too large, increase format");
    EXPECT_EQ(s.code, 1);
  }
}

TEST(NameBuilders, PerKpointFileNames) {
  EXPECT_EQ(svxml_wfc_filename("out/run.save", "evc", 3), "out/run.save/K00003/evc.dat");
  EXPECT_EQ(svxml_wfc_filename("out/run.save", "evc", 3, {.component = 2, .extension = "xml"}),
            "out/run.save/K00003/evc2.xml");
  EXPECT_EQ(svxml_wfc_filename("out/run.save", "evc", 3, {.dir = false}),
            "out/run.save/K00003_evc.dat");
  EXPECT_EQ(svxml_wfc_filename("out/run.save", "evc", 3, {.dir = true}),
            "out/run.save/K00003/evc.dat");
  EXPECT_EQ(svxml_wfc_filename("d", "eigenval  ", 12, {.tag = "up", .extension = "xml"}),
            "d/K00012/eigenval_up.xml");
  // The component has room for one character. 12 and -1 both need two, so a star takes their
  // place, as in a Fortran field that is too narrow; different components out of range thus share
  // one name.
  EXPECT_EQ(svxml_wfc_filename("d", "evc", 1, {.component = 12}), "d/K00001/evc*.dat");
  EXPECT_EQ(svxml_wfc_filename("d", "evc", 1, {.component = -1}), "d/K00001/evc*.dat");
}

TEST(NameBuilders, RestartDirectoryWithAndWithoutFinalSlash) {
  EXPECT_EQ(svxml_restart_dirname("./tmp/", "water", 50), "./tmp/water_50.save");
  EXPECT_EQ(svxml_restart_dirname("./tmp", "water  ", 50), "./tmp/water_50.save");
  EXPECT_EQ(svxml_restart_dirname("tmp", "w", 7), svxml_restart_dirname("tmp/", "w", 7));
  // A lone slash and an empty directory both come to nothing, so the name starts without a slash
  // and is relative.
  EXPECT_EQ(svxml_restart_dirname("/", "w", 7), "w_7.save");
  EXPECT_EQ(svxml_restart_dirname("", "w", -3), "w_-3.save");
}

TEST(NameBuilders, APathOver256CharactersIsCutThere) {
  const std::string base(300, 'b');
  EXPECT_EQ(svxml_wfc_filename(base, "evc", 1), std::string(256, 'b'));
  const std::string tail = "/K00001/evc.dat";
  const std::string fits(256 - tail.size(), 'b');
  EXPECT_EQ(svxml_wfc_filename(fits, "evc", 1), fits + tail);
  // The tail has 15 characters, so 241 letters fit exactly. With 242 the path has 257 and loses
  // its last character, ending in "evc.da".
  const std::string over = fits + "b";
  EXPECT_EQ(svxml_wfc_filename(over, "evc", 1), (over + tail).substr(0, 256));
  EXPECT_EQ(svxml_restart_dirname(base, "p", 1), std::string(256, 'b'));
}

TEST_F(DataFileTest, CheckFileExistsIgnoresTrailingBlanks) {
  datafile_test::write_text(path("here"), "x");
  EXPECT_TRUE(check_file_exst(path("here") + "   "));
  EXPECT_FALSE(check_file_exst(path("absent")));
}

// The result tells three cases apart: 0 for a directory made and probed, -1 for one that was
// already there, 1 for one that cannot be made, here because its parent is a plain file. The
// starting 7 shows that the 0 is set by the call.
TEST_F(DataFileTest, CreateDirectoryProbesANewDirectoryOnly) {
  int ierr = 7;
  svxml_create_directory(path("new"), ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(fs::is_directory(path("new")));
  EXPECT_TRUE(fs::is_empty(path("new")));  // the probe is deleted again
  svxml_create_directory(path("new"), ierr);
  EXPECT_EQ(ierr, -1);
  datafile_test::write_text(path("plain"), "x");
  svxml_create_directory(path("plain") + "/sub", ierr);
  EXPECT_EQ(ierr, 1);
}

}  // namespace
