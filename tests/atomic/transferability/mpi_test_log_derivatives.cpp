// Energy scans of atomforge against independent truths: the all-electron logarithmic derivative
// in a bare Coulomb potential (regular Coulomb function from Kummer's series) and of a free
// particle (spherical Bessel functions), its poles where the closed-form solution gains a node
// and its decrease between them (Wronskian); the count of scan energies and the refusals; on the
// norm-conserving and ultrasoft fixtures, the pseudo logarithmic derivative equal to the
// all-electron one at every reference energy in value and in energy slope, and the partial-wave
// expansion exact there.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/allelectron/ae_extensions.hpp"
#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using cplx = std::complex<double>;

// Each process count works in a directory of its own.
struct own_directory {
  std::filesystem::path previous = std::filesystem::current_path();
  own_directory() {
    const std::string dir = "atomic_log_derivatives_np" + std::to_string(world_size());
    if (world_rank() == 0) std::filesystem::create_directories(dir);
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(dir);
  }
  ~own_directory() {
    MPI_Barrier(MPI_COMM_WORLD);
    std::filesystem::current_path(previous);
  }
};

void put_input(const std::string& text, const std::string& name = "ld.in") {
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
}

// The rows of a file of write_efun: energy, then one value per channel.
std::vector<std::vector<double>> rows_of(const std::string& name) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(name);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::vector<double> row;
    double x = 0.0;
    while (s >> x) row.push_back(x);
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

// Reads an all-electron input and sets the atom up, without solving it.
void set_up(const std::string& extra, int rel = 0, const std::string& atom = "H",
            const std::string& config = "1s1") {
  put_input("&input\n atom='" + atom + "', config='" + config +
            "', iswitch=1, prefix='ld', rel=" + std::to_string(rel) + extra + "\n/\n");
  capture_unit6 report;
  as::reset();
  atomforge_readin("ld.in");
  atomforge_setup();
}

// Regular solution of -u'' + [l(l+1)/r^2 - 2Z/r - E] u = 0 (Ry): u = r^(l+1) exp(-k r)
// M(l+1-Z/k, 2l+2, 2kr), k = sqrt(-E) (imaginary above 0); M is Kummer's series.
cplx kummer(cplx a, cplx b, cplx z) {
  cplx term = 1.0, sum = 1.0;
  for (int n = 0; n < 400; ++n) {
    term *= (a + double(n)) / (b + double(n)) * z / double(n + 1);
    sum += term;
    if (std::abs(term) < 1e-17 * std::abs(sum) && n > 5) break;
  }
  return sum;
}
cplx coulomb_k(double e) { return e < 0.0 ? cplx(std::sqrt(-e), 0.0) : cplx(0.0, std::sqrt(e)); }
// The solution, scaled to r^(l+1) at the origin: real for every energy.
double coulomb_u(int l, double z, double e, double r) {
  const cplx k = coulomb_k(e);
  const cplx a = double(l + 1) - z / k, b = 2.0 * l + 2.0;
  return (std::pow(r, l + 1) * std::exp(-k * r) * kummer(a, b, 2.0 * k * r)).real();
}
double coulomb_log(int l, double z, double e, double r) {
  const cplx k = coulomb_k(e);
  const cplx a = double(l + 1) - z / k, b = 2.0 * l + 2.0;
  const cplx m = kummer(a, b, 2.0 * k * r), dm = a / b * kummer(a + 1.0, b + 1.0, 2.0 * k * r);
  return ((l + 1) / r - k + 2.0 * k * dm / m).real();
}
// Free particle: d ln(r f_l(k r))/dr with f_l = j_l above 0 and the modified i_l below.
double free_log(int l, double e, double r) {
  if (e > 0.0) {
    const double k = std::sqrt(e), x = k * r;
    return 1.0 / r + k * (l / x - std::sph_bessel(l + 1, x) / std::sph_bessel(l, x));
  }
  const double k = std::sqrt(-e), x = k * r;
  const double il = std::cyl_bessel_i(l + 0.5, x), il1 = std::cyl_bessel_i(l + 1.5, x);
  return 1.0 / r + k * (l / x + il1 / il);
}

int nodes_inside(int l, double z, double e, double radius) {
  int nodes = 0;
  double prev = coulomb_u(l, z, e, 1e-3);
  for (int i = 2; i <= 4000; ++i) {
    const double u = coulomb_u(l, z, e, radius * i / 4000.0);
    if (u * prev < 0.0) ++nodes;
    prev = u;
  }
  return nodes;
}

struct ae_case {
  std::string label;
  int rel;
  double zed;
  double tol;   // the relativistic solutions differ from the closed form by order (Z alpha)^2,
  double near;  // which the neighbourhood of a pole magnifies: values beyond near are skipped
};

TEST(LogDerivatives, AllElectronMatchesCoulombAndFreeParticle) {
  own_directory here;
  const std::vector<ae_case> cases = {
      {"coulomb-numerov", 0, 1.0, 2e-6, 30.0},
      {"free-numerov", 0, 0.0, 2e-6, 30.0},
      {"coulomb-scalar-relativistic", 1, 1.0, 1e-3, 5.0},
      {"coulomb-dirac", 2, 1.0, 1e-3, 5.0},
  };
  for (const ae_case& c : cases) {
    SCOPED_TRACE(c.label);
    set_up(", nld=3, rlderiv=3.0, eminld=-2.025, emaxld=1.5, deld=0.05", c.rel);
    as::zed = c.zed;
    for (int i = 1; i <= as::grid.mesh; ++i) as::vpot(i, 1) = -2.0 * c.zed / as::grid.r(i);
    {
      capture_unit6 report;
      lderiv();
      MPI_Barrier(MPI_COMM_WORLD);
      EXPECT_NE(report.text().find("Computing logarithmic derivative in"), std::string::npos);
    }
    ASSERT_EQ(as::npte, 71);
    const auto rows = rows_of("ld.dlog");
    ASSERT_EQ(rows.size(), 71u);
    // The radius of the derivative: the grid point just inside rlderiv.
    int ik = 0;
    for (int i = 2; i <= as::grid.mesh && ik == 0; ++i)
      if (as::grid.r(i) > 3.0) ik = i - 1;
    const double r = as::grid.r(ik);
    // Channels of the Dirac scan: s1/2, p1/2, p3/2.
    const int ls[3] = {0, 1, 1};
    int poles = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const int l = c.rel == 2 ? ls[ch] : ch;
      int compared = 0;
      for (std::size_t k = 0; k < rows.size(); ++k) {
        const double e = rows[k][0];
        const double want = c.zed > 0.0 ? coulomb_log(l, c.zed, e, r) : free_log(l, e, r);
        if (std::abs(want) > c.near) continue;  // next to a pole
        ++compared;
        EXPECT_NEAR(rows[k][ch + 1], want, c.tol * std::max(1.0, std::abs(want)))
            << "l " << l << " e " << e;
      }
      EXPECT_GT(compared, 40);
      if (c.zed == 0.0) continue;
      // A pole (an upward jump) where the solution gains a node inside r; a decrease elsewhere.
      int jumps = 0;
      for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
        if (rows[k + 1][ch + 1] > rows[k][ch + 1])
          ++jumps;
        else
          EXPECT_LT(rows[k + 1][ch + 1], rows[k][ch + 1]);
      }
      const int gained =
          nodes_inside(l, c.zed, rows.back()[0], r) - nodes_inside(l, c.zed, rows.front()[0], r);
      EXPECT_EQ(jumps, gained) << "l " << l;
      poles += jumps;
    }
    if (c.zed > 0.0) {
      EXPECT_GE(poles, 2);
    }
  }
}

struct scan_case {
  std::string label;
  int nld;
  double rlderiv, eminld, emaxld, deld;
  int rows;          // -1: the scan stops
  std::string stop;  // the message of the stop
};

// The scan set directly (the input reader refuses a reversed range and too many channels
// itself).
TEST(LogDerivatives, EnergyCountsAndRefusals) {
  own_directory here;
  const std::vector<scan_case> cases = {
      {"truncated-end-point", 2, 4.0, 0.0, 0.3, 0.1, 3, ""},
      {"reversed-range", 2, 4.0, 0.5, 0.1, 0.1, 0, ""},
      {"six-hundred-and-one", 1, 4.0, -3.0, 3.0, 0.01, 601, ""},
      {"too-many-channels", 18, 4.0, 0.0, 0.3, 0.1, -1, "nld is too large"},
      {"radius-beyond-grid", 1, 500.0, 0.0, 0.3, 0.1, -1, "wrong rlderiv?"},
  };
  for (const scan_case& c : cases) {
    SCOPED_TRACE(c.label);
    set_up(", nld=1, deld=0.1");
    for (int i = 1; i <= as::grid.mesh; ++i) as::vpot(i, 1) = -2.0 / as::grid.r(i);
    as::nld = c.nld;
    as::rlderiv = c.rlderiv;
    as::eminld = c.eminld;
    as::emaxld = c.emaxld;
    as::deld = c.deld;
    if (world_rank() == 0) std::filesystem::remove("ld.dlog");
    MPI_Barrier(MPI_COMM_WORLD);
    capture_unit6 report;
    const fatal_stop_info stop = stop_or_none([] { lderiv(); });
    MPI_Barrier(MPI_COMM_WORLD);
    if (c.rows < 0) {
      EXPECT_EQ(stop.routine, "lderiv");
      EXPECT_EQ(stop.message, c.stop);
      EXPECT_EQ(stop.code, 1);
      continue;
    }
    EXPECT_TRUE(stop.message.empty()) << stop.message;
    ASSERT_TRUE(std::filesystem::exists("ld.dlog"));
    const auto rows = rows_of("ld.dlog");
    ASSERT_EQ(static_cast<int>(rows.size()), c.rows);
    for (int k = 0; k < c.rows; ++k) EXPECT_NEAR(rows[k][0], c.eminld + k * c.deld, 1e-12);
  }
}

// Two spin channels give two files, "up" and "dw" appended to the name.
TEST(LogDerivatives, SpinChannelsGetTheirOwnFiles) {
  own_directory here;
  set_up(", nld=1, eminld=-1.0, emaxld=0.0, deld=0.5, lsd=1", 0, "H", "1s1");
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= as::grid.mesh; ++i) as::vpot(i, s) = -2.0 * s / as::grid.r(i);
  as::zed = 1.0;
  {
    capture_unit6 report;
    lderiv();
    MPI_Barrier(MPI_COMM_WORLD);
  }
  ASSERT_EQ(as::nspin, 2);
  const auto up = rows_of("ld.dlogup"), dw = rows_of("ld.dlogdw");
  ASSERT_EQ(up.size(), 3u);
  ASSERT_EQ(dw.size(), 3u);
  EXPECT_NE(up[0][1], dw[0][1]);  // each file is its own potential
  EXPECT_FALSE(std::filesystem::exists("ld.dlog"));
}

// ---- pseudo against all-electron on the fixtures ----

int channel_of(int l, double j) {
  if (as::rel < 2) return l + 1;
  if (l == 0) return 1;
  return std::abs(j - (l - 0.5)) < 1e-6 ? 2 * l : 2 * l + 1;
}

// <phi_i|chi_j> + e_j q_ij of the generation, by the trapezoidal rule in x = ln r.
double b_plus_eq(int i, int j) {
  double s = 0.0;
  const int top = std::min(as::ikk(i), as::ikk(j));
  for (int n = 1; n <= top; ++n)
    s += (n == 1 || n == top ? 0.5 : 1.0) * as::phi_ps(n, i) * as::chi_ps(n, j) * as::grid.r(n);
  return s * as::grid.dx + as::enls(j) * as::qq(i, j);
}

TEST(LogDerivatives, PseudoEqualsAllElectronAtTheReferenceEnergies) {
  own_directory here;
  const std::string dir = std::string(SORVANE_TEST_DATA) + "/pseudo/inputs/";
  const std::vector<std::string> fixtures = {
      "H_nc_pz",       "C_nc_pz",       "O_nc_pz",     "Al_nc_pz",     "Si_nc_pz",
      "Si_nc_nlcc_pz", "Si_nc_pbe",     "Si_us_pz",    "Si_us_psq_pz", "O_us_pz",
      "Si_us_nlcc_pz", "Fe_us_nlcc_pz", "Pt_rel_us_pz"};
  int approximate = 0;
  for (const std::string& name : fixtures) {
    SCOPED_TRACE(name);
    {
      capture_unit6 report;
      as::reset();
      as::unsound_results.clear();
      atomforge_readin(dir + name + ".in");
      atomforge_setup();
      all_electron(false, 1);
      gener_pseudo();
      run_test();
      MPI_Barrier(MPI_COMM_WORLD);
    }
    // Beyond every radius of the generation (and the last projector point).
    double rmatch = std::max(as::rcloc, as::nlcc ? as::rcore : 0.0);
    for (int p = 1; p <= as::nproj; ++p)
      rmatch = std::max({rmatch, as::rcut(p), as::rcutus(p), as::grid.r(as::ikk(p))});
    as::rlderiv = as::rpwe = rmatch + 0.1;
    as::file_logder = "fx.dlog";
    as::file_logderps = "fxps.dlog";
    as::file_pwe = "fx.pwe";
    for (int p = 1; p <= as::nproj; ++p) {
      const double e = as::enls(p);
      const int c = channel_of(as::lls(p), as::jjs(p));
      SCOPED_TRACE(as::els(p) + " e " + std::to_string(e));
      const double h = 1e-3;
      as::nld = c;
      as::eminld = e - h;
      as::deld = h;
      as::emaxld = e + 1.5 * h;
      {
        capture_unit6 report;
        lderiv();
        lderivps();
        partial_wave_expansion();
        MPI_Barrier(MPI_COMM_WORLD);
      }
      const auto ae = rows_of("fx.dlog"), ps = rows_of("fxps.dlog"), pwe = rows_of("fx.pwe");
      ASSERT_EQ(ae.size(), 3u);
      ASSERT_EQ(ps.size(), 3u);
      ASSERT_EQ(pwe.size(), 3u);
      EXPECT_NEAR(ae[1][0], e, 1e-11);
      // Both references of a channel are reproduced when the B matrix of the generation is
      // symmetric, as the generalized norm conservation makes it; a scalar-relativistic
      // ultrasoft channel keeps a small asymmetry (the all-electron partial waves obey another
      // equation), and the symmetrized D coefficients then miss the second reference slightly.
      double asym = 0.0;
      for (int q = 1; q <= as::nproj; ++q)
        if (q != p && as::lls(q) == as::lls(p) && as::jjs(q) == as::jjs(p))
          asym = std::max(asym, std::abs(b_plus_eq(p, q) - b_plus_eq(q, p)));
      // Rounding and the integration rule leave up to 2e-4 elsewhere; the iron's 4P has 9e-4.
      const bool exact = asym < 5e-4;
      const double value = ae[1][c];
      // Near a pole the value is large: the accuracy is relative there.
      EXPECT_NEAR(ps[1][c], value, (exact ? 1e-4 : 1e-2) * std::max(1.0, std::abs(value)));
      const double slope_ae = (ae[2][c] - ae[0][c]) / (2.0 * h);
      const double slope_ps = (ps[2][c] - ps[0][c]) / (2.0 * h);
      EXPECT_LT(slope_ae, 0.0);
      EXPECT_NEAR(slope_ps, slope_ae, (exact ? 1e-3 : 5e-2) * std::abs(slope_ae));
      // The expansion error, in percent: 1e-4 of the norm.
      EXPECT_LT(std::abs(pwe[1][c]), exact ? 1e-2 : 5.0);
      if (!exact) {
        EXPECT_EQ(as::rel, 1);
        ++approximate;
      }
    }
  }
  EXPECT_LE(approximate, 2);  // the two 4P references of the iron
}

}  // namespace

namespace {

int count_of(const std::string& text, const std::string& key) {
  int k = 0;
  for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) ++k;
  return k;
}

// A channel without projectors has an expansion error of zero and one notice per spin channel;
// a radius beyond the projector spheres is noted once per projector, at the first energy.
TEST(LogDerivatives, PartialWaveNotices) {
  own_directory here;
  {
    capture_unit6 report;
    as::reset();
    as::unsound_results.clear();
    atomforge_readin(std::string(SORVANE_TEST_DATA) + "/pseudo/inputs/Si_nc_pz.in");
    atomforge_setup();
    all_electron(false, 1);
    gener_pseudo();
    run_test();
    MPI_Barrier(MPI_COMM_WORLD);
  }
  as::nld = 4;  // s, p, d have projectors, f none
  as::rpwe = 3.0;
  as::eminld = -1.0;
  as::emaxld = 0.0;
  as::deld = 0.25;
  as::file_pwe = "notice.pwe";
  std::string text;
  {
    capture_unit6 report;
    partial_wave_expansion();
    MPI_Barrier(MPI_COMM_WORLD);
    text = report.text();
  }
  EXPECT_EQ(count_of(text, "no projector for channel:   3"), 1);
  EXPECT_EQ(count_of(text, "R is outside the sphere for l="), as::nproj);
  const auto rows = rows_of("notice.pwe");
  ASSERT_EQ(rows.size(), 5u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[4], 0.0);
    for (int c = 1; c <= 3; ++c) EXPECT_GE(row[c], 0.0);
  }
  // The expansion takes no stencil around its point: a radius between r(3) and r(4) is
  // computed, where the logarithmic derivative, which needs seven points, is refused.
  as::rpwe = 0.5 * (as::grid.r(3) + as::grid.r(4));
  as::file_pwe = "small.pwe";
  {
    capture_unit6 report;
    const fatal_stop_info stop = stop_or_none([] { partial_wave_expansion(); });
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_TRUE(stop.message.empty()) << stop.message;
  }
  const auto small = rows_of("small.pwe");
  ASSERT_EQ(small.size(), 5u);
  for (const auto& row : small) {
    ASSERT_EQ(row.size(), 5u);
    for (int c = 1; c <= 3; ++c) EXPECT_TRUE(std::isfinite(row[c]) && row[c] >= 0.0) << row[c];
  }
  as::rlderiv = as::rpwe;
  as::file_logderps = "small.dlog";
  {
    capture_unit6 report;
    const fatal_stop_info stop = stop_or_none([] { lderivps(); });
    MPI_Barrier(MPI_COMM_WORLD);
    EXPECT_EQ(stop.routine, "lderivps");
    EXPECT_EQ(stop.message.rfind("wrong rlderiv?", 0), 0u) << stop.message;
  }
}

}  // namespace
