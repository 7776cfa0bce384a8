// The unit operations of the path files: free and distinct unit numbers, appending opens, and
// closes that tolerate a closed unit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "path/path_io_units_module.hpp"
#include "platform/file_units.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace iu = path_io_units_module;

namespace {
const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::string contents(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct PathUnits : testing::Test {
  std::filesystem::path dir;
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("path_units_" + std::to_string(::getpid()) + "_" +
           testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
};
}  // namespace

TEST_F(PathUnits, SetIoUnitsGivesEightDistinctFreeUnits) {
  // Take the highest free units, so that the choice must step around them.
  ASSERT_EQ(file_units::open(99, {.file = (dir / "a").string()}), 0);
  ASSERT_EQ(file_units::open(97, {.file = (dir / "b").string()}), 0);
  iu::set_io_units();
  const std::array<int, 8> units = {iu::iunpath, iu::iundat,  iu::iunint,  iu::iunxyz,
                                    iu::iuncrd,  iu::iunbroy, iu::iunaxsf, iu::iunnewimage};
  const std::set<int> distinct(units.begin(), units.end());
  EXPECT_EQ(distinct.size(), 8u);
  for (int u : units) {
    EXPECT_GE(u, 1);
    EXPECT_LE(u, 99);
    EXPECT_NE(u, 99);
    EXPECT_NE(u, 97);
    EXPECT_FALSE(file_units::is_connected(u)) << u;
  }
  file_units::close(99);
  file_units::close(97);
}

TEST_F(PathUnits, OpenAppendsAndReopensAnOpenUnit) {
  const std::string name = (dir / "neb.dat").string();
  { std::ofstream(name) << "earlier\n"; }
  iu::open_io_units(iu::iundat, name + "   ");  // trailing blanks are not part of the name
  file_units::write_formatted(iu::iundat, "first");
  // Opening the open unit again closes it first; the file keeps what was written.
  iu::open_io_units(iu::iundat, name);
  file_units::write_formatted(iu::iundat, "second");
  iu::close_io_units(iu::iundat);
  EXPECT_FALSE(file_units::is_connected(iu::iundat));
  EXPECT_EQ(contents(name), "earlier\nfirst\nsecond\n");
  iu::close_io_units(iu::iundat);  // closing a closed unit is no error

  const fatal_stop_info s =
      stop_of([&] { iu::open_io_units(iu::iundat, (dir / "no" / "such" / "x").string()); });
  EXPECT_EQ(s.routine, "open_io_units");
  EXPECT_NE(s.message.find("no/such/x"), std::string::npos) << s.message;
}
