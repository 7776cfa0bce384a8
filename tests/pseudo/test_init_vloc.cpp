// Local potential on the G shells, core-charge transform and structure factors, against the
// analytic transforms of erf-screened Coulomb potentials and Gaussians and against direct sums
// of plane-wave phases.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "groundstate/driver/physics_switches.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/struc_fact.hpp"
#include "runtime/fatal_stop.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double e2 = 2.0;

// Logarithmic mesh up to the first point beyond 10 bohr, an odd number of points; it starts
// close enough to r = 0 that the integral below the first point is negligible.
struct radial {
  std::vector<double> r, rab;
  int msh = 0;
  // With the defaults the mesh starts at exp(-9)/4, about 3.1e-5, and ends at i = 1017, where r is
  // about 10.1. Stopping only at an odd i leaves an even number of intervals, as Simpson's rule
  // needs.
  radial(double zmesh = 4.0, double xmin = -9.0, double dx = 0.0125) {
    for (int i = 1;; ++i) {
      const double x = std::exp(xmin + (i - 1) * dx) / zmesh;
      r.push_back(x);
      rab.push_back(x * dx);
      if (x > 10.0 && i % 2 == 1) break;
    }
    msh = static_cast<int>(r.size());
  }
  fview<const double, 1> rv() const { return {r.data(), msh}; }
  fview<const double, 1> rabv() const { return {rab.data(), msh}; }
};

struct LocalPotential : testing::Test {
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  // The esm settings are globals, so they are put back here, where a test that ended early on a
  // failed assertion also passes.
  void TearDown() override {
    set_fatal_stop_handler({});
    esm::esm_on = false;
    esm::esm_bc = "pbc";
  }
  radial mesh;
  const double alat = 10.0, omega = 1000.0;
  const double tpiba2 = std::pow(2.0 * pi / alat, 2);
  // Shells in units of tpiba2, the first one G = 0.
  std::vector<double> gl = {0.0, 0.25, 1.0, 2.0, 5.0, 12.0, 30.0};
  int ngl() const { return static_cast<int>(gl.size()); }

  // V(r) = -Z e^2 erf(alpha r)/r transformed by vloc_of_g.
  std::vector<double> transform(double z, double alpha, int first_shell = 1) {
    // first_shell counts from 1: 1 keeps all seven shells, 2 leaves out G = 0 and returns six
    // values, with out[0] belonging to the shell 0.25.
    std::vector<double> v(mesh.msh), out(gl.size() - first_shell + 1, 0.0);
    for (int i = 0; i < mesh.msh; ++i) v[i] = -z * e2 * std::erf(alpha * mesh.r[i]) / mesh.r[i];
    const int n = static_cast<int>(out.size());
    vloc_of_g(mesh.msh, mesh.rabv(), mesh.rv(), {v.data(), mesh.msh}, z, tpiba2, n,
              {gl.data() + first_shell - 1, n}, omega, {out.data(), n});
    return out;
  }
};

}  // namespace

TEST_F(LocalPotential, ErfScreenedCoulombHasItsAnalyticTransform) {
  for (double alpha : {0.7, 1.5, 3.0}) {
    const double z = 3.0;
    const auto v = transform(z, alpha);
    // G = 0: the integral of (V + Z e^2/r) r^2, pi Z e^2/(alpha^2 omega) after 4 pi/omega.
    EXPECT_NEAR(v[0], pi * z * e2 / (alpha * alpha * omega), 1e-9) << alpha;
    for (int k = 2; k <= ngl(); ++k) {
      const double g2 = gl[k - 1] * tpiba2;
      const double exact = -4.0 * pi * z * e2 * std::exp(-g2 / (4 * alpha * alpha)) / (omega * g2);
      // The relative term rules at small G, the absolute one where the transform has decayed. For
      // alpha = 0.7 the shell 30 gives about -1.5e-5, whose relative allowance of 1.5e-14 lies far
      // below the floor of 1e-11.
      EXPECT_NEAR(v[k - 1], exact, 1e-9 * std::abs(exact) + 1e-11) << alpha << " " << k;
    }
  }
}

TEST_F(LocalPotential, WithoutTheZeroShellEveryShellTakesTheFiniteGFormula) {
  const auto all = transform(2.0, 1.2);
  const auto rest = transform(2.0, 1.2, 2);
  ASSERT_EQ(rest.size(), all.size() - 1);
  // The indices are shifted by one because rest has no G = 0 entry. Using the G = 0 limit for
  // whatever shell comes first would show at k = 0.
  for (std::size_t k = 0; k < rest.size(); ++k) EXPECT_DOUBLE_EQ(rest[k], all[k + 1]);
}

TEST_F(LocalPotential, EffectiveScreeningMedium) {
  const double z = 3.0, alpha = 1.5;
  const auto plain = transform(z, alpha);
  esm::esm_on = true;
  esm::esm_bc = "pbc";
  const auto pbc = transform(z, alpha);
  // Exact equality: with periodic boundaries, switching the method on must not change a single
  // bit.
  for (int k = 0; k < ngl(); ++k) EXPECT_EQ(pbc[k], plain[k]);
  // Open boundary: the erf(r) long-range part stays out, at G = 0 and elsewhere.
  esm::esm_bc = "bc1";
  const auto open = transform(z, alpha);
  // The integral of r (erf(r) - erf(alpha r)) over r is 1/(4 alpha^2) - 1/4. For alpha = 1.5 that
  // is 1/9 - 1/4 = -0.139, and the expected value is about -0.0105.
  EXPECT_NEAR(open[0], 4 * pi / omega * z * e2 * (1.0 / (4 * alpha * alpha) - 0.25), 1e-9);
  for (int k = 2; k <= ngl(); ++k) {
    const double g2 = gl[k - 1] * tpiba2;
    // The difference of two screened Coulomb transforms, with widths alpha and 1. It stays finite
    // as G goes to 0, since the 1/G^2 parts cancel.
    const double exact = -4.0 * pi * z * e2 *
                         (std::exp(-g2 / (4 * alpha * alpha)) - std::exp(-g2 / 4.0)) / (omega * g2);
    EXPECT_NEAR(open[k - 1], exact, 1e-9 * std::abs(exact) + 1e-11) << k;
  }
}

TEST_F(LocalPotential, BareCoulomb) {
  // The 99.0 exposes entries that vloc_coul leaves unwritten, above all the G = 0 one, which must
  // become exactly zero.
  std::vector<double> v(gl.size(), 99.0);
  vloc_coul(3.0, tpiba2, ngl(), {gl.data(), ngl()}, omega, {v.data(), ngl()});
  EXPECT_EQ(v[0], 0.0);
  for (int k = 2; k <= ngl(); ++k)
    EXPECT_NEAR(v[k - 1], -8.0 * pi * 3.0 / (omega * gl[k - 1] * tpiba2), 1e-14);
  // Without the G = 0 shell the first shell is a finite G.
  vloc_coul(3.0, tpiba2, ngl() - 1, {gl.data() + 1, ngl() - 1}, omega, {v.data(), ngl() - 1});
  // v[0] was zero after the first call, so a nonzero value here also shows that it was written
  // anew.
  EXPECT_NEAR(v[0], -8.0 * pi * 3.0 / (omega * gl[1] * tpiba2), 1e-14);
}

TEST_F(LocalPotential, GaussianCoreChargeHasItsAnalyticTransform) {
  const double amp = 0.7, b = 0.8;
  std::vector<double> rho(mesh.msh), out(gl.size());
  // At the end of the mesh the exponent is below -150, so cutting the integral there does not
  // disturb the comparison with the analytic result.
  for (int i = 0; i < mesh.msh; ++i) rho[i] = amp * std::exp(-std::pow(mesh.r[i] / b, 2));
  drhoc(ngl(), {gl.data(), ngl()}, omega, tpiba2, mesh.msh, mesh.rv(), mesh.rabv(),
        {rho.data(), mesh.msh}, {out.data(), ngl()});
  for (int k = 1; k <= ngl(); ++k) {
    const double g2 = gl[k - 1] * tpiba2;
    const double exact = amp * std::pow(pi, 1.5) * b * b * b * std::exp(-g2 * b * b / 4) / omega;
    EXPECT_NEAR(out[k - 1], exact, 1e-10 * exact + 1e-14) << k;
  }
  // No core charge: zero everywhere.
  std::fill(rho.begin(), rho.end(), 0.0);
  // out still holds the Gaussian's transform, so the zeros have to be written by this call.
  drhoc(ngl(), {gl.data(), ngl()}, omega, tpiba2, mesh.msh, mesh.rv(), mesh.rabv(),
        {rho.data(), mesh.msh}, {out.data(), ngl()});
  for (double x : out) EXPECT_EQ(x, 0.0);
}

namespace {

// A skewed cell, its reciprocal vectors (bg^T at = 1), atoms of species 1, 2, 1 and an empty
// species 3, and the G vectors of Miller indices in -2..2.
struct cell_case {
  farray<double, 2> at{3, 3}, bg{3, 3}, tau{3, 4}, g;
  farray<int, 2> mill;
  farray<int, 1> ityp{4};
  int nat = 4, ntyp = 3, ngm = 0;
  cell_case() {
    const double a[3][3] = {{1.0, 0.1, 0.0}, {0.3, 0.9, 0.2}, {-0.1, 0.25, 1.2}};
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) at(c + 1, i + 1) = a[i][c];
    // bg(:, i) = (a_j x a_k) / (a_i . (a_j x a_k))
    auto cross = [&](int j, int k, int c) {
      // Picks the next two components cyclically, 1 -> 2, 3; 2 -> 3, 1; 3 -> 1, 2, which gives the
      // cross product without a separate sign.
      const int c1 = c % 3 + 1, c2 = (c + 1) % 3 + 1;
      return at(c1, j) * at(c2, k) - at(c2, j) * at(c1, k);
    };
    // The triple product is the same for each cyclic order of the vectors, so one vol normalizes
    // all three reciprocal vectors.
    double vol = 0.0;
    for (int c = 1; c <= 3; ++c) vol += at(c, 1) * cross(2, 3, c);
    for (int c = 1; c <= 3; ++c) {
      bg(c, 1) = cross(2, 3, c) / vol;
      bg(c, 2) = cross(3, 1, c) / vol;
      bg(c, 3) = cross(1, 2, c) / vol;
    }
    const double t[4][3] = {
        {0.0, 0.0, 0.0}, {0.31, -0.12, 0.57}, {0.77, 0.41, 0.09}, {-0.2, 0.6, 0.33}};
    for (int na = 0; na < 4; ++na)
      for (int c = 0; c < 3; ++c) tau(c + 1, na + 1) = t[na][c];
    ityp(1) = 1;
    ityp(2) = 2;
    ityp(3) = 1;
    ityp(4) = 2;
    // Five values of each of three indices give 5^3 = 125 vectors, m3 running fastest; G = 0 is
    // number 63.
    ngm = 125;
    g.allocate(3, ngm);
    mill.allocate(3, ngm);
    int ig = 0;
    for (int m1 = -2; m1 <= 2; ++m1)
      for (int m2 = -2; m2 <= 2; ++m2)
        for (int m3 = -2; m3 <= 2; ++m3) {
          ++ig;
          mill(1, ig) = m1;
          mill(2, ig) = m2;
          mill(3, ig) = m3;
          for (int c = 1; c <= 3; ++c) g(c, ig) = m1 * bg(c, 1) + m2 * bg(c, 2) + m3 * bg(c, 3);
        }
  }
};

}  // namespace

TEST(StrucFact, StructureFactorsAndPhaseTables) {
  cell_case s;
  // The limits differ so that mixed-up directions can show, and each is at least 2, the largest
  // Miller index looked up in the tables.
  const int nr1 = 3, nr2 = 4, nr3 = 5;
  farray<cplx, 2> strf(s.ngm, s.ntyp), e1({-nr1, nr1}, s.nat), e2_({-nr2, nr2}, s.nat),
      e3({-nr3, nr3}, s.nat);
  // struc_fact has to overwrite these values and not add to them; species 3 has no atoms, so its
  // column must come out as exact zeros.
  strf.fill(cplx(7.0, 7.0));
  struc_fact(s.nat, s.tau.view(), s.ntyp, s.ityp.view(), s.ngm, s.g.view(), s.bg.view(), nr1, nr2,
             nr3, strf.view(), e1.view(), e2_.view(), e3.view());
  for (int ig = 1; ig <= s.ngm; ++ig) {
    cplx direct[3] = {0.0, 0.0, 0.0}, product[3] = {0.0, 0.0, 0.0};
    for (int na = 1; na <= s.nat; ++na) {
      double gt = 0.0;
      for (int c = 1; c <= 3; ++c) gt += s.g(c, ig) * s.tau(c, na);
      direct[s.ityp(na) - 1] += std::exp(cplx(0.0, -2.0 * pi * gt));
      // The same phase from the tables: G is m1 b1 + m2 b2 + m3 b3, so exp(-2 pi i G.tau) splits
      // into one factor per direction. This ties the tables' sign and index range to the direct
      // sum above.
      product[s.ityp(na) - 1] +=
          e1(s.mill(1, ig), na) * e2_(s.mill(2, ig), na) * e3(s.mill(3, ig), na);
    }
    for (int nt = 1; nt <= s.ntyp; ++nt) {
      EXPECT_NEAR(std::abs(strf(ig, nt) - direct[nt - 1]), 0.0, 1e-12) << ig << " " << nt;
      EXPECT_NEAR(std::abs(strf(ig, nt) - product[nt - 1]), 0.0, 1e-12) << ig << " " << nt;
    }
    EXPECT_EQ(strf(ig, 3), cplx(0.0, 0.0));  // a species without atoms
  }
  for (int na = 1; na <= s.nat; ++na) {
    EXPECT_EQ(e1(0, na), cplx(1.0, 0.0));
    for (int n = 1; n <= nr1; ++n) EXPECT_EQ(e1(-n, na), std::conj(e1(n, na)));
    for (int n = 1; n <= nr2; ++n) EXPECT_EQ(e2_(-n, na), std::conj(e2_(n, na)));
    for (int n = 1; n <= nr3; ++n) EXPECT_EQ(e3(-n, na), std::conj(e3(n, na)));
  }
  // The atom at the origin: every phase is 1.
  for (int n = -nr3; n <= nr3; ++n) EXPECT_EQ(e3(n, 1), cplx(1.0, 0.0));
}

TEST(StrucFact, OneAtomAtTheOriginGivesOne) {
  cell_case s;
  s.nat = 1;
  s.ntyp = 1;
  farray<cplx, 2> strf(s.ngm, 1), e1({-2, 2}, 1), e2_({-2, 2}, 1), e3({-2, 2}, 1);
  struc_fact(1, s.tau.view(), 1, s.ityp.view(), s.ngm, s.g.view(), s.bg.view(), 2, 2, 2,
             strf.view(), e1.view(), e2_.view(), e3.view());
  // Exact equality holds because each phase has argument zero, and one atom leaves nothing to
  // round in the sum.
  for (int ig = 1; ig <= s.ngm; ++ig) EXPECT_EQ(strf(ig, 1), cplx(1.0, 0.0));
}
