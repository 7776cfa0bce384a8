// The options of the all-electron atom against exact answers: the self-interaction correction
// of a one-electron atom, exact exchange (the optimized effective potential equals Hartree-Fock
// for two electrons and obeys the virial theorem), first-order relativistic levels of a
// hydrogen-like ion against the Dirac expansion, and the iteration of the exchange potential
// of a many-orbital atom against its published value.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/allelectron/relativistic_perturbation.hpp"
#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;

// Runs the all-electron atom of the input on every process; the report it printed.
std::string run_atom(const std::string& body) {
  const std::string name = "ae_options.in";
  if (world_rank() == 0)
    std::ofstream(name) << "&input\n " << body << ", prefix=' ', verbosity='high'\n/\n";
  MPI_Barrier(MPI_COMM_WORLD);
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin(name);
  atomforge_setup();
  all_electron(false, 1);
  return report.text();
}

// The three numbers after the label on the first report line that contains it.
std::vector<double> line_values(const std::string& report, const std::string& label) {
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    const auto p = line.find(label);
    if (p == std::string::npos) continue;
    std::vector<double> v;
    std::istringstream rest(line.substr(p + label.size()));
    std::string tok;
    while (rest >> tok) {
      char* end = nullptr;
      const double x = std::strtod(tok.c_str(), &end);
      if (end != tok.c_str()) v.push_back(x);
    }
    return v;
  }
  return {};
}

TEST(SelfInteraction, RemovesTheWholeInteractionOfOneElectron) {
  // One electron: the corrected functional is the bare hydrogen problem, E = e(1s) = -1 Ry, and
  // the Hartree self-energy removed is 5/8 Ry.
  const std::string report = run_atom("atom='H', config='1s1', lsd=1, isic=1, dft='PZ'");
  EXPECT_TRUE(as::unsound_results.empty()) << report;
  EXPECT_NEAR(as::etot, -1.0, 1e-6) << report;
  int occupied = 0;
  for (int n = 1; n <= as::nwf; ++n)
    if (as::oc(n) > 0.5) {
      ++occupied;
      EXPECT_NEAR(as::enl(n), -1.0, 1e-6) << report;
    }
  EXPECT_EQ(occupied, 1);
  EXPECT_NEAR(as::esich, -0.625, 1e-6);
  EXPECT_NEAR(as::ehrt + as::esich, 0.0, 1e-6);
  // The exchange-correlation energy left is the Hartree self-energy removed.
  EXPECT_NEAR(as::ecxc - as::esich, 0.0, 1e-6);
  EXPECT_NEAR(as::ekin, 1.0, 1e-6);
  ASSERT_NE(report.find("SIC information:"), std::string::npos);
  EXPECT_NEAR(line_values(report, "Esich=")[0], -0.625, 2e-6);
  EXPECT_NEAR(line_values(report, "tot-Exc=")[0], as::ecxc - as::esicxc - as::esich, 2e-6);
}

TEST(SelfInteraction, EmptyStatesAddNothing) {
  // The same atom with empty 2s and 2p states: the energies are unchanged.
  run_atom("atom='H', config='1s1', lsd=1, isic=1, dft='PZ'");
  const double etot = as::etot, esich = as::esich, esicxc = as::esicxc;
  run_atom("atom='H', config='1s1 2s0 2p0', lsd=1, isic=1, dft='PZ'");
  EXPECT_NEAR(as::etot, etot, 1e-8);
  EXPECT_NEAR(as::esich, esich, 1e-8);
  EXPECT_NEAR(as::esicxc, esicxc, 1e-8);
}

TEST(ExactExchange, TwoElectronsGiveTheHartreeFockAtom) {
  // He: the optimized effective potential of one doubly occupied orbital is -v_H/2, so the
  // energy is the Hartree-Fock limit -2.8616800 Ha and the 1s level -0.9179556 Ha; exchange
  // only obeys the virial theorem Ekin = -Etot.
  const std::string report = run_atom("atom='He', config='1s2', dft='OEP'");
  EXPECT_TRUE(as::unsound_results.empty()) << report;
  EXPECT_NEAR(0.5 * as::etot, -2.861680, 1e-6) << report;
  EXPECT_NEAR(as::ekin / -as::etot, 1.0, 1e-6);
  EXPECT_NEAR(0.5 * (as::enl(1) - as::eig_shift(1)), -0.917956, 1e-5);
  // For one orbital the local potential reproduces the exchange energy of the state.
  EXPECT_NEAR(as::eig_shift(1), 0.0, 1e-6);
  EXPECT_NE(report.find("OEP WARNING: printed eigenvalues were shifted by"), std::string::npos);
  const std::vector<double> e = line_values(report, "Etot =");
  ASSERT_GE(e.size(), 2u);
  EXPECT_NEAR(e[1], -2.861680, 2e-6);
}

TEST(ExactExchange, ManyOrbitalAtomReachesThePublishedOptimizedPotential) {
  // Be needs the iterated potential (the Slater guess is not the solution): the exchange-only
  // OEP energy is -14.5724 Ha, above Hartree-Fock (-14.57302 Ha); the virial theorem holds.
  const std::string report = run_atom("atom='Be', config='1s2 2s2', dft='OEP'");
  EXPECT_NEAR(0.5 * as::etot, -14.5724, 2e-4) << report;
  EXPECT_GT(0.5 * as::etot, -14.57302);
  EXPECT_NEAR(as::ekin / -as::etot, 1.0, 1e-4);
  // The highest level of the exchange-only potential is the Hartree-Fock one, -0.3093 Ha.
  EXPECT_NEAR(0.5 * (as::enl(2) - as::eig_shift(1)), -0.3093, 5e-4);
}

TEST(RelativisticPerturbation, HydrogenLikeIonMatchesTheDiracExpansion) {
  // Z = 10 without screening: the first-order levels are
  // -(Z/n)^2 [1 + (Z alpha/n)^2 (n/(j + 1/2) - 3/4)] Ry.
  const std::string report =
      run_atom("zed=10, config='1s1 2s0 2p0', noscf=.true., rel=0, relpert=.true.");
  const auto p = report.find("relativistic eigenvalues in first order perturbation theory");
  ASSERT_NE(p, std::string::npos) << report;
  std::istringstream in(report.substr(p));
  std::string line;
  std::getline(in, line);
  std::getline(in, line);  // the header
  struct row {
    int n, l;
    double j, e;
  };
  std::vector<row> rows;
  while (std::getline(in, line) && !line.empty()) {
    row w{};
    char el[3];
    int isw;
    if (std::sscanf(line.c_str(), "%d %d %lf %2s %d %lf", &w.n, &w.l, &w.j, el, &isw, &w.e) == 6)
      rows.push_back(w);
  }
  ASSERT_EQ(rows.size(), 4u) << report;
  const double za = 10.0 / as::cau_fact;
  for (const row& w : rows) {
    const double n = w.n;
    const double exact = -(100.0 / (n * n)) * (1.0 + za * za / (n * n) * (n / (w.j + 0.5) - 0.75));
    EXPECT_NEAR(w.e, exact, 1e-4) << w.n << " " << w.l << " " << w.j;
  }
  EXPECT_NEAR(rows[0].e, -100.133128, 1e-4);
  EXPECT_NEAR(rows[1].e, -25.041603, 1e-4);
  EXPECT_NEAR(rows[2].e, -25.041603, 1e-4);
  EXPECT_NEAR(rows[3].e, -25.008321, 1e-4);
  // s states have no spin-orbit term; the contact term is all of their Darwin term.
  EXPECT_EQ(as::eso(1), 0.0);
  EXPECT_NEAR(as::edar(1), -za * za * 100.0, 1e-5);
}

TEST(RelativisticPerturbation, GradLogIsExactForLowPolynomials) {
  // Second order is exact for quadratics in x, fourth order for quartics, at every point.
  const int mesh = 12;
  const double dx = 0.1;
  farray<double, 1> f(mesh), df(mesh), w(mesh);
  for (int order : {2, 4}) {
    for (int i = 1; i <= mesh; ++i) {
      const double x = 0.3 + dx * i;
      f(i) = order == 2 ? 1.0 + x * (2.0 - 3.0 * x) : 1.0 + x * (2.0 + x * (-3.0 + x * (0.5 - x)));
      w(i) = 1.0;
    }
    grad_log(f.view(), df.view(), w.view(), dx, mesh, order);
    for (int i = 1; i <= mesh; ++i) {
      const double x = 0.3 + dx * i;
      const double exact = order == 2 ? 2.0 - 6.0 * x : 2.0 + x * (-6.0 + x * (1.5 - 4.0 * x));
      EXPECT_NEAR(df(i), exact, 1e-10) << order << " " << i;
    }
  }
  const auto stop = stop_of([&] { grad_log(f.view(), df.view(), w.view(), dx, mesh, 3); });
  EXPECT_EQ(stop.routine, "grad_log");
  EXPECT_EQ(stop.message, "method unknown");
}

}  // namespace
