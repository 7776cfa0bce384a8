// The names of one image of a launcher: the first-image offset from its environment text, the
// label, the input and report names, and the image's output directory from outdir; the names
// an image cannot use are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launchers/image_names.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::launchers;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

TEST(ImageNames, FirstImageOffset) {
  struct offset_case {
    std::optional<std::string> value;
    int offset;
  };
  const offset_case cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"   ", 0},
      {"4", 4},
      {" 10", 10},
      {"abc", 0},
      {"4abc", 0},
      {"1.5", 0},
      {"-1", -1},
      {"+3", 3},
      {"7 8", 7},
      {"12,", 12},
      {"12345678", 1234567},
      {"123456 9", 123456},  // the eighth character is not read
      {"       5", 0},       // the number starts past the seventh character
  };
  for (const offset_case& c : cases) {
    SCOPED_TRACE(c.value ? "'" + *c.value + "'" : "unset");
    EXPECT_EQ(
        first_image_offset(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt),
        c.offset);
  }
}

TEST(ImageNames, LabelsAndFiles) {
  EXPECT_EQ(image_label(0), "_0");
  EXPECT_EQ(image_label(12), "_12");
  EXPECT_EQ(image_label(-1), "_-1");
  EXPECT_EQ(image_label(999999), "_999999");
  EXPECT_EQ(image_label(-99999), "_-99999");
  // Numbers the six characters cannot hold are all "_*", or "_-*" below zero.
  for (int n : {1000000, 1234567}) EXPECT_EQ(image_label(n), "_*") << n;
  for (int n : {-100000, -1234567}) EXPECT_EQ(image_label(n), "_-*") << n;
  // One image may carry "_*" or "_-*"; two would share its names.
  struct range_case {
    int first, images;
    bool refused;
  };
  const range_case ranges[] = {
      {1234567, 1, false}, {-100000, 1, false}, {999998, 3, false},
      {999999, 3, true},   {1234567, 2, true},  {-100001, 2, true},
  };
  for (const range_case& r : ranges) {
    const fatal_stop_info stop =
        stop_or_none([&] { check_labels_apart("multarvel", r.first, r.images); });
    EXPECT_EQ(!stop.message.empty(), r.refused) << r.first << " " << r.images;
    if (r.refused) EXPECT_EQ(stop.routine, "multarvel");
  }

  EXPECT_EQ(image_stem("", "pw"), "pw");
  EXPECT_EQ(image_stem(std::string(256, ' '), "cp"), "cp");
  EXPECT_EQ(image_stem("relax.in   ", "pw"), "relax.in");
  EXPECT_EQ(image_file("relax.in", "_0", ".in"), "relax.in_0.in");
  EXPECT_EQ(image_file("relax", "_6", ".out"), "relax_6.out");
  // 256 characters fit; a longer name is cut at 256.
  const std::string stem(251, 'x');
  EXPECT_EQ(image_file(stem, "_0", ".in"), stem + "_0.in");
  EXPECT_EQ(image_file(stem, "_0", ".out"), stem + "_0.ou");
}

TEST(ImageNames, OutputDirectory) {
  struct outdir_case {
    std::string outdir, label, dir;
  };
  // Trailing dots and slashes go one at a time; only the end of the value is touched.
  const outdir_case cases[] = {
      {"../work/", "_0", "../work_0/"},
      {"run.d/.", "_0", "run.d_0/"},
      {"./", "_0", "tmp_0/"},
      {"", "_0", "tmp_0/"},
      {std::string(256, ' '), "_3", "tmp_3/"},
      {".", "_0", "tmp_0/"},
      {"../", "_0", "tmp_0/"},
      {"..", "_1", "tmp_1/"},
      {"./../", "_0", "tmp_0/"},
      {"../../", "_0", "tmp_0/"},
      {"/", "_0", "tmp_0/"},
      {"//", "_0", "tmp_0/"},
      {"/./", "_2", "tmp_2/"},
      {"/scratch/x", "_0", "/scratch/x_0/"},
      {"/scratch/x/", "_-1", "/scratch/x_-1/"},
      {"./scratch/", "_4", "./scratch_4/"},
      {"out.", "_0", "out_0/"},
      {"a/b/..", "_2", "a/b_2/"},
      {"../work/../w2//", "_0", "../work/../w2_0/"},
      {"/scratch/..", "_0", "/scratch_0/"},
      {"a b/", "_0", "a b_0/"},
  };
  for (const outdir_case& c : cases) {
    SCOPED_TRACE("'" + c.outdir + "'");
    EXPECT_EQ(image_outdir(c.outdir, c.label), c.dir);
  }
  // The result is held in 256 characters: a longer one is cut.
  EXPECT_EQ(image_outdir(std::string(253, 'd'), "_0"), std::string(253, 'd') + "_0/");
  EXPECT_EQ(image_outdir(std::string(254, 'd'), "_0"), std::string(254, 'd') + "_0");
}

}  // namespace
