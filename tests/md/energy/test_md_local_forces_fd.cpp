// Forces on the ions from the local pseudopotential and the Hartree energy in G space, and with
// the short-range Ewald sum: minus the central-difference gradient of the energy, evaluated here
// from its G-space sums with the structure factors computed directly, at a fixed electron density.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "md/energy/potentials.hpp"
#include "numeric/gvect.hpp"
#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr double pi = std::numbers::pi;
using mat3 = std::array<std::array<double, 3>, 3>;

// The energy formulas, the installed globals and the test positions draw on this one set of data,
// so that the analytic and the differenced forces describe the same system. Vector indices start
// at 0 here, while the farrays that install and local_forces fill start at 1.
struct model {
  mat3 h{};  // lattice vectors as columns (bohr)
  mat3 b{};  // reciprocal vectors as columns, 2 pi included
  // alat only sets the unit in which install stores G; energy works in 1/bohr and does not use it.
  double omega = 0, alat = 5.0;
  std::vector<std::array<int, 3>> n;     // Miller indices, G = 0 first, one of each pair
  std::vector<std::array<double, 3>> G;  // Cartesian (1/bohr)
  // Atoms are numbered species by species: atom 0 is the first species, atoms 1 and 2 the second.
  // The counts must add up to the number of positions passed in, three in s0, and na, zv and rc
  // need equal lengths.
  std::vector<int> na = {1, 2};
  std::vector<double> zv = {3.0, 1.5}, rc = {0.9, 0.7};
  std::vector<cplx> rho_e;  // electron density per G
  // Also bounds the phase tables in local_forces, which run from -nmax to nmax in each direction.
  int nmax = 6;
};

double det(const mat3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
         m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// The two species differ in sign and strength, so mixing them up changes the energy.
double vps_of(int is, double g2) { return (is == 0 ? 0.8 : -0.35) * std::exp(-0.2 * g2); }
// Transform of a Gaussian charge of total -zv; ions count as negative because the electron density
// is taken as positive. At G = 0 the first species gives -3.0 / 121.9 = -0.0246.
double rhops_of(const model& m, int is, double g2) {
  return -m.zv[is] * std::exp(-m.rc[is] * m.rc[is] * g2 / 4) / m.omega;
}

model make_model(bool electrons) {
  model m;
  // Written row by row, so the second lattice vector is (0.6, 4.6, 0.0). The matrix is triangular
  // and its determinant is 5.0 * 4.6 * 5.3 = 121.9.
  m.h = {{{5.0, 0.6, -0.4}, {0.0, 4.6, 0.7}, {0.0, 0.0, 5.3}}};
  m.omega = std::abs(det(m.h));
  for (int j = 0; j < 3; ++j) {
    const int p = (j + 1) % 3, q = (j + 2) % 3;
    for (int i = 0; i < 3; ++i) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3;
      // Cross product of the other two lattice vectors over the volume. The cyclic indices supply
      // the signs, and the signed determinant (not omega) keeps b_j . a_j = 2 pi for either
      // handedness.
      m.b[i][j] = 2 * pi * (m.h[i1][p] * m.h[i2][q] - m.h[i2][p] * m.h[i1][q]) / det(m.h);
    }
  }
  m.n.push_back({0, 0, 0});
  for (int n1 = 0; n1 <= m.nmax; ++n1)
    for (int n2 = -m.nmax; n2 <= m.nmax; ++n2)
      for (int n3 = -m.nmax; n3 <= m.nmax; ++n3) {
        // Keeps (n1, n2, n3) and drops its negative: (0, 0, 1) stays, (0, 0, -1) goes. With nmax =
        // 6 that leaves (13^3 - 1) / 2 = 1098 vectors besides G = 0.
        const bool half = n1 > 0 || (n1 == 0 && (n2 > 0 || (n2 == 0 && n3 > 0)));
        if (half) m.n.push_back({n1, n2, n3});
      }
  for (const auto& v : m.n) {
    std::array<double, 3> g{};
    for (int i = 0; i < 3; ++i) g[i] = m.b[i][0] * v[0] + m.b[i][1] * v[1] + m.b[i][2] * v[2];
    m.G.push_back(g);
    const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    // Damping with G^2 makes the density smooth; the unequal angles below give it real and
    // imaginary parts unrelated to the ion positions.
    const double w = std::exp(-0.15 * g2) / m.omega;
    m.rho_e.push_back(electrons ? cplx(w * std::cos(1.3 * v[0] + 0.7 * v[1] - 0.4 * v[2] + 0.2),
                                       w * std::sin(0.9 * v[0] - 1.1 * v[1] + 0.5 * v[2]))
                                : cplx{});
  }
  // Replaces the loop's value at G = 0. energy skips this entry, but the magnetisation test needs
  // it nonzero.
  m.rho_e[0] = electrons ? cplx(4.0 / m.omega, 0.0) : cplx{};
  return m;
}

// E = 2 Omega sum' Re(V conj(rho_e)) + Omega sum' 4 pi |rho_e + rho_I|^2 / G^2 (one of each
// pair, G != 0), the structure factors from exp(-i G . tau) with tau = h s.
double energy(const model& m, const std::vector<std::array<double, 3>>& s) {
  double e = 0.0;
  // Starts past G = 0, where the division by g2 would fail.
  for (std::size_t ig = 1; ig < m.n.size(); ++ig) {
    const auto& g = m.G[ig];
    const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    cplx v{}, rho_i{};
    std::size_t a = 0;
    for (std::size_t is = 0; is < m.na.size(); ++is)
      for (int ia = 0; ia < m.na[is]; ++ia, ++a) {
        // G . tau equals 2 pi n . s because the reciprocal and lattice vectors are dual, so the
        // cell matrix is not needed here.
        const double ph =
            2 * pi * (m.n[ig][0] * s[a][0] + m.n[ig][1] * s[a][1] + m.n[ig][2] * s[a][2]);
        const cplx phase(std::cos(ph), -std::sin(ph));
        v += vps_of(static_cast<int>(is), g2) * phase;
        rho_i += rhops_of(m, static_cast<int>(is), g2) * phase;
      }
    e += 2 * m.omega * (v * std::conj(m.rho_e[ig])).real();
    // The Hartree factor 1/2 cancels against the 2 for the omitted -G; the local term above has no
    // such 1/2 and keeps its 2.
    e += m.omega * 4 * pi * std::norm(m.rho_e[ig] + rho_i) / g2;
  }
  return e;
}

// Copies the model into the module globals, and has to run before the routines under test, which
// are not handed the charges or the G list as arguments.
void install(const model& m) {
  ions_base::nsp = static_cast<int>(m.na.size());
  ions_base::nat = 0;
  for (std::size_t is = 0; is < m.na.size(); ++is) {
    ions_base::na[is] = m.na[is];
    ions_base::zv[is] = m.zv[is];
    ions_base::rcmax[is] = m.rc[is];
    ions_base::nat += m.na[is];
  }
  const int ng = static_cast<int>(m.n.size());
  cell_base::alat = m.alat;
  cell_base::tpiba = 2 * pi / m.alat;
  cell_base::tpiba2 = cell_base::tpiba * cell_base::tpiba;
  gvect::ngm = ng;
  gvecs::ngms = ng;
  // Index 1 holds G = 0, which make_model puts first.
  gvect::first_nonzero_g = 2;
  gvect::g = farray<double, 2>{3, ng};
  gvect::gg = farray<double, 1>{ng};
  gvect::mill = farray<int, 2>{3, ng};
  for (int ig = 0; ig < ng; ++ig) {
    double g2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      // Stored in units of 2 pi / alat, and gg in that unit squared, hence the divisions by tpiba
      // and tpiba2.
      gvect::g(k + 1, ig + 1) = m.G[ig][k] / cell_base::tpiba;
      gvect::mill(k + 1, ig + 1) = m.n[ig][k];
      g2 += m.G[ig][k] * m.G[ig][k];
    }
    gvect::gg(ig + 1) = g2 / cell_base::tpiba2;
  }
}

std::vector<std::array<double, 3>> local_forces(const model& m,
                                                const std::vector<std::array<double, 3>>& s) {
  install(m);
  const int ng = static_cast<int>(m.n.size()), nat = static_cast<int>(s.size()),
            nsp = static_cast<int>(m.na.size()), nm = m.nmax;
  farray<cplx, 2> ei1({-nm, nm}, nat), ei2({-nm, nm}, nat), ei3({-nm, nm}, nat);
  for (int a = 0; a < nat; ++a)
    for (int k = -nm; k <= nm; ++k) {
      // One factor per direction: the phase of (n1, n2, n3) is the product of three table entries,
      // with the same minus sign as in energy.
      ei1(k, a + 1) = std::exp(cplx(0, -2 * pi * k * s[a][0]));
      ei2(k, a + 1) = std::exp(cplx(0, -2 * pi * k * s[a][1]));
      ei3(k, a + 1) = std::exp(cplx(0, -2 * pi * k * s[a][2]));
    }
  farray<double, 2> rhops{ng, nsp}, vps{ng, nsp};
  farray<cplx, 2> sfac{ng, nsp};
  farray<cplx, 1> rhotmp{ng}, kernel{ng};
  for (int ig = 0; ig < ng; ++ig) {
    const auto& g = m.G[ig];
    const double g2 = g[0] * g[0] + g[1] * g[1] + g[2] * g[2];
    rhotmp(ig + 1) = m.rho_e[ig];
    kernel(ig + 1) = cplx{};
    // Runs on across the species, so that each species sums its own atoms only.
    int a = 0;
    for (int is = 0; is < nsp; ++is) {
      rhops(ig + 1, is + 1) = rhops_of(m, is, g2);
      vps(ig + 1, is + 1) = vps_of(is, g2);
      sfac(ig + 1, is + 1) = cplx{};
      for (int ia = 0; ia < m.na[is]; ++ia, ++a)
        sfac(ig + 1, is + 1) +=
            ei1(m.n[ig][0], a + 1) * ei2(m.n[ig][1], a + 1) * ei3(m.n[ig][2], a + 1);
    }
  }
  farray<double, 2> fion{3, nat};
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) fion(k, a) = 0.0;
  potentials::force_loc_x(false, rhotmp.view(), fion.view(), rhops.view(), vps.view(), ei1.view(),
                          ei2.view(), ei3.view(), sfac.view(), m.omega, kernel.view());
  std::vector<std::array<double, 3>> f(nat);
  for (int a = 0; a < nat; ++a)
    for (int k = 0; k < 3; ++k) f[a][k] = fion(k + 1, a + 1);
  return f;
}

// Returns the short-range energy and, when f is given, the forces too; the finite differences need
// only the energy and leave f null.
double esr_of(const model& m, const std::vector<std::array<double, 3>>& s,
              std::vector<std::array<double, 3>>* f = nullptr) {
  install(m);
  const int nat = static_cast<int>(s.size());
  farray<double, 2> taus{3, nat}, fion{3, nat}, h{3, 3};
  for (int a = 0; a < nat; ++a)
    for (int k = 0; k < 3; ++k) taus(k + 1, a + 1) = s[a][k], fion(k + 1, a + 1) = 0.0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) h(i + 1, j + 1) = m.h[i][j];
  double esr = 0.0;
  std::array<double, 6> desr{};
  potentials::vofesr(3, esr, desr, fion.view(), taus.view(), false, h.view());
  if (f) {
    f->resize(nat);
    for (int a = 0; a < nat; ++a)
      for (int k = 0; k < 3; ++k) (*f)[a][k] = fion(k + 1, a + 1);
  }
  return esr;
}

class LocalForces : public testing::Test {
 protected:
  void SetUp() override { set_fatal_stop_handler(throwing_fatal_stop_handler); }
  // Zeroes the counts, so a test has to call install itself rather than lean on an earlier one.
  void TearDown() override {
    ions_base::nsp = ions_base::nat = 0;
    gvect::ngm = gvecs::ngms = 0;
  }
  const std::vector<std::array<double, 3>> s0 = {
      {0.1, 0.2, 0.3}, {0.6, 0.45, 0.15}, {0.35, 0.8, 0.7}};
};

// Cartesian displacement of atom a by t along k, as scaled coordinates.
std::vector<std::array<double, 3>> moved(const model& m, std::vector<std::array<double, 3>> s,
                                         int a, int k, double t) {
  // The inverse of h is the transpose of b over 2 pi, so one Cartesian step can change several
  // scaled coordinates. Along x, t = 1e-4 changes the first one by 1e-4 / 5.0 = 2e-5.
  for (int i = 0; i < 3; ++i) s[a][i] += t * m.b[k][i] / (2 * pi);
  return s;
}

TEST_F(LocalForces, MinusTheGradientAtFixedDensity) {
  for (bool electrons : {true, false}) {
    SCOPED_TRACE(electrons ? "with electrons" : "ions only");
    const model m = make_model(electrons);
    const auto f = local_forces(m, s0);
    std::vector<std::array<double, 3>> fsr;
    esr_of(m, s0, &fsr);
    const double t = 1e-4;
    double size = 0.0;
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < 3; ++k) {
        const auto p = moved(m, s0, a, k, t), q = moved(m, s0, a, k, -t);
        // The electron density stays as it is in both energies. The error of the central
        // difference goes as t^2 = 1e-8 times a third derivative, which the tolerance of 1e-7 has
        // to cover.
        const double fd = -(energy(m, p) - energy(m, q)) / (2 * t);
        EXPECT_NEAR(f[a][k], fd, 1e-7) << "atom " << a << " direction " << k;
        const double fd_sr = -(esr_of(m, p) - esr_of(m, q)) / (2 * t);
        EXPECT_NEAR(fsr[a][k], fd_sr, 1e-7) << "atom " << a << " direction " << k;
        size += std::abs(f[a][k]);
      }
    // Guards against agreement between forces and differences that are all zero.
    EXPECT_GT(size, 1e-3);
    // With electrons the fixed density does not move along with the ions, so the forces need not
    // cancel.
    if (!electrons) {
      // The ions alone: translation invariance makes the forces sum to zero.
      for (int k = 0; k < 3; ++k) {
        double sum = 0.0;
        for (int a = 0; a < 3; ++a) sum += f[a][k] + fsr[a][k];
        EXPECT_NEAR(sum, 0.0, 1e-10) << "direction " << k;
      }
    }
  }
}

TEST_F(LocalForces, ShortArraysStop) {
  const model m = make_model(true);
  install(m);
  // install announces 1099 G vectors with Miller indices up to 6, but these arrays hold 3 vectors
  // and phases from -1 to 1. The atom and species extents are right, so only the G extents are too
  // short.
  farray<cplx, 1> rhotmp{3}, kernel{3};
  farray<double, 2> fion{3, 3}, rhops{3, 2}, vps{3, 2};
  farray<cplx, 2> ei1({-1, 1}, 3), sfac{3, 2};
  EXPECT_THROW(potentials::force_loc_x(false, rhotmp.view(), fion.view(), rhops.view(), vps.view(),
                                       ei1.view(), ei1.view(), ei1.view(), sfac.view(), m.omega,
                                       kernel.view()),
               fatal_stop_error);
}

// The Hartree term of the spin magnetisation m = rho_up - rho_down: its potential is the
// derivative of its energy in m(G), G = 0 carries nothing, and a full G set counts each pair
// twice.
TEST_F(LocalForces, MagnetisationHartreeIsItsOwnDerivative) {
  const model m = make_model(true);
  install(m);
  const int ng = gvect::ngm;
  farray<cplx, 2> rhog{ng, 2};
  for (int ig = 1; ig <= ng; ++ig) {
    rhog(ig, 1) = m.rho_e[ig - 1];
    // Differs from spin up in size and phase, so the magnetisation does not vanish, at G = 0
    // either.
    rhog(ig, 2) = 0.4 * std::conj(m.rho_e[ig - 1]) * cplx(0.3, 0.8);
  }
  const double eps = 0.7;
  farray<double, 2> hmat{3, 3};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) hmat(i + 1, j + 1) = m.h[i][j];
  auto run = [&](const farray<cplx, 2>& rho, farray<cplx, 1>& vs) {
    double esh = 0.0;
    potentials::self_vofhar_x(false, esh, vs.view(), rho.view(), m.omega, hmat.view(), eps);
    return esh;
  };
  control_flags::gamma_only = true;
  farray<cplx, 1> vs{ng};
  const double esh = run(rhog, vs);
  // The magnetisation at G = 0 is nonzero, so the exact zero has to come from the routine.
  EXPECT_EQ(vs(1), cplx{});
  EXPECT_GT(esh, 0.0);
  // The displaced runs write their potential here, leaving vs with that of the undisturbed
  // density.
  farray<cplx, 1> scratch{ng};
  const double t = 1e-6;
  // The order is that of the loops in make_model, not of length: 2 is (0, 0, 1), 7 is (0, 0, 6)
  // and ng is (6, 6, 6).
  for (int ig : {2, 7, ng / 2, ng}) {
    for (int part = 0; part < 2; ++part) {
      farray<cplx, 2> p = rhog, q = rhog;
      const cplx d = part == 0 ? cplx(t, 0) : cplx(0, t);
      // Shifting spin up alone shifts the magnetisation by the same d.
      p(ig, 1) += d;
      q(ig, 1) -= d;
      const double fd = (run(p, scratch) - run(q, scratch)) / (2 * t);
      // With V = c m, a listed G and its partner add Omega c |m|^2 to the energy, whose derivative
      // in the real part of m is 2 Omega c Re m = 2 Omega Re V; the imaginary part goes likewise.
      const double want = 2 * m.omega * (part == 0 ? vs(ig).real() : vs(ig).imag());
      EXPECT_NEAR(fd, want, 1e-6 * std::max(1.0, std::abs(want))) << "G " << ig << " part " << part;
    }
  }
  control_flags::gamma_only = false;
  // The same half list is now taken as complete, so each vector counts once instead of standing
  // for two.
  EXPECT_NEAR(run(rhog, scratch), 0.5 * esh, 1e-14 * esh);
}

}  // namespace
