// The kernel-table reader: default names, where the table is looked for, the digest, one read
// per run, the values and the failures; and the interpolation pieces that need no grid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "nonlocal_test_support.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "xc/kernel_table.hpp"
#include "xc/xc_vdW_DF.hpp"

namespace {

using namespace sorvane;
namespace kt = kernel_table;
namespace fs = std::filesystem;

// Depends on the throwing handler that SetUp installs: the stop then arrives as an exception whose
// info is handed back. If f returns normally, a test failure is recorded and an empty info
// returned, so the caller's own checks still run.
fatal_stop_info fatal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  ADD_FAILURE() << "no fatal stop";
  return {};
}

// Independent reference for the digest the reader reports. The command prints the 32 hex digits
// first and the file name after them, hence the cut at 32. If the pipe cannot be opened the result
// is empty.
std::string md5sum(const std::string& path) {
  std::string cmd = "md5sum '" + path + "'", out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[256];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out.substr(0, 32);
}

// The name is held in a blank-padded field, so the padding has to go before it can be compared
// with a literal.
std::string name_now() { return std::string(trim_trailing(kt::vdw_table_name)); }

// Strictly increasing but unevenly spaced points, as the reader demands an increasing mesh: n = 4
// gives 0.05, 0.46, 0.89, 1.34.
std::vector<double> mesh_of(int n) {
  std::vector<double> q;
  for (int i = 0; i < n; ++i) q.push_back(0.05 + 0.4 * i + 0.01 * i * i);
  return q;
}

class KernelTable : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = set_fatal_stop_handler(throwing_fatal_stop_handler);
    // The table lives in namespace-level state that outlasts a test, and an initialization with a
    // table present reads nothing. Without this, a test could see its predecessor's table.
    kt::deallocate_kernel_table();
  }
  void TearDown() override {
    kt::deallocate_kernel_table();
    set_fatal_stop_handler(previous_);
  }
  fatal_stop_handler previous_;
};

TEST_F(KernelTable, BlankNameReadsTheDefaultTableOfTheIndex) {
  nltest::write_table("vdW_kernel_table", mesh_of(4), 16, 20.0);
  nltest::write_table("rVV10_kernel_table", mesh_of(3), 12, 25.0);
  // The two files differ in mesh size, so Nqs tells which one was read. Index 3 alone selects the
  // rVV10 name.
  const struct {
    int inlc;
    const char* name;
    int nqs;
  } cases[] = {{1, "vdW_kernel_table", 4}, {2, "vdW_kernel_table", 4}, {3, "rVV10_kernel_table", 3},
               {4, "vdW_kernel_table", 4}, {5, "vdW_kernel_table", 4}, {6, "vdW_kernel_table", 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inlc);
    // Has to forget the name as well as the arrays: otherwise index 3 would find the vdW name left
    // by index 2 instead of a blank one.
    kt::deallocate_kernel_table();
    kt::initialize_kernel_table(c.inlc, "./");
    EXPECT_EQ(name_now(), c.name);
    EXPECT_EQ(kt::Nqs, c.nqs);
    EXPECT_EQ(kt::vdw_kernel_md5, md5sum(c.name));
  }
}

TEST_F(KernelTable, WorkingDirectoryWinsOverThePseudopotentialDirectory) {
  fs::create_directory("pseudo");
  nltest::write_table("pseudo/vdW_kernel_table", mesh_of(5), 16, 20.0);
  nltest::write_table("vdW_kernel_table", mesh_of(3), 16, 20.0);
  kt::initialize_kernel_table(1, "pseudo/");
  EXPECT_EQ(kt::Nqs, 3);
  EXPECT_EQ(kt::vdw_kernel_md5, md5sum("vdW_kernel_table"));
  // Only in the pseudopotential directory: read from there.
  kt::deallocate_kernel_table();
  fs::remove("vdW_kernel_table");
  // The directory is given without its trailing slash here and with one above; both spellings must
  // work.
  kt::initialize_kernel_table(2, "pseudo");
  EXPECT_EQ(kt::Nqs, 5);
  EXPECT_EQ(kt::vdw_kernel_md5, md5sum("pseudo/vdW_kernel_table"));
}

TEST_F(KernelTable, AbsolutePathsAndLongDirectoriesAreNotCut) {
  // A directory of more than 1000 characters.
  std::string dir = fs::current_path().string();
  // Each round adds 201 characters, and the directory is made at once because create_directory
  // makes one level only. A start of 50 characters ends at 1256 after six rounds.
  while (dir.size() < 1100) {
    dir += "/" + std::string(200, 'd');
    fs::create_directory(dir);
  }
  nltest::write_table(dir + "/my_table", mesh_of(4), 16, 20.0);
  kt::vdw_table_name = fixed_text("my_table", 256);
  kt::initialize_kernel_table(1, dir);
  EXPECT_EQ(kt::Nqs, 4);
  kt::deallocate_kernel_table();
  // Now the name itself carries the whole path, in a field widened to 1280 characters. The
  // directory argument leads nowhere, so the table is found only if the name is used as it stands.
  kt::vdw_table_name = fixed_text(dir + "/my_table", 256 + 1024);
  kt::initialize_kernel_table(3, "nowhere");
  EXPECT_EQ(kt::Nqs, 4);
}

TEST_F(KernelTable, ValuesAreReadAndMirroredIntoBothPairOrders) {
  const std::vector<double> q = mesh_of(4);
  const int nr = 20;
  const double r_max = 30.0;
  nltest::write_table("vdW_kernel_table", q, nr, r_max);
  kt::initialize_kernel_table(1, "./");
  ASSERT_EQ(kt::Nqs, 4);
  EXPECT_EQ(kt::Nr_points, nr);
  EXPECT_DOUBLE_EQ(kt::r_max, r_max);
  EXPECT_DOUBLE_EQ(kt::dk, 2.0 * std::numbers::pi / r_max);
  EXPECT_DOUBLE_EQ(kt::q_min, q.front());
  EXPECT_DOUBLE_EQ(kt::q_cut, q.back());
  const double dk = 2.0 * std::numbers::pi / r_max;
  // All 16 ordered pairs are compared, so (a, b) and (b, a) are both checked. Pair indices start
  // at 1, while the k index starts at 0 and runs to nr inclusive.
  for (int a = 1; a <= 4; ++a)
    for (int b = 1; b <= 4; ++b) {
      EXPECT_NEAR(kt::q_mesh(a), q[a - 1], 1e-14 * q[a - 1]);
      std::vector<double> y(nr + 1);
      for (int i = 0; i <= nr; ++i) {
        y[i] = nltest::model_kernel(i * dk, q[a - 1], q[b - 1]);
        EXPECT_NEAR(kt::kernel(i, a, b), y[i], 1e-13 * std::abs(y[i]) + 1e-300);
      }
      // Second derivatives are recomputed from the model values rather than taken from the file,
      // so the stored ones are checked against a separate calculation.
      const auto d2 = nltest::natural_spline(y, dk);
      for (int i = 0; i <= nr; ++i)
        EXPECT_NEAR(kt::d2phi_dk2(i, a, b), d2[i], 1e-13 * std::abs(d2[i]) + 1e-300);
    }
}

TEST_F(KernelTable, SecondCallReadsNothingAndKeepsNameAndDigestOfTheTableRead) {
  nltest::write_table("vdW_kernel_table", mesh_of(4), 16, 20.0);
  kt::initialize_kernel_table(1, "./");
  const std::string md5 = kt::vdw_kernel_md5;
  // Another name, then the file gone: nothing is opened again.
  nltest::write_table("other_table", mesh_of(6), 16, 20.0);
  fs::remove("vdW_kernel_table");
  // This table exists and has 6 mesh points, so a second read would show up as Nqs = 6.
  kt::vdw_table_name = fixed_text("other_table", 256);
  kt::initialize_kernel_table(1, "./");
  EXPECT_EQ(kt::Nqs, 4);
  EXPECT_EQ(kt::vdw_kernel_md5, md5);
  EXPECT_EQ(name_now(), "vdW_kernel_table");
  // A blank name with index 3 would normally select the rVV10 default; with a table present the
  // name must go back to the one read.
  kt::vdw_table_name = std::string(256, ' ');
  kt::initialize_kernel_table(3, "./");
  EXPECT_EQ(name_now(), "vdW_kernel_table");
  EXPECT_EQ(kt::Nqs, 4);
}

TEST_F(KernelTable, OnePointMeshGivesEqualLimits) {
  nltest::write_table("vdW_kernel_table", {0.7}, 8, 20.0);
  kt::initialize_kernel_table(1, "./");
  EXPECT_EQ(kt::Nqs, 1);
  EXPECT_EQ(kt::q_cut, kt::q_min);
  EXPECT_DOUBLE_EQ(kt::q_cut, 0.7);
}

TEST_F(KernelTable, MissingShortAndMalformedTablesStop) {
  auto full_text = [] {
    nltest::write_table("t", mesh_of(3), 8, 20.0);
    std::ifstream f("t");
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  const std::string text = full_text();
  const std::size_t second_line = text.find('\n') + 1;
  // The broken files are cut from one valid text, and each expected fragment names the item at
  // which reading must stop. The "empty" case holds a newline because an empty string here means
  // that no file is written.
  const struct {
    const char* what;
    std::string content;  // empty: no file at all
    std::string message;  // expected fragment
  } cases[] = {
      {"missing", "", "vdW_kernel_table file not found"},
      {"empty", "\n", "Nqs and Nr_points"},
      {"cut in the kernel", text.substr(0, text.size() / 3), "kernel of pair"},
      {"cut in the second derivatives", text.substr(0, text.size() - 40), "d2phi_dk2 of pair"},
      {"cut line", text.substr(0, second_line + 10), "r_max"},
      {"letters for a number", text.substr(0, second_line) + "   1.0000000000000xE+01\n", "r_max"},
      {"zero sizes", "    0    8\n", "wrong Nqs or Nr_points"},
      {"mesh not increasing",
       "    2    1\n" + edit::sformat("(1p4e23.14)", 20.0) + "\n" +
           edit::sformat("(1p4e23.14)", 1.0, 0.5) + "\n",
       "q_mesh not increasing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kt::deallocate_kernel_table();
    fs::remove("vdW_kernel_table");
    if (!c.content.empty()) std::ofstream("vdW_kernel_table") << c.content;
    const auto info = fatal_of([] { kt::initialize_kernel_table(1, "./"); });
    EXPECT_EQ(info.routine, "read_kernel_table");
    EXPECT_NE(info.message.find(c.message), std::string::npos) << info.message;
    if (!c.content.empty())
      EXPECT_NE(info.message.find("vdW_kernel_table"), std::string::npos) << info.message;
    EXPECT_EQ(info.code, 1);
    // A failed read must not leave a table behind, or the next initialization would take it as
    // already read. The last check below relies on this, as it does not deallocate first.
    EXPECT_FALSE(kt::kernel.allocated());
  }
  fs::remove("vdW_kernel_table");
  EXPECT_EQ(fatal_of([] { kt::initialize_kernel_table(1, "./"); }).message,
            "vdW_kernel_table file not found");
}

// Kernel interpolation: the table at its own wave numbers, the natural spline of the model in
// between, its k-derivative against differences, and the end of the table.
TEST_F(KernelTable, KernelInterpolationAndItsDerivative) {
  const std::vector<double> q = mesh_of(3);
  const int nr = 40;
  const double r_max = 20.0, dk = 2.0 * std::numbers::pi / r_max;
  nltest::write_table("vdW_kernel_table", q, nr, r_max);
  kt::initialize_kernel_table(1, "./");
  farray<double, 2> phi(3, 3), dphi(3, 3), p1(3, 3), m1(3, 3);
  // At a grid point the interpolation must return the tabulated value itself, so the comparison is
  // exact.
  vdw_df::interpolate_kernel(7 * dk, phi.view());
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) EXPECT_EQ(phi(a, b), kt::kernel(7, a, b));
  for (double k : {0.013, 0.77, 3.3, 11.9}) {
    SCOPED_TRACE(k);
    vdw_df::interpolate_kernel(k, phi.view());
    vdw_df::interpolate_dkernel_dk(k, dphi.view());
    const double h = 1e-5;
    vdw_df::interpolate_kernel(k + h, p1.view());
    vdw_df::interpolate_kernel(k - h, m1.view());
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) {
        // The spline of a smooth function on a fine mesh is close to the function (the
        // natural end condition costs most near k = 0).
        EXPECT_NEAR(phi(a, b), nltest::model_kernel(k, q[a - 1], q[b - 1]), k < 1 ? 2e-3 : 2e-4);
        EXPECT_EQ(phi(a, b), phi(b, a));
        EXPECT_NEAR(dphi(a, b), (p1(a, b) - m1(a, b)) / (2 * h), 1e-7);
      }
  }
  // The upper end is excluded: k = 40 dk, about 12.57, is already out of range although the table
  // has a value there.
  for (double k : {nr * dk, nr * dk + 1.0}) {
    const auto info = fatal_of([&] { vdw_df::interpolate_kernel(k, phi.view()); });
    EXPECT_EQ(info.routine, "interpolate kernel");
    EXPECT_EQ(info.message, "k value requested is out of range");
    EXPECT_EQ(info.code, 1);
  }
}

// The spline basis of the q mesh reproduces constants and straight lines exactly (natural
// spline of a linear function), and the saturation follows its series.
TEST(NonlocalPieces, SplineTableAndSaturation) {
  const std::vector<double> qv = mesh_of(6);
  farray<double, 1> x(6);
  for (int i = 1; i <= 6; ++i) x(i) = qv[i - 1];
  farray<double, 2> d2(6, 6);
  vdw_df::initialize_spline_interpolation(x.view(), d2.view());
  for (int i = 1; i <= 6; ++i) {
    double constant = 0.0, linear = 0.0;
    // Summing over a with weights 1 or x(a) gives the spline of a constant or of a straight line,
    // whose second derivative is zero at each mesh point i.
    for (int a = 1; a <= 6; ++a) {
      constant += d2(a, i);
      linear += x(a) * d2(a, i);
    }
    EXPECT_NEAR(constant, 0.0, 1e-12);
    EXPECT_NEAR(linear, 0.0, 1e-12);
  }
  // The natural end condition makes the second derivative zero at the first and last mesh points,
  // here exactly.
  EXPECT_EQ(d2(1, 1), 0.0);
  EXPECT_EQ(d2(3, 6), 0.0);
  for (double q : {1e-4, 0.3, 1.7, 4.9, 5.0, 7.5}) {
    SCOPED_TRACE(q);
    const double qc = 5.0;
    double q0 = 0, dq = 0;
    vdw_df::saturate_q(q, qc, q0, dq);
    // Twelve terms of the series of -ln(1 - q/qc). At q = qc = 5 the sum is about 3.103, which
    // gives q0 of about 4.775.
    double S = 0;
    for (int m = 1; m <= 12; ++m) S += std::pow(q / qc, m) / m;
    EXPECT_NEAR(q0, qc * (1 - std::exp(-S)), 1e-14);
    // Equality must be allowed: at q = 7.5 the sum is near 43, so the exponential is lost in
    // rounding and q0 becomes 5 exactly.
    EXPECT_LE(q0, qc);
    const double h = 1e-6;
    double qp = 0, qm = 0, d = 0;
    vdw_df::saturate_q(q + h, qc, qp, d);
    vdw_df::saturate_q(q - h, qc, qm, d);
    EXPECT_NEAR(dq, (qp - qm) / (2 * h), 1e-8);
  }
  double q0 = 0, dq = 0;
  vdw_df::saturate_q(1e-4, 5.0, q0, dq);
  // For small q the truncated series cancels the exponential up to the thirteenth power of q/qc,
  // so q0 equals q to rounding.
  EXPECT_NEAR(q0, 1e-4, 1e-15);
}

}  // namespace
