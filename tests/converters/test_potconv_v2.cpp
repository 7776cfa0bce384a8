// The converters into version 2 at the level of their routines: the CPMD analytic separable
// form against the test helper's tabulation of the same parameters, the CPMD grid check and
// Gamma function, and the CASINO table and wavefunction readers on tables of known functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/write_upf/write_upf_v2.hpp"
#include "converters/casino_pp.hpp"
#include "converters/cpmd_converter.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "runtime/text_helpers.hpp"
#include "tests/pseudo/old_formats_test_util.hpp"
#include "tests/pseudo/upf_test_file.hpp"

using namespace sorvane;
namespace fs = std::filesystem;
namespace cp = casino_pp;
using old_formats::expect_stop;
using old_formats::read_with;
using old_formats::stop_of;

namespace {

const std::string data = std::string(SORVANE_TEST_DATA);

// Shared fixture. Each test gets its own scratch directory and a fresh copy of the grid settings
// that the CASINO routines keep in namespace variables, so a test may change these without
// restoring them.
struct PotconvV2 : old_formats::reader_test {
  fs::path dir;
  void SetUp() override {
    old_formats::reader_test::SetUp();
    // The test name and the process id together keep tests that run at the same time in separate
    // directories.
    dir = fs::temp_directory_path() /
          ("potconv_v2_" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
           std::to_string(::getpid()));
    // Clears what an interrupted run with the same process id may have left; a missing directory
    // is no error here.
    fs::remove_all(dir);
    fs::create_directories(dir);
    cp::xmin = -7.0;
    cp::dx = 1.0 / 75.0;
    cp::tn_grid = true;
    cp::tn_prefac = 7.5e-07;
  }
  void TearDown() override {
    fs::remove_all(dir);
    old_formats::reader_test::TearDown();
  }
  std::string file(const std::string& name, const std::string& text) {
    const std::string p = (dir / name).string();
    old_formats::write_text(p, text);
    return p;
  }
  // The record written by the version-2 writer and read back by read_upf (status returned).
  int write_and_read(const pseudo_types::pseudo_upf& in, pseudo_types::pseudo_upf& out) {
    const std::string p = (dir / "out.UPF").string();
    file_units::open_spec spec;
    spec.file = p;
    spec.status = "unknown";
    spec.action = "write";
    spec.form = "formatted";
    EXPECT_EQ(file_units::open(44, spec), 0);
    write_upf_v2_module::write_upf_v2(44, in);
    // The unit has to be closed before read_upf opens the same path by name, or the record might
    // not be fully on disk.
    file_units::close(44);
    radial_grids::radial_grid_type grid;
    pseudo_types::nullify_pseudo_upf(out);
    // A start value other than 0, so that a read that never sets the status cannot look like a
    // success.
    int status = 99;
    upf_module::read_upf(out, grid, status, std::nullopt, p);
    return status;
  }
};

// Seventeen digits after the point make 18 significant ones, enough for a double to survive the
// trip through text. The errors measured by the tests then come from the converters. The leading
// blank separates the fields on a line.
std::string e17(double x) {
  char b[40];
  std::snprintf(b, sizeof b, " %.17e", x);
  return b;
}

// ---------------------------------------------------------------------------------------------
// CPMD, the analytic separable form: a file written from the parameters of Si.gth.

// The parameters of the Si.gth file (a title, then zatom zion, format line, rloc nloc c1..,
// the number of channels, per channel r nproj h11 h12 ..., then the rest of the triangle).
struct gth_params {
  double z = 0, zion = 0, rloc = 0;
  std::vector<double> c;
  std::vector<double> r;               // per l
  std::vector<std::vector<double>> h;  // per l, packed upper triangle row by row
  std::vector<int> np;
};

// Reads the file line by line, since the position of a line decides its meaning; titles and
// trailing text are dropped by taking only the leading numbers.
gth_params read_si_gth() {
  std::ifstream in(data + "/Si.gth");
  std::string line;
  gth_params g;
  std::getline(in, line);
  std::getline(in, line);
  std::istringstream(line) >> g.z >> g.zion;
  std::getline(in, line);
  std::getline(in, line);
  {
    std::istringstream s(line);
    int nloc = 0;
    s >> g.rloc >> nloc;
    g.c.resize(nloc);
    for (double& x : g.c) s >> x;
  }
  std::getline(in, line);
  const int nch = std::stoi(line);
  for (int l = 0; l < nch; ++l) {
    std::getline(in, line);
    std::istringstream s(line);
    double r = 0;
    int n = 0;
    s >> r >> n;
    g.r.push_back(r);
    g.np.push_back(n);
    // The first row of the triangle stands on the line of r and the projector count, and each
    // later row has its own line. With n = 2 this gives h11 h12 from the first line and h22 from
    // the second, stored in that order.
    std::vector<double> h;
    for (int i = 0; i < n; ++i) {
      if (i > 0) {
        std::getline(in, line);
        // The stream of the previous row is used up, so it is replaced as a whole, which also
        // resets its end-of-input state.
        s = std::istringstream(line);
      }
      for (int j = i; j < n; ++j) {
        double x = 0;
        s >> x;
        h.push_back(x);
      }
    }
    g.h.push_back(h);
    if (l > 0) std::getline(in, line);  // spin-orbit coefficients of l > 0
  }
  return g;
}

// Writes one line per channel: radius, projector count, then the packed triangle. For two s
// projectors that is r 2 h11 h12 h22. np[l] and the length of h[l] must agree, because the count
// is written from one and the values from the other.
std::string cpmd_goedecker(const gth_params& g) {
  std::ostringstream f;
  f << "&ATOM\n Z  = " << g.z << "\n ZV = " << g.zion << "\n XC = 1100 .666667\n"
    << " TYPE = NORMCONSERVING GOEDECKER\n&END\n&INFO\n From Si.gth\n&END\n&POTENTIAL\n"
    << "    GOEDECKER\n " << g.r.size() << "   LMAX\n"
    << e17(g.rloc) << "   RC\n " << g.c.size();
  for (double c : g.c) f << e17(c);
  f << "   #C\n";
  for (std::size_t l = 0; l < g.r.size(); ++l) {
    f << e17(g.r[l]) << " " << g.np[l];
    for (double h : g.h[l]) f << e17(h);
    f << "\n";
  }
  f << "&END\n";
  return f.str();
}

// Runs the whole path: parameters to CPMD text, read and converted, written as version 2 and read
// back. The comparison is made on the record read back, so an error in the writer or in read_upf
// shows here too.
TEST_F(PotconvV2, GoedeckerFormEqualsTheAnalyticTables) {
  const gth_params g = read_si_gth();
  // The checks below rely on two s projectors followed by one p projector, so other parameters
  // stop the test at once.
  ASSERT_EQ(g.np, (std::vector<int>{2, 1}));
  const std::string p = file("Si_gth.psp", cpmd_goedecker(g));
  pseudo_types::pseudo_upf upf;
  pseudo_types::nullify_pseudo_upf(upf);
  testing::internal::CaptureStdout();
  read_with(p, cpmd::read_cpmd);
  cpmd::convert_cpmd(upf);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Notice: atomic wfcs not found"), std::string::npos);

  pseudo_types::pseudo_upf back;
  ASSERT_EQ(write_and_read(upf, back), 0);
  // The default grid for z = 14: 1141 points, the helper's log mesh.
  const upf_test::mesh_t m = upf_test::log_mesh(14.0);
  // Both lengths are asserted because the loop indexes the two tables with one counter, and a
  // shorter one would be read past its end.
  ASSERT_EQ(back.mesh_size, 1141);
  ASSERT_EQ(m.size(), 1141);
  const upf_test::species s = upf_test::silicon();
  double local = 0.0, beta = 0.0;
  for (int i = 1; i <= m.size(); ++i) {
    const double r = m.r[i - 1];
    // The tolerance is relative because the radii span several orders of magnitude.
    EXPECT_NEAR(back.r(i), r, 1e-14 * r);
    local = std::max(local, std::abs(back.vloc(i) - upf_test::gth_vloc(s, r)));
    // The factor 2 on beta belongs with the D = h / 2 checked further down: 2 * (h / 2) * 2 = 2h,
    // the Hartree coefficient expressed in Ry.
    for (int k = 1; k <= 3; ++k)
      beta = std::max(
          beta, std::abs(back.beta(i, k) - 2.0 * r * upf_test::gth_projector(s.proj[k - 1], r)));
  }
  EXPECT_LT(local, 1e-10);
  EXPECT_LT(beta, 1e-10);
  // Projectors 1S, 2S, 1P; D in Ry is h / 2, h12 in both places.
  ASSERT_EQ(back.number_of_proj, 3);
  EXPECT_EQ(std::string(back.beta_label(1)), "1S");
  EXPECT_EQ(std::string(back.beta_label(2)), "2S");
  EXPECT_EQ(std::string(back.beta_label(3)), "1P");
  EXPECT_EQ(back.lll(3), 1);
  // The helper keeps h as a flat 3 by 3 array with the first index running fastest, so element (1,
  // 2) is entry 0 + 3 * 1 = 3.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j)
      EXPECT_NEAR(back.dij(i, j), s.h[(i - 1) + 3 * (j - 1)] / 2.0, 1e-15) << i << j;
  // The generated file has no wavefunction section, which is also why the notice is expected
  // above.
  EXPECT_EQ(back.number_of_wfc, 0);
  EXPECT_EQ(std::string(trim_trailing(back.pseudo_type)), "NC");
  EXPECT_EQ(std::string(trim_trailing(back.relativistic)), "scalar");  // z up to 18
  EXPECT_EQ(std::string(trim_trailing(back.functional)), "SLA-PZ-NOGX-NOGC");
  EXPECT_EQ(std::string(trim_trailing(back.author)), "Goedecker/Teter/Hutter/Hartwigsen");
}

TEST_F(PotconvV2, GoedeckerCouplingBetweenProjectorsOfOneChannel) {
  gth_params g = read_si_gth();
  // Values whose halves are exact in binary, so the D elements can be compared for equality: 0.25
  // / 2 = 0.125 and 2.0 / 2 = 1.0.
  g.h[0] = {3.0, 0.25, 2.0};  // h11 h12 h22 of s
  const std::string p = file("h12.psp", cpmd_goedecker(g));
  pseudo_types::pseudo_upf upf;
  pseudo_types::nullify_pseudo_upf(upf);
  testing::internal::CaptureStdout();
  read_with(p, cpmd::read_cpmd);
  cpmd::convert_cpmd(upf);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(upf.dij(1, 2), 0.125);
  EXPECT_EQ(upf.dij(2, 1), 0.125);
  EXPECT_EQ(upf.dij(2, 2), 1.0);
  // Projector 3 is the p one, and channels of different l do not couple.
  EXPECT_EQ(upf.dij(1, 3), 0.0);
  // Each extent odd, the last point where the projector exceeds 1e-12, raised to odd.
  for (int k = 1; k <= 3; ++k) {
    const int e = upf.cutoff_radius_index(k);
    EXPECT_EQ(e % 2, 1);
    // If the last point above the threshold is 200, the extent becomes 201, where beta may already
    // be below it. If it is 201, the extent stays there. One of the two points e - 1 and e
    // therefore has to exceed 1e-12.
    EXPECT_GT(std::abs(upf.beta(e - 1, k)) + std::abs(upf.beta(e, k)), 1e-12);
    for (int i = e + 1; i <= upf.mesh_size; ++i) EXPECT_LE(std::abs(upf.beta(i, k)), 1e-12);
  }
}

TEST_F(PotconvV2, GammaOfHalfIntegersAndTheEqualsSign) {
  // The argument n stands for Gamma(n - 1/2), so mygamma(2) is Gamma(1.5), about 0.886. The
  // tolerance grows with n because the values do.
  for (int n = 2; n <= 9; ++n) EXPECT_NEAR(cpmd::mygamma(n), std::tgamma(n - 0.5), 1e-12 * n);
  expect_stop([] { cpmd::mygamma(1); }, "mygamma", "unexpected input argument", 1);
  // The result is the position of the first equals sign counted from 1, and 0 when there is none.
  EXPECT_EQ(cpmd::locate(" Z = 14"), 4);
  EXPECT_EQ(cpmd::locate("  14   "), 0);
  EXPECT_EQ(cpmd::locate("A=B=C"), 2);
}

// The second argument may be negative, to derive the step from the radii, or the logarithmic step
// itself, or the ratio of neighbouring radii. On this grid the step is 0.05 and the ratio
// exp(0.05), about 1.051.
TEST_F(PotconvV2, GridCheckTakesTheStepOrTheRatio) {
  farray<double, 1> r(101);
  for (int i = 1; i <= 101; ++i) r(i) = 1e-4 * std::exp((i - 1) * 0.05);
  testing::internal::CaptureStdout();
  EXPECT_NEAR(cpmd::check_radial_grid(-1.0, 101, r.view()), 0.05, 1e-14);
  EXPECT_EQ(cpmd::check_radial_grid(0.05, 101, r.view()), 0.05);
  EXPECT_NEAR(cpmd::check_radial_grid(std::exp(0.05), 101, r.view()), 0.05, 1e-14);
  // 0.07 matches neither the step nor the ratio of an otherwise regular grid, which gives code 2;
  // an irregular grid gives code 1 below.
  expect_stop([&] { cpmd::check_radial_grid(0.07, 101, r.view()); }, "potconvb",
              "unknown real-space grid", 2);
  // Point 50 is 1e-4 * exp(49 * 0.05), about 1.16e-3, so this moves it by nearly 2 percent and
  // breaks the constant ratio.
  r(50) += 2e-5;
  expect_stop([&] { cpmd::check_radial_grid(-1.0, 101, r.view()); }, "potconvb",
              "unknown real-space grid", 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("amesh = log (value read from file) =   0.050000"), std::string::npos);
  EXPECT_NE(out.find("grid point   50: found "), std::string::npos) << out;
}

// ---------------------------------------------------------------------------------------------
// CASINO tables of known functions.

struct casino_case {
  std::string title = "Si pseudopotential                   Si";
  double z = 14, zp = 4;
  int lloc = 2;
  int mesh = 301;
  bool r0 = false;  // first radius 0
};

std::vector<double> radii(const casino_case& c) {
  // The default 301 points run from 1e-3 to 1e-3 * exp(9), about 8.1. The spacing 0.03 differs
  // from cp::dx, so an expected rab built from dx cannot be met by a step taken from the radii.
  // With r0 set, only the first radius changes.
  std::vector<double> r;
  for (int i = 0; i < c.mesh; ++i) r.push_back(c.r0 && i == 0 ? 0.0 : 1e-3 * std::exp(0.03 * i));
  return r;
}
// Two channels differ only by (l1 - l2) * exp(-r * r), which dies off quickly, while the common
// part tends to -8 / r, that is -2 * zp / r for zp = 4. At r = 0 the quotient is undefined, so
// callers must not pass 0.
double potential(int l, double r) {  // Ry
  return -8.0 * std::erf(r) / r + (1.0 + l) * std::exp(-r * r);
}
// This is r times the radial function, without normalization, so its integral must not be taken as
// 1.
double orbital(int n, int l, double r) { return std::pow(r, l + 1) * std::exp(-r / n); }

// Writes channels 0 to channels - 1 whatever c.lloc says, which lets the refusal tests name a
// local channel that the table lacks.
std::string casino_table(const casino_case& c, int channels) {
  const std::vector<double> r = radii(c);
  std::ostringstream f;
  f << c.title << "\nAtomic number and pseudo-charge\n"
    << c.z << " " << c.zp
    << "\nEnergy units (rydberg/hartree/ev):\nrydberg\nAngular momentum of local component\n"
    << c.lloc << "\nNLRULE override\n0 0\nNumber of grid points\n"
    << c.mesh << "\nR(i) in atomic units\n";
  for (double x : r) f << e17(x) << "\n";
  for (int l = 0; l < channels; ++l) {
    f << "r*potential (L=" << l << ") in Ry\n";
    // The table holds r times the potential, whose limit at the origin is 0; writing that directly
    // avoids 0 / 0 in potential().
    for (double x : r) f << e17(x == 0.0 ? 0.0 : x * potential(l, x)) << "\n";
  }
  return f.str();
}

struct orb {
  std::string label;
  int n, l;
};
// The electron list has one n l pair per electron, so a repeated pair raises the occupation of
// that orbital. A block without any electron is allowed and ends up with occupation 0.
std::string awfn(const casino_case& c, const std::vector<orb>& blocks,
                 const std::vector<std::pair<int, int>>& electrons) {
  const std::vector<double> r = radii(c);
  std::ostringstream f;
  f << "title\natom\nSi\nNumber of orbitals\n"
    << blocks.size() << "\noccupations\n"
    << "up down\n"
    << electrons.size() << " 0\nelectrons\n";
  for (std::size_t k = 0; k < electrons.size(); ++k)
    f << k + 1 << " " << electrons[k].first << " " << electrons[k].second << "\n";
  f << "Radial grid\n" << c.mesh << "\n";
  for (double x : r) f << e17(x) << "\n";
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    // The padding shrinks by one blank from the tenth orbital on, so the label stays in the same
    // column.
    f << "Orbital #" << (k + 1 < 10 ? "   " : "  ") << k + 1 << blocks[k].label << "\n"
      << k + 1 << " " << blocks[k].n << " " << blocks[k].l << "\n";
    for (double x : r) f << e17(orbital(blocks[k].n, blocks[k].l, x)) << "\n";
  }
  return f.str();
}

// Reads the table and the wavefunction files and converts them.
void read_convert(const std::string& table, const std::vector<std::string>& wfcs,
                  pseudo_types::pseudo_upf& upf) {
  std::vector<int> units_in;
  for (const auto& w : wfcs) units_in.push_back(old_formats::open_read(w));
  const int t = old_formats::open_read(table);
  // The capture starts after the files are open and covers only the reader, whose whole output is
  // compared below.
  testing::internal::CaptureStderr();
  try {
    cp::read_casino(t, units_in);
  } catch (...) {
    // A stop leaves the reader as an exception. The capture must be ended first, since gtest
    // allows only one at a time, and the units closed; then the exception goes on to the caller
    // that checks it.
    testing::internal::GetCapturedStderr();
    file_units::close(t);
    for (int u : units_in) file_units::close(u);
    throw;
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Pseudopotential successfully read\n");
  file_units::close(t);
  for (int u : units_in) file_units::close(u);
  pseudo_types::nullify_pseudo_upf(upf);
  // The conversion takes no input argument: it works on what read_casino has left in the
  // namespace, so it has to follow the read, and the files may already be closed.
  cp::convert_casino(upf);
}

TEST_F(PotconvV2, CasinoProjectorsFromTheChannelDifferences) {
  struct row {
    int lloc, l_max;
    std::vector<int> proj_l;
  };
  // The local channel has no difference to itself and so gets no projector. With lloc = 2 the
  // projectors are s and p and l_max is 1; with lloc = 0 they are p and d and l_max is 2.
  for (const row& c : {row{2, 1, {0, 1}}, row{0, 2, {1, 2}}}) {
    casino_case k;
    k.lloc = c.lloc;
    const std::string t = file("t.dat", casino_table(k, 3));
    const std::string w = file(
        "w.awfn", awfn(k, {{"3S", 3, 0}, {"3P", 3, 1}, {"3D", 3, 2}}, {{3, 0}, {3, 0}, {3, 1}}));
    pseudo_types::pseudo_upf upf;
    read_convert(t, {w}, upf);
    EXPECT_EQ(upf.l_max, c.l_max);
    ASSERT_EQ(upf.number_of_proj, 2);
    const std::vector<double> r = radii(k);
    // An odd mesh: the extent is the whole mesh.
    const int extent = k.mesh;
    for (int b = 1; b <= 2; ++b) {
      const int l = upf.lll(b);
      EXPECT_EQ(l, c.proj_l[b - 1]);
      std::vector<double> f, rab;
      double worst = 0.0;
      for (int i = 1; i <= k.mesh; ++i) {
        const double x = r[i - 1];
        // For lloc = 2 and l = 0 this is (1 - 3) * exp(-x * x), so the long-range part cancels.
        const double dv = potential(l, x) - potential(c.lloc, x);
        const double u = orbital(3, l, x);
        worst = std::max(worst, std::abs(upf.beta(i, b) - u * dv));
        f.push_back(dv * u * u);
        // The expected weight is (prefac / z + r) * dx with the values set in SetUp and z = 14.
        rab.push_back((7.5e-07 / 14.0 + x) / 75.0);
        EXPECT_NEAR(upf.rab(i), rab.back(), 1e-15);
      }
      EXPECT_LT(worst, 1e-12);
      // D is the inverse of the integral of u * dv * u, so their product must be 1. The integral
      // uses the Simpson helper over the same extent, since another rule would miss the tight
      // tolerance.
      EXPECT_NEAR(upf.dij(b, b) * upf_test::simpson_points(f, rab, extent), 1.0, 1e-12);
    }
    EXPECT_EQ(upf.dij(1, 2), 0.0);
    // Occupations from the electron lines, the atomic charge from them.
    EXPECT_EQ(upf.oc(1), 2.0);
    EXPECT_EQ(upf.oc(2), 1.0);
    EXPECT_EQ(upf.oc(3), 0.0);
    const double x = r[100];
    // Point 101 is r[100]. The charge is the sum of occupation times orbital squared, here two s
    // electrons and one p electron.
    EXPECT_NEAR(upf.rho_atom(101),
                2 * std::pow(orbital(3, 0, x), 2) + std::pow(orbital(3, 1, x), 2), 1e-14);
    EXPECT_NEAR(upf.vloc(101), potential(c.lloc, x), 1e-13);
    EXPECT_EQ(std::string(trim_trailing(upf.relativistic)), "no");
    EXPECT_EQ(upf.xmin, -7.0);
    EXPECT_EQ(std::string(upf.element), "Si");
  }
}

TEST_F(PotconvV2, CasinoGridOptionsAndEdges) {
  casino_case k;
  k.title = "DF Si pseudopotential                Si";
  k.mesh = 300;
  k.r0 = true;
  // With xmin at 0 the value is derived from the grid instead of being taken as given.
  cp::xmin = 0.0;
  // Without this option the prefac / z term drops out and rab is simply r / 75, as checked at
  // point 7.
  cp::tn_grid = false;
  const std::string t = file("t.dat", casino_table(k, 3));
  const std::string w = file("w.awfn", awfn(k, {{"3S", 3, 0}, {"3P", 3, 1}}, {{3, 0}}));
  pseudo_types::pseudo_upf upf;
  read_convert(t, {w}, upf);
  const std::vector<double> r = radii(k);
  EXPECT_EQ(std::string(trim_trailing(upf.relativistic)), "scalar");
  // The second radius is used because the first is 0 and has no logarithm: log(14 * 1e-3 *
  // exp(0.03)) is about -4.24.
  EXPECT_EQ(upf.xmin, std::log(14.0 * r[1]));
  EXPECT_NEAR(upf.rab(7), r[6] / 75.0, 1e-16 * r[6]);
  EXPECT_EQ(upf.vloc(1), 0.0);  // r(1) = 0: no division
  // An even mesh: the projectors end at point 299, zero beyond.
  for (int b = 1; b <= upf.number_of_proj; ++b) {
    EXPECT_LE(upf.cutoff_radius_index(b), 299);
    EXPECT_EQ(upf.beta(300, b), 0.0);
  }
}

TEST_F(PotconvV2, CasinoOrbitalsOfSeveralFiles) {
  casino_case k;
  const std::string t = file("t.dat", casino_table(k, 3));
  // First file: 1s, 2s, 2p with the electrons 1s 2s 1s 2s; the second adds 3d only.
  const std::string w1 = file(
      "w1", awfn(k, {{"1S", 1, 0}, {"2S", 2, 0}, {"2P", 2, 1}}, {{1, 0}, {2, 0}, {1, 0}, {2, 0}}));
  const std::string w2 = file("w2", awfn(k, {{"1S", 1, 0}, {"2S", 2, 0}, {"3D", 3, 2}}, {{1, 0}}));
  pseudo_types::pseudo_upf upf;
  read_convert(t, {w1, w2}, upf);
  // Three orbitals come from the first file and one from the second, whose 1S and 2S are already
  // known and not added again. Its 1s electron does not count either: oc(1) stays 2.
  ASSERT_EQ(upf.number_of_wfc, 4);
  EXPECT_EQ(std::string(upf.chi_label(4)), "3D");
  EXPECT_EQ(upf.oc(1), 2.0);
  EXPECT_EQ(upf.oc(2), 2.0);
  EXPECT_EQ(upf.oc(3), 0.0);
  EXPECT_EQ(upf.oc(4), 0.0);
  EXPECT_NEAR(upf.chi(10, 4), orbital(3, 2, radii(k)[9]), 1e-15);
}

TEST_F(PotconvV2, CasinoRefusals) {
  casino_case k;
  const std::string w = file("w", awfn(k, {{"3S", 3, 0}, {"3P", 3, 1}}, {{3, 0}}));
  pseudo_types::pseudo_upf upf;
  // The table is written when with() is called, but read only when the returned function runs. All
  // cases share t.dat, so each function has to run before the next call. It holds the file names
  // by copy and upf by reference.
  auto with = [&](casino_case c, int channels, std::vector<std::string> wfcs) {
    const std::string t = file("t.dat", casino_table(c, channels));
    return [=, &upf] { read_convert(t, wfcs, upf); };
  };
  casino_case c = k;
  c.zp = 0;
  expect_stop(with(c, 3, {w}), "read_casino", "Wrong zp ", 1);
  c = k;
  c.lloc = 4;
  expect_stop(with(c, 3, {w}), "read_casino", "Wrong lloc ", 1);
  // Channel 3 passes the range check that refuses 4, but the table has only three channels, so the
  // message differs.
  c.lloc = 3;
  EXPECT_EQ(stop_of(with(c, 3, {w})).message,
            "the local channel 3 is not in the table (channels 0..2)");
  EXPECT_EQ(stop_of(with(k, 3, {})).message, "no atomic wavefunction file");
  std::string bad = awfn(k, {{"3S", 3, 0}}, {{3, 0}});
  bad.replace(bad.rfind(' '), 1, " x");
  // The cut removes the last orbital value and the end of the one before, so abc stands where the
  // final number is due.
  const std::string wb = file("wb", bad.substr(0, bad.size() - 40) + "\nabc\n");
  expect_stop(with(k, 3, {wb}), "read_casino", "pseudo file is empty or wrong", 1);
  // Only an s orbital for a table needing s and p projectors.
  const std::string ws = file("ws", awfn(k, {{"3S", 3, 0}}, {{3, 0}}));
  // With d local, the p projector needs a p orbital. The reader accepts the file, and the lack is
  // found only in the conversion.
  EXPECT_EQ(stop_of(with(k, 3, {ws})).routine, "convert_casino");
}

TEST_F(PotconvV2, CasinoTableReadBackFromTheRecord) {
  // A record of the reader, turned into a table and read again: the same potentials.
  casino_case k;
  k.lloc = 2;
  const std::string t = file("t.dat", casino_table(k, 3));
  const std::string w =
      file("w", awfn(k, {{"3S", 3, 0}, {"3P", 3, 1}, {"3D", 3, 2}}, {{3, 0}, {3, 1}}));
  pseudo_types::pseudo_upf upf;
  read_convert(t, {w}, upf);
  radial_grids::radial_grid_type grid;
  // The grid is filled by hand from the record, with just the point count and the radii.
  grid.mesh = upf.mesh_size;
  grid.r = upf.r;
  testing::internal::CaptureStderr();
  cp::conv_potconva(upf, grid);
  testing::internal::GetCapturedStderr();
  const std::vector<double> r = radii(k);
  // The table is rebuilt for the local channel l = 2 as well as for s and p. vnl holds r times the
  // potential, with l in column l + 1, and every 50th point from 1 to 301 is compared with a
  // relative tolerance.
  for (int l = 0; l <= 2; ++l)
    for (int i = 1; i <= k.mesh; i += 50)
      EXPECT_NEAR(cp::vnl(i, l + 1), r[i - 1] * potential(l, r[i - 1]),
                  1e-12 * std::abs(r[i - 1] * potential(l, r[i - 1])))
          << l << " " << i;
  // vnl lives in the namespace and would outlast this test, so it is released here.
  cp::vnl.deallocate();
  // A projector without its own wavefunction position is refused.
  upf.lll(2) = 3;
  // The orbitals of the record have l = 0, 1 and 2, so none fits a projector with l = 3.
  EXPECT_EQ(stop_of([&] { cp::conv_potconva(upf, grid); }).routine, "conv_potconva");
}

}  // namespace
