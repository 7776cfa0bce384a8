// The collective data-directory operations on every process of the image: the same result
// everywhere, and a failure that stops every process together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "datafile/xml_io_base.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/datafile/datafile_test_util.hpp"
#include "tests/support/fatal_capture.hpp"

namespace {

using namespace sorvane;
namespace fs = std::filesystem;

// Runs the directory, file-check, print-counter and flag-reading calls on the processes of the run
// communicator at once. A directory named after the running test, under the current path, holds
// the files; rank 0 alone makes and removes it, with barriers keeping the others in step. Paths
// are partly built from process-wide io_files settings, which tests overwrite and TearDown sets
// back. Expected stops are captured by stop_of, so routine, message and code can be compared on
// each process.
struct XmlIoBase : testing::Test {
  std::string base;  // a directory of this test, the same on every process
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    base = (fs::current_path() / ("xio_" + std::string(info->name()))).string();
    if (mp_world::world_rank == 0) {
      fs::remove_all(base);
      fs::create_directories(base);
    }
    // Without this barrier another process could start the test body while rank 0 is still
    // deleting leftovers or creating the directory.
    mp::mp_barrier(mp_world::run_comm);
  }
  void TearDown() override {
    // Rank 0 may delete only after the others have finished looking at the files.
    mp::mp_barrier(mp_world::run_comm);
    if (mp_world::world_rank == 0) fs::remove_all(base);
    // These settings outlive the fixture, so a prefix such as "water" would otherwise leak into
    // the next test.
    io_files::prefix = fixed_text("os", io_files::name_length);
    io_files::tmp_dir = fixed_text("./", io_files::name_length);
    io_files::data_file_format_version = fixed_text("", io_files::name_length);
  }
};

TEST_F(XmlIoBase, CreateDirectoryMakesItOnceAndAcceptsAnExistingOne) {
  const std::string d = base + "/run.save";
  xml_io_base::create_directory(d);
  EXPECT_TRUE(fs::is_directory(d));
  xml_io_base::create_directory(d + "/");  // exists already: no stop
  EXPECT_TRUE(fs::is_empty(d));            // every probe file was removed
}

TEST_F(XmlIoBase, AnUnwritableDirectoryStopsEveryProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs a directory that only refuses the file probe";
  // /proc already exists, so making it is no obstacle; what fails, even for root, is creating a
  // file in it.
  const auto s = stop_of([] { xml_io_base::create_directory("/proc"); });
  EXPECT_EQ(s.routine, "create_directory:");
  EXPECT_EQ(s.message, "/proc non existent or non writable");
  // Only the sign is checked, since the exact code is not fixed here.
  EXPECT_GT(s.code, 0);
}

TEST_F(XmlIoBase, ADirectoryThatCannotBeMadeStopsEveryProcess) {
  // A regular file as parent makes the creation fail for root too, which permission bits would
  // not.
  if (mp_world::world_rank == 0) std::ofstream(base + "/plain") << "x";
  mp::mp_barrier(mp_world::run_comm);
  const std::string d = base + "/plain/sub";
  const auto s = stop_of([&] { xml_io_base::create_directory(d); });
  EXPECT_EQ(s.routine, "create_directory");
  EXPECT_EQ(s.message, "unable to create directory " + d);
  EXPECT_EQ(s.code, 1);
}

TEST_F(XmlIoBase, CheckFileExistsIsTheIoProcessAnswer) {
  // Only the I/O process's view counts: the file is named differently on the others, so a
  // process answering for itself would disagree.
  const std::string name = base + "/seen_by_" + std::to_string(mp_world::world_rank);
  if (mp_world::world_rank == 0) std::ofstream(name) << "x";
  mp::mp_barrier(mp_world::run_comm);
  // Only seen_by_0 exists. Rank 1 asks for seen_by_1, so its true can only come from rank 0's
  // answer.
  EXPECT_TRUE(xml_io_base::check_file_exst(name));
  EXPECT_FALSE(xml_io_base::check_file_exst(base + "/absent"));
}

TEST_F(XmlIoBase, RestartDirectoryKeepsADoubledSlash) {
  io_files::prefix = fixed_text("water", io_files::name_length);
  // The blank padding of the 256-character field must not end up inside the path.
  EXPECT_EQ(xml_io_base::restart_dir(fixed_text("./out", 256), 50), "./out/water_50.save");
  EXPECT_EQ(xml_io_base::restart_dir("./out", 50), "./out/water_50.save");
  EXPECT_EQ(xml_io_base::restart_dir("./out/", 50), "./out//water_50.save");
  // A bare "/" is the exception: it adds no directory part, leaving a relative name.
  EXPECT_EQ(xml_io_base::restart_dir("/", 50), "water_50.save");
}

TEST_F(XmlIoBase, PrintCounterRoundTripsAndIsMinusOneWithoutFile) {
  io_files::prefix = fixed_text("md", io_files::name_length);
  // Starting from 0 shows that the read itself stores -1.
  int step = 0;
  xml_io_base::read_print_counter(step, base, 51);
  EXPECT_EQ(step, -1);
  xml_io_base::save_print_counter(120, base, 51);
  // The I/O process alone writes the file: every process looks at it once it is written, and
  // before it is written again.
  mp::mp_barrier(mp_world::run_comm);
  const std::string file = base + "/md_51.save/print_counter.xml";
  EXPECT_TRUE(datafile_test::xml_well_formed(file));
  EXPECT_NE(datafile_test::slurp(file).find("<PRINT_COUNTER>"), std::string::npos);
  mp::mp_barrier(mp_world::run_comm);
  step = 0;
  xml_io_base::read_print_counter(step, base, 51);
  EXPECT_EQ(step, 120);
  // The second save must replace the 120, and no barrier follows it: the read has to deliver 7
  // everywhere by itself.
  xml_io_base::save_print_counter(7, base, 51);
  xml_io_base::read_print_counter(step, base, 51);
  EXPECT_EQ(step, 7);
}

TEST_F(XmlIoBase, PpCheckFileReadsControlOrTheOlderRootLayout) {
  const std::string t = "<PP_CHECK_FLAG type=\"logical\" size=\"1\">\n T\n</PP_CHECK_FLAG>\n";
  const std::string f_lk = "<LKPOINT_DIR type=\"logical\" size=\"1\">\n F\n</LKPOINT_DIR>\n";
  const std::string t_q = "<Q_REAL_SPACE type=\"logical\" size=\"1\">\n T\n</Q_REAL_SPACE>\n";
  const std::string control_all = "<CONTROL>\n" + t + f_lk + t_q + "</CONTROL>\n";
  const std::string control_pp = "<CONTROL>\n" + t + "</CONTROL>\n";
  const std::string empty_control = "<CONTROL>\n</CONTROL>\n";
  // One row holds the text placed after the header, the version given to the run, and the three
  // expected flags. Flags that are not found give pp false, lkpoint true and qreal false.
  const struct {
    std::string layout;
    const char* version;
    bool pp, lkpoint, qreal;
  } cases[] = {
      {control_all, "1.4.0", true, false, true},
      {control_pp, "1.4.0", true, true, false},  // LKPOINT_DIR absent: true
      {empty_control, "", false, true, false},   // no version known: current layout
      {t + f_lk + t_q, "1.3.0", true, false, true},
      // An older file ignores a CONTROL element: the flags sit under the root.
      {control_all, "1.3.0", false, true, false},
  };
  // The trailing slash matters because "si.save" is joined straight onto this setting.
  io_files::tmp_dir = fixed_text(base + "/", io_files::name_length);
  io_files::prefix = fixed_text("si", io_files::name_length);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(n++);
    if (mp_world::world_rank == 0) {
      fs::create_directories(base + "/si.save");
      datafile_test::write_text(
          base + "/si.save/data-file.xml",
          datafile_test::toolkit_head + datafile_test::header_of("1.4.0") + c.layout + "</Root>\n");
    }
    mp::mp_barrier(mp_world::run_comm);
    // The file header says 1.4.0 in each case, so this setting alone selects the layout. With
    // "1.3.0" the last row ignores the T, F, T inside CONTROL and yields false, true, false.
    io_files::data_file_format_version = fixed_text(c.version, io_files::name_length);
    // Both start as the opposite of the expected value, so an output left unset fails the check.
    bool lkpoint = !c.lkpoint, qreal = !c.qreal;
    EXPECT_EQ(xml_io_base::pp_check_file(lkpoint, qreal), c.pp);
    EXPECT_EQ(lkpoint, c.lkpoint);
    EXPECT_EQ(qreal, c.qreal);
    // Keeps rank 0 from rewriting the file for the next case while another process is still
    // reading it.
    mp::mp_barrier(mp_world::run_comm);
  }
}

TEST_F(XmlIoBase, PpCheckFileOnARunNeverSavedStops) {
  io_files::tmp_dir = fixed_text(base + "/", io_files::name_length);
  io_files::prefix = fixed_text("none", io_files::name_length);
  bool lk = false, q = false;
  const auto s = stop_of([&] { xml_io_base::pp_check_file(lk, q); });
  EXPECT_EQ(s.routine, "pp_check_file");
  // The message names the .save directory, not the data file inside it.
  EXPECT_EQ(s.message, "file " + base + "/none.save not found");
}

}  // namespace
