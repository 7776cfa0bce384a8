// The reconstruction data of absorbix against independent truths: the radial splines against
// closed-form integrals and derivatives and scipy's natural spline; the reconstruction file and
// the core-wavefunction file written by python on the mesh of a loaded pseudopotential (text
// lines around the tags, values spread over lines of any length), with the refusals; the
// projectors of init_gipaw_1 dual to the pseudo partial waves; init_gipaw_2 against numpy's
// (4 pi/sqrt(omega)) (-i)^l Y_lm(k+G) int p(r) j_l(|k+G| r) r dr exp(-i (k+G).tau) for Gaussian
// projectors at two k points, in both interpolations; the radii, index tables and the check.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "../support/capture_unit6.hpp"
#include "../support/fatal_capture.hpp"
#include "numeric/gvect.hpp"
#include "numeric/radial_integration.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/upf_module.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "xray/absorbix_input.hpp"
#include "xray/core_states.hpp"
#include "xray/edge_energy.hpp"
#include "xray/gipaw_projectors.hpp"
#include "xray/paw_check.hpp"
#include "xray/paw_gipaw.hpp"
#include "xray/radin_mod.hpp"

namespace {

using namespace sorvane;
using cplx = std::complex<double>;
namespace rp = read_pseudo_mod;
namespace pg = paw_gipaw;

// The initialiser runs before main, so the environment is registered ahead of the first test;
// GoogleTest owns the object and deletes it.
const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// Runs a script and returns its standard output. The script goes through a file rather than the
// command line, so it may contain quotes of both kinds. Scripts and tests share the working
// directory: mesh.txt, recon.dat and Core.wfc pass between them there.
std::string run_python(const std::string& script) {
  std::ofstream("fixture.py") << script;
  FILE* p = popen("/usr/bin/python3 fixture.py", "r");
  EXPECT_NE(p, nullptr);
  if (!p) return {};
  std::string text;
  // The pipe is drained to its end before pclose, so the child cannot block on a full pipe while
  // the parent waits for it.
  char buf[1 << 16];
  while (std::size_t k = std::fread(buf, 1, sizeof buf, p)) text.append(buf, k);
  // The wait status is non-zero when python ends with an error, for example a failed import. That
  // marks the test as failed, but the text read so far is still returned.
  EXPECT_EQ(pclose(p), 0) << "python3 with numpy and scipy is needed for the reference";
  return text;
}

// Reading ends silently at the first token that is not a number, so callers check the count or use
// at() to notice short output.
std::vector<double> numbers_of(const std::string& text) {
  std::istringstream in(text);
  std::vector<double> v;
  double x;
  while (in >> x) v.push_back(x);
  return v;
}

// ---------------------------------------------------------------- radial splines

std::vector<double> log_mesh(int n, double xmin, double dx) {
  // The ratio of neighbouring points is constant, so the spacing grows with the radius: about r dx
  // for small dx.
  std::vector<double> r(n);
  for (int i = 0; i < n; ++i) r[i] = std::exp(xmin + i * dx);
  return r;
}

// Four knots are the fewest the spline accepts. A natural spline reproduces a constant and a
// straight line exactly, whatever the spacing, so the tolerance covers rounding alone, even on the
// coarse meshes with a step of 1 in the logarithm.
TEST(RadialSplines, IntegralsOfOneAndROnTheMesh) {
  for (int n : {4, 5, 101, 1141}) {
    const std::vector<double> r = log_mesh(n, -7.0, n < 10 ? 1.0 : 9.0 / n);
    std::vector<double> one(n, 1.0);
    const double a = r.front(), b = r.back();
    EXPECT_NEAR(radin_mod::para_radin(one, r, n), b - a, 1e-10 * (b - a)) << n;
    EXPECT_NEAR(radin_mod::para_radin(r, r, n), (b * b - a * a) / 2, 1e-10 * b * b) << n;
  }
}

TEST(RadialSplines, NaturalSplineAgainstScipy) {
  const std::string out = run_python(R"PY(
import numpy as np
from scipy.interpolate import CubicSpline
x = np.exp(-3 + 0.37 * np.arange(12)); y = np.sin(x) * np.exp(-0.3 * x)
s = CubicSpline(x, y, bc_type='natural')
t = np.array([x[0], 0.11, 0.5, 1.7, 2.0, x[-1], x[-1] + 0.3])
f = lambda a: " ".join(repr(float(v)) for v in a)
print(f(s(x, 2)))
print(f([s.integrate(x[0], u) for u in t]))
print(f(s(t)), f(s(t, 1)))
print(f(x), f(t))
)PY");
  const std::vector<double> v = numbers_of(out);
  // Order of the output: 12 second derivatives from 0, 7 integrals from 12, 7 values from 19, 7
  // slopes from 26, the 12 knots from 33 and the 7 points from 45, 52 numbers in all. The offsets
  // below depend on it.
  ASSERT_EQ(v.size(), 12u + 7 + 14 + 12 + 7);
  const int n = 12, m = 7;
  // Knots and points are taken from python's output, where repr keeps every digit, so both splines
  // stand on identical abscissas.
  std::vector<double> x(v.begin() + 33, v.begin() + 45), t(v.begin() + 45, v.end()), y(n);
  for (int i = 0; i < n; ++i) y[i] = std::sin(x[i]) * std::exp(-0.3 * x[i]);
  std::vector<double> yp(n), ypp(n), res(m), val(m), d1(m), d2(m);
  int status = 0;
  // The closing zeros ask for natural ends, y'' = 0 at the first and last knot, to match
  // bc_type='natural' in the script.
  radin_mod::splift(x, y, yp, ypp, n, status, 0, 0, 0, 0, 0);
  ASSERT_EQ(status, radin_mod::spline_ok);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(ypp[i], v[i], 1e-12) << i;
  // Integrates from x[0] to each limit in t, which must not decrease. Past the last knot the last
  // cubic is continued, as scipy does, so the result is still compared although the status reports
  // the limit.
  radin_mod::spliq(x, y, yp, ypp, n, x[0], t, m, res, status);
  EXPECT_EQ(status, radin_mod::spline_limit_outside);  // the last limit lies beyond x(n)
  for (int k = 0; k < m; ++k) EXPECT_NEAR(res[k], v[12 + k], 1e-12) << k;
  radin_mod::splint(x, y, ypp, n, t, val, d1, d2, m, status);
  EXPECT_EQ(status, 2);  // one point outside the knots
  for (int k = 0; k < m; ++k) {
    EXPECT_NEAR(val[k], v[19 + k], 1e-12) << k;
    EXPECT_NEAR(d1[k], v[26 + k], 1e-11) << k;
  }
  // At the knots: y exactly, der2 = ypp; limits inside give status 1.
  radin_mod::splint(x, y, ypp, n, x, val = std::vector<double>(n), d1 = std::vector<double>(n),
                    d2 = std::vector<double>(n), n, status);
  EXPECT_EQ(status, radin_mod::spline_ok);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(val[i], y[i], 1e-15);
    EXPECT_NEAR(d2[i], ypp[i], 1e-12);
  }
  // A limit exactly on the last knot counts as inside.
  const double upper[1] = {x[n - 1]};
  double r1[1];
  radin_mod::spliq(x, y, yp, ypp, n, x[0], upper, 1, r1, status);
  EXPECT_EQ(status, radin_mod::spline_ok);
}

TEST(RadialSplines, StatusCodes) {
  std::vector<double> x{1, 2, 3, 4, 5}, y{1, 1, 1, 1, 1}, yp(5), ypp(5), res(2);
  int status = 0;
  // n = 3 is what counts here, not the five elements the vectors hold: a spline needs at least
  // four knots.
  radin_mod::splift(x, y, yp, ypp, 3, status, 0, 0, 0, 0, 0);
  EXPECT_EQ(status, radin_mod::spline_few_points);
  // One repeated knot is enough to be refused; the abscissas must increase strictly.
  std::vector<double> bad{1, 2, 2, 4, 5};
  radin_mod::splift(bad, y, yp, ypp, 5, status, 0, 0, 0, 0, 0);
  EXPECT_EQ(status, radin_mod::spline_not_increasing);
  // A valid spline is built again after the two refused calls, because the spliq checks below need
  // usable yp and ypp.
  radin_mod::splift(x, y, yp, ypp, 5, status, 0, 0, 0, 0, 0);
  // Limits 4, 3 run downwards. Limits 2, 3 are in order, but a lower bound of 2.5 lies above the
  // first of them. With no limits at all spliq answers with the same code as splift for too few
  // knots.
  const std::vector<double> down{4, 3}, up{2, 3};
  radin_mod::spliq(x, y, yp, ypp, 5, 1.0, down, 2, res, status);
  EXPECT_EQ(status, radin_mod::spline_limits_decrease);
  radin_mod::spliq(x, y, yp, ypp, 5, 2.5, up, 2, res, status);
  EXPECT_EQ(status, radin_mod::spline_lower_above);
  radin_mod::spliq(x, y, yp, ypp, 5, 1.0, up, 0, res, status);
  EXPECT_EQ(status, radin_mod::spline_few_points);
}

TEST(RadialSplines, FailuresStopTheRun) {
  const std::vector<double> r{1, 2, 3}, f{1, 1, 1};
  // Three points are below the minimum of four, so splift returns an error status and para_radin
  // turns it into a stop.
  fatal_stop_info s = stop_of([&] { radin_mod::para_radin(f, r, 3); });
  EXPECT_EQ(s.source, "stop");
  EXPECT_EQ(s.routine, "para_radin");
  EXPECT_EQ(s.message, "error calling splift from para_radin");
  // Four points pass the length check but 2 is repeated. The message is the same as for too few
  // points, so it does not tell the two causes apart.
  const std::vector<double> r2{1, 2, 2, 3}, f2{1, 1, 1, 1};
  EXPECT_EQ(stop_of([&] { radin_mod::para_radin(f2, r2, 4); }).message,
            "error calling splift from para_radin");
  std::vector<double> ke(3);
  EXPECT_EQ(stop_of([&] { radin_mod::apply_ke_radial(ke, 0, f, r, 3); }).message,
            "error calling splift from radin");
  std::vector<double> d(3);
  EXPECT_EQ(stop_of([&] { radin_mod::apply_deriv_radial(d, f, r, 3); }).message,
            "error calling splift from para_radin");
}

TEST(RadialSplines, RadialOperators) {
  const int n = 801;
  const std::vector<double> r = log_mesh(n, -5.0, 0.01);
  std::vector<double> line(n), ke(n), f(n), df(n);
  // With l = 0 the operator is -u'' alone, which is zero for a straight line.
  for (int i = 0; i < n; ++i) line[i] = 0.3 + 2.0 * r[i];
  radin_mod::apply_ke_radial(ke, 0, line, r, n);
  // Only rounding: the spline of a straight line is the line (6 eps f/h^2 near the origin).
  for (int i = 0; i < n; ++i) EXPECT_NEAR(ke[i], 0.0, 1e-6) << i;
  // l = 1 on u = r^2 e^-r: 2u/r^2 - u'' = (4r - r^2) e^-r ... away from the natural ends.
  for (int i = 0; i < n; ++i) f[i] = r[i] * r[i] * std::exp(-r[i]);
  radin_mod::apply_ke_radial(ke, 1, f, r, n);
  // The spline's second derivative carries an error of order h^2 (h = 0.01 r here).
  for (int i = 100; i < n - 100; ++i) {
    // h is the local mesh step, so the tolerance follows the mesh: near r = 1 it is 2 * 0.01^2 =
    // 2e-4, where the exact value is 3/e = 1.10.
    const double x = r[i], h = r[i + 1] - r[i];
    const double exact = 2.0 * std::exp(-x) - (2.0 - 4.0 * x + x * x) * std::exp(-x);
    EXPECT_NEAR(ke[i], exact, 2.0 * h * h) << x;
  }
  // d(f/r)/dr of f = r^2 e^-r is (1 - r) e^-r.
  radin_mod::apply_deriv_radial(df, f, r, n);
  // A fixed, tighter bound is enough here: the first derivative of a cubic spline converges one
  // order faster in h than the second.
  for (int i = 100; i < n - 100; ++i)
    EXPECT_NEAR(df[i], (1.0 - r[i]) * std::exp(-r[i]), 1e-6) << r[i];
}

// ---------------------------------------------------------------- one loaded species

struct LoadedSpecies : testing::Test {
  pseudo_types::pseudo_upf upf;
  radial_grids::radial_grid_type grid;
  int m = 0;  // mesh points
  // Loads the pseudopotential, sets up two species on its mesh and writes that mesh to mesh.txt,
  // which the python fixtures read. The tests can therefore compare point by point without
  // interpolating.
  void SetUp() override {
    pseudo_types::nullify_pseudo_upf(upf);
    int status = -1;
    upf_module::read_upf(upf, grid, status, std::nullopt,
                         std::string(SORVANE_TEST_DATA) + "/pseudo/Si_paw_pz.UPF");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an unread
    // mesh.
    ASSERT_EQ(status, 0);
    m = grid.mesh;
    use_species(2);
    std::ofstream mesh("mesh.txt");
    // 17 significant digits let python read back the very same doubles.
    mesh.precision(17);
    for (int i = 1; i <= m; ++i) mesh << grid.r(i) << "\n";
  }
  // nsp species on the same grid, one atom each; absorbing species 1.
  void use_species(int nsp) {
    // May be called again by a test to change the number of species. It reallocates the atom
    // arrays and empties the reconstruction records, so a test has to fill its own data after the
    // call, not before.
    ions_base::nsp = nsp;
    ions_base::nat = nsp;
    ions_base::ityp.allocate(nsp);
    ions_base::tau.allocate(3, nsp);
    for (int na = 1; na <= nsp; ++na) ions_base::ityp(na) = na;
    rp::rgrid.allocate(nsp);
    rp::msh.allocate(nsp);
    int ms = 1;
    while (ms < m && grid.r(ms) <= 10.0) ++ms;
    // Simpson's rule needs an odd number of points. ms is the first point beyond r = 10, or m if
    // there is none; an odd value stays as it is (101 gives 101) and an even one drops by one (100
    // gives 99).
    ms = 2 * ((ms + 1) / 2) - 1;
    for (int nt = 1; nt <= nsp; ++nt) rp::rgrid(nt) = grid, rp::msh(nt) = ms;
    pg::release_recon_data();
    pg::create_recon_data(nsp);
    absorbix::xiabs = 1;
    // Cubic cell of side 10: volume 1000 and reciprocal unit 2 pi/10. The python reference for the
    // plane-wave projectors uses the same two numbers, so they have to change together.
    cell_base::omega = 1000.0;
    cell_base::tpiba = 2.0 * std::numbers::pi / 10.0;
    interpolation_tables::nqx = 300;
    interpolation_tables::spline_ps = false;
  }
  void TearDown() override { pg::release_recon_data(); }
};

// The reconstruction file of the python fixture: three channels (two s sharing a radius, one p)
// with text before the tags and values three, four or one to a line.
const char* recon_script = R"PY(
import numpy as np
r = np.loadtxt("mesh.txt")
k = len(r) - 41
waves = [(0, r * np.exp(-r), r * np.exp(-r * r)),
         (0, r**2 * np.exp(-r), r**3 * np.exp(-r * r)),
         (1, r**2 * np.exp(-0.7 * r), r**2 * np.exp(-r * r))]
def block(name, v, per):
    out = ["<PP_%s>" % name]
    for i in range(0, len(v), per):
        out.append(" ".join("%.15e" % x for x in v[i:i + per]))
    out.append("</PP_%s>" % name)
    return out
lines = ["written by the test fixture", "  <PP_PAW>", "%d  channels" % len(waves), "</PP_PAW>"]
for j, (l, ae, ps) in enumerate(waves):
    lines += ["<PP_REC>", "a line between blocks", "<PP_kkbeta>", str(k), "</PP_kkbeta>",
              "<PP_L>", str(l), "</PP_L>"]
    lines += block("REC_AE", ae[:k], [3, 4, 1][j])
    lines += block("REC_PS", ps[:k], 4)
    lines.append("</PP_REC>")
open("recon.dat", "w").write("\n".join(lines) + "\n")
open("recon_open.dat", "w").write("\n".join(l for l in lines if l != "</PP_kkbeta>") + "\n")
many = ["<PP_PAW>", "15", "</PP_PAW>"]
open("recon_many.dat", "w").write("\n".join(many) + "\n")
big = lines[:4] + ["<PP_REC>", "<PP_kkbeta>", str(len(r) + 1), "</PP_kkbeta>"]
open("recon_big.dat", "w").write("\n".join(big) + "\n")
print(k)
)PY";

TEST_F(LoadedSpecies, SetPawUpfCopiesTheGipawSection) {
  ASSERT_TRUE(upf.has_gipaw);
  pg::set_paw_upf(1, upf);
  const pg::Paw_recon_type& rec = pg::recon(1);
  EXPECT_TRUE(rec.paw_from_pseudo);
  EXPECT_TRUE(rec.paw_has_vlocal);
  ASSERT_EQ(rec.paw_nchannels, upf.number_of_valence_orbitals);
  EXPECT_EQ(rec.paw_ncore, upf.number_of_core_orbitals);
  // The two radii of a channel differ: the pseudo wave takes the ultrasoft cutoff and the
  // all-electron wave the plain one. The waves cover the full mesh, and every 97th point is
  // compared as a sample.
  for (int j = 1; j <= rec.paw_nchannels; ++j) {
    EXPECT_EQ(rec.paw_ae_waves[j - 1].label.l, upf.valence_orbital_l(j));
    EXPECT_EQ(rec.paw_ps_waves[j - 1].label.rc, upf.valence_orbital_rcut_us(j));
    EXPECT_EQ(rec.paw_ae_waves[j - 1].label.rc, upf.valence_orbital_rcut(j));
    EXPECT_EQ(rec.paw_ae_waves[j - 1].npoints, m);
    for (int i = 1; i <= m; i += 97)
      EXPECT_EQ(rec.paw_ae_waves[j - 1].psi(i), upf.gipaw_wfs_ae(i, j));
  }
  // The file of a species filled from its pseudopotential is never opened.
  pg::read_recon("no such file", 1, pg::recon(1));
  // A species without GIPAW data keeps its empty record.
  pseudo_types::pseudo_upf none;
  // A nullified record has no GIPAW section, so set_paw_upf leaves species 2 without channels and
  // unmarked as filled from a pseudopotential.
  pseudo_types::nullify_pseudo_upf(none);
  pg::set_paw_upf(2, none);
  EXPECT_FALSE(pg::recon(2).paw_from_pseudo);
  EXPECT_EQ(pg::recon(2).paw_nchannels, 0);
}

// First reads a file whose waves are known in closed form, then tries four files that have to be
// refused, checking for each which routine stops and how its message begins.
TEST_F(LoadedSpecies, ReadReconAndItsRefusals) {
  // The script prints the number of points it wrote per wave, 41 fewer than the mesh has; at(0)
  // throws if it printed nothing.
  const int k = static_cast<int>(numbers_of(run_python(recon_script)).at(0));
  capture_unit6 cap;
  pg::read_recon("recon.dat", 1, pg::recon(1));
  const pg::Paw_recon_type& rec = pg::recon(1);
  EXPECT_NE(cap.text().find("N_AEwfc atom"), std::string::npos);
  ASSERT_EQ(rec.paw_nchannels, 3);
  const int ls[3] = {0, 0, 1};
  for (int j = 1; j <= 3; ++j) {
    const pg::At_wfc& ae = rec.paw_ae_waves[j - 1];
    const pg::At_wfc& ps = rec.paw_ps_waves[j - 1];
    EXPECT_EQ(ae.label.l, ls[j - 1]);
    EXPECT_EQ(ps.label.l, ls[j - 1]);
    EXPECT_EQ(ae.npoints, k);
    // Channels are numbered through the whole species, not anew for each l: the p wave is channel
    // 3, not 1.
    EXPECT_EQ(ae.label.channel, j);
    EXPECT_LT(ps.label.rc, -0.99);  // not part of the file
    for (int i = 1; i <= m; ++i) {
      const double x = grid.r(i);
      const double a[3] = {x * std::exp(-x), x * x * std::exp(-x), x * x * std::exp(-0.7 * x)};
      const double p[3] = {x * std::exp(-x * x), x * x * x * std::exp(-x * x),
                           x * x * std::exp(-x * x)};
      // The file stops at point k; the rest of the mesh must be filled with zeros. The tolerance
      // allows for the 15 decimals written.
      EXPECT_NEAR(ae.psi(i), i <= k ? a[j - 1] : 0.0, 1e-14 * (1 + std::abs(a[j - 1]))) << i;
      EXPECT_NEAR(ps.psi(i), i <= k ? p[j - 1] : 0.0, 1e-14 * (1 + std::abs(p[j - 1]))) << i;
    }
  }
  // recon_open.dat lacks its closing kkbeta tags, so the scan fails when it looks for the L block.
  // No script here writes recon_missing.dat. recon_many.dat announces 15 channels, and
  // recon_big.dat a wave one point longer than the mesh.
  const struct {
    const char* file;
    const char* routine;
    const char* message;  // start of the message
  } fails[] = {
      {"recon_open.dat", "scan_begin", "No L block"},
      {"recon_missing.dat", "scan_begin", "No PAW block"},
      {"recon_many.dat", "paw_gipaw", "15 reconstruction channels"},
      {"recon_big.dat", "paw_gipaw", "a partial wave of "},
  };
  // Each case gets new records, so nothing read before a stop can influence the next one.
  for (const auto& f : fails) {
    pg::release_recon_data();
    pg::create_recon_data(2);
    const fatal_stop_info s = stop_of([&] { pg::read_recon(f.file, 1, pg::recon(1)); });
    EXPECT_EQ(s.routine, f.routine) << f.file;
    // rfind with position 0 tests whether the message starts with the text; the rest of the
    // message is free.
    EXPECT_EQ(s.message.rfind(f.message, 0), 0u) << f.file << ": " << s.message;
    EXPECT_EQ(s.code, 1) << f.file;
  }
}

TEST_F(LoadedSpecies, ProjectorsAreDualToThePseudoWaves) {
  run_python(recon_script);
  capture_unit6 cap;
  pg::read_recon("recon.dat", 1, pg::recon(1));
  farray<double, 2> rc;
  farray<double, 1> r_paw(fbounds(0, 3));
  // The index is l and zero means that no radius is given. Here s gets 2.5 and p gets 2.2.
  r_paw = 0.0;
  r_paw(0) = 2.5, r_paw(1) = 2.2;
  // Has to precede init_gipaw_1: the file brings no radii, and the projectors are cut off at the
  // radius stored in each label.
  absorbix::assign_paw_radii_to_species(rc, r_paw);
  pg::init_gipaw_1();
  const pg::Paw_recon_type& rec = pg::recon(1);
  EXPECT_EQ(pg::paw_lmaxkb, 1);
  // A channel of angular momentum l yields 2l + 1 projectors: two s channels and one p channel
  // make five.
  EXPECT_EQ(rec.paw_nproj, 1 + 1 + 3);
  EXPECT_EQ(pg::paw_nkb, 5);  // the second species has no channels
  // The p channel appears three times, once for each m = 1 to 3, and all three projectors refer to
  // the same radial function, that of channel 3.
  const int want_l[5] = {0, 0, 1, 1, 1}, want_m[5] = {1, 1, 1, 2, 3}, want_c[5] = {1, 2, 3, 3, 3};
  for (int ih = 1; ih <= 5; ++ih) {
    EXPECT_EQ(rec.paw_proj_l(ih), want_l[ih - 1]);
    EXPECT_EQ(rec.paw_proj_m(ih), want_m[ih - 1]);
    EXPECT_EQ(rec.paw_proj_channel(ih), want_c[ih - 1]);
  }
  EXPECT_EQ(rec.paw_count_l(0), 2);
  EXPECT_EQ(rec.paw_channel_of_l(0, 2), 2);
  const int ms = rp::msh(1);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) {
      // Duality is required only within one l; channels of different l are already orthogonal
      // through their angular parts.
      if (rec.paw_ae_waves[a - 1].label.l != rec.paw_ae_waves[b - 1].label.l) continue;
      // Projector and wave each carry a factor r, so their plain product, without r^2, is the
      // integrand of the radial overlap.
      std::vector<double> f(ms);
      for (int i = 1; i <= ms; ++i)
        f[i - 1] = rec.paw_proj_radial(i, a) * rec.paw_ps_waves[b - 1].psi(i);
      double s = 0.0;
      simpson(ms, fview<const double, 1>(f.data(), fbounds(ms)), grid.rab.view(), s);
      EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-10) << a << " " << b;
    }
  // The projectors vanish beyond the sphere; nrc and nrs count the points inside rc and 2/3 rc.
  const pg::At_wfc& w = rec.paw_ps_waves[2];
  EXPECT_DOUBLE_EQ(w.label.rc, 2.2);
  EXPECT_LE(grid.r(w.label.nrc), 2.2);
  EXPECT_GT(grid.r(w.label.nrc + 1), 2.2);
  EXPECT_LE(grid.r(w.label.nrs), 2.2 * 2 / 3);
  EXPECT_GT(grid.r(w.label.nrs + 1), 2.2 * 2 / 3);
  EXPECT_EQ(rec.paw_proj_radial(w.label.nrc + 1, 3), 0.0);

  // The check prints each part; the duality shows as 1 and 0.
  absorbix::check_paw_projectors(1);
  const std::string t = cap.text();
  for (const char* line :
       {"Verification of the PAW relations",
        "Checking normalization of pseudo,ae wfc and projectors",
        "Eigenvalues S matrix:", "number of projectors projector  =  2 angular momentum=   0",
        "<tilde{phi}_ 1 0          |tilde{p}_ 1 0>=    1.000000",
        "<tilde{phi}_ 2 0          |tilde{p}_ 1 0>=    0.000000"})
    EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
  // This line was printed by assign_paw_radii_to_species; it is found here because the capture
  // began before that call.
  EXPECT_NE(t.find("Attributing the PAW radii"), std::string::npos);
}

TEST_F(LoadedSpecies, DependentAndOutOfReachChannels) {
  run_python(recon_script);
  // Each row alters channel 2 so that exactly one condition applies. Two s channels that are
  // multiples of each other have a singular overlap matrix and no dual projectors; an admixture of
  // 0.1 keeps it invertible and only earns a warning.
  const struct {
    const char* what;
    double scale2;  // channel 2 := scale2 * channel 1 + eps * its own wave
    double eps;
    double rc;
    const char* message;  // empty: the set-up goes on with a warning
  } rows[] = {
      {"equal up to sign", -1.0, 0.0, 2.5, "two projectors are linearly dependent"},
      {"nearly dependent", 1.0, 0.1, 2.5, ""},
      {"radius below the mesh", 0.0, 1.0, 1e-6, "impossible value for nrc"},
      {"vanishing wave", 0.0, 0.0, 2.5,
       "the pseudo partial wave of channel 2 of species 1 vanishes inside its sphere"},
  };
  for (const auto& row : rows) {
    // The loop overwrites the stored waves, so each row starts again from the file.
    pg::release_recon_data();
    pg::create_recon_data(2);
    {
      capture_unit6 quiet;
      pg::read_recon("recon.dat", 1, pg::recon(1));
    }
    pg::Paw_recon_type& rec = pg::recon(1);
    // The mixing is done in place, one point at a time. With factors 0 and 1 the wave is
    // unchanged, leaving the tiny radius as the only cause of that row's stop.
    for (int i = 1; i <= m; ++i)
      rec.paw_ps_waves[1].psi(i) =
          row.scale2 * rec.paw_ps_waves[0].psi(i) + row.eps * rec.paw_ps_waves[1].psi(i);
    for (auto& w : rec.paw_ps_waves) w.label.rc = row.rc;
    capture_unit6 cap;
    if (*row.message) {
      const fatal_stop_info s = stop_of([] { pg::init_gipaw_1(); });
      EXPECT_EQ(s.routine, "init_gipaw_1") << row.what;
      EXPECT_EQ(s.message, row.message) << row.what;
      // Among the rows that stop, only the dependent pair has a non-zero scale2; for that one the
      // channels are reported before the stop.
      if (row.scale2 != 0.0) {
        EXPECT_NE(cap.text().find("init_gipaw_1: projectors linearly dependent:"),
                  std::string::npos);
      }
    } else {
      pg::init_gipaw_1();
      const std::string t = cap.text();
      // The warning names species 1, l = 0 and the pair of channels, 2 and 1.
      EXPECT_NE(t.find("projectors nearly linearly dependent:"), std::string::npos) << t;
      EXPECT_NE(t.find("ntyp =  1, l/n1/n2 =  0 2 1"), std::string::npos) << t;
    }
  }
  // A value that is no number inside the sphere is data: the set-up runs on with it.
  pg::release_recon_data();
  pg::create_recon_data(2);
  {
    capture_unit6 quiet;
    pg::read_recon("recon.dat", 1, pg::recon(1));
  }
  pg::Paw_recon_type& rec = pg::recon(1);
  // Only the first point is set to NaN. After the call the second point is NaN too, because
  // init_gipaw_1 rewrites the stored wave with a factor that depends on its other points.
  rec.paw_ps_waves[1].psi(1) = std::nan("");
  for (auto& w : rec.paw_ps_waves) w.label.rc = 2.5;
  capture_unit6 cap;
  // An empty routine name means that no stop occurred.
  EXPECT_EQ(stop_or_none([] { pg::init_gipaw_1(); }).routine, "");
  EXPECT_TRUE(std::isnan(rec.paw_ps_waves[1].psi(2)));
}

// ---------------------------------------------------------------- plane-wave projectors

// numpy/scipy: the projectors of normalised Gaussians p_l(r) = c r^(l+1) exp(-alpha r^2) for
// l = 0, 1, 2 on two atoms, from the closed-form Bessel transform
// int r^(l+2) exp(-alpha r^2) j_l(q r) dr = sqrt(pi) q^l exp(-q^2/(4 alpha)) / (2^(l+2)
// alpha^(l+3/2)) and real harmonics from scipy's associated Legendre functions.
const char* gauss_script = R"PY(
import numpy as np, itertools
from scipy.special import lpmv, gamma, factorial
alpha = 1.5; omega = 1000.0; tpiba = 2 * np.pi / 10.0
tau = np.array([[0.0, 0.0, 0.0], [0.13, -0.21, 0.37]])
mill = [m for m in itertools.product(range(-2, 3), repeat=3)]
def ylm(l, v):
    n = np.linalg.norm(v)
    if n < 1e-9: ct, ph = 0.0, np.pi / 2
    else: ct, ph = v[2] / n, np.arctan2(v[1], v[0])
    out = [np.sqrt((2 * l + 1) / (4 * np.pi)) * lpmv(0, l, ct)]
    for m in range(1, l + 1):
        c = np.sqrt(2 * (2 * l + 1) / (4 * np.pi) * factorial(l - m) / factorial(l + m)) * lpmv(m, l, ct)
        out += [c * np.cos(m * ph), c * np.sin(m * ph)]
    return out
for k in ([0.0, 0.0, 0.0], [0.1, 0.2, -0.3]):
    k = np.array(k)
    for na in range(2):
        for l in range(3):
            c = 1 / np.sqrt(gamma(l + 1.5) / (2 * (2 * alpha) ** (l + 1.5)))
            for ig, g in enumerate(mill):
                kg = k + np.array(g, float); q = np.linalg.norm(kg) * tpiba
                rad = c * np.sqrt(np.pi) * q**l * np.exp(-q * q / (4 * alpha)) / (2 ** (l + 2) * alpha ** (l + 1.5))
                ph = np.exp(-2j * np.pi * kg @ tau[na])
                for y in ylm(l, kg):
                    v = 4 * np.pi / np.sqrt(omega) * (-1j) ** l * y * rad * ph
                    print(repr(float(v.real)), repr(float(v.imag)))
)PY";

TEST_F(LoadedSpecies, PlaneWaveProjectorsOfGaussians) {
  const std::vector<double> ref = numbers_of(run_python(gauss_script));
  // 2 * 2 * 9 * 125 * 2 = 9000 numbers. The loops below read them purely by position, so the count
  // is checked first.
  ASSERT_EQ(ref.size(), 2u * 2 * 9 * 125 * 2);  // k, atom, (l, m), G, re/im
  // One species with two atoms. The atom arrays are replaced after this call because use_species
  // sets one atom per species and would undo them.
  use_species(1);
  ions_base::nat = 2;
  ions_base::ityp.allocate(2);
  ions_base::ityp(1) = ions_base::ityp(2) = 1;
  ions_base::tau.allocate(3, 2);
  ions_base::tau = 0.0;
  ions_base::tau(1, 2) = 0.13, ions_base::tau(2, 2) = -0.21, ions_base::tau(3, 2) = 0.37;
  pg::Paw_recon_type& rec = pg::recon(1);
  rec.paw_nchannels = 3;
  rec.paw_ae_waves.assign(3, {});
  rec.paw_ps_waves.assign(3, {});
  // One channel per l, with equal all-electron and pseudo waves. The projector dual to a single
  // wave is then that wave scaled to unit norm, which is the factor c of the script.
  for (int l = 0; l < 3; ++l)
    for (auto* w : {&rec.paw_ae_waves[l], &rec.paw_ps_waves[l]}) {
      w->label.l = l;
      // At this radius the Gaussian has fallen to e^-54, so cutting the projector off there leaves
      // the closed-form transform valid.
      w->label.rc = 6.0;
      w->npoints = m;
      w->psi.allocate(m);
      for (int i = 1; i <= m; ++i)
        w->psi(i) = std::pow(grid.r(i), l + 1) * std::exp(-1.5 * grid.r(i) * grid.r(i));
    }
  // The G vectors: Miller indices -2..2 in a cubic cell (b = identity), with their phases.
  const int ngm = 125;
  gvect::g.allocate(3, ngm);
  gvect::mill.allocate(3, ngm);
  // c runs fastest, as in itertools.product, so G vector ig here is entry ig - 1 of the script's
  // list; G = 0 is number 63 of 125.
  int ig = 0;
  for (int a = -2; a <= 2; ++a)
    for (int b = -2; b <= 2; ++b)
      for (int c = -2; c <= 2; ++c) {
        ++ig;
        const int n[3] = {a, b, c};
        for (int x = 1; x <= 3; ++x) gvect::mill(x, ig) = n[x - 1], gvect::g(x, ig) = n[x - 1];
      }
  // The phase tables are indexed by Miller index, -2 to 2, and by atom.
  for (auto* e : {&gvect::eigts1, &gvect::eigts2, &gvect::eigts3}) e->allocate(fbounds(-2, 2), 2);
  for (int na = 1; na <= 2; ++na)
    for (int n = -2; n <= 2; ++n) {
      // The phase of one Cartesian direction, exp(-2 pi i n tau). The product of the three factors
      // is exp(-i G.tau), the part of the projector phase that does not depend on k.
      auto ph = [&](int x) {
        return std::exp(cplx(0, -2.0 * std::numbers::pi * n * ions_base::tau(x, na)));
      };
      gvect::eigts1(n, na) = ph(1), gvect::eigts2(n, na) = ph(2), gvect::eigts3(n, na) = ph(3);
    }
  // Each G vector takes part at both k points, in its own order; the indices count from 1.
  std::vector<int> igk(ngm);
  for (int i = 0; i < ngm; ++i) igk[i] = i + 1;

  const double ks[2][3] = {{0, 0, 0}, {0.1, 0.2, -0.3}};
  for (bool spline : {false, true}) {
    // Set before init_gipaw_1, so the table is built and read in the same interpolation mode.
    interpolation_tables::spline_ps = spline;
    {
      capture_unit6 quiet;
      pg::init_gipaw_1();
    }
    // Each atom has 1 + 3 + 5 = 9 projectors.
    ASSERT_EQ(pg::paw_nkb, 2 * 9);
    farray<cplx, 2> vkb(ngm, pg::paw_nkb), nophase(ngm, pg::paw_nkb);
    // Position in the reference; it runs on across both k points and starts again for the second
    // interpolation.
    std::size_t at = 0;
    for (int kk = 0; kk < 2; ++kk) {
      pg::init_gipaw_2(ngm, igk, ks[kk], vkb.view());
      // Only the largest deviation is kept, so a failure prints one line per k point instead of up
      // to 2250.
      double worst = 0.0;
      // Reference order: k, atom, l, G, m; columns: atom, l, m.
      for (int na = 0; na < 2; ++na)
        for (int l = 0; l < 3; ++l)
          for (int g = 1; g <= ngm; ++g)
            for (int mm = 1; mm <= 2 * l + 1; ++mm, at += 2) {
              // l*l counts the components of lower l, and each atom takes nine columns: second
              // atom, l = 2, m = 1 is 9 + 4 + 1 = 14.
              const int col = na * 9 + l * l + mm;
              const cplx want(ref.at(at), ref.at(at + 1));
              worst = std::max(worst, std::abs(vkb(g, col) - want));
            }
      EXPECT_LT(worst, 1e-6) << "k " << kk << " spline " << spline;
      pg::init_gipaw_2_no_phase(ngm, igk, ks[kk], nophase.view());
      // At k = 0 the phase is 1; elsewhere the second atom's columns differ by exp(-i k.tau).
      const double kt =
          2 * std::numbers::pi * (ks[kk][0] * 0.13 - ks[kk][1] * 0.21 + ks[kk][2] * 0.37);
      for (int c = 1; c <= pg::paw_nkb; ++c)
        for (int g = 1; g <= ngm; ++g) {
          // Columns above 9 belong to the second atom. The first atom sits at the origin, so its
          // phase is 1 for any k.
          const cplx ph = c > 9 ? std::exp(cplx(0, -kt)) : cplx(1, 0);
          EXPECT_LT(std::abs(vkb(g, c) - nophase(g, c) * ph), 1e-14) << kk << " " << c;
        }
    }
  }
  // A table too short for the largest |k+G| is refused.
  interpolation_tables::nqx = 100;
  {
    capture_unit6 quiet;
    // The table is built here with the shorter length; the refusal comes only when init_gipaw_2
    // meets a |k+G| beyond it.
    pg::init_gipaw_1();
  }
  farray<cplx, 2> vkb(ngm, pg::paw_nkb);
  // The second k point reaches the larger value: G = (2, 2, -2) gives |k+G| = 3.81 in units of 2
  // pi/10, that is 2.40.
  const fatal_stop_info s = stop_of([&] { pg::init_gipaw_2(ngm, igk, ks[1], vkb.view()); });
  EXPECT_EQ(s.routine, "init_gipaw_2");
  EXPECT_NE(s.message.find("beyond the reconstruction table of 100 points"), std::string::npos);
}

// ---------------------------------------------------------------- core states and radii

TEST_F(LoadedSpecies, CoreWavefunctionsOfAHydrogenLikeAtom) {
  // python: 1s, 2s, 2p, 3s, 3p, 3d of a bare nucleus of charge Z, u = r R(r), each after a
  // header line, radius and value on every line.
  run_python(R"PY(
import numpy as np
r = np.loadtxt("mesh.txt"); Z = 14.0; x = Z * r
u = {"1s": 2 * Z**1.5 * r * np.exp(-x),
     "2s": Z**1.5 / (2 * np.sqrt(2)) * (2 - x) * r * np.exp(-x / 2),
     "2p": Z**1.5 / (2 * np.sqrt(6)) * x * r * np.exp(-x / 2),
     "3s": 2 * Z**1.5 / (81 * np.sqrt(3)) * (27 - 18 * x + 2 * x * x) * r * np.exp(-x / 3),
     "3p": 4 * Z**1.5 / (81 * np.sqrt(6)) * (6 - x) * x * r * np.exp(-x / 3),
     "3d": 4 * Z**1.5 / (81 * np.sqrt(30)) * x * x * r * np.exp(-x / 3)}
with open("Core.wfc", "w") as f:
    for name in ("1s", "2s", "2p", "3s", "3p", "3d"):
        f.write("# orbital %s\n" % name)
        for a, b in zip(r, u[name]): f.write("%.17e %.17e\n" % (a, b))
)PY");
  // Has to equal Z in the script, since the same closed forms are evaluated on both sides.
  const double Z = 14.0;
  const struct { int n, l; } states[] = {{1, 0}, {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
  for (const auto& st : states) {
    farray<double, 1> core;
    // The leading blanks must be ignored in the name. The pair {n, l} selects the block, counted
    // in the order 1s, 2s, 2p, 3s, 3p, 3d, so {3, 0} is the fourth.
    absorbix::read_core_abs("  Core.wfc", core, {st.n, st.l});
    ASSERT_EQ(static_cast<int>(core.size()), m);
    std::vector<double> sq(m), r(m);
    for (int i = 1; i <= m; ++i) {
      const double x = Z * grid.r(i), rr = grid.r(i), z15 = std::pow(Z, 1.5);
      double u = 0.0;
      if (st.n == 1) u = 2 * z15 * rr * std::exp(-x);
      if (st.n == 2 && st.l == 0) u = z15 / (2 * std::sqrt(2.0)) * (2 - x) * rr * std::exp(-x / 2);
      if (st.n == 2 && st.l == 1) u = z15 / (2 * std::sqrt(6.0)) * x * rr * std::exp(-x / 2);
      if (st.n == 3 && st.l == 0)
        u = 2 * z15 / (81 * std::sqrt(3.0)) * (27 - 18 * x + 2 * x * x) * rr * std::exp(-x / 3);
      if (st.n == 3 && st.l == 1)
        u = 4 * z15 / (81 * std::sqrt(6.0)) * (6 - x) * x * rr * std::exp(-x / 3);
      if (st.n == 3 && st.l == 2)
        u = 4 * z15 / (81 * std::sqrt(30.0)) * x * x * rr * std::exp(-x / 3);
      EXPECT_NEAR(core(i), u, 1e-13 * (1 + std::abs(u))) << st.n << st.l << " " << i;
      sq[i - 1] = core(i) * core(i), r[i - 1] = grid.r(i);
    }
    // The stored function is u = r R, so the norm is the integral of u^2 without a further r^2.
    EXPECT_NEAR(radin_mod::para_radin(sq, r, m), 1.0, 1e-7) << st.n << st.l;
  }
  // Only the first 80 characters of the name are used.
  const std::string name80 = std::string(71, 'c') + "/Core.wfc";
  std::filesystem::create_directories(std::string(71, 'c'));
  std::filesystem::copy_file("Core.wfc", name80, std::filesystem::copy_options::overwrite_existing);
  farray<double, 1> core, again;
  absorbix::read_core_abs("Core.wfc", core, {1, 0});
  absorbix::read_core_abs(name80 + "-not-used", again, {1, 0});
  ASSERT_EQ(again.size(), core.size());
  for (int i = 1; i <= m; ++i) EXPECT_EQ(again(i), core(i));
  std::filesystem::remove_all(std::string(71, 'c'));
  // The radius is discarded and a value is kept as it stands, a non-finite one too.
  {
    // Both streams live in this inner block, so Odd.wfc is closed and complete before it is read.
    std::ifstream in("Core.wfc");
    std::ofstream out("Odd.wfc");
    std::string line;
    for (int k = 1; std::getline(in, line); ++k) {
      if (k == 2) line = "NaN " + line.substr(line.find(' ') + 1);
      if (k == 3) line = line.substr(0, line.find(' ')) + " Infinity";
      out << line << '\n';
    }
  }
  farray<double, 1> odd;
  absorbix::read_core_abs("Odd.wfc", odd, {1, 0});
  ASSERT_EQ(odd.size(), core.size());
  EXPECT_EQ(odd(1), core(1));
  EXPECT_TRUE(std::isinf(odd(2)) && odd(2) > 0);
  EXPECT_EQ(odd(3), core(3));
}

TEST_F(LoadedSpecies, RadiiAndIndexTables) {
  run_python(recon_script);
  {
    capture_unit6 quiet;
    pg::read_recon("recon.dat", 1, pg::recon(1));
  }
  // Species 1 absorbs with the file's channels (no radii: 1.5); species 2 with the
  // pseudopotential's; r_paw(1) = 1.2 replaces the p radius of the absorbing species only.
  pg::set_paw_upf(2, upf);
  farray<double, 2> rc;
  farray<double, 1> r_paw(fbounds(0, 3));
  r_paw = 0.0;
  r_paw(1) = 1.2;
  capture_unit6 cap;
  // An entry of r_paw overrides the radius of the absorbing species. Otherwise a known cutoff is
  // multiplied by 1.5, and a channel without one is set to 1.5 with a printed note.
  absorbix::assign_paw_radii_to_species(rc, r_paw);
  const std::string t = cap.text();
  EXPECT_NE(t.find("Attributing the PAW radii"), std::string::npos);
  EXPECT_NE(t.find("PAW proj 1: r_paw(l= 0)= 1.50  (set to 1.5)"), std::string::npos) << t;
  EXPECT_EQ(t.find("PAW proj 3"), std::string::npos) << t;  // given: nothing printed
  EXPECT_DOUBLE_EQ(rc(1, 0), 1.5);
  EXPECT_DOUBLE_EQ(rc(1, 1), 1.2);
  for (int j = 1; j <= pg::recon(2).paw_nchannels; ++j) {
    const int l = upf.valence_orbital_l(j);
    // Species 2 does not absorb, so r_paw(1) leaves it alone and each of its channels has 1.5
    // times its own cutoff.
    EXPECT_DOUBLE_EQ(pg::recon(2).paw_ps_waves[j - 1].label.rc, 1.5 * upf.valence_orbital_rcut(j));
    EXPECT_DOUBLE_EQ(rc(2, l), 1.5 * upf.valence_orbital_rcut(j));
  }
  EXPECT_DOUBLE_EQ(pg::recon(1).paw_ps_waves[2].label.rc, 1.2);

  // Must follow the loading of both species, because the maximum is taken over their channels. The
  // array below is sized with the result.
  absorbix_paw_variables::init_absorbix_paw_nhm();
  int n2 = 0;
  for (int j = 1; j <= upf.number_of_valence_orbitals; ++j) n2 += 2 * upf.valence_orbital_l(j) + 1;
  // Species 1 has 1 + 1 + 3 = 5 projectors and species 2 has n2; the larger number counts.
  EXPECT_EQ(absorbix_paw_variables::paw_nhm, std::max(5, n2));
  farray<int, 3> iltonhb(fbounds(0, 2), absorbix_paw_variables::paw_nhm, 2);
  iltonhb = 0;
  absorbix::define_index_arrays(iltonhb);
  // The indices are l, the running number of the channel within that l, and the species; the entry
  // is the channel's first projector. The two s channels take 1 and 2, so the p channel starts at
  // 3.
  EXPECT_EQ(iltonhb(0, 1, 1), 1);
  EXPECT_EQ(iltonhb(0, 2, 1), 2);
  EXPECT_EQ(iltonhb(1, 1, 1), 3);
}

// Eigenvalues come in ascending order, and the eigenvectors are stored one after another in v.
// Their sign is arbitrary, so absolute values are compared.
TEST(Rdiagh, DiagonalAndTwoByTwo) {
  const double d[9] = {3, 0, 0, 0, -1, 0, 0, 0, 2};
  double e[3], v[9];
  absorbix::rdiagh(3, d, 3, e, v);
  EXPECT_EQ(e[0], -1.0);
  EXPECT_EQ(e[1], 2.0);
  EXPECT_EQ(e[2], 3.0);
  EXPECT_EQ(std::abs(v[1]), 1.0);  // first eigenvector: the unit vector 2
  // The eigenvalue 2 stands third on the diagonal, so the second vector, which starts at v[3], has
  // its unit entry at offset 2.
  EXPECT_EQ(std::abs(v[3 + 2]), 1.0);
  EXPECT_EQ(std::abs(v[6 + 0]), 1.0);
  // For equal diagonal elements the eigenvalues are 1 - s = 0.2205 and 1 + s = 1.7795, with
  // components of magnitude 1/sqrt(2).
  const double s = 0.7795, h[4] = {1, s, s, 1};
  double e2[2], v2[4];
  absorbix::rdiagh(2, h, 2, e2, v2);
  EXPECT_NEAR(e2[0], 1 - s, 1e-15);
  EXPECT_NEAR(e2[1], 1 + s, 1e-15);
  EXPECT_NEAR(std::abs(v2[0]), std::sqrt(0.5), 1e-15);
}

TEST(EdgeEnergies, TableValueAndMissingElement) {
  // This is 706.8 rounded to single precision and widened to double, so exact equality is meant;
  // 706.8 itself would not match.
  EXPECT_EQ(edge_energy::gete("Fe", "L3"), 706.7999877929688);
  // One-letter symbols are passed with a leading blank. This lookup returns zero instead of
  // stopping, unlike the unknown symbol below.
  EXPECT_EQ(edge_energy::gete(" O", "L2"), 0.0);
  capture_unit6 cap;
  const fatal_stop_info s = stop_of([] { edge_energy::gete("Xx", "K1"); });
  EXPECT_EQ(s.abort_code, 1);
  EXPECT_NE(cap.text().find("Could not find the element Xx in the table of edge energies!"),
            std::string::npos);
}

}  // namespace
