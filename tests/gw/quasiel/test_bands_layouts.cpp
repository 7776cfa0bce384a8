// The two layouts of "bands.dat" that the GW preparation reads: the file quasiel writes (two
// counts, fixed columns, one or two spin channels, columns that touch below -100 eV) reads as the
// fixed-column reader reads it; a file of one count and free-form lines of five values (blanks,
// tabs, commas, text after the fifth value) gives one spin channel with the values in place; the
// values of a state may run on to the next lines and are taken as read (NaN too); the faults of
// the single-count layout are refused naming the line; the refit tool's layout gives its
// occupied count and max_i states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "gw/quasiel/bands_file.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using namespace sorvane::quasiel;
namespace fs = std::filesystem;

namespace {

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

struct BandsLayouts : testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() / ("bands_layouts_" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string put(const std::string& name, const std::string& text) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
};

TEST_F(BandsLayouts, QuasielFileReadsAsItsOwnReader) {
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    bands_table w;
    w.max_i = 3;
    w.nspin = nspin;
    for (int s = 1; s <= nspin; ++s)
      for (int i = 1; i <= 3; ++i)
        w.lines.push_back({i, -116.09 + i + 10 * s, -117.5 + i, -118.25 + s, -120.125 - i});
    const std::string path = (dir / "two.dat").string();
    write_bands_file(path, w);
    bands_table a, b;
    ASSERT_EQ(read_bands_file_any_layout(path, a), "");
    ASSERT_EQ(read_bands_file(path, b), "");
    ASSERT_EQ(a.max_i, 3);
    ASSERT_EQ(a.nspin, nspin);
    ASSERT_EQ(a.lines.size(), b.lines.size());
    for (std::size_t k = 0; k < a.lines.size(); ++k) {
      EXPECT_EQ(a.lines[k].state, b.lines[k].state);
      EXPECT_EQ(a.lines[k].e_dft, b.lines[k].e_dft);
      EXPECT_EQ(a.lines[k].e_gw, b.lines[k].e_gw);
      EXPECT_NEAR(a.lines[k].e_gw, w.lines[k].e_gw, 5e-6);  // f10.5
      EXPECT_NEAR(a.lines[k].e_hf, w.lines[k].e_hf, 5e-6);
    }
  }
  // A fault of that layout is still refused by its reader.
  bands_table t;
  const std::string bad = put("bad2.dat", "       1\n       1\n    1 -16.09000\n");
  EXPECT_NE(read_bands_file_any_layout(bad, t).find("line 3"), std::string::npos);
}

TEST_F(BandsLayouts, SingleCountFreeForm) {
  const std::string path = put("one.dat",
                               "  3  one count\n"
                               "1, -16.09, 0.5, -17.5, -19.0\n"
                               "\t2\t-7.98   0.25 -9.0 -10.5\n"
                               "3 -116.0 1e-1 -1.175e2 -120 trailing words\n");
  bands_table t;
  ASSERT_EQ(read_bands_file_any_layout(path, t), "");
  EXPECT_EQ(t.max_i, 3);
  EXPECT_EQ(t.nspin, 1);
  ASSERT_EQ(t.lines.size(), 3u);
  const band_line want[] = {{1, -16.09, 0.5, -17.5, -19.0},
                            {2, -7.98, 0.25, -9.0, -10.5},
                            {3, -116.0, 0.1, -117.5, -120.0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(t.at(i + 1, 1).state, want[i].state);
    EXPECT_DOUBLE_EQ(t.at(i + 1, 1).e_dft, want[i].e_dft);
    EXPECT_DOUBLE_EQ(t.at(i + 1, 1).e_gw_pert, want[i].e_gw_pert);
    EXPECT_DOUBLE_EQ(t.at(i + 1, 1).e_gw, want[i].e_gw);
    EXPECT_DOUBLE_EQ(t.at(i + 1, 1).e_hf, want[i].e_hf);
  }
  // A read of five values goes on to the next lines; what is left of its last line is dropped;
  // values are taken as read, a NaN or an infinity included.
  bands_table v;
  ASSERT_EQ(read_bands_file_any_layout(
                put("split.dat", "2\n1 -1\n0 -2\n0 left over\n2 NaN 0 inf -3 more\n"), v),
            "");
  ASSERT_EQ(v.lines.size(), 2u);
  EXPECT_EQ(v.at(1, 1).state, 1);
  EXPECT_EQ(v.at(1, 1).e_dft, -1.0);
  EXPECT_EQ(v.at(1, 1).e_gw, -2.0);
  EXPECT_EQ(v.at(1, 1).e_hf, 0.0);
  EXPECT_EQ(v.at(2, 1).state, 2);
  EXPECT_TRUE(std::isnan(v.at(2, 1).e_dft));
  EXPECT_TRUE(std::isinf(v.at(2, 1).e_gw));
  EXPECT_EQ(v.at(2, 1).e_hf, -3.0);
  // Lines beyond the count are not read.
  bands_table u;
  ASSERT_EQ(read_bands_file_any_layout(put("more.dat", "1\n1 -1 0 -2 0\n2 x\n"), u), "");
  EXPECT_EQ(u.max_i, 1);
}

TEST_F(BandsLayouts, SingleCountFaultsNameTheLine) {
  struct fault {
    const char* what;
    const char* text;
    const char* says;
  };
  const fault cases[] = {
      {"empty", "", "the file is empty"},
      {"count not a number", "x\n1 -1 0 -2 0\n", "line 1"},
      {"no states", "0\n1 -1 0 -2 0\n", "0 states"},
      {"too few lines", "3\n1 -1 0 -2 0\n2 -1 0 -2 0\n", "holds 2 lines after the count 3"},
      {"four values", "2\n1 -1 0 -2 0\n2 -1 0 -2\n", "line 3"},
      {"not a number", "2\n1 -1 0 -2 0\n2 -1 zero -2 0\n", "line 3"},
      {"five values not reached", "1\n1 -1 0\n-2\n", "line 2"},
  };
  for (const fault& f : cases) {
    SCOPED_TRACE(f.what);
    bands_table t;
    const std::string m = read_bands_file_any_layout(put("f.dat", f.text), t);
    EXPECT_NE(m.find(f.says), std::string::npos) << m;
  }
  bands_table t;
  const std::string missing = (dir / "none.dat").string();
  EXPECT_NE(read_bands_file_any_layout(missing, t).find("none.dat"), std::string::npos);
}

// The refit tool's band file: n_occ on line 1, then max_i lines (not n_occ of them); quasiel's
// layout leaves n_occ unset; too few lines name the count of max_i.
TEST_F(BandsLayouts, RefitLayoutCarriesTheOccupiedCount) {
  bands_table t;
  std::optional<int> n_occ;
  const std::string own = put("own.dat", " 1\n1 -16.5 0 0 -19.0\n2, 0.5, 9, 9, 1.25\n3 x\n");
  ASSERT_EQ(read_refit_bands_file(own, 2, t, n_occ), "");
  ASSERT_TRUE(n_occ.has_value());
  EXPECT_EQ(*n_occ, 1);
  ASSERT_EQ(t.max_i, 2);
  EXPECT_DOUBLE_EQ(t.at(2, 1).e_dft, 0.5);
  EXPECT_DOUBLE_EQ(t.at(2, 1).e_hf, 1.25);
  // The columns the tool ignores, and the others, are taken as read.
  const std::string odd = put("odd.dat", " 1\n1 NaN nan nan -19.0\n2 0.5 inf 9 NaN\n");
  ASSERT_EQ(read_refit_bands_file(odd, 2, t, n_occ), "");
  EXPECT_TRUE(std::isnan(t.at(1, 1).e_dft));
  EXPECT_EQ(t.at(1, 1).e_hf, -19.0);
  EXPECT_TRUE(std::isnan(t.at(2, 1).e_hf));
  const std::string m = read_refit_bands_file(own, 4, t, n_occ);
  EXPECT_NE(m.find("holds 3 lines after the count 1, the option max_i asks for 4"),
            std::string::npos)
      << m;

  bands_table w;
  w.max_i = 2;
  w.nspin = 2;
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= 2; ++i) w.lines.push_back({i, -1.0 * i - s, 0.0, 0.0, -2.0 * i - s});
  const std::string path = (dir / "two.dat").string();
  write_bands_file(path, w);
  ASSERT_EQ(read_refit_bands_file(path, 2, t, n_occ), "");
  EXPECT_FALSE(n_occ.has_value());
  EXPECT_EQ(t.nspin, 2);
  EXPECT_DOUBLE_EQ(t.at(2, 2).e_hf, -6.0);
}

}  // namespace
