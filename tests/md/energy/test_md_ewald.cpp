// The short-range Ewald sum between Gaussian ionic charges: with the Gaussians' Hartree energy
// summed here in G space and their self-energy in closed form, the total is the point-charge
// lattice energy (the rocksalt Madelung constant), converged in the image range and independent of
// the Gaussian width; single-atom and two-atom sums, forces and strain derivatives by central
// differences.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "md/energy/potentials.hpp"
#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;

namespace {

using mat3 = std::array<std::array<double, 3>, 3>;  // m[i][j], lattice vectors as columns j

struct crystal {
  mat3 h{};
  std::vector<int> na;                   // atoms per species
  std::vector<double> zv, rc;            // charge and Gaussian width per species
  std::vector<std::array<double, 3>> s;  // scaled positions, species-grouped
};

void install(const crystal& c) {
  ions_base::nsp = static_cast<int>(c.na.size());
  ions_base::nat = 0;
  for (std::size_t is = 0; is < c.na.size(); ++is) {
    ions_base::na[is] = c.na[is];
    ions_base::zv[is] = c.zv[is];
    ions_base::rcmax[is] = c.rc[is];
    ions_base::nat += c.na[is];
  }
}

struct esr_result {
  double esr;
  std::array<double, 6> desr;
  std::vector<std::array<double, 3>> f;
};

esr_result run_esr(const crystal& c, int iesr, bool tstress = true) {
  install(c);
  const int nat = static_cast<int>(c.s.size());
  farray<double, 2> taus{3, nat}, fion{3, nat}, h{3, 3};
  for (int a = 0; a < nat; ++a)
    for (int k = 0; k < 3; ++k) {
      taus(k + 1, a + 1) = c.s[a][k];
      fion(k + 1, a + 1) = 0.0;
    }
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h(i + 1, j + 1) = c.h[i][j];
  esr_result r{};
  potentials::vofesr(iesr, r.esr, r.desr, fion.view(), taus.view(), tstress, h.view());
  r.f.resize(nat);
  for (int a = 0; a < nat; ++a)
    for (int k = 0; k < 3; ++k) r.f[a][k] = fion(k + 1, a + 1);
  return r;
}

double det(const mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// b[i][j]: reciprocal vector j (times 2 pi) component i, so that b_j . a_k = 2 pi delta_jk.
mat3 reciprocal(const mat3& h) {
  const double v = det(h);
  mat3 b{};
  for (int j = 0; j < 3; ++j) {
    const int p = (j + 1) % 3, q = (j + 2) % 3;
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      b[i][j] = 2 * std::numbers::pi * (h[i1][p] * h[i2][q] - h[i2][p] * h[i1][q]) / v;
    }
  }
  return b;
}

std::array<double, 3> cart(const mat3& h, const std::array<double, 3>& s) {
  std::array<double, 3> r{};
  for (int i = 0; i < 3; ++i) r[i] = h[i][0] * s[0] + h[i][1] * s[1] + h[i][2] * s[2];
  return r;
}

// Hartree energy of the periodic Gaussian charges, (Omega/2) sum_{G != 0} 4 pi |rho(G)|^2 / G^2
// with rho(G) = sum_a zv exp(-rc^2 G^2 / 4 - i G.tau) / Omega (a neutral cell: no G = 0 term).
double gaussian_hartree(const crystal& c, int nmax) {
  const double omega = std::abs(det(c.h));
  const mat3 b = reciprocal(c.h);
  std::vector<double> z, rc;
  for (std::size_t is = 0; is < c.na.size(); ++is)
    for (int ia = 0; ia < c.na[is]; ++ia) {
      z.push_back(c.zv[is]);
      rc.push_back(c.rc[is]);
    }
  double e = 0.0;
  for (int n1 = -nmax; n1 <= nmax; ++n1)
    for (int n2 = -nmax; n2 <= nmax; ++n2)
      for (int n3 = -nmax; n3 <= nmax; ++n3) {
        if (n1 == 0 && n2 == 0 && n3 == 0) continue;
        std::array<double, 3> g{};
        for (int i = 0; i < 3; ++i) g[i] = b[i][0] * n1 + b[i][1] * n2 + b[i][2] * n3;
        const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
        double re = 0.0, im = 0.0;
        for (std::size_t a = 0; a < z.size(); ++a) {
          const double ph =
              2 * std::numbers::pi * (n1 * c.s[a][0] + n2 * c.s[a][1] + n3 * c.s[a][2]);
          const double amp = z[a] * std::exp(-rc[a] * rc[a] * g2 / 4) / omega;
          re += amp * std::cos(ph);
          im -= amp * std::sin(ph);
        }
        e += 4 * std::numbers::pi * (re * re + im * im) / g2;
      }
  return 0.5 * omega * e;
}

// Self-energy of a Gaussian charge Z of density proportional to exp(-r^2 / rc^2).
double gaussian_self(const crystal& c) {
  double e = 0.0;
  for (std::size_t is = 0; is < c.na.size(); ++is)
    e += c.na[is] * c.zv[is] * c.zv[is] / (std::sqrt(2 * std::numbers::pi) * c.rc[is]);
  return e;
}

double lattice_energy(const crystal& c, int iesr, int nmax) {
  return gaussian_hartree(c, nmax) + run_esr(c, iesr).esr - gaussian_self(c);
}

crystal rocksalt(double a, double rc) {
  crystal c;
  c.h = {{{a, 0, 0}, {0, a, 0}, {0, 0, a}}};
  c.na = {4, 4};
  c.zv = {1.0, -1.0};
  c.rc = {rc, rc};
  c.s = {{0, 0, 0},       {0, 0.5, 0.5}, {0.5, 0, 0.5}, {0.5, 0.5, 0},
         {0.5, 0.5, 0.5}, {0.5, 0, 0},   {0, 0.5, 0},   {0, 0, 0.5}};
  return c;
}

crystal triclinic(double rc1, double rc2) {
  crystal c;
  // columns: a1 = (4.1, 0, 0), a2 = (0.7, 3.8, 0), a3 = (-0.5, 0.9, 4.4)
  c.h = {{{4.1, 0.7, -0.5}, {0.0, 3.8, 0.9}, {0.0, 0.0, 4.4}}};
  c.na = {1, 2};
  c.zv = {2.0, -1.0};
  c.rc = {rc1, rc2};
  c.s = {{0.1, 0.2, 0.05}, {0.55, 0.4, 0.6}, {0.8, 0.9, 0.3}};
  return c;
}

class Ewald : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  void TearDown() override {
    ions_base::nsp = 0;
    ions_base::nat = 0;
  }
};

TEST_F(Ewald, RocksaltGivesTheMadelungConstant) {
  const double a = 2.0;  // nearest-neighbour distance 1
  const double e = lattice_energy(rocksalt(a, 0.35), 2, 10);
  // 8 ions, each pair counted once: E = -(8 / 2) M / d.
  EXPECT_NEAR(-e / 4.0, 1.747564594633, 1e-6);
}

TEST_F(Ewald, TriclinicConvergesInImagesAndForgetsTheWidth) {
  std::vector<double> e;
  for (int iesr = 0; iesr <= 4; ++iesr) e.push_back(lattice_energy(triclinic(0.8, 1.0), iesr, 16));
  EXPECT_GT(std::abs(e[0] - e[4]), 1e-3);  // the central cell alone is far off
  for (int iesr = 1; iesr <= 2; ++iesr)
    EXPECT_LT(std::abs(e[iesr] - e[4]), std::abs(e[iesr - 1] - e[4])) << iesr;
  EXPECT_NEAR(e[3], e[4], 1e-10);
  const double e_other_width = lattice_energy(triclinic(0.9, 0.7), 4, 16);
  EXPECT_NEAR(e[4], e_other_width, 1e-8);
}

TEST_F(Ewald, SingleAtomSumsHalfItsImagesAndFeelsNoForce) {
  crystal c;
  c.h = {{{3.0, 0.4, 0.2}, {0.0, 3.3, -0.3}, {0.0, 0.0, 2.9}}};
  c.na = {1};
  c.zv = {3.0};
  c.rc = {1.1};
  c.s = {{0.3, 0.6, 0.2}};
  for (int iesr : {0, 1, 2}) {
    const esr_result r = run_esr(c, iesr);
    const double R = std::sqrt(2.0) * c.rc[0];
    double want = 0.0;
    for (int l1 = -iesr; l1 <= iesr; ++l1)
      for (int l2 = -iesr; l2 <= iesr; ++l2)
        for (int l3 = -iesr; l3 <= iesr; ++l3) {
          if (l1 == 0 && l2 == 0 && l3 == 0) continue;
          const auto L = cart(c.h, {double(l1), double(l2), double(l3)});
          const double d = std::hypot(L[0], L[1], L[2]);
          want += 0.5 * 9.0 * std::erfc(d / R) / d;
        }
    SCOPED_TRACE(iesr);
    EXPECT_NEAR(r.esr, want, 1e-12 * std::max(1.0, want));
    if (iesr == 0) {
      EXPECT_EQ(r.esr, 0.0);
    }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.f[0][k], 0.0, 1e-12);
    if (iesr > 0) {
      EXPECT_LT(r.desr[0], 0.0);  // the images add a strain term
    }
  }
}

crystal two_species() {
  crystal c;
  c.h = {{{5.0, 0.6, 0.0}, {0.0, 4.5, 0.8}, {0.3, 0.0, 4.0}}};
  c.na = {1, 1};
  c.zv = {1.5, 4.0};
  c.rc = {0.9, 1.2};
  c.s = {{0.1, 0.15, 0.2}, {0.45, 0.5, 0.35}};
  return c;
}

TEST_F(Ewald, TwoSpeciesForcesAreOppositeAndMinusTheGradient) {
  const crystal c = two_species();
  const esr_result r = run_esr(c, 2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.f[0][k], -r.f[1][k], 1e-12);
  EXPECT_GT(std::abs(r.f[0][0]) + std::abs(r.f[0][1]) + std::abs(r.f[0][2]), 1e-3);
  // Move atom 0 along each Cartesian direction: s += h^-1 delta.
  const mat3 b = reciprocal(c.h);  // rows of h^-1 are b^T / (2 pi)
  const double step = 1e-4;
  for (int k = 0; k < 3; ++k) {
    crystal p = c, m = c;
    for (int i = 0; i < 3; ++i) {
      const double ds = step * b[k][i] / (2 * std::numbers::pi);
      p.s[0][i] += ds;
      m.s[0][i] -= ds;
    }
    const double fd = -(run_esr(p, 2).esr - run_esr(m, 2).esr) / (2 * step);
    EXPECT_NEAR(r.f[0][k], fd, 1e-7) << "direction " << k;
  }
}

TEST_F(Ewald, StrainDerivativeMatchesDifferences) {
  const crystal c = two_species();
  const esr_result r = run_esr(c, 2);
  const int alpha[6] = {0, 1, 2, 1, 2, 2}, beta[6] = {0, 0, 0, 1, 1, 2};
  const double t = 1e-5;
  for (int m = 0; m < 6; ++m) {
    auto strained = [&](double x) {
      crystal s = c;
      mat3 eps{};
      for (int i = 0; i < 3; ++i) eps[i][i] = 1.0;
      eps[alpha[m]][beta[m]] += x;
      if (alpha[m] != beta[m]) eps[beta[m]][alpha[m]] += x;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          s.h[i][j] = 0.0;
          for (int k = 0; k < 3; ++k) s.h[i][j] += eps[i][k] * c.h[k][j];
        }
      return run_esr(s, 2).esr;
    };
    const double fd = (strained(t) - strained(-t)) / (2 * t);
    const double want = alpha[m] == beta[m] ? r.desr[m] : 2.0 * r.desr[m];
    EXPECT_NEAR(want, fd, 1e-6) << "component " << m;
  }
  const esr_result off = run_esr(c, 2, false);
  for (double x : off.desr) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(off.esr, r.esr);
}

TEST_F(Ewald, CoincidentAtomsAndZeroWidthStop) {
  crystal c = two_species();
  c.s[1] = c.s[0];
  EXPECT_THROW(run_esr(c, 1), fatal_stop_error);
  crystal w = two_species();
  w.rc[1] = 0.0;
  EXPECT_THROW(run_esr(w, 1), fatal_stop_error);
  // A negative image range sums nothing; a negative width enters through its square.
  const esr_result none = run_esr(two_species(), -1);
  EXPECT_EQ(none.esr, 0.0);
  for (const auto& f : none.f)
    for (double x : f) EXPECT_EQ(x, 0.0);
  crystal n = two_species();
  for (double& rc : n.rc) rc = -rc;
  EXPECT_EQ(run_esr(n, 2).esr, run_esr(two_species(), 2).esr);
}

}  // namespace
