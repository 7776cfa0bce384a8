// The all-electron atom on every process: hydrogen-like levels without self-consistency, LDA
// total energies and eigenvalues of He and Ne against a second, independent solver written
// here and against the published reference values, the virial theorem with exchange only,
// grid convergence, and the unconverged run that must not pass as a success.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomforge_readin.hpp"
#include "atomic/state/atomforge_setup.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/state/run_warnings.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;

// Runs the all-electron atom of the input on every process; the report it printed.
std::string run_atom(const std::string& text) {
  const std::string name = "ae_atom.in";
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin(name);
  atomforge_setup();
  all_electron(false, 1);
  return report.text();
}

std::string atom_input(const std::string& body) {
  return "&input\n " + body + ", prefix=' ', verbosity='high'\n/\n";
}

// The eigenvalues in Ry of the table rows of the report.
std::vector<double> table_energies(const std::string& report) {
  std::vector<double> e;
  std::istringstream in(report);
  std::string line;
  while (std::getline(in, line)) {
    const auto p = line.find(")");
    if (line.find("(") == std::string::npos || p == std::string::npos || line.size() < 20) continue;
    double ry, ha, ev;
    if (std::sscanf(line.c_str() + p + 1, "%lf %lf %lf", &ry, &ha, &ev) == 3) e.push_back(ry);
  }
  return e;
}

TEST(AllElectron, HydrogenLikeLevelsWithoutSelfConsistency) {
  const std::string report = run_atom(atom_input("zed=10, config='1s1 2s0 2p0 3d0', noscf=.true."));
  const std::vector<double> e = table_energies(report);
  ASSERT_EQ(e.size(), 4u) << report;
  const double exact[] = {-100.0, -25.0, -25.0, -100.0 / 9.0};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(e[i] / exact[i], 1.0, 1e-6) << report;
  EXPECT_EQ(report.find("final scf error"), std::string::npos);
  EXPECT_EQ(report.find("Etot"), std::string::npos);
  EXPECT_NE(report.find("normalization and overlap integrals"), std::string::npos);
  EXPECT_EQ(as::iter, 1);
  EXPECT_EQ(as::eps0, 0.0);
  for (int i = 1; i <= as::grid.mesh; ++i) ASSERT_EQ(as::rho(i, 1), 0.0);
  EXPECT_TRUE(as::unsound_results.empty());
}

// A second LDA solver for a closed-shell s^2 atom: three-point differences in x = ln r on a
// uniform grid (a symmetric tridiagonal eigenproblem for LAPACK), trapezoidal integrals in x,
// the Hartree potential from cumulative charges, plain density mixing. Richardson's rule on
// two steps removes the h^2 error. Energies in Ry.
struct s2_atom {
  double etot, e1s;
};
s2_atom s2_lda(double zed, double h) {
  // y = 0 at r0 acts as a hard sphere, shifting an s level by about r0 R(0)^2.
  const double x0 = std::log(1e-11 / zed), x1 = std::log(40.0);
  const int n = static_cast<int>((x1 - x0) / h);
  std::vector<double> r(n), rho(n, 0.0), vh(n, 0.0), vxc(n, 0.0), exc(n, 0.0), u(n);
  for (int i = 0; i < n; ++i) r[i] = std::exp(x0 + (i + 1) * h);
  constexpr double fpi = 4.0 * 3.14159265358979323846;
  double eps = 0.0;
  for (int it = 0; it < 200; ++it) {
    // -y'' + (1/4 + r^2 V) y = E r^2 y with y = u / sqrt(r): inverse iteration with a shift
    // below the level, E from the Rayleigh quotient (sums of squares, no cancellation).
    std::vector<double> w(n), y(n, 1.0), diag(n), rhs(n), cp(n);
    for (int i = 0; i < n; ++i) w[i] = 0.25 + r[i] * r[i] * (-2.0 * zed / r[i] + vh[i] + vxc[i]);
    const double shift = (it == 0 ? -zed * zed : eps) - 0.3;
    const double off = -1.0 / (h * h);
    for (int k = 0; k < 40; ++k) {
      for (int i = 0; i < n; ++i) {
        diag[i] = 2.0 / (h * h) + w[i] - shift * r[i] * r[i];
        rhs[i] = r[i] * r[i] * y[i];
      }
      // Thomas elimination of the tridiagonal system.
      cp[0] = off / diag[0];
      rhs[0] /= diag[0];
      for (int i = 1; i < n; ++i) {
        const double den = diag[i] - off * cp[i - 1];
        cp[i] = off / den;
        rhs[i] = (rhs[i] - off * rhs[i - 1]) / den;
      }
      y[n - 1] = rhs[n - 1];
      for (int i = n - 2; i >= 0; --i) y[i] = rhs[i] - cp[i] * y[i + 1];
      double big = 0.0;
      for (int i = 0; i < n; ++i) big = std::max(big, std::abs(y[i]));
      for (int i = 0; i < n; ++i) y[i] /= big;
    }
    double num = 0.0, den = 0.0;
    for (int i = 0; i <= n; ++i) {
      const double left = i > 0 ? y[i - 1] : 0.0, right = i < n ? y[i] : 0.0;
      num += (right - left) * (right - left) / (h * h);
    }
    for (int i = 0; i < n; ++i) {
      num += w[i] * y[i] * y[i];
      den += r[i] * r[i] * y[i] * y[i];
    }
    eps = num / den;
    std::vector<double> zv(n);
    for (int i = 0; i < n; ++i) zv[i] = y[i] * r[i];
    double norm = 0.0;
    for (int i = 0; i < n; ++i) {
      u[i] = zv[i] / r[i] * std::sqrt(r[i]);
      norm += u[i] * u[i] * r[i] * h;
    }
    std::vector<double> rho_new(n);
    for (int i = 0; i < n; ++i) rho_new[i] = 2.0 * u[i] * u[i] / norm;
    double change = 0.0;
    for (int i = 0; i < n; ++i) {
      change = std::max(change, std::abs(rho_new[i] - rho[i]));
      rho[i] = it == 0 ? rho_new[i] : 0.5 * rho[i] + 0.5 * rho_new[i];
    }
    // Hartree: 2 [Q(r)/r + integral beyond r of rho/r'], trapezoids in x.
    std::vector<double> q(n, 0.0), outer(n, 0.0);
    for (int i = 1; i < n; ++i) q[i] = q[i - 1] + 0.5 * h * (rho[i - 1] * r[i - 1] + rho[i] * r[i]);
    for (int i = n - 2; i >= 0; --i) outer[i] = outer[i + 1] + 0.5 * h * (rho[i] + rho[i + 1]);
    for (int i = 0; i < n; ++i) {
      vh[i] = 2.0 * (q[i] / r[i] + outer[i]);
      const double dens = rho[i] / (fpi * r[i] * r[i]);
      double ex, ec, vx, vc;
      xc(dens, ex, ec, vx, vc);
      vxc[i] = 2.0 * (vx + vc);
      exc[i] = 2.0 * (ex + ec);
    }
    if (it > 20 && change < 1e-13) break;
  }
  // E = 2 e - int rho (vh + vxc) + Eh + Exc, with the density of the last potential.
  double edc = 0.0, eh = 0.0, ex = 0.0;
  for (int i = 0; i < n; ++i) {
    const double wgt = rho[i] * r[i] * h;
    edc += wgt * (vh[i] + vxc[i]);
    eh += 0.5 * wgt * vh[i];
    ex += wgt * exc[i];
  }
  return {2.0 * eps - edc + eh + ex, eps};
}

TEST(AllElectron, HeliumAgreesWithAnIndependentSolver) {
  const std::string report = run_atom(atom_input("atom='He', config='1s2', dft='SLA-VWN'"));
  ASSERT_TRUE(as::unsound_results.empty()) << report;
  const double program_etot = as::etot, program_e1s = as::enl(1);
  as::reset();
  funct::set_dft_from_name("SLA-VWN");
  const s2_atom coarse = s2_lda(2.0, 0.004), fine = s2_lda(2.0, 0.002);
  const double etot = (4.0 * fine.etot - coarse.etot) / 3.0;
  const double e1s = (4.0 * fine.e1s - coarse.e1s) / 3.0;
  // Ry; the published tolerance is 4e-6 Ry.
  EXPECT_NEAR(program_etot, etot, 5e-7);
  EXPECT_NEAR(program_e1s, e1s, 5e-7);
  as::reset();
}

TEST(AllElectron, LdaReferenceAtomsOnTheDefaultGrid) {
  // Published non-relativistic LDA (Slater exchange, VWN correlation) data, Hartree.
  struct atom {
    const char* input;
    double etot;
    std::vector<double> eigenvalues;
  };
  const atom atoms[] = {
      {"atom='He', config='1s2', dft='SLA-VWN'", -2.834836, {-0.570425}},
      {"atom='Ne', config='[He] 2s2 2p6', dft='SLA-VWN'",
       -128.233481,
       {-30.305855, -1.322809, -0.498034}},
  };
  for (const atom& a : atoms) {
    SCOPED_TRACE(a.input);
    const std::string report = run_atom(atom_input(a.input));
    ASSERT_TRUE(as::unsound_results.empty()) << report;
    EXPECT_LT(as::iter, 200);
    EXPECT_NEAR(0.5 * as::etot, a.etot, 2e-6);
    for (std::size_t k = 0; k < a.eigenvalues.size(); ++k)
      EXPECT_NEAR(0.5 * as::enl(static_cast<int>(k) + 1), a.eigenvalues[k], 2e-6);
    // The energy terms add up, and the density holds every electron.
    EXPECT_NEAR(as::ekin + as::encl + as::ehrt + as::ecxc + as::evxt, as::etot, 1e-12);
    double q = 0.0;
    for (int i = 1; i + 2 <= as::grid.mesh; i += 2)
      q += (as::rho(i, 1) * as::grid.r(i) + 4.0 * as::rho(i + 1, 1) * as::grid.r(i + 1) +
            as::rho(i + 2, 1) * as::grid.r(i + 2)) *
           as::grid.dx / 3.0;
    EXPECT_NEAR(q, as::nelec, 1e-8);
  }
}

TEST(AllElectron, EnergyConvergesWithTheGrid) {
  // Halving dx changes the neon energy by far less than the reference tolerance.
  run_atom(atom_input("atom='Ne', config='[He] 2s2 2p6', dft='SLA-VWN'"));
  const double e_default = as::etot;
  run_atom(atom_input("atom='Ne', config='[He] 2s2 2p6', dft='SLA-VWN', dx=0.004"));
  EXPECT_NEAR(as::etot, e_default, 2e-7);
}

TEST(AllElectron, VirialTheoremWithExchangeOnly) {
  // Slater exchange alone scales homogeneously: 2 Ekin + Epot = 0, so Ekin = -Etot.
  for (const char* input : {"atom='Ne', config='[He] 2s2 2p6', dft='SLA-NOC'",
                            "atom='Ar', config='[Ne] 3s2 3p6', dft='SLA-NOC', rel=0"}) {
    SCOPED_TRACE(input);
    const std::string report = run_atom(atom_input(input));
    ASSERT_TRUE(as::unsound_results.empty()) << report;
    EXPECT_LT(std::abs(as::ekin + as::etot), 1e-6 * std::abs(as::etot));
  }
  // With correlation the theorem does not hold: the test can tell.
  run_atom(atom_input("atom='Ne', config='[He] 2s2 2p6', dft='SLA-VWN'"));
  EXPECT_GT(std::abs(as::ekin + as::etot), 1e-4 * std::abs(as::etot));
}

TEST(AllElectron, UnconvergedRunGoesOnButIsMarkedUnsound) {
  // A threshold below round-off cannot be met in 200 iterations.
  const std::string report =
      run_atom(atom_input("atom='He', config='1s2', dft='SLA-VWN', tr2=1e-60"));
  EXPECT_EQ(as::iter, 201);
  ASSERT_EQ(as::unsound_results.size(), 1u);
  EXPECT_EQ(as::unsound_results[0], "warning: convergence not achieved");
  EXPECT_NE(report.find("convergence not achieved"), std::string::npos);
  EXPECT_NE(report.find("Etot ="), std::string::npos);  // the report is still written
  // The whole program completes with status 0: the warning stands where it arose, not repeated.
  if (world_rank() == 0)
    std::ofstream("ae_unconverged.in") << atom_input("atom='He', config='1s2', tr2=1e-60");
  MPI_Barrier(MPI_COMM_WORLD);
  capture_unit6 out;
  const int status = atomforge_main("ae_unconverged.in");
  EXPECT_EQ(status, 0);
  const std::string text = out.text();
  const std::size_t warned = text.find("warning: convergence not achieved");
  ASSERT_NE(warned, std::string::npos) << text;
  EXPECT_EQ(text.find("warning: convergence not achieved", warned + 1), std::string::npos) << text;
}

}  // namespace
