// The result files of a path search, judged independently: the energy profile against the
// surface at the final images, its interpolation against scipy's cubic Hermite spline through
// those energies with the slopes of the projected gradients, the XYZ and input-card blocks, and
// the animated XSF file through the tests' own reader.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "path/path_base.hpp"
#include "path/path_io_routines.hpp"
#include "path/path_variables.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"
#include "tests/path/path_model.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/world.hpp"
#include "tests/support/xsf_reader.hpp"

using namespace sorvane;
namespace pv = path_variables;

namespace {

constexpr double autoev = 27.211383860484776;
constexpr double angstrom = 0.52917720859;

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream f(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(f, l);) out.push_back(l);
  return out;
}

// The numbers of a line; `ok` false when anything else is on it.
std::vector<double> numbers(const std::string& line, bool& ok) {
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  ok = in.eof();
  return v;
}

struct Files : testing::Test {
  path_test::memory_dir here;
};

// A search run to its end; the files then show the final path.
void run(const path_test::surface& f, int images, int nstep) {
  path_test::settings s;
  s.ci = "auto";
  s.opt = "quick-min";
  s.images = images;
  s.nstep = nstep;
  s.ds = 0.6;
  s.k_min = s.k_max = 1.0;
  s.path_thr = 0.01;
  s.input = {{-0.558, 1.442}, {-0.050, 0.467}, {0.623, 0.028}};
  path_test::setup_path(s);
  capture_unit6 out("files_" + std::to_string(world_rank()) + ".txt");
  path_base::initialize_path();
  path_base::search_mep(path_test::evaluator(f));
}

// scipy's CubicHermiteSpline through (x, y) with slopes dydx, at n + 1 equally spaced points
// from x[0] to x[last].
std::vector<double> hermite_reference(const std::vector<double>& x, const std::vector<double>& y,
                                      const std::vector<double>& dydx, int n) {
  {
    std::ofstream in("hermite.in");
    in.precision(17);
    for (std::size_t i = 0; i < x.size(); ++i) in << x[i] << " " << y[i] << " " << dydx[i] << "\n";
  }
  const std::string script =
      "import numpy as np\n"
      "from scipy.interpolate import CubicHermiteSpline\n"
      "d = np.loadtxt('hermite.in', ndmin=2)\n"
      "f = CubicHermiteSpline(d[:, 0], d[:, 1], d[:, 2])\n"
      "s = np.linspace(d[0, 0], d[-1, 0], " +
      std::to_string(n + 1) +
      ")\n"
      "s[-1] = d[-1, 0]\n"
      "for v in f(s): print(repr(float(v)))\n";
  std::ofstream("hermite.py") << script;
  std::vector<double> out;
  if (FILE* p = popen("/usr/bin/python3 hermite.py 2>&1", "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out.push_back(std::atof(buf));
    pclose(p);
  }
  return out;
}

void check_profiles(const path_test::surface& f) {
  const int N = pv::num_of_images;
  // Path coordinate, energies and slopes along the path, from the surface itself.
  std::vector<double> R(N, 0.0), E(N), slope(N, 0.0);
  for (int i = 1; i <= N; ++i) {
    E[i - 1] =
        (f.energy(pv::pos(1, i), pv::pos(2, i)) - f.energy(pv::pos(1, 1), pv::pos(2, 1))) * autoev;
    if (i > 1)
      R[i - 1] = R[i - 2] +
                 std::hypot(pv::pos(1, i) - pv::pos(1, i - 1), pv::pos(2, i) - pv::pos(2, i - 1));
    if (i > 1 && i < N) {
      double gx, gy;
      f.gradient(pv::pos(1, i), pv::pos(2, i), gx, gy);
      slope[i - 1] = (gx * pv::tangent(1, i) + gy * pv::tangent(2, i)) * autoev;
    }
  }

  const auto dat = lines_of("model.dat");
  ASSERT_EQ(dat.size(), std::size_t(N));
  for (int i = 1; i <= N; ++i) {
    bool ok = false;
    const auto v = numbers(dat[i - 1], ok);
    ASSERT_TRUE(ok && v.size() == 3) << dat[i - 1];
    EXPECT_NEAR(v[0], R[i - 1] / R[N - 1], 1e-10);
    EXPECT_NEAR(v[1], E[i - 1], 1e-10);
    EXPECT_NEAR(v[2], pv::error(i), 1e-10);
  }
  // Two blanks and 16 columns per number.
  EXPECT_TRUE(dat.front().starts_with("      0.0000000000      0.0000000000")) << dat.front();
  EXPECT_TRUE(dat.back().starts_with("      1.0000000000")) << dat.back();

  const auto interp = lines_of("model.int");
  ASSERT_EQ(interp.size(), 251u);
  const std::vector<double> ref = hermite_reference(R, E, slope, 250);
  ASSERT_EQ(ref.size(), 251u) << "scipy reference";
  for (int j = 0; j <= 250; ++j) {
    bool ok = false;
    const auto v = numbers(interp[j], ok);
    ASSERT_TRUE(ok && v.size() == 2) << interp[j];
    EXPECT_NEAR(v[0], j / 250.0, 1e-10);
    EXPECT_NEAR(v[1], ref[j], 1e-10) << "sample " << j;
  }
}

TEST_F(Files, ProfilesAndGeometries) {
  const auto mb = path_test::mueller_brown();
  run(mb, 9, 400);
  ASSERT_TRUE(pv::path_converged);
  if (world_rank() != 0) return;  // the files are the root's
  const int N = pv::num_of_images;
  check_profiles(mb);

  // XYZ: N blocks of the atom count, an empty line and the atom in angstrom.
  const auto xyz = lines_of("model.xyz");
  ASSERT_EQ(xyz.size(), std::size_t(3 * N));
  for (int i = 1; i <= N; ++i) {
    EXPECT_EQ(xyz[3 * (i - 1)], "    1");
    EXPECT_EQ(xyz[3 * (i - 1) + 1], "");
    std::istringstream in(xyz[3 * (i - 1) + 2]);
    std::string label;
    double x, y, z;
    in >> label >> x >> y >> z;
    EXPECT_EQ(label, "H");
    EXPECT_NEAR(x, pv::pos(1, i) * angstrom, 1e-10);
    EXPECT_NEAR(y, pv::pos(2, i) * angstrom, 1e-10);
  }

  // Input cards: N blocks; the z flag of the atom on the first image only.
  const auto crd = lines_of("model.crd");
  ASSERT_EQ(crd.size(), std::size_t(3 * N));
  for (int i = 1; i <= N; ++i) {
    const std::string label = i == 1 ? "FIRST_IMAGE" : i == N ? "LAST_IMAGE" : "INTERMEDIATE_IMAGE";
    EXPECT_EQ(crd[3 * (i - 1)], label);
    EXPECT_EQ(crd[3 * (i - 1) + 1], "ATOMIC_POSITIONS (bohr)");
    const std::string& a = crd[3 * (i - 1) + 2];
    EXPECT_TRUE(a.starts_with("    H")) << a;
    EXPECT_EQ(a.size(), i == 1 ? 65u : 59u) << a;
    if (i == 1) {
      EXPECT_TRUE(a.ends_with(" 1 1 0"));
    }
    bool ok = false;
    const auto v = numbers(a.substr(5), ok);
    ASSERT_GE(v.size(), 3u);
    EXPECT_NEAR(v[0], pv::pos(1, i), 1e-10);
    EXPECT_NEAR(v[1], pv::pos(2, i), 1e-10);
  }

  // The animated XSF file through the independent reader.
  const xsf_test::file x = xsf_test::read("model.axsf");
  ASSERT_TRUE(x.ok) << x.problem;
  EXPECT_EQ(x.animsteps, N);
  EXPECT_EQ(x.dimensionality, "CRYSTAL");
  ASSERT_TRUE(x.has_primvec);
  EXPECT_NEAR(x.primvec[1][1], 20.0 * angstrom, 1e-10);
  EXPECT_EQ(x.primvec[1][0], 0.0);
  ASSERT_EQ(x.frames.size(), std::size_t(N));
  for (int i = 1; i <= N; ++i) {
    const xsf_test::frame& fr = x.frames[i - 1];
    EXPECT_EQ(fr.index, i);
    ASSERT_EQ(fr.atoms.size(), 1u);
    const xsf_test::atom& a = fr.atoms[0];
    EXPECT_EQ(a.species, "H");
    EXPECT_NEAR(a.r[0], pv::pos(1, i) * angstrom, 1e-10);
    EXPECT_NEAR(a.r[1], pv::pos(2, i) * angstrom, 1e-10);
    ASSERT_TRUE(a.has_force);
    double gx, gy;
    mb.gradient(pv::pos(1, i), pv::pos(2, i), gx, gy);
    EXPECT_NEAR(a.force[0], -gx / angstrom, 1e-9);
    EXPECT_NEAR(a.force[1], -gy / angstrom, 1e-9);
    EXPECT_EQ(a.force[2], 0.0);
  }

  // Other units of the engine input.
  ions_base::tau_format = fixed_text("crystal", 80);
  path_io_routines::write_dat_files();
  auto c = lines_of("model.crd");
  EXPECT_EQ(c[1], "ATOMIC_POSITIONS (crystal)");
  bool ok = false;
  EXPECT_NEAR(numbers(c[5].substr(5), ok)[1], pv::pos(2, 2) / 20.0, 1e-10);
  ions_base::tau_format = fixed_text("pm", 80);
  path_io_routines::write_dat_files();
  c = lines_of("model.crd");
  EXPECT_EQ(c[1], "ATOMIC_POSITIONS");
  EXPECT_NEAR(numbers(c[5].substr(5), ok)[1], pv::pos(2, 2), 1e-10);
  ions_base::tau_format = fixed_text("bohr", 80);
}

TEST_F(Files, TwoImagesGiveTheCubicWithFlatEnds) {
  const auto mb = path_test::mueller_brown();
  run(mb, 2, 1);
  if (world_rank() != 0) return;
  check_profiles(mb);
  // The middle of the cubic with zero end slopes is the mean of the end energies.
  const auto interp = lines_of("model.int");
  bool ok = false;
  const double e_last = numbers(interp.back(), ok)[1];
  EXPECT_NEAR(numbers(interp[125], ok)[1], 0.5 * e_last, 1e-9);
}

}  // namespace
