// Transferability tests of norm-conserving silicon pseudopotentials on every process, checked
// against independent truths: in the generation configuration the pseudo-atom gives back the
// all-electron eigenvalues; the energy differences between configurations follow the
// all-electron ones; the pseudo-atom energy equals the Kohn-Sham functional evaluated here from
// the wavefunctions alone (kinetic energy by differences, Hartree energy by direct integration,
// local exchange-correlation of the functional library), is stationary under variations of the
// wavefunctions and has the eigenvalue as its derivative by the occupation (Janak). Frozen-core
// tests keep the core eigenvalues; the report, the test file and the radial files are checked.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/configurations.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/xc_local.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;

std::string si_input(const std::string& inputp, const std::string& extra = "",
                     const std::string& config = "[Ne] 3s2 3p2 3d-2") {
  return "&input\n atom='Si', config='" + config + "', iswitch=3, prefix='tt'" + extra +
         "\n/\n&inputp\n " + inputp +
         ", lgipaw_reconstruction=.false.\n/\n3\n3S 1 0 2.00 0.00 1.50 1.50\n"
         "3P 2 1 2.00 0.00 1.40 1.40\n3D 3 2 0.00 -0.10 1.70 1.70\n";
}

struct nc_case {
  std::string label, inputp;
};
const std::vector<nc_case> nc_cases = {
    {"rrkj", "pseudotype=2, lloc=-1, rcloc=1.6"},
    {"tm", "pseudotype=2, lloc=-1, rcloc=1.6, tm=.true."},
    {"rrkj-lloc2", "pseudotype=2, lloc=2"},
    {"semilocal-tm", "pseudotype=1, lloc=-1, rcloc=1.6, tm=.true."},
};

// Reads, sets up, solves the all-electron atom and generates.
void generate(const std::string& text) {
  const std::string name = "tt.in";
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
  as::reset();
  as::unsound_results.clear();
  atomforge_readin(name);
  atomforge_setup();
  all_electron(false, 1);
  gener_pseudo();
}

// Replaces the test configurations by the given strings, spin-polarized where lsd says so.
void set_test_configurations(const std::vector<std::string>& configs,
                             const std::vector<int>& lsd = {}) {
  as::nconf = static_cast<int>(configs.size());
  for (int nc = 1; nc <= as::nconf; ++nc) {
    config_view c{as::elts.column(nc),   as::nnts.column(nc),   as::llts.column(nc),
                  as::octs.column(nc),   as::iswts.column(nc),  as::jjts.column(nc),
                  as::enerts.column(nc), as::rcutts.column(nc), as::rcutusts.column(nc)};
    const int spin = nc <= static_cast<int>(lsd.size()) ? lsd[nc - 1] : 0;
    int count = 0;
    el_config(configs[nc - 1], as::rel, spin, false, count, c);
    if (spin == 1) occ_spin(count, as::nwfs_max, c);
    as::nwfts(nc) = count;
    as::lsdts(nc) = spin;
  }
}

// The report of run_test.
std::string tests_report() {
  capture_unit6 report;
  run_test();
  MPI_Barrier(MPI_COMM_WORLD);
  if (getenv("TT_SHOW")) std::cerr << report.text();
  return report.text();
}

std::vector<double> values_after(const std::string& text, const std::string& key) {
  std::vector<double> v;
  for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
    v.push_back(std::stod(text.substr(p + key.size())));
  return v;
}

int count_of(const std::string& text, const std::string& key) {
  int k = 0;
  for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1)) ++k;
  return k;
}

bool file_exists(const std::string& name) { return std::filesystem::exists(name); }

// ---- the Kohn-Sham functional of the pseudo-atom, from its wavefunctions alone ----

// Simpson's rule in x = ln r over the whole (odd) grid of f(r) dr.
double simpson(const std::vector<double>& f) {
  const auto& r = as::grid.r;
  const int mesh = as::grid.mesh;
  double s = 0.0;
  for (int n = 1; n + 2 <= mesh; n += 2)
    s += f[n] * r(n) + 4.0 * f[n + 1] * r(n + 1) + f[n + 2] * r(n + 2);
  return s * as::grid.dx / 3.0;
}

// Kinetic, nonlocal, local, Hartree and exchange-correlation energy of the states u(:, n) with
// the occupations of the configuration under test; the local potential is vloc_ps, the
// functional local (LDA).
double ks_functional(const std::vector<std::vector<double>>& u) {
  const auto& r = as::grid.r;
  const int mesh = as::grid.mesh;
  const double dx = as::grid.dx;
  std::vector<double> rho(mesh + 1, 0.0);
  double e = 0.0;
  for (int n = 1; n <= as::nwf_test; ++n) {
    const double occ = as::oc_test(n);
    if (!(occ > 0.0)) continue;
    const int l = as::ll_test(n);
    const std::vector<double>& w = u[n];
    std::vector<double> t(mesh + 1, 0.0);
    for (int i = 1; i <= mesh; ++i) {
      double dudx = (l + 1) * w[i];  // u grows as r^(l+1) at the first points
      if (i > 2 && i < mesh - 1)
        dudx = (-w[i + 2] + 8.0 * w[i + 1] - 8.0 * w[i - 1] + w[i - 2]) / (12.0 * dx);
      else if (i >= mesh - 1)
        dudx = 0.0;
      t[i] = (dudx * dudx + l * (l + 1) * w[i] * w[i]) / (r(i) * r(i));
      rho[i] += occ * w[i] * w[i];
    }
    e += occ * simpson(t);
    // Nonlocal part.
    if (as::pseudotype == 1) {
      for (int i = 1; i <= mesh; ++i) t[i] = w[i] * w[i] * as::vsemilocal(i, l, 1);
      e += occ * simpson(t);
    } else {
      std::vector<double> b(as::nproj + 1, 0.0);
      for (int p = 1; p <= as::nproj; ++p) {
        if (as::lls(p) != l) continue;
        for (int i = 1; i <= mesh; ++i) t[i] = as::beta_ps(i, p) * w[i];
        b[p] = simpson(t);
      }
      for (int p = 1; p <= as::nproj; ++p)
        for (int q = 1; q <= as::nproj; ++q) e += occ * b[p] * as::bmat(p, q) * b[q];
    }
  }
  std::vector<double> f(mesh + 1, 0.0);
  for (int i = 1; i <= mesh; ++i) f[i] = rho[i] * as::vloc_ps(i);
  e += simpson(f);
  // Hartree: 2 int rho(r) Q(r) / r dr, Q the charge inside r by four-point cumulative rules.
  std::vector<double> g(mesh + 1), q(mesh + 1, 0.0);
  for (int i = 1; i <= mesh; ++i) g[i] = rho[i] * r(i);
  q[1] = g[1] / 3.0;  // rho grows as r^2
  for (int i = 2; i <= mesh; ++i) {
    if (i >= 3 && i + 1 <= mesh)
      q[i] = q[i - 1] + dx / 24.0 * (-g[i - 2] + 13.0 * g[i - 1] + 13.0 * g[i] - g[i + 1]);
    else
      q[i] = q[i - 1] + 0.5 * dx * (g[i - 1] + g[i]);
  }
  for (int i = 1; i <= mesh; ++i) f[i] = 2.0 * rho[i] * q[i] / r(i);
  e += simpson(f);
  // Exchange-correlation, Ry.
  for (int i = 1; i <= mesh; ++i) {
    const double n = rho[i] / (4.0 * M_PI * r(i) * r(i));
    double ex = 0.0, ec = 0.0, vx = 0.0, vc = 0.0;
    xc(n, ex, ec, vx, vc);
    f[i] = 2.0 * (ex + ec) * rho[i];
  }
  return e + simpson(f);
}

std::vector<std::vector<double>> test_functions() {
  std::vector<std::vector<double>> u(as::nwf_test + 1, std::vector<double>(as::grid.mesh + 1));
  for (int n = 1; n <= as::nwf_test; ++n)
    for (int i = 1; i <= as::grid.mesh; ++i) u[n][i] = as::phi_test(i, n);
  return u;
}

// ---------------------------------------------------------------------------------------------

TEST(Transferability, GenerationConfigurationReproducesTheAllElectronEigenvalues) {
  for (const nc_case& c : nc_cases) {
    SCOPED_TRACE(c.label);
    generate(si_input(c.inputp, ", verbosity='high'"));
    const std::string report = tests_report();
    EXPECT_NE(report.find("---------------------- Testing the pseudopotential -----------------"
                          "-----"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("End of pseudopotential test"), std::string::npos);
    EXPECT_EQ(report.find("  !"), std::string::npos) << report;
    EXPECT_EQ(report.find("dEtot_ae"), std::string::npos);
    EXPECT_TRUE(as::unsound_results.empty());
    ASSERT_EQ(as::nwf_test, 2);
    for (int n = 1; n <= as::nwf_test; ++n) {
      SCOPED_TRACE(as::el_test(n));
      EXPECT_NEAR(as::enl_test(n), as::enl(as::ae_state_test(n)), 1e-5);
      // The row of the report: e AE, e PS and their difference with eight decimals ('high').
      const std::string key = as::el_test(n) + "   1( 2.00)";
      ASSERT_EQ(count_of(report, key), 1);
      std::istringstream row(report.substr(report.find(key) + key.size()));
      double eae = 0, eps = 0, de = 1;
      row >> eae >> eps >> de;
      EXPECT_LT(std::abs(de), 1e-5);
      EXPECT_NEAR(eae, as::enl(as::ae_state_test(n)), 6e-6);
      EXPECT_NEAR(eps, as::enl_test(n), 6e-6);
    }
    EXPECT_DOUBLE_EQ(as::etot0, as::etot);
    EXPECT_DOUBLE_EQ(as::etots0, as::etots);
    // The test file: the rows of both states and the two total energies.
    if (world_rank() == 0) {
      std::ifstream in("tt.test");
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string t = ss.str();
      EXPECT_NE(t.find("3S   1( 2.00)"), std::string::npos) << t;
      EXPECT_NE(t.find("3P   1( 2.00)"), std::string::npos) << t;
      const std::vector<double> e = values_after(t, "Etotps =");
      ASSERT_EQ(e.size(), 1u);
      EXPECT_NEAR(e[0], as::etots, 1e-6);
      EXPECT_TRUE(file_exists("tt.wfc") && file_exists("ttps.wfc"));
    }
  }
}

TEST(Transferability, PseudoAtomEnergyIsTheKohnShamFunctionalAndStationary) {
  for (const nc_case& c : nc_cases) {
    SCOPED_TRACE(c.label);
    // A finer grid than the default, so that the energies of the two discretizations meet.
    generate(si_input(c.inputp, ", dx=0.00625, rmax=60"));
    set_test_configurations({"3s1 3p3"});
    tests_report();
    ASSERT_TRUE(as::unsound_results.empty());
    std::vector<std::vector<double>> u = test_functions();
    const double e0 = ks_functional(u);
    // The two discretizations agree to O(dx^2): 6e-5 Ry at dx = 0.0125, 1.5e-5 at half that.
    EXPECT_NEAR(e0, as::etots, 3e-5) << "the functional from the wavefunctions";
    // Normalized variations of each state: no first-order change of the energy at the
    // self-consistent solution, a first-order change at the starting guess.
    guess_initial_wfc();
    const std::vector<std::vector<double>> guess = test_functions();
    for (int n = 1; n <= as::nwf_test; ++n) {
      SCOPED_TRACE(as::el_test(n));
      const int l = as::ll_test(n);
      auto energy_at = [&](const std::vector<std::vector<double>>& base, double eps) {
        std::vector<std::vector<double>> v = base;
        std::vector<double> w(as::grid.mesh + 1);
        for (int i = 1; i <= as::grid.mesh; ++i) {
          const double r = as::grid.r(i);
          v[n][i] += eps * std::pow(r, l + 1) * std::exp(-r) * (1.0 - 0.3 * r);
          w[i] = v[n][i] * v[n][i];
        }
        const double norm = std::sqrt(simpson(w));
        for (double& x : v[n]) x /= norm;
        return ks_functional(v);
      };
      const double h = 1e-3;
      const double ep = energy_at(u, h), em = energy_at(u, -h), ez = energy_at(u, 0.0);
      const double slope = (ep - em) / (2 * h), curvature = (ep + em - 2 * ez) / (h * h);
      EXPECT_GT(curvature, 0.05);
      EXPECT_LT(std::abs(slope), 2e-4 * curvature) << slope << " " << curvature;
      const double guess_slope = (energy_at(guess, h) - energy_at(guess, -h)) / (2 * h);
      EXPECT_GT(std::abs(guess_slope), 10.0 * std::abs(slope)) << guess_slope;
    }
  }
}

TEST(Transferability, OccupationDerivativeOfTheEnergyIsTheEigenvalue) {
  generate(si_input(nc_cases[0].inputp));
  set_test_configurations({"3s2 3p2"});
  tests_report();
  // Janak: dE/df_i = e_i, by central differences in the 3P occupation.
  const double e3p = as::enl_test(2), e3s = as::enl_test(1);
  const double h = 0.01;
  auto etots_at = [&](int state, double occ) {
    as::oc_test(state) = occ;
    run_pseudo();
    const double e = as::etots;
    as::oc_test(state) = 2.0;
    return e;
  };
  EXPECT_NEAR((etots_at(2, 2.0 + h) - etots_at(2, 2.0 - h)) / (2 * h), e3p, 2e-5);
  EXPECT_NEAR((etots_at(1, 2.0 + h) - etots_at(1, 2.0 - h)) / (2 * h), e3s, 2e-5);
  EXPECT_TRUE(as::unsound_results.empty());
}

TEST(Transferability, EnergyDifferencesFollowTheAllElectronOnes) {
  for (const nc_case& c : nc_cases) {
    SCOPED_TRACE(c.label);
    generate(si_input(c.inputp));
    set_test_configurations({"3s2 3p2", "3s1 3p3", "3s2 3p1", "3s2 3p0.5"});
    if (world_rank() == 0)
      for (const char* f : {"tt1.wfc", "tt4ps.wfc", "tt.test"}) std::filesystem::remove(f);
    const std::string report = tests_report();
    EXPECT_EQ(report.find("  !"), std::string::npos) << report;
    const std::vector<double> dae = values_after(report, "dEtot_ae =");
    const std::vector<double> delta = values_after(report, "Delta E=");
    ASSERT_EQ(dae.size(), 3u) << report;
    ASSERT_EQ(delta.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GT(std::abs(dae[k]), 0.1) << "the configurations differ";
      EXPECT_LT(std::abs(delta[k]), 2e-3) << k + 2;
    }
    // The last configuration: the differences of the final totals.
    EXPECT_NEAR((as::etot - as::etot0) - (as::etots - as::etots0), delta[2], 2e-6);
    EXPECT_EQ(count_of(report, "Testing the pseudopotential"), 4);
    EXPECT_EQ(count_of(report, "End of pseudopotential test"), 4);
    EXPECT_TRUE(as::unsound_results.empty());
    if (world_rank() == 0) {
      for (int k = 1; k <= 4; ++k) {
        EXPECT_TRUE(file_exists("tt" + std::to_string(k) + ".wfc")) << k;
        EXPECT_TRUE(file_exists("tt" + std::to_string(k) + "ps.wfc")) << k;
      }
      std::ifstream in("tt.test");
      std::stringstream ss;
      ss << in.rdbuf();
      EXPECT_EQ(values_after(ss.str(), "Delta E=").size(), 3u);
      EXPECT_EQ(values_after(ss.str(), "Etotps =").size(), 1u);
    }
  }
}

TEST(Transferability, LaterConfigurationsStartFromTheFirstAndTheTenthIsTaggedZero) {
  generate(si_input(nc_cases[0].inputp));
  std::vector<std::string> configs;
  for (int k = 0; k < 10; ++k) configs.push_back("3s2 3p" + std::to_string(2.0 - 0.1 * k));
  set_test_configurations(configs);
  tests_report();
  EXPECT_TRUE(as::unsound_results.empty());
  if (world_rank() == 0) {
    for (const char* f : {"tt1.wfc", "tt9ps.wfc", "tt0.wfc", "tt0ps.wfc"})
      EXPECT_TRUE(file_exists(f)) << f;
    // The pseudo file: the pseudo functions, then their sign-aligned all-electron partners.
    std::ifstream in("tt0ps.wfc");
    std::string header;
    std::getline(in, header);
    std::istringstream h(header);
    std::vector<std::string> words;
    for (std::string w; h >> w;) words.push_back(w);
    EXPECT_EQ(words, (std::vector<std::string>{"#", "r", "3S", "3P", "3S", "3P"}));
    double r, p1, p2, a1, a2, last = 0;
    while (in >> r >> p1 >> p2 >> a1 >> a2)
      if (r > 3.0 && r < 8.0) {
        EXPECT_NEAR(p1, a1, 2e-3) << r;
        last = r;
      }
    EXPECT_GT(last, 7.0);
  }
  // Configuration 10 from the saved states of configuration 1: repeating it alone gives the same.
  const double e10 = as::etot, eps10 = as::enl_test(2);
  set_test_configurations({"3s2 3p1.1"});
  tests_report();
  EXPECT_NEAR(as::etot, e10, 1e-9);
  EXPECT_NEAR(as::enl_test(2), eps10, 1e-9);
}

TEST(Transferability, FrozenCoreKeepsTheCoreEigenvalues) {
  const std::vector<std::string> configs = {"3s2 3p2", "3s1 3p3", "3s2 3p1", "3s2 3p0.5"};
  std::vector<double> core1;
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    generate(si_input(nc_cases[0].inputp));
    as::frozen_core = true;
    as::verbosity = "high";
    set_test_configurations(std::vector<std::string>(configs.begin(), configs.begin() + k));
    const std::string report = tests_report();
    EXPECT_NE(report.find("Etotfc ="), std::string::npos);
    std::vector<double> core;
    for (int m = 1; m <= as::nwf; ++m)
      if (as::core_state(m) && as::oc(m) > 0.0) core.push_back(as::enl(m));
    ASSERT_EQ(core.size(), 3u);  // 1S 2S 2P
    if (k == 1)
      core1 = core;
    else
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(core[i], core1[i], 1e-10);
  }
  // Without frozen core the core relaxes.
  generate(si_input(nc_cases[0].inputp));
  set_test_configurations({"3s1 3p3"});
  const std::string report = tests_report();
  EXPECT_EQ(report.find("Etotfc ="), std::string::npos);
  EXPECT_GT(std::abs(as::enl(1) - core1[0]), 1e-4);
}

TEST(Transferability, RefusedAndUnsoundTests) {
  // A test state without an all-electron partner, in configuration 2.
  generate(si_input(nc_cases[0].inputp));
  set_test_configurations({"3s2 3p2", "3s2 3p1 4s1"});
  const fatal_stop_info s = stop_of([] { tests_report(); });
  EXPECT_EQ(s.routine, "set_conf");
  EXPECT_EQ(s.message, "all electron wfc corresponding to pseudo-state 4S not found");
  EXPECT_EQ(s.code, 2);

  // An ultrasoft f state without a generation state to take radii from.
  generate(si_input(nc_cases[0].inputp, "", "[Ne] 3s2 3p2 3d-2 4f-2"));
  set_test_configurations({"3s2 3p1 4f1"});
  as::pseudotype = 3;
  const fatal_stop_info f = stop_of([] { tests_report(); });
  EXPECT_EQ(f.routine, "run_test");
  EXPECT_NE(f.message.find("4F"), std::string::npos) << f.message;
  EXPECT_EQ(f.code, 3);

  // A pseudo-atom that does not converge is reported and leaves the run unsound.
  generate(si_input(nc_cases[0].inputp));
  set_test_configurations({"3s1 3p3"});
  tests_report();
  ASSERT_TRUE(as::unsound_results.empty());
  as::tr2 = 0.0;
  run_pseudo();
  EXPECT_EQ(as::iter, 201);
  ASSERT_EQ(as::unsound_results.size(), 1u);
  EXPECT_EQ(as::unsound_results[0], "Warning: convergence not achieved");
  capture_unit6 report;
  as::unsound_results.clear();
}

// A spin-polarized configuration: states matched by label and spin channel, the exchange
// splitting of the pseudo-atom close to the all-electron one.
TEST(Transferability, SpinPolarizedConfiguration) {
  generate(si_input(nc_cases[0].inputp));
  set_test_configurations({"3s2 3p2", "3s1 3s1 3p2 3p0"}, {0, 1});
  const std::string report = tests_report();
  EXPECT_TRUE(as::unsound_results.empty());
  ASSERT_EQ(as::nspin, 2);
  ASSERT_EQ(as::nwf_test, 4);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const int m = as::ae_state_test(n);
    EXPECT_EQ(as::el(m), as::el_test(n));
    EXPECT_EQ(as::isw(m), as::isw_test(n));
    EXPECT_EQ(as::oc(m), as::oc_test(n));
  }
  // 3P up (occupied) and 3P down (empty) of both atoms.
  const double split_ae = as::enl(as::ae_state_test(4)) - as::enl(as::ae_state_test(3));
  const double split_ps = as::enl_test(4) - as::enl_test(3);
  EXPECT_GT(split_ae, 0.05);
  EXPECT_NEAR(split_ps, split_ae, 0.1 * split_ae);
  const std::vector<double> delta = values_after(report, "Delta E=");
  ASSERT_EQ(delta.size(), 1u);
  EXPECT_LT(std::abs(delta[0]), 0.01);
  // The spin-up and spin-down pseudo charges hold the occupations.
  for (int s = 1; s <= 2; ++s) {
    std::vector<double> rho(as::grid.mesh + 1);
    for (int i = 1; i <= as::grid.mesh; ++i) rho[i] = as::rho_ps(i, s);
    EXPECT_NEAR(simpson(rho), s == 1 ? 3.0 : 1.0, 1e-6) << s;
  }
}

// The nonlocal energy of a semilocal pseudopotential does not depend on the order of the test
// states, also when a nonlocal state comes after the channels (here the local 3D first).
TEST(Transferability, SemilocalEnergyIndependentOfTheStateOrder) {
  generate(si_input("pseudotype=1, lloc=2, tm=.true."));
  ASSERT_EQ(as::nproj, 2);
  set_test_configurations({"3s2 3p1 3d1"});
  tests_report();
  const double epseu = as::epseu, etots = as::etots;
  EXPECT_GT(std::abs(epseu), 0.1);
  set_test_configurations({"3d1 3s2 3p1"});
  tests_report();
  EXPECT_EQ(as::el_test(3), "3P");
  EXPECT_TRUE(as::unsound_results.empty());
  // The two cycles take different paths to the same solution.
  EXPECT_NEAR(as::epseu, epseu, 1e-6);
  EXPECT_NEAR(as::etots, etots, 1e-6);
}

// With file_potscf each iteration leaves its screening: r, vout - vin, vout.
TEST(Transferability, IterationFiles) {
  generate(si_input(nc_cases[0].inputp));
  set_test_configurations({"3s1 3p3"});
  as::file_potscf = "tt_pot";
  tests_report();
  const int last = as::iter;
  ASSERT_GT(last, 3);
  if (world_rank() == 0) {
    for (int k = 1; k <= last; ++k) EXPECT_TRUE(file_exists("tt_pot_" + std::to_string(k))) << k;
    EXPECT_FALSE(file_exists("tt_pot_" + std::to_string(last + 1)));
    std::ifstream in("tt_pot_" + std::to_string(last));
    int lines = 0;
    double r, d, v, dmax = 0;
    while (in >> r >> d >> v) {
      ++lines;
      EXPECT_NEAR(r, as::grid.r(lines), 1e-12 * r);
      dmax = std::max(dmax, std::abs(d));
    }
    EXPECT_EQ(lines, as::grid.mesh);
    EXPECT_LT(dmax, 1e-5) << "the residual of the converged iteration";
    for (int k = 1; k <= last + 1; ++k) std::filesystem::remove("tt_pot_" + std::to_string(k));
  }
}

TEST(Transferability, PackingOfPotentialAndCoefficients) {
  const int mesh = 7, nb = 3, ns = 2;
  farray<double, 2> v(20, 2), v2(20, 2);
  farray<double, 3> d(17, 17, 2), d2(17, 17, 2);
  for (int s = 1; s <= ns; ++s) {
    for (int n = 1; n <= 20; ++n) v(n, s) = 100 * s + n;
    for (int i = 1; i <= 17; ++i)
      for (int j = 1; j <= 17; ++j) d(i, j, s) = 1000 * s + 10 * i + j;
  }
  farray<double, 1> vd(ns * (mesh + nb * nb));
  vdpack(mesh, 20, nb, 17, ns, v.view(), d.view(), vd.view(), "PACK");
  // Spin 2 starts after mesh + nb^2 entries of spin 1, its D block after its potential.
  EXPECT_EQ(vd(1), 101);
  EXPECT_EQ(vd(mesh + 1), 1011);
  EXPECT_EQ(vd(mesh + 2), 1012);
  EXPECT_EQ(vd(mesh + nb * nb + 1), 201);
  EXPECT_EQ(vd(2 * (mesh + nb * nb)), 2033);
  vdpack(mesh, 20, nb, 17, ns, v2.view(), d2.view(), vd.view(), "UNDO");
  for (int s = 1; s <= ns; ++s) {
    for (int n = 1; n <= mesh; ++n) EXPECT_EQ(v2(n, s), v(n, s));
    for (int i = 1; i <= nb; ++i)
      for (int j = 1; j <= nb; ++j) EXPECT_EQ(d2(i, j, s), d(i, j, s));
    EXPECT_EQ(v2(mesh + 1, s), 0.0);
    EXPECT_EQ(d2(nb + 1, 1, s), 0.0);
  }
  const fatal_stop_info s =
      stop_of([&] { vdpack(mesh, 20, nb, 17, ns, v.view(), d.view(), vd.view(), "MIX"); });
  EXPECT_EQ(s.routine, "vdpack");
  EXPECT_EQ(s.message, " wrong flag ");
}

}  // namespace
