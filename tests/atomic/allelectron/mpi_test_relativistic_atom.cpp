// The relativistic atom on every process: Dirac hydrogen-like levels of tin against Dirac's
// formula and their j-weighted means in the report, the non-relativistic limit of both
// relativistic treatments for neon, scalar-relativistic iron, the file of small components, the
// Dirac function of an unbound generation channel against an integration done here, a solver
// failure that must not pass as a success, and the spin-orbit and iron fixtures read back and
// tested.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/output/pseudo_output.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "numeric/random_numbers.hpp"
#include "platform/file_units.hpp"
#include "pseudo/upf_module.hpp"
#include "tests/atomic/upf_record_compare.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using pseudo_types::pseudo_upf;
using radial_grids::radial_grid_type;

constexpr double c_default = 137.0359996584245;

void put_input(const std::string& text, const std::string& name) {
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
}

// The all-electron atom of the input on every process; the report it printed.
std::string run_atom(const std::string& text) {
  put_input(text, "rel_atom.in");
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin("rel_atom.in");
  atomforge_setup();
  all_electron(false, 1);
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

// The tests of a pseudopotential file (iswitch 2); the report.
std::string run_tests(const std::string& file) {
  put_input(file, "rel_test.in");
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin("rel_test.in");
  atomforge_setup();
  run_test();
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

double dirac_level(double zed, int n, int kappa, double c) {
  const double za = zed / c;
  const double d = n - std::abs(kappa) + std::sqrt(kappa * kappa - za * za);
  return 2.0 * c * c * (1.0 / std::sqrt(1.0 + (za / d) * (za / d)) - 1.0);
}

// Simpson's rule in x = ln r over the points of r (odd count used), of f(r) r.
double simpson_x(const std::vector<double>& r, const std::vector<double>& f) {
  const std::size_t n = r.size() % 2 == 1 ? r.size() : r.size() - 1;
  const double dx = std::log(r[n - 1] / r[0]) / static_cast<double>(n - 1);
  double s = 0.0;
  for (std::size_t i = 0; i + 2 < n; i += 2)
    s += f[i] * r[i] + 4.0 * f[i + 1] * r[i + 1] + f[i + 2] * r[i + 2];
  return s * dx / 3.0;
}

// Columns of a radial function file: r, then one column per state.
std::vector<std::vector<double>> read_columns(const std::string& file) {
  std::vector<std::vector<double>> cols;
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream s(line);
    double v;
    for (std::size_t k = 0; s >> v; ++k) {
      if (cols.size() <= k) cols.emplace_back();
      cols[k].push_back(v);
    }
  }
  return cols;
}

TEST(DiracAtom, HydrogenLikeLevelsOfTin) {
  const std::string report = run_atom(
      "&input\n zed=50, config='1s1 2s0 2p0 3d0', noscf=.true., rel=2, prefix=' ',"
      " verbosity='high'\n/\n");
  ASSERT_EQ(as::nwf, 6) << report;
  // The levels of the table, and Dirac's formula for every state.
  const std::map<std::string, double> table = {{"1S0.5", -2589.252298},
                                               {"2S0.5", -652.989608},
                                               {"2P0.5", -652.989608},
                                               {"2P1.5", -630.288710},
                                               {"3D2.5", -278.812671}};
  for (int n = 1; n <= as::nwf; ++n) {
    const int l = as::ll(n);
    const double j = as::jj(n);
    const std::string key =
        as::el(n) + (j < l ? std::to_string(l - 0.5) : std::to_string(l + 0.5)).substr(0, 3);
    SCOPED_TRACE(key);
    const int kappa = j > l ? -(l + 1) : l;
    EXPECT_NEAR(as::enl(n) / dirac_level(50.0, as::nn(n), kappa, c_default), 1.0, 1e-7);
    if (table.count(key)) {
      EXPECT_NEAR(as::enl(n) / table.at(key), 1.0, 1e-6);
    }
  }
  EXPECT_TRUE(as::unsound_results.empty());
  // The averaged block: 1s, 2s as they are, 2p and 3d as (2l, 2l + 2)-weighted means.
  const std::size_t at = report.find("Averaged results");
  ASSERT_NE(at, std::string::npos) << report;
  std::istringstream rows(report.substr(at));
  std::string line;
  std::getline(rows, line);
  std::vector<double> avg;
  for (int k = 0; k < 4 && std::getline(rows, line); ++k) {
    const auto p = line.find(')');
    ASSERT_NE(p, std::string::npos) << line;
    avg.push_back(std::stod(line.substr(p + 1)));
  }
  const double want[] = {
      dirac_level(50, 1, -1, c_default), dirac_level(50, 2, -1, c_default),
      (2 * dirac_level(50, 2, 1, c_default) + 4 * dirac_level(50, 2, -2, c_default)) / 6,
      (4 * dirac_level(50, 3, 2, c_default) + 6 * dirac_level(50, 3, -3, c_default)) / 10};
  ASSERT_EQ(avg.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(avg[k] / want[k], 1.0, 1e-7) << k;
}

// A light a million times faster: both relativistic treatments give the Schroedinger atom.
TEST(RelativisticAtom, NonRelativisticLimitOfNeon) {
  const auto input = [](int rel) {
    return "&input\n atom='Ne', config='[He] 2s2 2p6', rel=" + std::to_string(rel) +
           ", cau_fact=1e8, xmin=-8.0, dx=0.008, prefix=' '\n/\n";
  };
  run_atom(input(0));
  ASSERT_TRUE(as::unsound_results.empty());
  const double etot0 = as::etot;
  std::map<std::pair<int, int>, double> e0;
  for (int n = 1; n <= as::nwf; ++n) e0[{as::nn(n), as::ll(n)}] = as::enl(n);
  for (const int rel : {1, 2}) {
    SCOPED_TRACE("rel " + std::to_string(rel));
    run_atom(input(rel));
    EXPECT_TRUE(as::unsound_results.empty());
    EXPECT_EQ(as::nwf, rel == 2 ? 4 : 3);
    for (int n = 1; n <= as::nwf; ++n)
      EXPECT_NEAR(as::enl(n) / e0.at({as::nn(n), as::ll(n)}), 1.0, 1e-6) << as::el(n);
    EXPECT_NEAR(as::etot / etot0, 1.0, 1e-6);
  }
}

TEST(RelativisticAtom, ScalarRelativisticIron) {
  const std::string report =
      run_atom("&input\n atom='Fe', config='[Ar] 3d6 4s2 4p0', prefix=' '\n/\n");
  EXPECT_EQ(as::rel, 1);
  EXPECT_DOUBLE_EQ(as::grid.xmin, -8.0);
  EXPECT_DOUBLE_EQ(as::grid.dx, 0.008);
  EXPECT_NE(report.find("scalar relativistic calculation"), std::string::npos);
  EXPECT_NE(report.find("final scf error"), std::string::npos);
  EXPECT_TRUE(as::unsound_results.empty());
  const double e1s = as::enl(1);
  std::vector<double> r, rho;
  for (int i = 1; i <= as::grid.mesh; ++i) r.push_back(as::grid.r(i)), rho.push_back(as::rho(i, 1));
  // The density starts as r^2 below the first point.
  EXPECT_NEAR(simpson_x(r, rho) + rho[0] * r[0] / 3.0, 26.0, 1e-8);
  run_atom(
      "&input\n atom='Fe', config='[Ar] 3d6 4s2 4p0', rel=0, xmin=-8.0, dx=0.008, prefix=' '\n/\n");
  ASSERT_EQ(as::el(1), "1S");
  EXPECT_LT(e1s, as::enl(1) - 1.0);
}

TEST(DiracAtom, SmallComponentsFile) {
  const std::string prefix = "rel_small_" + std::to_string(world_size());
  const std::string name = prefix + ".wfc";
  run_atom("&input\n atom='Ar', config='[Ne] 3s2 3p6', rel=2, lsmall=.true., prefix='" + prefix +
           "'\n/\n");
  if (world_rank() == 0) {
    const auto large = read_columns(name), small = read_columns(name + ".small");
    ASSERT_EQ(large.size(), 8u);  // r and seven states
    ASSERT_EQ(small.size(), large.size());
    for (std::size_t c = 1; c < large.size(); ++c) {
      std::vector<double> d(large[0].size());
      double s2 = 0.0;
      for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = large[c][i] * large[c][i] + small[c][i] * small[c][i];
        s2 += small[c][i] * small[c][i];
      }
      EXPECT_NEAR(simpson_x(large[0], d), 1.0, 1e-8) << c;
      EXPECT_GT(s2, 0.0) << c;
    }
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

// One outward Dirac integration at energy e in the potential of the state, done here: RK4 in the
// grid index (rab = dr/di) over pairs of steps (the odd points; the even ones are the midpoints),
// from the leading power r^gamma at the first point. Returns large and small components at the odd
// points.
std::pair<std::vector<double>, std::vector<double>> dirac_rk4(int l, double j, double e) {
  const auto& g = as::grid;
  const double c = 2.0 * as::cau_fact, zed = as::zed;
  const double kappa = j > l ? -(l + 1.0) : static_cast<double>(l);
  const double tzc = 2.0 * zed / c, gamma = std::sqrt(kappa * kappa - tzc * tzc);
  // dG/di = rab (-kappa/r G + (c + (e - V)/c) F), dF/di = rab (kappa/r F - (e - V)/c G).
  const auto rhs = [&](int i, double gv, double fv, double& dg, double& df) {
    const double r = g.r(i), w = e - as::vpot(i, 1);
    dg = g.rab(i) * (-kappa / r * gv + (c + w / c) * fv);
    df = g.rab(i) * (kappa / r * fv - w / c * gv);
  };
  double gl = std::pow(g.r(1), gamma),
         fs = gl * (kappa < 0 ? (gamma + kappa) / tzc : tzc / (kappa - gamma));
  std::vector<double> big{gl}, sm{fs};
  for (int i = 1; i + 2 <= g.mesh; i += 2) {
    double k1g, k1f, k2g, k2f, k3g, k3f, k4g, k4f;
    rhs(i, gl, fs, k1g, k1f);
    rhs(i + 1, gl + k1g, fs + k1f, k2g, k2f);
    rhs(i + 1, gl + k2g, fs + k2f, k3g, k3f);
    rhs(i + 2, gl + 2 * k3g, fs + 2 * k3f, k4g, k4f);
    gl += (k1g + 2 * k2g + 2 * k3g + k4g) / 3.0;
    fs += (k1f + 2 * k2f + 2 * k3f + k4f) / 3.0;
    big.push_back(gl);
    sm.push_back(fs);
  }
  return {big, sm};
}

// The functions of unbound fully relativistic generation channels are outward Dirac
// integrations at their energy, both components.
TEST(DiracAtom, UnboundChannelIsAnOutwardDiracIntegration) {
  run_atom("&input\n atom='Pt', config='[Xe] 4f14 5d9 6s1 6p0', rel=2, prefix=' '\n/\n");
  ASSERT_TRUE(as::unsound_results.empty());
  struct channel {
    int l;
    double j, e;
  };
  int ik = 1;
  while (as::grid.r(ik) < 2.5) ++ik;
  if (ik % 2 == 0) ++ik;
  for (const channel ch :
       {channel{0, 0.5, 1.3}, channel{1, 0.5, 0.4}, channel{1, 1.5, 0.4}, channel{2, 2.5, 0.6}}) {
    SCOPED_TRACE("l=" + std::to_string(ch.l) + " j=" + std::to_string(ch.j));
    farray<double, 1> wfc(as::ndmx), small(as::ndmx);
    set_psi_in(ik, ch.l, ch.j, ch.e, wfc.view(), small.view());
    const auto [big, sm] = dirac_rk4(ch.l, ch.j, ch.e);
    // Compare inside the sphere that the generation uses, scaled at its edge.
    const double scale = wfc(ik) / big[(ik - 1) / 2];
    double top = 0.0;
    for (int i = 1; i <= ik; i += 2) top = std::max(top, std::abs(wfc(i)));
    ASSERT_GT(top, 0.0);
    for (int i = 1; i <= ik; i += 2) {
      ASSERT_NEAR(wfc(i), scale * big[(i - 1) / 2], 1e-5 * top) << i;
      ASSERT_NEAR(small(i), scale * sm[(i - 1) / 2], 1e-5 * top) << i;
    }
  }
}

// A state the Dirac solver cannot bind is a solver error: the run is marked unsound.
TEST(DiracAtom, AnUnboundStateIsASolverError) {
  const std::string report = run_atom(
      "&input\n zed=1, config='1s1 2s0 4s0', rmax=20, noscf=.true., rel=2, prefix=' '\n/\n");
  EXPECT_NE(report.find("classical turning point too close to mesh"), std::string::npos);
  ASSERT_EQ(as::unsound_results.size(), 1u);
  EXPECT_NE(as::unsound_results[0].find("at least one error in KS equations"), std::string::npos);
}

void read_back(const std::string& file, pseudo_upf& u, radial_grid_type& g) {
  constexpr int unit = 41;
  ASSERT_EQ(file_units::open(unit, {.file = file, .status = "old", .form = "formatted"}), 0)
      << file;
  pseudo_types::nullify_pseudo_upf(u);
  radial_grids::nullify_radial_grid(g);
  int status = 1;
  upf_module::read_upf(u, g, status, unit);
  file_units::close(unit);
  ASSERT_EQ(status, 0);
}

std::string text_of(const std::string& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The relativistic fixtures are the export of their inputs, read back by the suite's reader
// with their spin-orbit data, and tested by atomforge on their generation configuration.
TEST(RelativisticFixtures, ReadBackAndTested) {
  const std::string dir = std::string(SORVANE_TEST_DATA) + "/pseudo/";
  struct fixture {
    std::string name, relativistic;
    double zval;
    std::vector<double> jjj;
    std::string test_config;
  };
  const std::vector<fixture> fixtures = {
      {"Fe_us_nlcc_pz", "scalar", 8.0, {}, "3d6 4s2 4p0"},
      {"Fe_paw_pz", "scalar", 8.0, {}, "3d6 4s2 4p0"},
      {"Pt_rel_us_pz", "full", 10.0, {0.5, 0.5, 1.5, 1.5, 2.5}, "5d9 6s1 6p0"}};
  for (const fixture& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::string file = dir + f.name + ".UPF";
    {
      capture_unit6 report;
      as::reset();
      as::unsound_results.clear();
      // Troullier-Martins norm searches draw random trial steps: the sequence of a fresh run.
      random_numbers::randy_first = true;
      random_numbers::randy_state = 0;
      atomforge_readin(dir + "inputs/" + f.name + ".in");
      atomforge_setup();
      all_electron(false, 1);
      gener_pseudo();
      run_test();
      MPI_Barrier(MPI_COMM_WORLD);
    }
    EXPECT_TRUE(as::unsound_results.empty());
    pseudo_upf want, got;
    radial_grid_type wg, g;
    write_upf_v2_module::pseudo_config conf;
    fill_upf_record(want, wg, conf);
    read_back(file, got, g);
    want.date = got.date;
    want.generated = got.generated;
    upf_compare::expect_same_record(got, want, upf_compare::regenerated);
    EXPECT_EQ(std::string(got.relativistic).substr(0, f.relativistic.size()), f.relativistic);
    EXPECT_TRUE(got.core_correction);
    EXPECT_TRUE(got.is_ultrasoft);
    EXPECT_EQ(got.is_paw, f.name.find("_paw_") != std::string::npos);
    EXPECT_DOUBLE_EQ(got.z_valence, f.zval);
    EXPECT_EQ(got.has_so, !f.jjj.empty());
    const std::string text = text_of(file);
    if (got.has_so) {
      ASSERT_EQ(got.number_of_proj, static_cast<int>(f.jjj.size()));
      for (int k = 1; k <= got.number_of_proj; ++k) {
        EXPECT_DOUBLE_EQ(got.jjj(k), f.jjj[k - 1]) << k;
        EXPECT_NE(text.find("<PP_RELBETA." + std::to_string(k) + " "), std::string::npos) << k;
        EXPECT_NEAR(std::abs(got.jjj(k) - got.lll(k)), 0.5, 1e-12) << k;
      }
      // Two j channels for every l above 0.
      for (int l = 1; l <= 2; ++l) {
        int up = 0, down = 0;
        for (int k = 1; k <= got.number_of_proj; ++k)
          if (got.lll(k) == l) (got.jjj(k) > l ? up : down)++;
        EXPECT_EQ(up, 1) << l;
        EXPECT_EQ(down, 1) << l;
      }
      for (int k = 1; k <= got.number_of_wfc; ++k)
        EXPECT_NEAR(std::abs(got.jchi(k) - got.lchi(k)), 0.5, 1e-12) << k;
      EXPECT_NE(text.find("<PP_SPIN_ORB>"), std::string::npos);
    } else {
      EXPECT_EQ(text.find("PP_SPIN_ORB"), std::string::npos);
    }
    pseudo_types::deallocate_pseudo_upf(want);
    radial_grids::deallocate_radial_grid(wg);
    write_upf_v2_module::deallocate_pseudo_config(conf);

    // iswitch 2 on the generation configuration: every channel (every j) as the atom's.
    const std::string report =
        run_tests("&input\n atom='" + f.name.substr(0, 2) + "', config='" +
                  (f.name[0] == 'P' ? "[Xe] 4f14 5d9 6s1 6p0" : "[Ar] 3d6 4s2 4p0") +
                  "', iswitch=2, dft='PZ', rel=" + (got.has_so ? "2" : "1") +
                  ", prefix=' '\n/\n&test\n file_pseudo='" + file + "', nconf=1, configts(1)='" +
                  f.test_config + "'\n/\n");
    EXPECT_TRUE(as::unsound_results.empty());
    ASSERT_EQ(as::nwf_test, got.has_so ? 5 : 3) << report;
    for (int n = 1; n <= as::nwf_test; ++n) {
      EXPECT_NEAR(as::enl_test(n), as::enl(as::ae_state_test(n)), 1e-4) << as::el_test(n);
      if (got.has_so) {
        EXPECT_NEAR(as::jj_test(n), as::jj(as::ae_state_test(n)), 1e-12);
      }
    }
    EXPECT_EQ(report.find("  !\n"), std::string::npos) << report;
  }
}

}  // namespace
