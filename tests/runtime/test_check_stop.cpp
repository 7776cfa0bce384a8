// Soft stop under mpiexec: the stop file and the time limit, decided on the image's I/O process
// and shared with the image.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/file_units.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/io_files.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "runtime/wrappers.hpp"
#include "tests/support/capture_unit6.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

int me() { return mp_world::world_rank; }
void barrier() { mp::mp_barrier(mp_world::run_comm); }


// Every test starts unarmed, in one image of the whole run, with prefix "tarvel" and scratch
// directory "./scratch/".
class CheckStop : public testing::Test {
 protected:
  void SetUp() override {
    mp_images::mp_init_image(mp_world::run_comm);
    check_stop::armed = check_stop::stop_decided = check_stop::stop_file_found = false;
    check_stop::max_seconds = check_stop::default_max_seconds;
    io_files::prefix = fixed_text("tarvel", 256);
    io_files::tmp_dir = trimcheck("./scratch");
    if (me() == 0) fs::create_directories("scratch");
    barrier();
  }
  void TearDown() override {
    barrier();
    if (me() == 0) {
      fs::remove_all("scratch");
      fs::remove("tarvel.EXIT");
    }
    io_files::prefix = fixed_text("os", 256);
    io_files::tmp_dir = fixed_text("./", 256);
    barrier();
  }
  // Every process has finished looking at the files before one is made, and sees it after.
  static void touch(const std::string& name) {
    barrier();
    if (me() == 0) std::ofstream(name) << "stop";
    barrier();
  }
};

}  // namespace

TEST_F(CheckStop, UnarmedIsFatalAndTheDefaultNameUsesPrefixOs) {
  EXPECT_EQ(trim_trailing(check_stop::stop_file_name), "os.EXIT");
  EXPECT_EQ(check_stop::stop_file_name.size(), 261u);
  try {
    check_stop::check_stop_now();
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "check_stop_now");
    EXPECT_EQ(e.info.message, "check_stop not initialized");
    EXPECT_EQ(e.info.code, 1);
  }
}

TEST_F(CheckStop, NoFileAndTimeLeftGoesOnQuietly) {
  check_stop::check_stop_init();
  EXPECT_EQ(trim_trailing(check_stop::stop_file_name), "tarvel.EXIT");
  capture_unit6 out;
  EXPECT_FALSE(check_stop::check_stop_now());
  EXPECT_FALSE(check_stop::check_stop_now());
  EXPECT_EQ(out.text(), "");
  EXPECT_FALSE(check_stop::stop_decided);
}

TEST_F(CheckStop, StopFileInTheWorkingDirectoryStopsEveryProcessAndIsRemoved) {
  check_stop::check_stop_init();
  touch("tarvel.EXIT");
  touch("scratch/tarvel.EXIT");
  capture_unit6 out;
  EXPECT_TRUE(check_stop::check_stop_now());
  barrier();
  EXPECT_FALSE(fs::exists("tarvel.EXIT"));
  EXPECT_TRUE(fs::exists("scratch/tarvel.EXIT"));  // only the first one found goes
  EXPECT_EQ(out.text(), me() == 0 ? "\n     Program stopped by user request\n" : "");
  // Decided: later calls answer at once, without looking at the files again.
  touch("tarvel.EXIT");
  EXPECT_TRUE(check_stop::check_stop_now());
  barrier();
  EXPECT_TRUE(fs::exists("tarvel.EXIT"));
  // Arming again keeps the decision and warns.
  check_stop::check_stop_init();
  EXPECT_TRUE(check_stop::check_stop_now());
  EXPECT_EQ(out.text(), std::string(me() == 0 ? "\n     Program stopped by user request\n" : "") +
                            "\n     WARNING: check_stop already initialized\n");
}

TEST_F(CheckStop, StopFileInTheScratchDirectory) {
  check_stop::check_stop_init();
  touch("scratch/tarvel.EXIT");
  capture_unit6 out;
  const int unit = 6;
  EXPECT_TRUE(check_stop::check_stop_now(unit));
  barrier();
  EXPECT_FALSE(fs::exists("scratch/tarvel.EXIT"));
  EXPECT_TRUE(check_stop::stop_file_found || me() != 0);
  for (int u = 1; u <= 99; ++u) EXPECT_FALSE(u != 5 && u != 6 && file_units::is_connected(u)) << u;
}

TEST_F(CheckStop, TimeLimit) {
  // A limit of 0 or less keeps the module's; a positive one replaces it.
  check_stop::check_stop_init(0.0);
  EXPECT_EQ(check_stop::max_seconds, 1.0e7);
  check_stop::check_stop_init(-3.0);
  EXPECT_EQ(check_stop::max_seconds, 1.0e7);
  check_stop::check_stop_init(2.5);
  EXPECT_EQ(check_stop::max_seconds, 2.5);
  EXPECT_LE(check_stop::armed_at, cclock());

  capture_unit6 out;
  check_stop::armed_at = cclock() - 1000.0;  // armed long ago
  EXPECT_TRUE(check_stop::check_stop_now());
  EXPECT_FALSE(check_stop::stop_file_found);
  const std::string text = out.text();
  if (me() == 0) {
    const std::string head =
        "\n     Maximum CPU time exceeded\n\n     max_seconds     =       2.50\n"
        "     elapsed seconds = ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string elapsed = text.substr(head.size());
    ASSERT_EQ(elapsed.size(), 11u);  // a field of 10 and the line feed
    EXPECT_GE(std::stod(elapsed), 1000.0);
    EXPECT_LT(std::stod(elapsed), 1100.0);
  } else {
    EXPECT_EQ(text, "");
  }
}

TEST_F(CheckStop, ImagesDecideApart) {
  const int n = mp_world::nproc;
  if (n < 2) GTEST_SKIP() << "needs two images";
  mp_images::mp_start_images(2, mp_world::run_comm);
  // Each image works in a directory of its own; the stop file is in image 0's only.
  const std::string home = "image" + std::to_string(mp_images::image_index);
  const fs::path old = fs::current_path();
  if (mp_images::image_rank == 0) fs::create_directories(home + "/scratch");
  barrier();
  fs::current_path(home);
  check_stop::check_stop_init();
  if (me() == 0) std::ofstream("tarvel.EXIT") << "stop";
  barrier();
  capture_unit6 out;
  EXPECT_EQ(check_stop::check_stop_now(), mp_images::image_index == 0);
  barrier();
  fs::current_path(old);
  barrier();
  if (me() == 0) {
    EXPECT_FALSE(fs::exists("image0/tarvel.EXIT"));
    fs::remove_all("image0");
    fs::remove_all("image1");
  }
  mp::mp_comm_free(mp_images::image_comm);
  mp::mp_comm_free(mp_images::image_cross_comm);
  mp_images::nimage = 1;
  mp_images::image_index = 0;
  mp_images::mp_init_image(mp_world::run_comm);
}

TEST_F(CheckStop, PrefixThatLeavesTheDirectoryIsRefused) {
  io_files::prefix = fixed_text("../elsewhere", 256);
  try {
    check_stop::check_stop_init();
    ADD_FAILURE() << "no fatal stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "check_stop_init");
    EXPECT_EQ(e.info.message, "file name leaves its directory: ../elsewhere.EXIT");
  }
}
