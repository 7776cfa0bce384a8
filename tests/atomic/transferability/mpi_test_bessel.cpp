// The spherical-Bessel basis test on every process: the zeros of j_l against the standard
// library's spherical Bessel functions; the eigenvalues of a harmonic oscillator in the basis
// converge from above to the analytic levels; the dense eigensolvers against LAPACK's full
// solvers; on silicon pseudopotentials (semilocal, ultrasoft) the lowest eigenvalue of each
// channel falls with the cut-off to the pseudo-atom's; the runs that print nothing and the
// refusals.
#include <gtest/gtest.h>
#include <lapack.h>
#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/driver/atomforge_runs.hpp"
#include "atomic/state/atomic_state.hpp"
#include "atomic/transferability/bessel_test.hpp"
#include "atomic/transferability/pseudo_tests.hpp"
#include "pseudo/radial_grids.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"
#include "tests/support/world.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;

const std::string data_dir = std::string(SORVANE_TEST_DATA) + "/pseudo/";

// Zeros of j_l below x_max, bracketed on a fine scan of std::sph_bessel and bisected.
std::vector<double> reference_zeros(int l, double x_max) {
  std::vector<double> z;
  const double h = 1e-3;
  for (double a = 0.5; a + h <= x_max; a += h) {
    double lo = a, hi = a + h;
    double flo = std::sph_bessel(l, lo);
    if (flo * std::sph_bessel(l, hi) > 0.0) continue;
    for (int k = 0; k < 60; ++k) {
      const double m = 0.5 * (lo + hi);
      if (flo * std::sph_bessel(l, m) > 0.0) {
        lo = m;
        flo = std::sph_bessel(l, m);
      } else {
        hi = m;
      }
    }
    z.push_back(0.5 * (lo + hi));
  }
  return z;
}

TEST(BesselTest, ZerosOfTheSphericalBesselFunctions) {
  int ierr = -1;
  const std::vector<double> z1 = reference_zeros(1, 10.0);
  ASSERT_GE(z1.size(), 2u);
  EXPECT_NEAR(find_root(1, M_PI, 2.0 * M_PI, 1e-10, ierr), z1[0], 1e-9);
  EXPECT_EQ(ierr, 0);
  // The bounds may come in either order.
  EXPECT_NEAR(find_root(1, 3.0 * M_PI, 2.0 * M_PI, 1e-10, ierr), z1[1], 1e-9);
  // No sign change.
  EXPECT_EQ(find_root(1, 1.0, 2.0, 1e-10, ierr), 0.0);
  EXPECT_EQ(ierr, 1);

  // rm = 10, ecut = 9 Ry: nsw = 9 + lmax + 1, the l = 0 wave-vectors i pi / 10 for i <= 9.
  constexpr int lmax = 3;
  const double rm = 10.0, ecut = 9.0;
  const int nsw = static_cast<int>(std::sqrt(rm * rm * ecut / 9.869604401089358)) + lmax + 1;
  EXPECT_EQ(nsw, 13);
  farray<int, 1> nq(fbounds(0, lmax));
  farray<double, 2> q(nsw, fbounds(0, lmax));
  q_fill(nsw, lmax, rm, ecut, nq.view(), q.view());
  EXPECT_EQ(nq(0), 9);
  for (int i = 1; i <= 9; ++i) EXPECT_NEAR(q(i, 0), i * M_PI / 10.0, 1e-14);
  for (int l = 1; l <= lmax; ++l) {
    const std::vector<double> z = reference_zeros(l, rm * std::sqrt(ecut));
    EXPECT_EQ(nq(l), static_cast<int>(z.size())) << "l " << l;
    for (int i = 1; i <= nq(l); ++i) EXPECT_NEAR(q(i, l), z[i - 1] / rm, 1e-9) << l << " " << i;
  }
  // Too few zeros to reach the cut-off.
  const fatal_stop_info stop = stop_of([&] { q_fill(3, lmax, rm, ecut, nq.view(), q.view()); });
  EXPECT_EQ(stop.routine, "q_fill");
  EXPECT_EQ(stop.message, "nswx is too small");
  EXPECT_EQ(stop.code, 3);
}

// A random symmetric matrix and a random positive definite one, order n.
void random_pair(int n, std::vector<double>& h, std::vector<double>& s, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> a(n * n);
  for (double& x : a) x = u(gen);
  h.assign(n * n, 0.0);
  s.assign(n * n, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      h[i + j * n] = a[i + j * n] + a[j + i * n];
      for (int k = 0; k < n; ++k) s[i + j * n] += 0.1 * a[k + i * n] * a[k + j * n];
      if (i == j) s[i + j * n] += 1.0;
    }
}

TEST(BesselTest, DenseEigensolversAgainstLapackFullSolvers) {
  const int n = 9, m = 3;
  std::vector<double> h, s;
  random_pair(n, h, s, 7);
  // The references: every eigenvalue of the full problems.
  std::vector<double> wh(n), ws(n), hh = h, hs = h, ss = s;
  int lwork = 10 * n, info = 0, itype = 1;
  std::vector<double> work(lwork);
  LAPACK_dsyev("N", "U", &n, hh.data(), &n, wh.data(), work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
  LAPACK_dsygv(&itype, "N", "U", &n, hs.data(), &n, ss.data(), &n, ws.data(), work.data(), &lwork,
               &info);
  ASSERT_EQ(info, 0);

  farray<double, 2> a(n, n), b(n, n), v(n, m);
  farray<double, 1> e(n);
  std::copy(h.begin(), h.end(), a.data());
  rdiagd(n, a.view(), n, m, e.view(), v.view(), n);
  for (int k = 1; k <= m; ++k) EXPECT_NEAR(e(k), wh[k - 1], 1e-12);
  // The eigenvectors solve the problem.
  for (int k = 1; k <= m; ++k)
    for (int i = 0; i < n; ++i) {
      double hv = 0.0;
      for (int j = 0; j < n; ++j) hv += h[i + j * n] * v(j + 1, k);
      EXPECT_NEAR(hv, e(k) * v(i + 1, k), 1e-12);
    }
  std::copy(h.begin(), h.end(), a.data());
  std::copy(s.begin(), s.end(), b.data());
  rdiags(n, a.view(), b.view(), n, m, e.view(), v.view(), n);
  for (int k = 1; k <= m; ++k) EXPECT_NEAR(e(k), ws[k - 1], 1e-12);

  // Fewer basis functions than eigenvalues asked for: the upper index is refused.
  fatal_stop_info stop = stop_of([&] { rdiagd(2, a.view(), n, m, e.view(), v.view(), n); });
  EXPECT_EQ(stop.routine, "rdiagd");
  EXPECT_EQ(stop.message, "illegal arguments");
  EXPECT_EQ(stop.code, 10);
  stop = stop_of([&] { rdiags(2, a.view(), b.view(), n, m, e.view(), v.view(), n); });
  EXPECT_EQ(stop.routine, "rdiags");
  EXPECT_EQ(stop.message, "illegal arguments");
  EXPECT_EQ(stop.code, 13);
}

// The eigenvalue lines of a report: per cut-off, the lines "E(L=..." with their values.
struct bessel_report {
  std::vector<double> cutoffs;
  std::vector<std::vector<std::string>> labels;          // per cut-off, per line
  std::vector<std::vector<std::vector<double>>> values;  // per cut-off, per line, 3 values
};
bessel_report parse(const std::string& text) {
  bessel_report r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("Cutoff (Ry) :") != std::string::npos) {
      r.cutoffs.push_back(std::stod(line.substr(line.find(':') + 1)));
      r.labels.emplace_back();
      r.values.emplace_back();
    } else if (line.find("E(L=") != std::string::npos && !r.cutoffs.empty()) {
      const std::size_t eq = line.find(") =");
      r.labels.back().push_back(line.substr(line.find("E(L="), eq + 3 - line.find("E(L=")));
      std::string rest = line.substr(eq + 3);
      for (std::size_t p; (p = rest.find("Ry")) != std::string::npos;) rest.replace(p, 2, "  ");
      std::istringstream s(rest);
      std::vector<double> v;
      for (double x; s >> x;) v.push_back(x);
      r.values.back().push_back(v);
    }
  }
  return r;
}

// A harmonic well v = r^2 (Ry) on a fine grid, as the pseudo-atom's screened potential.
void harmonic_state(int nspin, int rel) {
  as::reset();
  double xmin = -8.0;
  radial_grids::do_mesh(12.0, 1.0, xmin, 0.005, 0, as::grid);
  as::pseudotype = 1;
  as::lmax = 2;
  as::nspin = nspin;
  as::rel = rel;
  for (int s = 1; s <= 2; ++s)
    for (int n = 1; n <= as::grid.mesh; ++n) as::vtot_ps(n, s) = as::grid.r2(n);
  as::ecutmin = 10.0;
  as::ecutmax = 50.0;
  as::decut = 20.0;
  as::rm = 10.0;
}

TEST(BesselTest, HarmonicOscillatorLevelsFromAbove) {
  harmonic_state(1, 0);
  std::string text;
  {
    capture_unit6 report;
    test_bessel();
    text = report.text();
  }
  EXPECT_NE(text.find("Test with a basis set of Bessel functions"), std::string::npos);
  EXPECT_NE(text.find("Box size (a.u.) :   10.0"), std::string::npos);
  EXPECT_NE(text.find("End of Bessel function test"), std::string::npos);
  const bessel_report r = parse(text);
  ASSERT_EQ(r.cutoffs, (std::vector<double>{10.0, 30.0, 50.0}));
  // -d2/dr2 + l(l+1)/r^2 + r^2: levels 4n + 2l + 3.
  for (int l = 0; l <= 2; ++l) {
    SCOPED_TRACE(l);
    for (std::size_t c = 0; c < r.cutoffs.size(); ++c) {
      ASSERT_EQ(r.labels[c].size(), 3u);
      EXPECT_EQ(r.labels[c][l], "E(L=" + std::to_string(l) + ") =");
      ASSERT_EQ(r.values[c][l].size(), 3u);
      for (int n = 0; n < 3; ++n) {
        const double exact = 4.0 * n + 2.0 * l + 3.0;
        EXPECT_GE(r.values[c][l][n], exact - 1e-4);  // variational
        if (c > 0) {
          EXPECT_LE(r.values[c][l][n], r.values[c - 1][l][n]);
        }
        if (c + 1 == r.cutoffs.size()) {
          EXPECT_NEAR(r.values[c][l][n], exact, 2e-4);
        }
      }
    }
  }

  // Spin channels and j channels get their own lines.
  struct label_case {
    int nspin, rel;
    std::vector<std::string> labels;
  };
  for (const label_case& c :
       {label_case{2,
                   0,
                   {"E(L=0,spin up) =", "E(L=0,spin dw) =", "E(L=1,spin up) =", "E(L=1,spin dw) =",
                    "E(L=2,spin up) =", "E(L=2,spin dw) ="}},
        label_case{1,
                   2,
                   {"E(L=0,J=0.5) =", "E(L=1,J=0.5) =", "E(L=1,J=1.5) =", "E(L=2,J=1.5) =",
                    "E(L=2,J=2.5) ="}}}) {
    harmonic_state(c.nspin, c.rel);
    as::ecutmax = 30.0;
    std::string t;
    {
      capture_unit6 report;
      test_bessel();
      t = report.text();
    }
    const bessel_report rr = parse(t);
    ASSERT_EQ(rr.cutoffs.size(), 2u);
    EXPECT_EQ(rr.labels[1], c.labels);
    // Lines of the same L see the same potential.
    for (std::size_t k = 1; k < rr.labels[1].size(); ++k)
      if (rr.labels[1][k].substr(0, 6) == rr.labels[1][k - 1].substr(0, 6)) {
        EXPECT_EQ(rr.values[1][k], rr.values[1][k - 1]);
      }
  }
  // ecutmin 10, ecutmax 20, decut 5: three cut-offs.
  harmonic_state(1, 0);
  as::ecutmax = 20.0;
  as::decut = 5.0;
  {
    capture_unit6 report;
    test_bessel();
    EXPECT_EQ(parse(report.text()).cutoffs, (std::vector<double>{10.0, 15.0, 20.0}));
  }
}

TEST(BesselTest, SilentRunsAndRefusals) {
  struct silent_case {
    std::string label;
    double ecutmin, ecutmax, decut, rm;
  };
  for (const silent_case& c : {silent_case{"defaults", 0.0, 0.0, 0.0, 0.0},
                               {"no step", 10.0, 50.0, 0.0, 30.0},
                               {"empty range", 50.0, 50.0, 10.0, 30.0},
                               {"small box", 10.0, 50.0, 10.0, 4.9}}) {
    SCOPED_TRACE(c.label);
    harmonic_state(1, 0);
    as::ecutmin = c.ecutmin, as::ecutmax = c.ecutmax, as::decut = c.decut, as::rm = c.rm;
    capture_unit6 report;
    test_bessel();
    EXPECT_EQ(report.text(), "");
  }
  // A box beyond the grid.
  harmonic_state(1, 0);
  as::rm = 13.0;
  capture_unit6 report;
  const fatal_stop_info stop = stop_of([] { test_bessel(); });
  EXPECT_EQ(stop.routine, "test_bessel");
  EXPECT_EQ(stop.message, "r(mesh) < Rmax");
  EXPECT_EQ(stop.code, 1);
}

TEST(BesselTest, SiliconPseudopotentialsConvergeToThePseudoAtom) {
  struct file_case {
    std::string file;
    int pseudotype;
  };
  for (const file_case& c : {file_case{"Si.ncpp", 1}, {"Si_us_pz.UPF", 3}, {"Si.rrkj3", 3}}) {
    SCOPED_TRACE(c.file);
    // A copy under its own short name: the old norm-conserving reader opens the first 20
    // characters of a name.
    if (world_rank() == 0) {
      std::filesystem::copy_file(data_dir + c.file, c.file,
                                 std::filesystem::copy_options::overwrite_existing);
      std::ofstream("af.in")
          << "&input\n atom='Si', config='[Ne] 3s2 3p2', iswitch=2, dft='PZ', prefix='b'\n/\n"
             "&test\n file_pseudo='"
          << c.file
          << "', nconf=1, configts(1)='3s2 3p2', ecutmin=10, ecutmax=50, decut=10, rm=30\n/\n";
    }
    MPI_Barrier(MPI_COMM_WORLD);
    std::string text;
    {
      capture_unit6 report;
      EXPECT_EQ(atomforge_main("af.in"), 0);
      text = report.text();
    }
    EXPECT_EQ(as::pseudotype, c.pseudotype);
    const bessel_report r = parse(text);
    ASSERT_EQ(r.cutoffs, (std::vector<double>{10.0, 20.0, 30.0, 40.0, 50.0}));
    // The pseudo-atom's 3s and 3p.
    ASSERT_EQ(as::nwf_test, 2);
    for (int l = 0; l <= 1; ++l) {
      SCOPED_TRACE(l);
      ASSERT_EQ(as::ll_test(l + 1), l);
      const double eps = as::enl_test(l + 1);
      for (std::size_t k = 1; k < r.cutoffs.size(); ++k)
        EXPECT_LE(r.values[k][l][0], r.values[k - 1][l][0]);  // the basis is variational
      EXPECT_LT(r.values.back()[l][0], r.values.front()[l][0]);
      EXPECT_GE(r.values.back()[l][0], eps - 5e-5);
      EXPECT_NEAR(r.values.back()[l][0], eps, 1e-3);
    }
    MPI_Barrier(MPI_COMM_WORLD);
  }
}

}  // namespace
