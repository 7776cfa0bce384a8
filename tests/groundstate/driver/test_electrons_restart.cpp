// The restart record of an interrupted SCF cycle: written and read back exactly, deleted when
// read, and ignored (count 0, nothing else changed) when it is absent, holds no iteration or
// is cut short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/electrons.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/kpoint_grid.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

// Writes a restart record with save_in_electrons and reads it with restart_in_electrons, both
// working from run-wide settings that name and size the record. The fixture points those settings
// at a directory of its own with 3 bands and 2 points, and puts the former values back afterwards
// because the globals outlive the test. One test goes through the writer and compares values
// exactly; the other writes the text by hand, so that malformed records reach the reader.
struct ScfRestart : testing::Test {
  const std::string dir = "scf_restart_dir/";
  const std::string file = dir + "rst.restart_scf";
  std::string saved_prefix, saved_tmp, saved_suffix;
  int saved_nbnd = 0, saved_nks = 0;
  void SetUp() override {
    saved_prefix = io_files::prefix;
    saved_tmp = io_files::tmp_dir;
    saved_suffix = io_files::proc_suffix;
    saved_nbnd = band_set::nbnd;
    saved_nks = kpoint_set::nks;
    fs::create_directories(dir);
    io_files::prefix = fixed_text("rst", io_files::name_length);
    io_files::tmp_dir = fixed_text(dir, io_files::name_length);
    io_files::proc_suffix = "1";
    band_set::nbnd = 3;
    kpoint_set::nks = 2;
  }
  void TearDown() override {
    io_files::prefix = saved_prefix;
    io_files::tmp_dir = saved_tmp;
    io_files::proc_suffix = saved_suffix;
    band_set::nbnd = saved_nbnd;
    kpoint_set::nks = saved_nks;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Eigenvalues of 3 bands at 2 pool points, with a third column that is not the pool's.
  static farray<double, 2> eigenvalues(double shift) {
    // The third column lies beyond nks = 2 and shows whether the reader goes past the pool. With
    // shift -0.3 the first entry is -0.3 + 0.1234567890123 - 1/7, about -0.3194, which has no
    // short decimal form.
    farray<double, 2> et(3, 3);
    for (int k = 1; k <= 3; ++k)
      for (int b = 1; b <= 3; ++b) et(b, k) = shift + 0.1234567890123 * b - 1.0 / (7.0 * k);
    return et;
  }
};

TEST_F(ScfRestart, RecordRoundTripsExactlyAndIsDeletedWhenRead) {
  capture_unit6 out;
  const farray<double, 2> et = eigenvalues(-0.3);
  save_in_electrons(5, 3.25e-7, 1.0e-9 / 3.0, et.view());
  EXPECT_TRUE(fs::exists(file));
  EXPECT_NE(out.text().find("     Calculation stopped in scf loop at iteration #     5"),
            std::string::npos);

  int iter = -1;
  double dr2 = 0.0, ethr = 0.0;
  // Starts 100.3 away from the saved values, so an entry left unrestored cannot pass as restored.
  farray<double, 2> back = eigenvalues(100.0);
  restart_in_electrons(iter, dr2, ethr, back.view());
  EXPECT_EQ(iter, 5);
  EXPECT_EQ(dr2, 3.25e-7);
  EXPECT_EQ(ethr, 1.0e-9 / 3.0);
  for (int k = 1; k <= 2; ++k)
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(back(b, k), et(b, k)) << b << "," << k;
  // Only the pool's columns are restored.
  EXPECT_EQ(back(1, 3), eigenvalues(100.0)(1, 3));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_NE(out.text().find("     Calculation restarted from scf iteration #     5"),
            std::string::npos);
}

TEST_F(ScfRestart, UnusableRecordsAreIgnoredAndRemoved) {
  struct bad_case {
    const char* name;
    const char* text;  // nullptr: no file
  };
  // Three bands at two points need six eigenvalues. The middle three records have them and fail on
  // their first line alone; the last one ends after four.
  const bad_case cases[] = {
      {"absent", nullptr},
      {"no iteration done", " 0 1.0E-3 1.0E-5\n 1 2 3 4 5 6\n"},
      {"negative count", " -2 1.0E-3 1.0E-5\n 1 2 3 4 5 6\n"},
      {"unreadable first record", " five 1.0E-3 1.0E-5\n 1 2 3 4 5 6\n"},
      {"eigenvalues cut short", " 4 1.0E-3 1.0E-5\n 1 2 3 4\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_unit6 out;
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before the reader opens it.
    if (c.text) std::ofstream(file) << c.text;
    // Non-zero, so the 0 expected below must come from the reader.
    int iter = 7;
    double dr2 = 0.5, ethr = 0.25;
    farray<double, 2> et = eigenvalues(1.0);
    restart_in_electrons(iter, dr2, ethr, et.view());
    EXPECT_EQ(iter, 0);
    EXPECT_EQ(dr2, 0.5);
    EXPECT_EQ(ethr, 0.25);
    EXPECT_EQ(et(2, 2), eigenvalues(1.0)(2, 2));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(out.text().find("restarted"), std::string::npos);
  }
}

}  // namespace
