// The path input: the combined file split into the settings file and the engine inputs
// (compared byte for byte with the files written out by hand), the settings file read into the
// path input, the checks of the settings, and the static share of the images among groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "path/path_engine.hpp"
#include "path/path_input.hpp"
#include "path/path_input_parameters.hpp"
#include "path/path_main.hpp"
#include "runtime/mp_world.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
namespace pin = path_input_parameters_module;

namespace {

const std::string dir = "path_input_test/";

std::string slurp(const std::string& name) {
  std::ifstream in(name);
  std::ostringstream s;
  s << in.rdbuf();
  return in ? s.str() : std::string("<missing " + name + ">");
}

// Writes the combined input on the root and splits it into out/.
void split(const std::string& text, const std::string& out, int& count) {
  // Every process is done with the previous file before the root replaces it.
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    std::filesystem::create_directories(dir);
    std::filesystem::remove_all(out);
    std::ofstream(dir + "combined.in") << text;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  path_input::path_gen_inputs(dir + "combined.in", out, "pw_", count, 0, MPI_COMM_WORLD);
}

fatal_stop_info split_stop(const std::string& text) {
  int count = 0;
  return stop_of([&] { split(text, dir + "bad/", count); });
}

const std::string combined =
    "\n"
    "BEGIN\n"
    "BEGIN_PATH_INPUT\n"
    "&PATH\n"
    "  num_of_images = 5   \n"
    "\n"
    "/\n"
    "END_PATH_INPUT\n"
    "BEGIN_ENGINE_INPUT\n"
    "\n"
    "&CONTROL\n"
    "  prefix = 'h2'\n"
    "/\n"
    "BEGIN_POSITIONS\n"
    "FIRST_IMAGE\n"
    "ATOMIC_POSITIONS bohr\n"
    "  H 0.0 0.0 0.0\n"
    "INTERMEDIATE_IMAGE\n"
    "ATOMIC_POSITIONS bohr\n"
    "  H 1.0 0.0 0.0\n"
    "LAST_IMAGE   \n"
    "ATOMIC_POSITIONS bohr\n"
    "  H 2.0 0.0 0.0\n"
    "END_POSITIONS\n"
    "K_POINTS gamma   \n"
    "END_ENGINE_INPUT\n"
    "END\n";

}  // namespace

TEST(PathInput, ThreeMarkersGiveThreeEngineInputsAndTheSettings) {
  int count = 0;
  const std::string out = dir + "three/";
  split(combined, out, count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(slurp(out + "neb.dat"), " &PATH\n   num_of_images = 5\n \n /\n");
  const std::string head = "&CONTROL\n  prefix = 'h2'\n/\n";
  const std::string tail = "K_POINTS gamma\n";
  const std::vector<std::string> blocks = {"ATOMIC_POSITIONS bohr\n  H 0.0 0.0 0.0\n",
                                           "ATOMIC_POSITIONS bohr\n  H 1.0 0.0 0.0\n",
                                           "ATOMIC_POSITIONS bohr\n  H 2.0 0.0 0.0\n"};
  for (int j = 1; j <= 3; ++j)
    EXPECT_EQ(slurp(out + "pw_" + std::to_string(j) + ".in"), head + blocks[j - 1] + tail)
        << "image " << j;
  EXPECT_FALSE(std::filesystem::exists(out + "pw_4.in"));
}

TEST(PathInput, ImageOneHundredAndAnIndentedEndMarker) {
  std::string text =
      "BEGIN\nBEGIN_PATH_INPUT\n&PATH\n   END_PATH_INPUT\n/\nEND_PATH_INPUT\n"
      "BEGIN_ENGINE_INPUT\nhead\nBEGIN_POSITIONS\nFIRST_IMAGE\nx 1\n";
  for (int j = 2; j <= 99; ++j) text += "INTERMEDIATE_IMAGE\nx " + std::to_string(j) + "\n";
  text += "LAST_IMAGE\nx 100\nEND_POSITIONS\ntail\nEND_ENGINE_INPUT\nEND\n";
  int count = 0;
  const std::string out = dir + "hundred/";
  split(text, out, count);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(slurp(out + "neb.dat"), " &PATH\n    END_PATH_INPUT\n /\n");
  EXPECT_EQ(slurp(out + "pw_100.in"), "head\nx 100\ntail\n");
  EXPECT_EQ(slurp(out + "pw_57.in"), "head\nx 57\ntail\n");
}

TEST(PathInput, MalformedCombinedInputsStop) {
  // No frame, an empty file, a frame without image markers: no image is counted and "neb.dat"
  // is only created (the namelist read from it fails later).
  for (const std::string text : {"&PATH\n/\n", "\n\n", "BEGIN\nEND\n"}) {
    int count = -1;
    capture_unit6 cap;
    split(text, dir + "none/", count);
    EXPECT_EQ(count, 0) << text;
    if (world_rank() != 0) continue;
    EXPECT_EQ(slurp(dir + "none/neb.dat"), "") << text;
    if (text[0] == '&') {
      EXPECT_NE(cap.text().find("key word BEGIN missing"), std::string::npos);
    }
  }
  // One image: its block never ends.
  const fatal_stop_info one = split_stop(
      "BEGIN\nBEGIN_PATH_INPUT\n&PATH\n/\nEND_PATH_INPUT\nBEGIN_ENGINE_INPUT\nhead\n"
      "BEGIN_POSITIONS\nFIRST_IMAGE\nx 1\nEND_POSITIONS\ntail\nEND_ENGINE_INPUT\nEND\n");
  EXPECT_EQ(one.routine, "path_gen_inputs");
  EXPECT_NE(one.message.find("end of file"), std::string::npos) << one.message;
}

TEST(PathInput, WithoutASettingsBlockNebDatKeepsItsContent) {
  // A combined file whose frame holds no BEGIN_PATH_INPUT block writes no record: the
  // "neb.dat" of an earlier run stays as it was.
  const std::string out = dir + "keep/";
  MPI_Barrier(MPI_COMM_WORLD);
  if (world_rank() == 0) {
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    std::ofstream(out + "neb.dat") << " &PATH\n   num_of_images = 4\n /\n";
    std::ofstream(dir + "combined.in") << "BEGIN\nEND\n";
  }
  MPI_Barrier(MPI_COMM_WORLD);
  int count = -1;
  path_input::path_gen_inputs(dir + "combined.in", out, "pw_", count, 0, MPI_COMM_WORLD);
  EXPECT_EQ(count, 0);
  if (world_rank() == 0) {
    EXPECT_EQ(slurp(out + "neb.dat"), " &PATH\n   num_of_images = 4\n /\n");
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

TEST(PathInput, ClimbingImagesNamedByBlankAndComma) {
  // Image i climbs when " i," occurs in " " + line + ",": a number needs a blank before it.
  struct row {
    std::string list;
    std::vector<int> climbing;
  };
  for (const row& r : std::vector<row>{
           {"2, 5", {2, 5}}, {"2,5", {2}}, {"  5 2", {2}}, {"2 ,5", {}}, {"2, 7", {2}}}) {
    path_input::path_read_text(
        "&path num_of_images = 6, ci_scheme = 'manual' /\nCLIMBING_IMAGES\n" + r.list + "\n");
    ASSERT_TRUE(pin::climbing.allocated());
    ASSERT_EQ(pin::climbing.extent(1), 6);
    for (int i = 1; i <= 6; ++i)
      EXPECT_EQ(pin::climbing(i),
                std::find(r.climbing.begin(), r.climbing.end(), i) != r.climbing.end())
          << r.list << " " << i;
  }
  // A card without its list line at the end of the file: the line reader reports the end of
  // the file and no image climbs.
  {
    capture_unit6 cap;
    path_input::path_read_text(
        "&path num_of_images = 3, ci_scheme = 'manual' /\nCLIMBING_IMAGES\n\n");
    ASSERT_TRUE(pin::climbing.allocated());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(pin::climbing(i)) << i;
    if (world_rank() == 0)
      EXPECT_NE(cap.text().find("Message from routine  read_line :\n      end of file "),
                std::string::npos)
          << cap.text();
  }
  // With another scheme the card is passed over and no list is kept.
  path_input::path_read_text("&path num_of_images = 6, ci_scheme = 'auto' /\nCLIMBING_IMAGES\n2\n");
  EXPECT_FALSE(pin::climbing.allocated());
}

TEST(PathInput, SettingsThatStop) {
  struct bad {
    std::string text, message;
    int code;
  };
  const std::vector<bad> table = {
      {"&path num_of_images = 3, ci_scheme = 'manual' /\nCLIMBING_IMAGES\n2\nCLIMBING_IMAGES\n2\n",
       " two occurrences", 2},
      {"&path num_of_images = 3, k_max = 0.05 /\n", "k_max < k_min", 1},
      {"&path ds = -1.0 /\n", " ds out of range ", 1},
      {"&path opt_scheme = 'bfgs' /\n", " opt_scheme 'bfgs' not allowed ", 1},
      {"&path ci_scheme = 'AUTO' /\n", " CI_scheme 'AUTO' not allowed ", 1},
  };
  for (const bad& b : table) {
    const fatal_stop_info stop = stop_of([&] { path_input::path_read_text(b.text); });
    EXPECT_EQ(stop.message, b.message) << b.text;
    EXPECT_EQ(stop.code, b.code) << b.text;
  }
  const fatal_stop_info unknown =
      stop_of([] { path_input::path_read_text("&path nimages = 3 /\n"); });
  EXPECT_EQ(unknown.routine, " path_read_namelists ");
}

TEST(PathInput, OneImageIsNoPath) {
  path_input::path_read_text("&path num_of_images = 1 /\n");
  const fatal_stop_info stop = stop_of([] { path_main::ioneb(); });
  EXPECT_EQ(stop.routine, "ioneb");
  EXPECT_EQ(stop.message, "string_method=neb: num_of_images must be at least 2");
  path_input::path_read_text("&path num_of_images = 3, opt_scheme = 'langevin' /\n");
  EXPECT_EQ(stop_of([] { path_main::ioneb(); }).message,
            "string_method=neb: langevin dynamics not implemented");
}

TEST(PathInput, InputImagesOption) {
  const std::vector<std::string> a = {"pathorn", "-ni", "2", "--input_images", "7"};
  EXPECT_EQ(path_main::input_images_getarg(a.data(), 5), 7);
  EXPECT_EQ(path_main::input_images_getarg(a.data(), 3), 0);
  const std::vector<std::string> b = {"pathorn", "-input_images", "x"};
  EXPECT_NE(stop_of([&] { path_main::input_images_getarg(b.data(), 3); }).message, "");
}

TEST(ImageGroups, StaticCyclicShare) {
  // Three groups over images 2..8: each starts at 2 + its number and steps by the group count.
  const std::vector<std::vector<int>> expected = {{2, 5, 8}, {3, 6}, {4, 7}};
  for (int g = 0; g < 3; ++g) {
    std::vector<int> got;
    for (int image = 2 + g; image <= 8; path_io_routines::get_new_image(3, image, ""))
      got.push_back(image);
    EXPECT_EQ(got, expected[g]) << "group " << g;
  }
  std::vector<int> one;
  for (int image = 1; image <= 9; path_io_routines::get_new_image(1, image, ""))
    one.push_back(image);
  EXPECT_EQ(one, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}
