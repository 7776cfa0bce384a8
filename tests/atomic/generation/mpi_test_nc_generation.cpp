// Norm-conserving generation of silicon (3S, 3P, 3D channels) on every process, checked against
// what the construction must give: the pseudo-wavefunction equals the all-electron one beyond
// rc, is nodeless and conserves the norm; its logarithmic derivative (and, Troullier-Martins,
// its first four derivatives) are continuous at rc by one-sided finite differences; the pseudo
// radial equation in the screened potential gives back the all-electron eigenvalue and the
// pseudo-wavefunction; the pseudo charge holds the valence electrons; descreening and
// rescreening return the screened potential, which is the all-electron one beyond rcloc.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/generation/pseudo_generation.hpp"
#include "atomic/radial/radial_potential.hpp"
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

std::string si_input(const std::string& inputp, const std::string& cards) {
  return "&input\n atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, prefix=' '\n/\n&inputp\n " +
         inputp + ", lgipaw_reconstruction=.false.\n/\n" + cards;
}

const std::string three_channels =
    "3\n3S 1 0 2.00 0.00 1.50 1.50\n3P 2 1 2.00 0.00 1.40 1.40\n3D 3 2 0.00 -0.10 1.70 1.70\n";

// Reads, sets up, solves the all-electron atom and generates; the report.
std::string generate(const std::string& text) {
  const std::string name = "nc_gen.in";
  if (world_rank() == 0) std::ofstream(name) << text;
  MPI_Barrier(MPI_COMM_WORLD);
  capture_unit6 report;
  as::reset();
  as::unsound_results.clear();
  atomforge_readin(name);
  atomforge_setup();
  all_electron(false, 1);
  gener_pseudo();
  MPI_Barrier(MPI_COMM_WORLD);
  return report.text();
}

// Simpson's rule in x = ln r of f(n) r(n) over points 1..k (k odd), plus the piece below r(1)
// of a function growing as r^p.
double integral_to(const std::vector<double>& f, int k, int p) {
  const auto& r = as::grid.r;
  double s = 0.0;
  for (int n = 1; n + 2 <= k; n += 2)
    s += f[n] * r(n) + 4.0 * f[n + 1] * r(n + 1) + f[n + 2] * r(n + 2);
  return s * as::grid.dx / 3.0 + f[1] * r(1) / (p + 1);
}

// d^k f / dx^k (k = 0..4) at point i0 from the nine points i0, i0+s, ..., i0+8s of the uniform
// x grid: the derivatives of the interpolating polynomial (a Vandermonde solve).
std::vector<double> one_sided_step(const std::function<double(int)>& f, int i0, int s) {
  constexpr int m = 9;
  double a[m][m + 1];
  for (int i = 0; i < m; ++i) {
    double t = 1.0;
    for (int j = 0; j < m; ++j) a[i][j] = t, t *= i;
    a[i][m] = f(i0 + s * i);
  }
  for (int k = 0; k < m; ++k)
    for (int i = k + 1; i < m; ++i) {
      const double q = a[i][k] / a[k][k];
      for (int j = k; j <= m; ++j) a[i][j] -= q * a[k][j];
    }
  double c[m];
  for (int i = m - 1; i >= 0; --i) {
    double v = a[i][m];
    for (int j = i + 1; j < m; ++j) v -= a[i][j] * c[j];
    c[i] = v / a[i][i];
  }
  std::vector<double> d(5);
  double fact = 1.0, h = 1.0;
  for (int k = 0; k <= 4; ++k) {
    d[k] = c[k] * fact / h;
    fact *= (k + 1);
    h *= s * as::grid.dx;
  }
  return d;
}

// The same from one side (s = +-1), with Richardson's rule on the steps dx and 2 dx removing
// the leading h^(9-k) error: the steep polynomial inside rc needs it.
std::vector<double> one_sided(const std::function<double(int)>& f, int i0, int s) {
  const std::vector<double> d1 = one_sided_step(f, i0, s), d2 = one_sided_step(f, i0, 2 * s);
  std::vector<double> d(5);
  for (int k = 0; k <= 4; ++k) {
    const double w = std::pow(2.0, 9 - k);
    d[k] = (w * d1[k] - d2[k]) / (w - 1.0);
  }
  return d;
}

struct gen_case {
  std::string label, inputp;
  bool tm;  // every channel Troullier-Martins
};

const std::vector<gen_case> cases = {
    {"rrkj-lloc-1", "pseudotype=2, lloc=-1, rcloc=1.6", false},
    {"tm-lloc-1", "pseudotype=2, lloc=-1, rcloc=1.6, tm=.true.", true},
    {"rrkj-lloc2", "pseudotype=2, lloc=2", false},
    {"semilocal-tm", "pseudotype=1, lloc=-1, rcloc=1.6, tm=.true.", true},
};

TEST(NcGeneration, PseudoWavefunctionsJoinTheAllElectronOnesAndConserveTheNorm) {
  for (const gen_case& gc : cases) {
    SCOPED_TRACE(gc.label);
    const std::string report = generate(si_input(gc.inputp, three_channels));
    EXPECT_NE(report.find("Generating NC pseudopotential"), std::string::npos) << report;
    EXPECT_NE(report.find(" The bmat matrix"), std::string::npos);
    EXPECT_NE(report.find("End of pseudopotential generation"), std::string::npos);
    EXPECT_TRUE(as::unsound_results.empty());
    const int mesh = as::grid.mesh;
    // The local channel of lloc = 2 is Troullier-Martins, matched at its own rcut.
    for (int i = 1; i <= as::nwfs; ++i) {
      SCOPED_TRACE(as::els(i));
      const bool local = i == as::loc_state;
      const bool tm = gc.tm || local;
      int k = 0;
      for (int n = 1; n <= mesh; ++n)
        if (as::grid.r(n) < as::rcut(i)) k = n;
      if (k % 2 == 0) ++k;
      if (!local) {
        EXPECT_EQ(k, as::ik(i));
      }
      const int l = as::lls(i);
      std::vector<double> phi2(mesh + 1), psi2(mesh + 1);
      for (int n = 1; n <= mesh; ++n) {
        phi2[n] = as::phi_ps(n, i) * as::phi_ps(n, i);
        psi2[n] = as::psi_gen(n, i) * as::psi_gen(n, i);
      }
      const double nps = integral_to(phi2, k, 2 * l + 2), nae = integral_to(psi2, k, 2 * l + 2);
      // The Troullier-Martins search stops at ln(norm_ps / norm_ae)^2 < 7e-10.
      if (tm)
        EXPECT_NEAR(std::log(nps / nae), 0.0, 2.7e-5) << "norm inside rc";
      else
        EXPECT_NEAR(nps, nae, 1e-6) << "norm inside rc";
      for (int n = k + 1; n <= mesh; ++n) ASSERT_EQ(as::phi_ps(n, i), as::psi_gen(n, i)) << n;
      for (int n = 1; n < k; ++n)
        ASSERT_GT(as::phi_ps(n, i) * as::phi_ps(n + 1, i), 0.0) << "node at " << n;
      // One-sided derivatives in x from inside rc: the pseudo and the all-electron function.
      auto phi = [&](int n) { return as::phi_ps(n, i); };
      auto psi = [&](int n) { return as::psi_gen(n, i); };
      const std::vector<double> dl = one_sided(phi, k, -1), dae = one_sided(psi, k, -1);
      EXPECT_NEAR(dl[1] / dl[0], dae[1] / dae[0], 1e-6) << "logarithmic derivative";
      EXPECT_NEAR(dl[2] / dl[0], dae[2] / dae[0], 2e-4) << "second derivative";
    }
  }
}

// On a fine grid, where one-sided differences resolve four derivatives of the steep polynomial
// inside rc: Troullier-Martins functions join with four continuous derivatives, RRKJ ones with
// two, and the third jumps.
TEST(NcGeneration, DerivativesContinuousAtTheMatchingRadius) {
  for (const bool tm : {true, false}) {
    SCOPED_TRACE(tm ? "tm" : "rrkj");
    generate(
        "&input\n atom='Si', config='[Ne] 3s2 3p2 3d-2', iswitch=3, prefix=' ', dx=0.004, "
        "rmax=20\n/\n&inputp\n pseudotype=2, lloc=-1, rcloc=1.6, "
        "lgipaw_reconstruction=.false., tm=" +
        std::string(tm ? ".true." : ".false.") + "\n/\n" + three_channels);
    for (int i = 1; i <= as::nproj; ++i) {
      SCOPED_TRACE(as::els(i));
      const int k = as::ik(i);
      auto phi = [&](int n) { return as::phi_ps(n, i); };
      const std::vector<double> dl = one_sided(phi, k, -1), dr = one_sided(phi, k, +1);
      const double tol[5] = {0.0, 1e-8, 1e-6, 1e-4, 1e-2};
      for (int d = 1; d <= (tm ? 4 : 2); ++d)
        EXPECT_NEAR(dl[d] / dl[0], dr[d] / dr[0], tol[d] * (1.0 + std::abs(dr[d] / dr[0]))) << d;
      if (!tm) {
        EXPECT_GT(std::abs(dl[3] / dl[0] - dr[3] / dr[0]), 1e-2) << "third derivative";
      }
    }
  }
}

TEST(NcGeneration, ScreenedPseudoAtomGivesBackEigenvaluesAndWavefunctions) {
  for (const gen_case& gc : cases) {
    SCOPED_TRACE(gc.label);
    generate(si_input(gc.inputp, three_channels));
    const int mesh = as::grid.mesh;
    for (int i = 1; i <= as::nproj; ++i) {
      if (as::new_state(i)) continue;
      SCOPED_TRACE(as::els(i));
      const int l = as::lls(i);
      std::vector<double> v(mesh);
      for (int n = 1; n <= mesh; ++n)
        v[n - 1] = as::vtot_ps(n, 1) + (as::pseudotype == 1 ? as::vsemilocal(n, l, 1) : 0.0);
      std::vector<double> y(as::ndmx);
      double e = 0.8 * as::enl(as::ae_state(i));
      int nstop = -1;
      const int nb = as::pseudotype == 1 ? 0 : as::nproj;
      ascheqps(l + 1, l, as::jjs(i), e, mesh, as::ndmx, as::grid,
               fview<const double, 1>(v.data(), mesh), 1e-12, fview<double, 1>(y.data(), mesh),
               as::beta_ps.view(), as::dcoef.column(1), as::qq.view(), nb, as::nwfs_max,
               as::lls.view(), as::jjs.view(), as::ikk.view(), nstop);
      EXPECT_EQ(nstop, 0);
      EXPECT_NEAR(e, as::enl(as::ae_state(i)), 1e-6);
      const double sign = y[as::ik(i) - 1] * as::phi_ps(as::ik(i), i) > 0 ? 1.0 : -1.0;
      double dev = 0.0;
      for (int n = 1; n <= mesh; ++n)
        dev = std::max(dev, std::abs(sign * y[n - 1] - as::phi_ps(n, i)));
      EXPECT_LT(dev, 1e-5) << "pseudo-wavefunction";
    }
  }
}

TEST(NcGeneration, DescreeningByThePseudoChargeAndRescreening) {
  const std::string screen = "nc_screen.dat";
  for (const gen_case& gc : cases) {
    SCOPED_TRACE(gc.label);
    generate(si_input(gc.inputp + ", file_screen='" + screen + "'", three_channels));
    const int mesh = as::grid.mesh;
    // Norm conservation puts the four valence electrons in the pseudo charge.
    std::vector<double> rho(mesh + 1);
    for (int n = 1; n <= mesh; ++n) rho[n] = as::rho_ps(n, 1);
    EXPECT_NEAR(integral_to(rho, mesh, 2), 4.0, 1e-6);
    // The screening of the pseudo charge, added to the bare potential, gives the screened one.
    farray<double, 2> vscr(as::ndmx, 2), rho2(as::ndmx, 2);
    farray<double, 1> vh(as::ndmx), none(as::ndmx);
    for (int n = 1; n <= mesh; ++n) rho2(n, 1) = as::rho_ps(n, 1);
    new_potential(as::ndmx, mesh, as::grid, 0.0, as::vxt.view(), 0, false, as::latt, as::nelec,
                  none.view(), rho2.view(), vh.view(), vscr.view(), 1);
    double rcl = as::rcloc;
    for (int n = 1; n <= mesh; ++n) {
      ASSERT_NEAR(as::vloc_ps(n) + vscr(n, 1), as::vtot_ps(n, 1),
                  1e-10 * (1.0 + std::abs(as::vtot_ps(n, 1))))
          << n;
      if (as::grid.r(n) > rcl + 0.05) {
        ASSERT_EQ(as::vtot_ps(n, 1), as::vpot(n, 1)) << "beyond rcloc at " << n;
      }
    }
    // The file: columns 3 = 4 + 5, and the all-electron potential beyond rcloc.
    if (world_rank() == 0) {
      std::ifstream in(screen);
      int lines = 0, n;
      double r, v3, v4, v5, rh;
      while (in >> n >> r >> v3 >> v4 >> v5 >> rh) {
        ++lines;
        // Each value carries four digits.
        ASSERT_NEAR(v3, v4 + v5, 5e-4 * (std::abs(v3) + std::abs(v4) + std::abs(v5))) << n;
        ASSERT_NEAR(r / as::grid.r(n), 1.0, 5e-4);
        if (as::grid.r(n) > rcl + 0.05) {
          ASSERT_NEAR(v3, as::vpot(n, 1), 6e-4 * std::abs(as::vpot(n, 1))) << n;
        }
      }
      EXPECT_EQ(lines, mesh);
    }
  }
}

TEST(NcGeneration, RefusedChannels) {
  // A matching radius beyond the grid, for the second channel: its index is the last point of
  // this odd grid, so the first check that fails is the one of rcutus + 10 points.
  const fatal_stop_info s = stop_of([] {
    generate(si_input("pseudotype=2, lloc=-1, rcloc=1.6",
                      "2\n3S 1 0 2.00 0.00 1.50 1.50\n3P 2 1 2.00 0.00 150.0 150.0\n"));
  });
  EXPECT_EQ(s.routine, "gener_pseudo");
  EXPECT_EQ(s.message, "ikus is wrong ");
  EXPECT_EQ(s.code, 2);
  // An ultrasoft channel next to a norm-conserving one generates (the ultrasoft tests are in
  // mpi_test_us_generation.cpp).
  const fatal_stop_info u = stop_or_none([] {
    generate(si_input("pseudotype=3, lloc=-1, rcloc=1.6",
                      "2\n3S 1 0 2.00 0.00 1.50 1.80\n3P 2 1 2.00 0.00 1.40 1.40\n"));
  });
  EXPECT_EQ(u.message, "");
  EXPECT_GT(std::abs(as::qq(1, 1)), 1e-4);
  EXPECT_LT(std::abs(as::qq(2, 2)), 1e-10);
}

// lloc = -1 joins the all-electron potential at the matching point with three continuous
// derivatives' worth of smoothness; lloc = -2 is flat at the origin (V - V(0) grows as r^4).
TEST(NcGeneration, LocalPotentialForms) {
  generate(si_input("pseudotype=2, lloc=-1, rcloc=1.6", three_channels));
  const int mesh = as::grid.mesh;
  int k = 0;
  for (int n = 1; n <= mesh; ++n)
    if (as::grid.r(n) < 1.6) k = n;
  if (k % 2 == 0) ++k;
  EXPECT_NEAR(as::vtot_ps(k, 1), as::vpot(k, 1), 1e-12 * std::abs(as::vpot(k, 1)));
  for (int n = k + 1; n <= mesh; ++n) ASSERT_EQ(as::vtot_ps(n, 1), as::vpot(n, 1));
  EXPECT_TRUE(std::isfinite(as::vtot_ps(1, 1)));

  generate(si_input("pseudotype=2, lloc=-2, rcloc=1.6", three_channels));
  const double v0 = as::vtot_ps(1, 1);
  // Where r^2 is 1e-4 the quadratic term would show as 1e-4 times the curvature.
  for (int n = 2; n <= mesh && as::grid.r(n) < 0.01; ++n)
    ASSERT_LT(std::abs(as::vtot_ps(n, 1) - v0), 10.0 * std::pow(as::grid.r(n), 4) + 1e-11) << n;

  // A potential whose root function has its roots next to poles: the bounded search stops,
  // naming rcloc, instead of running for ever.
  farray<double, 1> v(as::ndmx), vout(as::ndmx), xc(8);
  const double r0 = as::grid.r(k) + 1e-9;
  for (int n = 1; n <= mesh; ++n) v(n) = (as::grid.r(n) - r0) * (as::grid.r(n) - r0) - 1.0;
  const fatal_stop_info s =
      stop_of([&] { compute_potps_new(k, v.view(), vout.view(), xc.view()); });
  EXPECT_EQ(s.routine, "compute_potps_new");
  EXPECT_NE(s.message.find("rcloc"), std::string::npos) << s.message;
}

TEST(NcGeneration, TroullierMartinsSearchThatGivesUpMarksTheRunUnsound) {
  generate(si_input("pseudotype=2, lloc=-1, rcloc=1.6, tm=.true.", three_channels));
  EXPECT_TRUE(as::unsound_results.empty());
  capture_unit6 report;
  // No polynomial holds a millionth of the all-electron norm inside rc.
  const int k = as::ik(1);
  double c[6], c2 = 0.0;
  find_coefficients(k, as::psi_gen.column(1), as::enls(1), as::grid.r.view(), as::grid.dx, 1e-6,
                    as::vpot.column(1), c, c2, 0);
  ASSERT_EQ(as::unsound_results.size(), 1u);
  EXPECT_EQ(as::unsound_results[0].rfind("giving up minimization, the error is still ", 0), 0u)
      << as::unsound_results[0];
  for (double x : c) EXPECT_TRUE(std::isfinite(x));
  as::unsound_results.clear();
}

}  // namespace
