// Names of the rotated response files: real2frac's table, generated names, the index file
// (look-up exact and modulo reciprocal-lattice vectors, new entries, the q list) and the
// failures.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "phonon/output/dfile_autoname.hpp"
#include "phonon/output/io_pattern.hpp"
#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
namespace fs = std::filesystem;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

std::string tr(const std::string& s) { return std::string(trim_trailing(s)); }

// The fcc lattice vectors (alat) and their reciprocal vectors (2 pi / alat).
farray<double, 2> fcc_at() {
  farray<double, 2> at(3, 3);
  const double v[9] = {-0.5, 0.0, 0.5, 0.0, 0.5, 0.5, -0.5, 0.5, 0.0};
  for (int k = 0; k < 9; ++k) at.data()[k] = v[k];
  return at;
}
std::array<double, 3> bg_column(int j) {
  const double b[3][3] = {{-1, -1, 1}, {1, 1, 1}, {-1, 1, -1}};
  return {b[j][0], b[j][1], b[j][2]};
}

TEST(Real2frac, Table) {
  struct row {
    double x;
    const char* text;
  };
  const row rows[] = {
      {0.5, "1o2"},
      {-0.25, "-1o4"},
      {2.0, "2"},
      {1e-7, "0"},
      {-1e-7, "0"},
      {0.0, "0"},
      {1.0 / 3.0, "1o3"},
      {-0.5, "-1o2"},
      {-3.0, "-3"},
      {2.0 / 3.0, "2o3"},
      {1.0 + 1e-7, "1"},
      {0.75, "3o4"},
      {1.0 / 48000, "1o48000"},  // the largest denominator tried
      {1.25, "5o4"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.x);
    const std::string t = dfile_autoname::real2frac(r.x);
    EXPECT_EQ(t.size(), 64u);
    EXPECT_EQ(tr(t), r.text);
  }
}

TEST(Real2frac, NoFractionFallsBackToHexAfterWarning) {
  capture_unit6 out;
  const double x = 1.0 / 48001;
  const std::string t = tr(dfile_autoname::real2frac(x));
  char want[19];
  std::snprintf(want, sizeof want, "0x%016llX",
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
  EXPECT_EQ(t, want);
  EXPECT_EQ(t.size(), 18u);
  const std::string text = out.text();
  EXPECT_NE(text.find("WARNING from real2frac:"), std::string::npos) << text;
  EXPECT_NE(text.find("WARNING from real2frac:    0.208328993145976E-04 is not a fraction, falling "
                      "back to hex."),
            std::string::npos)
      << text;
}

class IndexFile : public testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    dir = (fs::temp_directory_path() / ("dfile_autoname_" + std::to_string(getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    dir += "/si";  // directory followed by the prefix
  }
  void TearDown() override { fs::remove_all(fs::path(dir).parent_path()); }
};

TEST_F(IndexFile, NamesEntriesAndLookups) {
  const auto at = fcc_at();
  // X = (1, 0, 0): crystal components (q . a_j) = (-1/2, 0, -1/2).
  const std::array<double, 3> x{1.0, 0.0, 0.0}, l{0.5, 0.5, 0.5};
  EXPECT_EQ(dfile_autoname::dfile_generate_name(x, at.view(), "dvscf"), "dvscf.-1o2_0_-1o2");
  EXPECT_EQ(dfile_autoname::dfile_name(x, at.view(), "auto:dvscf", dir, true, 3),
            "dvscf.-1o2_0_-1o2");
  EXPECT_EQ(dfile_autoname::dfile_name(l, at.view(), "auto:dvscf", dir, true, 7), "dvscf.0_1o2_0");
  // The index: one line per entry, in order.
  std::ifstream in(dir + ".dvscf.dfile_dir");
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) ++lines;
  EXPECT_EQ(lines, 2);
  // Found again: no new entry.
  EXPECT_EQ(dfile_autoname::dfile_name(l, at.view(), "auto:dvscf", dir, true, 9), "dvscf.0_1o2_0");
  // Modulo G: L + b1 finds L's entry; an exact look-up does not, and without generate stops.
  std::array<double, 3> lg = l;
  const auto b1 = bg_column(0);
  for (int k = 0; k < 3; ++k) lg[k] += b1[k];
  EXPECT_EQ(dfile_autoname::dfile_name(lg, at.view(), "auto:dvscf", dir, false, 0),
            "dvscf.0_1o2_0");
  capture_unit6 out;
  const auto s = stop_of(
      [&] { dfile_autoname::dfile_name(lg, at.view(), "auto:dvscf", dir, false, 0, false); });
  EXPECT_EQ(s.routine, "dfile_name");
  EXPECT_EQ(s.message, "Requested q vector not found @ dvscf");
  EXPECT_NE(out.text().find("       Error: "), std::string::npos);
  // An exact look-up of a listed vector works.
  EXPECT_EQ(dfile_autoname::dfile_name(x, at.view(), "auto:dvscf", dir, false, 0, false),
            "dvscf.-1o2_0_-1o2");
  // A name that is not automatic is the name itself; another stem has its own index.
  EXPECT_EQ(dfile_autoname::dfile_name(x, at.view(), "myfile", dir, false, 0), "myfile");
  EXPECT_EQ(dfile_autoname::dfile_name(x, at.view(), "auto:drho", dir, true, -1),
            "drho.-1o2_0_-1o2");
  // The q list of the first entries, with their indices; "auto:" is optional here.
  farray<double, 2> q(3, 2);
  farray<int, 1> idx(2);
  dfile_autoname::dfile_get_qlist(q.view(), 2, "dvscf", dir, idx.view());
  for (int k = 1; k <= 3; ++k) {
    EXPECT_DOUBLE_EQ(q(k, 1), x[k - 1]);
    EXPECT_DOUBLE_EQ(q(k, 2), l[k - 1]);
  }
  EXPECT_EQ(idx(1), 3);
  EXPECT_EQ(idx(2), 7);
  // More entries than the index holds.
  farray<double, 2> q3(3, 3);
  farray<int, 1> idx3(3);
  const auto e = stop_of(
      [&] { dfile_autoname::dfile_get_qlist(q3.view(), 3, "auto:dvscf", dir, idx3.view()); });
  EXPECT_EQ(e.routine, "dfile_get_qlist");
  EXPECT_EQ(e.message, "Error while reading q point");
  EXPECT_EQ(e.code, 3);
}

TEST_F(IndexFile, IndexInMissingDirectoryCannotBeOpened) {
  const auto at = fcc_at();
  const std::array<double, 3> x{1.0, 0.0, 0.0};
  const auto s = stop_of(
      [&] { dfile_autoname::dfile_name(x, at.view(), "auto:dvscf", dir + "/no/such/", true, 1); });
  EXPECT_EQ(s.routine, "open_dfile_directory");
  EXPECT_EQ(s.message.rfind("Cannot open: ", 0), 0u);
}

// The pattern file: written under the index name of q with ".pat", read back unchanged; the
// index of the data file's stem holds the entry.
TEST_F(IndexFile, PatternFileRoundTrip) {
  const int nat = 2, n = 6;
  cell_base::at = fcc_at();
  io_files::prefix = "si";
  io_files::proc_suffix = "000001";  // the first process of the image: no suffix
  const std::string d = fs::path(dir).parent_path().string() + "/";
  farray<int, 1> npert(n), npert_r(n);
  farray<std::complex<double>, 2> u(n, n), u_r(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) u(i, j) = {0.1 * i - 0.01 * j, 1.0 / (i + j)};
  npert(1) = 2, npert(2) = 2, npert(3) = 1, npert(4) = 1;
  int nirr = 4, nirr_r = 0;
  std::array<double, 3> xq{1.0, 0.0, 0.0}, xq_r{};
  io_pattern(nat, "auto:drho", nirr, npert.view(), u.view(), xq, d, +1);
  EXPECT_TRUE(fs::exists(d + "si.drho.-1o2_0_-1o2.pat"));
  EXPECT_TRUE(fs::exists(d + "si.drho.dfile_dir"));
  xq_r = xq;  // the name is looked up for this q
  io_pattern(nat, "auto:drho", nirr_r, npert_r.view(), u_r.view(), xq_r, d, -1);
  EXPECT_EQ(nirr_r, 4);
  for (int i = 1; i <= nirr; ++i) EXPECT_EQ(npert_r(i), npert(i));
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(u_r(i, j), u(i, j));
  for (int k = 0; k < 3; ++k) EXPECT_EQ(xq_r[k], xq[k]);
  // A plain name is the file name itself.
  io_pattern(nat, "mydrho", nirr, npert.view(), u.view(), xq, d, +1);
  EXPECT_TRUE(fs::exists(d + "si.mydrho.pat"));
  const auto s =
      stop_of([&] { io_pattern(nat, "mydrho", nirr, npert.view(), u.view(), xq, d, 2); });
  EXPECT_EQ(s.routine, "io_pattern");
  EXPECT_EQ(s.message, "wrong iflag");
  EXPECT_EQ(s.code, 3);
}

// A name in the index that would leave the directory is refused before anything opens it.
TEST_F(IndexFile, NamesFromTheIndexStayInside) {
  const auto at = fcc_at();
  {
    std::ofstream idx(dir + ".dvscf.dfile_dir");
    idx << " 1.0 0.0 0.0 -0.5 0.0 -0.5 1 ../../outside\n";
    idx << " 0.5 0.5 0.5 0.0 0.5 0.0 2 inside.name\n";
  }
  const std::array<double, 3> x{1.0, 0.0, 0.0}, l{0.5, 0.5, 0.5};
  const auto s =
      stop_of([&] { dfile_autoname::dfile_name(x, at.view(), "auto:dvscf", dir, false, 0); });
  EXPECT_EQ(s.routine, "dfile_name");
  EXPECT_EQ(dfile_autoname::dfile_name(l, at.view(), "auto:dvscf", dir, false, 0), "inside.name");
}

}  // namespace
