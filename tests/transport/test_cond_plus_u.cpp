// The atomic DFT+U orbitals of the scattering region on a made-up region: an ultrasoft d atom
// (projectors s, d, d; atomic wavefunctions d, s, d) between two p atoms, with radial functions
// whose overlaps and decay have closed forms. Checked: the orbital count and order, the copied
// data of every old orbital at its new place, the projector weights p = qqq <beta|chi> against
// the analytic integrals, the coefficient blocks against sum |P_m> (U/2)(delta - 2 n) <P_m'|
// written out, the Hubbard radius against the root of r^2 exp(-3r) = 1e-4 max, the crossing row,
// the projector table; a norm-conserving d atom gets no coupling to its own orbitals; the
// "pseudo" projection changes nothing; a Hubbard sphere reaching an end and an atom split
// between the groups are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/fatal_capture.hpp"
#include "groundstate/density/scf_state.hpp"
#include "platform/farray.hpp"
#include "pseudo/ldau.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "transport/cond_state.hpp"
#include "transport/plus_u_setup.hpp"

namespace {

using namespace sorvane;
namespace cs = cond_state;

const auto* const stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

constexpr double alat = 10.0, U = 0.4;
// qqq of the d species (s, d, d): no s-d coupling.
constexpr double qqq[3][3] = {{0.3, 0.0, 0.0}, {0.0, 0.5, 0.2}, {0.0, 0.2, 0.4}};

// The Hubbard wavefunction r^3 exp(-3r) and the two d projectors r^3 exp(-r), r^4 exp(-1.5 r):
// overlaps 6!/4^7 and 7!/4.5^8.
double chi_d(double r) { return r * r * r * std::exp(-3.0 * r); }
double occupation(int m1, int m2) { return (m1 == m2 ? 0.15 + 0.05 * m1 : 0.0) + 0.02 / (m1 + m2); }

struct region_case {
  double z_d = 1.1;       // centre of the d atom (alat)
  bool ultrasoft = true;  // the d species
  std::string projection = "atomic";
};

// Two species (1: d atom "Ni", Hubbard l 2; 2: p atom "O") on one log mesh, three atoms (O at
// 0.3, Ni at z_d, O at 1.7) and their 3 + 11 + 3 orbitals, all inside a region of 2 alat in four
// slabs.
void make_region(const region_case& c) {
  cell_base::alat = alat;
  ions_base::nsp = 2;
  ions_base::nat = 3;
  ions_base::atm[0] = "Ni ";
  ions_base::atm[1] = "O  ";
  ions_base::ityp = farray<int, 1>(3);
  ions_base::ityp(1) = 2, ions_base::ityp(2) = 1, ions_base::ityp(3) = 2;
  const int mesh = 1441;  // r from exp(-8) to exp(10) bohr
  const double xmin = -8.0, dx = 0.0125;
  read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(2);
  uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(2);
  for (int nt = 1; nt <= 2; ++nt) {
    auto& g = read_pseudo_mod::rgrid(nt);
    g.mesh = mesh;
    g.r.allocate(mesh);
    g.rab.allocate(mesh);
    for (int i = 1; i <= mesh; ++i) {
      g.r(i) = std::exp(xmin + (i - 1) * dx);
      g.rab(i) = g.r(i) * dx;
    }
  }
  const auto& r = read_pseudo_mod::rgrid(1).r;
  {
    auto& u = uspp_param::upf(1);
    u.is_ultrasoft = c.ultrasoft;
    u.mesh_size = mesh;
    u.number_of_proj = 3;
    u.kkbeta = mesh;
    u.lll.allocate(3);
    u.lll(1) = 0, u.lll(2) = 2, u.lll(3) = 2;
    u.beta.allocate(mesh, 3);
    u.number_of_wfc = 3;
    u.lchi.allocate(3);
    u.lchi(1) = 2, u.lchi(2) = 0, u.lchi(3) = 2;
    u.chi.allocate(mesh, 3);
    for (int i = 1; i <= mesh; ++i) {
      const double x = r(i);
      u.beta(i, 1) = x * std::exp(-x);
      u.beta(i, 2) = x * x * x * std::exp(-x);
      u.beta(i, 3) = std::pow(x, 4) * std::exp(-1.5 * x);
      u.chi(i, 1) = x * x * x * std::exp(-x);  // an earlier d wavefunction: not the one used
      u.chi(i, 2) = x * std::exp(-x);
      u.chi(i, 3) = chi_d(x);
    }
    if (c.ultrasoft) {
      u.qqq.allocate(3, 3);
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) u.qqq(i, j) = qqq[i - 1][j - 1];
    }
    uspp_param::nh(1) = 11;
  }
  {
    auto& u = uspp_param::upf(2);
    u.mesh_size = mesh;
    u.number_of_proj = 1;
    u.kkbeta = mesh;
    u.lll.allocate(1);
    u.lll(1) = 1;
    u.beta.allocate(mesh, 1);
    u.number_of_wfc = 0;
    uspp_param::nh(2) = 3;
  }
  ldaU::lda_plus_u = true;
  ldaU::lda_plus_u_kind = 0;
  ldaU::u_projection = fixed_text(c.projection, 30);
  ldaU::hubbard_lmax = 2;
  ldaU::hubbard_l = {};
  ldaU::hubbard_u = {};
  ldaU::hubbard_alpha = {};
  ldaU::hubbard_l[0] = 2, ldaU::hubbard_u[0] = U;
  ldaU::hubbard_l[1] = 1, ldaU::hubbard_alpha[1] = 0.01;  // printed, no orbitals
  noncollin_module::noncolin = false;
  scf_state::rho.ns = farray<double, 4>(5, 5, 1, 3);
  scf_state::rho.ns.fill(0.0);
  for (int m1 = 1; m1 <= 5; ++m1)
    for (int m2 = 1; m2 <= 5; ++m2) scf_state::rho.ns(m1, m2, 1, 2) = occupation(m1, m2);

  cs::iofspin = 1;
  cs::nrzs = 4;
  cs::zs = farray<double, 1>(5);
  for (int k = 1; k <= 5; ++k) cs::zs(k) = 0.5 * (k - 1);
  cs::nocrosl = 0;
  cs::norbs = 17;
  cs::noinss = 17;
  cs::norbf = 17;
  cs::taunews = farray<double, 2>(4, 17);
  cs::tblms = farray<int, 2>(4, 17);
  cs::cross = farray<int, 2>(17, 4);
  cs::zpseus = farray<double, 3>(2, 17, 17);
  cs::zpseus.fill(0.0);
  cs::cross.fill(0);
  cs::betars.fill(0.0);
  int i = 0;
  auto add = [&](int nt, int ib, int l, int m, double z) {
    ++i;
    cs::taunews(1, i) = 0.1, cs::taunews(2, i) = 0.2, cs::taunews(3, i) = z,
                   cs::taunews(4, i) = 0.2;
    cs::tblms(1, i) = nt, cs::tblms(2, i) = ib, cs::tblms(3, i) = l, cs::tblms(4, i) = m;
    for (int k = 1; k <= 4; ++k) cs::cross(i, k) = (i + k) % 2;
  };
  for (int m = 1; m <= 3; ++m) add(2, 1, 1, m, 0.3);
  add(1, 1, 0, 1, c.z_d);
  for (int ib = 2; ib <= 3; ++ib)
    for (int m = 1; m <= 5; ++m) add(1, ib, 2, m, c.z_d);
  for (int m = 1; m <= 3; ++m) add(2, 1, 1, m, 1.7);
  // Coefficients within each atom: distinct values.
  auto block = [&](int first, int last) {
    for (int a = first; a <= last; ++a)
      for (int b = first; b <= last; ++b) {
        cs::zpseus(1, a, b) = 1.0 + a + 0.01 * b;
        cs::zpseus(2, a, b) = 0.5 + 0.1 * a - 0.001 * b;
      }
  };
  block(1, 3);
  block(4, 14);
  block(15, 17);
}

farray<int, 2> atoms_of_orbitals() {
  farray<int, 2> natih(2, 17);
  for (int i = 1; i <= 17; ++i) natih(1, i) = i <= 3 ? 1 : (i <= 14 ? 2 : 3);
  return natih;
}

// The outermost r where r^2 exp(-3r) exceeds 1e-4 of its largest value (at r = 2/3).
double hubbard_radius_exact() {
  const double t = 1e-4 * (4.0 / 9.0) * std::exp(-2.0);
  double lo = 2.0 / 3.0, hi = 40.0;
  for (int k = 0; k < 200; ++k) {
    const double m = 0.5 * (lo + hi);
    (m * m * std::exp(-3.0 * m) > t ? lo : hi) = m;
  }
  return lo;
}

TEST(CondPlusU, AtomicOrbitalsOfAnUltrasoftDAtom) {
  make_region({});
  // The old data, kept for the comparison.
  const farray<double, 2> taunew0 = cs::taunews;
  const farray<int, 2> tblm0 = cs::tblms, cros0 = cs::cross;
  const farray<double, 3> zp0 = cs::zpseus;
  cond_plus_u::plus_u_setup(atoms_of_orbitals(), 2);

  ASSERT_EQ(cs::norbs, 22);
  EXPECT_EQ(cs::noinss, 22);
  EXPECT_EQ(cs::norbf, 22);
  // Old orbital i sits at i (up to the d atom's last, 14) or i + 5.
  auto at = [](int i) { return i <= 14 ? i : i + 5; };
  for (int i = 1; i <= 17; ++i) {
    for (int c = 1; c <= 4; ++c) {
      EXPECT_EQ(cs::taunews(c, at(i)), taunew0(c, i));
      EXPECT_EQ(cs::tblms(c, at(i)), tblm0(c, i));
    }
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(cs::cross(at(i), k), cros0(i, k));
  }

  // Projector weights: p = qqq <beta|chi>, the overlaps in closed form (d projectors only).
  const double o2 = 720.0 / std::pow(4.0, 7), o3 = 5040.0 / std::pow(4.5, 8);
  const double p[4] = {0.0, qqq[0][1] * o2 + qqq[0][2] * o3, qqq[1][1] * o2 + qqq[1][2] * o3,
                       qqq[2][1] * o2 + qqq[2][2] * o3};
  auto f = [](int m1, int m2) { return (m1 == m2 ? 1.0 : 0.0) - 2.0 * occupation(m1, m2); };
  // The operator sum |P_m> (U/2) f(m, m') <P_m'| in the orbitals (beta_ib,m, phi_m): the
  // coefficient of a pair of d-projector orbitals, of a d-projector orbital and a new one, and
  // of two new ones.
  for (int a = 1; a <= 22; ++a)
    for (int b = 1; b <= 22; ++b) {
      const bool old_a = a <= 14 || a > 19, old_b = b <= 14 || b > 19;
      const int ia = a <= 14 ? a : a - 5, ib = b <= 14 ? b : b - 5;
      double want = 0.0, want_q = 0.0;
      if (old_a && old_b) {
        want = zp0(1, ia, ib);
        want_q = zp0(2, ia, ib);
        if (ia >= 5 && ia <= 14 && ib >= 5 && ib <= 14)
          want += 0.5 * U * p[tblm0(2, ia)] * p[tblm0(2, ib)] * f(tblm0(4, ia), tblm0(4, ib));
      } else if (!old_a && !old_b) {
        want = 0.5 * U * f(a - 14, b - 14);
      } else if (old_a && ia >= 5 && ia <= 14) {
        want = 0.5 * U * p[tblm0(2, ia)] * f(tblm0(4, ia), b - 14);
      } else if (old_b && ib >= 5 && ib <= 14) {
        want = 0.5 * U * p[tblm0(2, ib)] * f(tblm0(4, ib), a - 14);
      }
      EXPECT_NEAR(cs::zpseus(1, a, b), want, 1e-9 * (1.0 + std::abs(want))) << a << " " << b;
      EXPECT_NEAR(cs::zpseus(2, a, b), want_q, 1e-15) << a << " " << b;
    }

  // The new orbitals: the d atom's centre, the Hubbard radius (to one mesh step), projector 4
  // (after the species' three), l 2, m 1..5; the sphere [0.57, 1.63] misses the first slab.
  const double rc = hubbard_radius_exact() / alat;
  for (int m = 1; m <= 5; ++m) {
    const int o = 14 + m;
    EXPECT_EQ(cs::taunews(3, o), 1.1);
    EXPECT_EQ(cs::taunews(1, o), 0.1);
    EXPECT_NEAR(cs::taunews(4, o), rc, 0.0126 * rc);
    EXPECT_EQ(cs::tblms(1, o), 1);
    EXPECT_EQ(cs::tblms(2, o), 4);
    EXPECT_EQ(cs::tblms(3, o), 2);
    EXPECT_EQ(cs::tblms(4, o), m);
    EXPECT_EQ(cs::cross(o, 1), 0);
    for (int k = 2; k <= 4; ++k) EXPECT_EQ(cs::cross(o, k), 1);
  }
  // Their radial function: the last d wavefunction.
  const auto& r = read_pseudo_mod::rgrid(1).r;
  for (int ir : {1, 300, 800, 1200}) EXPECT_EQ(cs::betars(ir, 4, 1), chi_d(r(ir)));
  EXPECT_EQ(cs::betars(800, 4, 2), 0.0);
}

TEST(CondPlusU, NormConservingDAtomAndPseudoProjection) {
  // Norm-conserving: p = 0, so the atom's own coefficients stay and only the new block appears.
  make_region({1.1, false, "atomic"});
  const farray<double, 3> zp0 = cs::zpseus;
  cond_plus_u::plus_u_setup(atoms_of_orbitals(), 2);
  ASSERT_EQ(cs::norbs, 22);
  for (int a = 1; a <= 14; ++a) {
    for (int b = 1; b <= 14; ++b) EXPECT_EQ(cs::zpseus(1, a, b), zp0(1, a, b));
    for (int m = 15; m <= 19; ++m) EXPECT_EQ(cs::zpseus(1, a, m), 0.0);
  }
  EXPECT_NEAR(cs::zpseus(1, 15, 15), 0.5 * U - U * occupation(1, 1), 1e-15);
  EXPECT_NEAR(cs::zpseus(1, 16, 18), -U * occupation(2, 4), 1e-15);

  // "pseudo": the region as it was.
  make_region({1.1, true, "pseudo"});
  const farray<double, 3> zp1 = cs::zpseus;
  cond_plus_u::plus_u_setup(atoms_of_orbitals(), 2);
  EXPECT_EQ(cs::norbs, 17);
  EXPECT_EQ(cs::noinss, 17);
  for (int a = 1; a <= 17; ++a)
    for (int b = 1; b <= 17; ++b) EXPECT_EQ(cs::zpseus(1, a, b), zp1(1, a, b));
}

TEST(CondPlusU, RefusedLayouts) {
  struct refusal {
    double z_d;
    const char* message;
  };
  // The Hubbard sphere (0.53 alat) reaching below 0 or beyond L = 2.
  const refusal cases[] = {
      {0.5, "some +U orbitals cross the boundary (not allowed) ..."},
      {1.5, "some +U orbitals cross the boundary (not allowed) ..."},
      {1.0, ""},
  };
  for (const refusal& c : cases) {
    make_region({c.z_d, true, "atomic"});
    const auto info = stop_or_none([] { cond_plus_u::plus_u_setup(atoms_of_orbitals(), 2); });
    EXPECT_EQ(info.message, c.message) << c.z_d;
  }
  // The d atom's orbitals split (its s projector listed apart, a group of its own).
  make_region({});
  farray<int, 2> natih = atoms_of_orbitals();
  natih(1, 5) = 3;
  const auto info = stop_or_none([&] { cond_plus_u::plus_u_setup(natih, 2); });
  EXPECT_EQ(info.message, "the orbitals of a +U atom must lie wholly inside scatt. region");
  // An orbital sphere of the d atom reaching past an end.
  make_region({});
  cs::taunews(4, 9) = 1.5;
  const auto out = stop_or_none([] { cond_plus_u::plus_u_setup(atoms_of_orbitals(), 2); });
  EXPECT_EQ(out.message, "the orbitals of a +U atom must lie wholly inside scatt. region");
}

}  // namespace
