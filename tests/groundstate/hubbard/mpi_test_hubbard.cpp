// DFT+U set-up, interaction matrix, occupations and report against independent truths: the
// offset table of an Fe + O crystal, the stops and defaults of the set-up; the interaction
// matrix against the closed forms of s, p and d shells (F0, the average exchange (F2 + F4)/14,
// its index symmetries, independence of the random directions) and its rotational invariance;
// the full-form potential as the derivative of its energy (central differences) and the energy
// unchanged by a rotation of the occupations; the starting occupations and their report; the
// requested starting eigenvalues; the symmetrized occupations covariant under a four-fold axis,
// collinear and noncollinear (a magnetic state, also under a group with time reversal).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/band_set.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/hamiltonian/cdiaghg.hpp"
#include "groundstate/hubbard/hubbard_matrix.hpp"
#include "groundstate/hubbard/hubbard_ns.hpp"
#include "groundstate/hubbard/ldau_setup.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "numeric/random_numbers.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/d_matrix.hpp"
#include "structure/ions_base.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;

namespace {

struct wfc {
  int l;
  double oc;
  double j = 0.0;
};

// Species nt of the run with the given element and atomic wavefunctions.
void set_species(int nt, const std::string& element, const std::vector<wfc>& w) {
  auto& upf = uspp_param::upf(nt);
  upf.element = element;
  const int nw = static_cast<int>(w.size());
  upf.number_of_wfc = nw;
  upf.lchi.allocate(nw);
  upf.oc.allocate(nw);
  upf.jchi.allocate(nw);
  upf.has_so = false;
  for (int n = 1; n <= nw; ++n) {
    upf.lchi(n) = w[n - 1].l;
    upf.oc(n) = w[n - 1].oc;
    upf.jchi(n) = w[n - 1].j;
  }
}

void set_atoms(const std::vector<int>& types, int ntyp) {
  ions_base::nat = static_cast<int>(types.size());
  ions_base::nsp = ntyp;
  ions_base::ityp.allocate(ions_base::nat);
  for (int na = 1; na <= ions_base::nat; ++na) ions_base::ityp(na) = types[na - 1];
  uspp_param::upf.allocate(ntyp);
}

int count_states() {
  int n = 0;
  for (int na = 1; na <= ions_base::nat; ++na) {
    const auto& upf = uspp_param::upf(ions_base::ityp(na));
    for (int k = 1; k <= upf.number_of_wfc; ++k)
      if (upf.oc(k) >= 0.0) n += 2 * upf.lchi(k) + 1;
  }
  return n;
}

void reset_ldau() {
  ldaU::lda_plus_u = false;
  ldaU::lda_plus_u_kind = 0;
  ldaU::hubbard_u = ldaU::hubbard_j0 = ldaU::hubbard_alpha = ldaU::hubbard_beta = {};
  ldaU::hubbard_j.fill(0.0);
  ldaU::hubbard_l.fill(-1);
  ldaU::hubbard_lmax = 0;
  ldaU::has_hubbard.fill(false);
  ldaU::u_projection = std::string(30, ' ');
  ldaU::starting_ns.fill(-1.0);
  ldaU::atwfc_offset.deallocate();
  ldaU::hubwfc_offset.deallocate();
  ldaU::nwfc_hub = 0;
}

class Hubbard : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_ldau();
    // Every process holds the whole (replicated) data: a band group of one process each.
    mp_bands::bgrp_comm = MPI_COMM_SELF;
  }
  void TearDown() override {
    reset_ldau();
    ions_base::nat = ions_base::nsp = 0;
    ions_base::ityp.deallocate();
    uspp_param::upf.deallocate();
    band_set::natomwfc = 0;
    spin_layout::nspin = 1;
    noncollin_module::noncolin = false;
    magnetic_settings::starting_magnetization = {};
    scf_state::rho.ns.deallocate();
    symm_base::nsym = 1;
    mp_bands::bgrp_comm = MPI_COMM_NULL;
  }
  // Fe (4s, 3d) and O (2s, 2p), atoms Fe, O.
  void iron_oxide() {
    set_atoms({1, 2}, 2);
    set_species(1, "Fe", {{0, 2.0}, {2, 6.0}});
    set_species(2, "O", {{0, 2.0}, {1, 4.0}});
    band_set::natomwfc = count_states();
  }
  void init(bool noncolin = false) {
    std::vector<std::string> el;
    for (int nt = 1; nt <= ions_base::nsp; ++nt) el.push_back(uspp_param::upf(nt).element);
    init_lda_plus_u(el, noncolin);
  }
};

}  // namespace

TEST_F(Hubbard, OffsetTableOfIronOxide) {
  iron_oxide();
  ldaU::lda_plus_u = true;
  ldaU::hubbard_u[0] = 0.3;
  init();
  EXPECT_EQ(band_set::natomwfc, 10);
  EXPECT_EQ(ldaU::atwfc_offset(1), 1);
  EXPECT_EQ(ldaU::atwfc_offset(2), -99);
  EXPECT_EQ(ldaU::hubwfc_offset(1), 0);
  EXPECT_EQ(ldaU::hubwfc_offset(2), -99);
  EXPECT_EQ(ldaU::nwfc_hub, 5);
  EXPECT_EQ(ldaU::hubbard_l[0], 2);
  EXPECT_EQ(ldaU::hubbard_l[1], -1);
  EXPECT_EQ(ldaU::hubbard_lmax, 2);
  EXPECT_TRUE(ldaU::has_hubbard[0]);
  EXPECT_FALSE(ldaU::has_hubbard[1]);

  // U on O too: its 2p shell follows the Fe shell.
  reset_ldau();
  ldaU::lda_plus_u = true;
  ldaU::hubbard_u = {0.3, 0.2};
  init();
  EXPECT_EQ(ldaU::atwfc_offset(2), 7);
  EXPECT_EQ(ldaU::hubwfc_offset(2), 5);
  EXPECT_EQ(ldaU::nwfc_hub, 8);

  // Noncollinear: every state twice.
  reset_ldau();
  noncollin_module::noncolin = true;
  band_set::natomwfc = 20;
  ldaU::lda_plus_u = true;
  ldaU::lda_plus_u_kind = 1;
  ldaU::hubbard_u[0] = 0.3;
  symm_base::nsym = 1;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) symm_base::s_cart(i, j, 1) = i == j ? 1.0 : 0.0;
  symm_base::t_rev(1) = 0;
  init(true);
  EXPECT_EQ(ldaU::d_spin_ldau(1, 1, 1), std::complex<double>(1.0));
  EXPECT_EQ(ldaU::d_spin_ldau(1, 2, 1), std::complex<double>(0.0));
  EXPECT_EQ(ldaU::atwfc_offset(1), 2);
  EXPECT_EQ(ldaU::nwfc_hub, 10);
}

TEST_F(Hubbard, SetUpSwitchesDefaultsAndStops) {
  iron_oxide();
  // Off: no Hubbard species, lmax 0.
  ldaU::hubbard_u[0] = 0.3;
  init();
  EXPECT_EQ(ldaU::hubbard_lmax, 0);
  EXPECT_FALSE(ldaU::has_hubbard[0]);

  struct stop_case {
    const char* name;
    int kind;
    void (*prepare)();
    const char* routine;
    const char* message;
  };
  const stop_case cases[] = {
      {"kind 2", 2, [] { ldaU::hubbard_u[0] = 0.3; }, "init_lda_plus_u",
       "lda_plus_u_kind should be 0 or 1"},
      {"no Hubbard species", 0, [] {}, "init_lda_plus_u",
       "lda_plus_u calculation but Hubbard_l not set"},
      {"full kind with alpha", 1, [] { ldaU::hubbard_alpha[0] = 0.1; }, "init_lda_plus_u",
       "full LDA+U does not support Hubbard_alpha calculation"},
      {"full kind, pseudo projection", 1,
       [] {
         ldaU::hubbard_u[0] = 0.3;
         ldaU::u_projection = "pseudo";
       },
       "init_lda_plus_u", "full LDA+U not implemented with pseudo projection type"},
      {"U on a species without its shell", 0,
       [] {
         ldaU::hubbard_u[0] = 0.3;
         uspp_param::upf(1).oc(2) = 0.0;  // the 3d function present but empty
       },
       "offset_atom_wfc", "wrong offset"},
      // A species with J0 alone is a Hubbard species: it needs its shell like any other.
      {"J0 alone on a species without its shell", 0,
       [] {
         ldaU::hubbard_j0[0] = 0.1;
         uspp_param::upf(1).oc(2) = -1.0;
       },
       "offset_atom_wfc", "wrong offset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset_ldau();
    iron_oxide();
    ldaU::lda_plus_u = true;
    ldaU::lda_plus_u_kind = c.kind;
    c.prepare();
    band_set::natomwfc = count_states();
    const auto info = stop_of([&] { init(); });
    EXPECT_EQ(info.routine, c.routine);
    EXPECT_EQ(info.message, c.message);
  }

  // A count of states other than the run's.
  reset_ldau();
  iron_oxide();
  ldaU::lda_plus_u = true;
  ldaU::hubbard_u[0] = 0.3;
  band_set::natomwfc = 11;
  const auto wrong = stop_of([&] { init(); });
  EXPECT_EQ(wrong.routine, "offset_atom_wfc");
  EXPECT_EQ(wrong.message, "wrong number of wavefunctions");

  // J0 alone with its shell present: a Hubbard species with its offset.
  reset_ldau();
  iron_oxide();
  ldaU::lda_plus_u = true;
  ldaU::hubbard_j0[0] = 0.1;
  init();
  EXPECT_TRUE(ldaU::has_hubbard[0]);
  EXPECT_EQ(ldaU::hubwfc_offset(1), 0);

  // Full kind, U = 0 and J on a d species: U marks it, B from J; a B given stays.
  reset_ldau();
  ldaU::lda_plus_u = true;
  ldaU::lda_plus_u_kind = 1;
  ldaU::hubbard_j(1, 1) = 0.07;
  init();
  EXPECT_EQ(ldaU::hubbard_u[0], 1.0e-14);
  EXPECT_DOUBLE_EQ(ldaU::hubbard_j(2, 1), 0.114774114774 * 0.07);
  EXPECT_EQ(ldaU::hubbard_j(3, 1), 0.0);
  reset_ldau();
  ldaU::lda_plus_u = true;
  ldaU::lda_plus_u_kind = 1;
  ldaU::hubbard_j(1, 1) = 0.07;
  ldaU::hubbard_j(2, 1) = 0.01;
  init();
  EXPECT_EQ(ldaU::hubbard_j(2, 1), 0.01);

  // An f species with J alone: E2 and E3 from J.
  reset_ldau();
  set_atoms({1}, 1);
  set_species(1, "Ce", {{0, 2.0}, {3, 1.0}});
  band_set::natomwfc = count_states();
  ldaU::lda_plus_u = true;
  ldaU::lda_plus_u_kind = 1;
  ldaU::hubbard_j(1, 1) = 0.05;
  init();
  EXPECT_EQ(ldaU::hubbard_l[0], 3);
  EXPECT_DOUBLE_EQ(ldaU::hubbard_j(2, 1), 0.002268 * 0.05);
  EXPECT_DOUBLE_EQ(ldaU::hubbard_j(3, 1), 0.0438 * 0.05);
}

TEST_F(Hubbard, NominalShellOccupations) {
  const std::pair<const char*, double> cases[] = {{" Fe", 6}, {"Fe", 6}, {"H", 1},   {"O", 4},
                                                  {"Ni", 8},  {"Ce", 2}, {"Zn", 10}, {"Lu", 14}};
  for (const auto& [el, n] : cases) EXPECT_EQ(hubbard_occ(el), n) << el;
  for (const char* bad : {"fe", "As", "Xx", ""}) {
    const auto info = stop_of([&] { hubbard_occ(bad); });
    EXPECT_EQ(info.routine, "hubbard_occ");
    EXPECT_EQ(info.message, "pseudopotential not yet inserted");
  }
}

namespace {
double jd(int m1, int m2, int m3, int m4) { return m1 == m3 && m2 == m4 ? 1.0 : 0.0; }
}  // namespace

TEST(HubbardMatrix, ClosedFormsOfSpAndDShells) {
  random_numbers::randy(4321);
  farray<double, 4> u;
  const double J0[3] = {0.0, 0.0, 0.0};
  // s shell: U alone.
  hubbard_matrix(2, 0, 0.4, std::span<const double, 3>(J0, 3), u);
  EXPECT_NEAR(u(1, 1, 1, 1), 0.4, 1e-12);
  double rest = 0.0;
  for (std::size_t i = 1; i < u.size(); ++i) rest += std::abs(u.data()[i]);
  EXPECT_LT(rest, 1e-12);
  // p shell with J = 0: U delta(m1, m3) delta(m2, m4).
  hubbard_matrix(1, 1, 0.4, std::span<const double, 3>(J0, 3), u);
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b)
      for (int c = 1; c <= 3; ++c)
        for (int d = 1; d <= 3; ++d) EXPECT_NEAR(u(a, b, c, d), 0.4 * jd(a, b, c, d), 1e-12);

  // d shell with the default B: the average direct term is F0 = U, the average of direct minus
  // exchange over pairs of different orbitals U - (F2 + F4)/14 = U - J; F4/F2 = 0.625.
  const double U = 0.35, J = 0.06, B = 0.114774114774 * J;
  const double Jd[3] = {J, B, 0.0};
  hubbard_matrix(2, 2, U, std::span<const double, 3>(Jd, 3), u);
  double direct = 0.0, pairs = 0.0;
  for (int a = 1; a <= 5; ++a)
    for (int b = 1; b <= 5; ++b) {
      direct += u(a, b, a, b);
      if (a != b) pairs += u(a, b, a, b) - u(a, b, b, a);
    }
  EXPECT_NEAR(direct / 25.0, U, 1e-12);
  EXPECT_NEAR(pairs / 20.0, U - J, 1e-12);
  // The intra-orbital term of every real d orbital: F0 + (4/49)(F2 + F4).
  const double F2 = 5.0 * J + 31.5 * B, F4 = 9.0 * J - 31.5 * B;
  for (int m = 1; m <= 5; ++m) EXPECT_NEAR(u(m, m, m, m), U + 4.0 / 49.0 * (F2 + F4), 1e-12);

  // F2 and F4 read back from u: the parameters that give F2 alone (B = 9J/31.5) and F4 alone
  // (B = -5J/31.5), both 14 J, give the two angular parts; u - U A0 of the default B is their
  // combination with coefficients F2 and F4 (least squares), in the ratio 0.625.
  {
    farray<double, 4> a2, a4, a0;
    const double only2[3] = {J, 9.0 * J / 31.5, 0.0}, only4[3] = {J, -5.0 * J / 31.5, 0.0};
    hubbard_matrix(2, 2, 0.0, std::span<const double, 3>(only2, 3), a2);
    hubbard_matrix(2, 2, 0.0, std::span<const double, 3>(only4, 3), a4);
    hubbard_matrix(2, 2, 1.0, std::span<const double, 3>(J0, 3), a0);
    double g22 = 0, g24 = 0, g44 = 0, r2 = 0, r4 = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
      const double x2 = a2.data()[i] / (14.0 * J), x4 = a4.data()[i] / (14.0 * J);
      const double r = u.data()[i] - U * a0.data()[i];
      g22 += x2 * x2;
      g24 += x2 * x4;
      g44 += x4 * x4;
      r2 += x2 * r;
      r4 += x4 * r;
    }
    const double det = g22 * g44 - g24 * g24;
    const double f2 = (r2 * g44 - r4 * g24) / det, f4 = (r4 * g22 - r2 * g24) / det;
    EXPECT_NEAR(f2, F2, 1e-10);
    EXPECT_NEAR(f4 / f2, 0.625, 1e-9);
  }

  // Index symmetries of real orbitals.
  double asym = 0.0;
  for (int a = 1; a <= 5; ++a)
    for (int b = 1; b <= 5; ++b)
      for (int c = 1; c <= 5; ++c)
        for (int d = 1; d <= 5; ++d)
          asym = std::max({asym, std::abs(u(a, b, c, d) - u(b, a, d, c)),
                           std::abs(u(a, b, c, d) - u(c, b, a, d))});
  EXPECT_LT(asym, 1e-12);

  // Other random directions: the same matrix.
  farray<double, 4> u2;
  random_numbers::randy(99);
  hubbard_matrix(2, 2, U, std::span<const double, 3>(Jd, 3), u2);
  double diff = 0.0;
  for (std::size_t i = 0; i < u.size(); ++i)
    diff = std::max(diff, std::abs(u.data()[i] - u2.data()[i]));
  EXPECT_LT(diff, 1e-12);

  const auto info = stop_of([&] { hubbard_matrix(4, 4, U, std::span<const double, 3>(Jd, 3), u); });
  EXPECT_EQ(info.routine, "hubbard_matrix");
  EXPECT_EQ(info.message, "lda_plus_u is not implemented for L > 3 ...");
}

namespace {

// A proper rotation about a tilted axis, as the one crystal operation, and its D matrices.
void rotation_matrices(double angle) {
  const double n[3] = {0.3, -0.5, std::sqrt(1.0 - 0.34)};
  const double c = std::cos(angle), s = std::sin(angle);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double r = (1 - c) * n[i - 1] * n[j - 1] + (i == j ? c : 0.0);
      const int k = 6 - i - j;
      if (i != j) {
        const double sign =
            ((i == 1 && j == 2) || (i == 2 && j == 3) || (i == 3 && j == 1)) ? -1 : 1;
        r += sign * s * n[k - 1];
      }
      symm_base::s_cart(i, j, 1) = r;
    }
  symm_base::nsym = 1;
  d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
}

farray<double, 4> occupations(int nspin, int nat, double shift) {
  farray<double, 4> ns(5, 5, nspin, nat);
  for (int na = 1; na <= nat; ++na)
    for (int is = 1; is <= nspin; ++is)
      for (int i = 1; i <= 5; ++i)
        for (int j = i; j <= 5; ++j) {
          const double x = 0.08 * std::cos(1.3 * i + 0.7 * j + 0.5 * is + na) +
                           (i == j ? 0.5 + 0.1 * is : 0.0) + shift * std::sin(i * j + na + is);
          ns(i, j, is, na) = ns(j, i, is, na) = x;
        }
  return ns;
}

}  // namespace

// Full form: potential = derivative of the energy; energy invariant under a rotation of every
// occupation matrix (a rotation of the crystal with its electrons).
TEST_F(Hubbard, FullFormPotentialAndRotationalInvariance) {
  random_numbers::randy(77);
  set_atoms({1, 1}, 1);
  ldaU::lda_plus_u = true;
  ldaU::lda_plus_u_kind = 1;
  ldaU::hubbard_u[0] = 0.33;
  ldaU::hubbard_j(1, 1) = 0.05;
  ldaU::hubbard_j(2, 1) = 0.114774114774 * 0.05;
  const std::vector<int> shells{2};
  for (int nspin : {1, 2}) {
    SCOPED_TRACE(nspin);
    spin_layout::nspin = nspin;
    const auto ns = occupations(nspin, 2, 0.0), dn = occupations(nspin, 2, 1.0);
    farray<double, 4> v;
    double eth = 0.0;
    v_hubbard(ns, v, eth, shells);
    auto energy = [&](const farray<double, 4>& n) {
      farray<double, 4> w;
      double e = 0.0;
      v_hubbard(n, w, e, shells);
      return e;
    };
    auto moved = [&](double t) {
      farray<double, 4> m = ns;
      for (std::size_t k = 0; k < m.size(); ++k) m.data()[k] += t * dn.data()[k];
      return m;
    };
    const double h = 1e-4;
    const double fd = (energy(moved(h)) - energy(moved(-h))) / (2 * h);
    double vdn = 0.0;
    for (std::size_t k = 0; k < v.size(); ++k) vdn += v.data()[k] * dn.data()[k];
    if (nspin == 1) vdn *= 2.0;
    EXPECT_NEAR(fd, vdn, 1e-8 * std::max(1.0, std::abs(vdn)));

    // D n D^T on every atom and spin: the same energy.
    rotation_matrices(0.83);
    farray<double, 4> r(5, 5, nspin, 2);
    for (int na = 1; na <= 2; ++na)
      for (int is = 1; is <= nspin; ++is)
        for (int a = 1; a <= 5; ++a)
          for (int b = 1; b <= 5; ++b) {
            double s = 0.0;
            for (int c = 1; c <= 5; ++c)
              for (int d = 1; d <= 5; ++d)
                s += symm_base::d2(a, c, 1) * ns(c, d, is, na) * symm_base::d2(b, d, 1);
            r(a, b, is, na) = s;
          }
    EXPECT_NEAR(energy(r), eth, 1e-12 * std::max(1.0, std::abs(eth)));
    // ... while a rotation of one spin alone (not a rotation of the crystal) changes it.
    if (nspin == 2) {
      farray<double, 4> half = ns;
      for (int na = 1; na <= 2; ++na)
        for (int a = 1; a <= 5; ++a)
          for (int b = 1; b <= 5; ++b) half(a, b, 1, na) = r(a, b, 1, na);
      EXPECT_GT(std::abs(energy(half) - eth), 1e-6);
    }
  }
}

TEST_F(Hubbard, StartingOccupationsAndTheirReport) {
  iron_oxide();
  ldaU::lda_plus_u = true;
  ldaU::hubbard_u[0] = 5.0 / 13.605691930242388;
  init();
  spin_layout::nspin = 1;
  scf_state::rho.ns.allocate(5, 5, 1, 2);
  init_ns();
  for (int m = 1; m <= 5; ++m) EXPECT_DOUBLE_EQ(scf_state::rho.ns(m, m, 1, 1), 0.6);
  EXPECT_EQ(scf_state::rho.ns(1, 2, 1, 1), 0.0);
  std::string text;
  {
    capture_unit6 out;
    write_ns();
    text = out.text();
  }
  if (io_roles.image_io) {
    EXPECT_NE(text.find(" --- enter write_ns ---"), std::string::npos);
    EXPECT_NE(text.find("U( 1)     =  5.00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("alpha( 1) =  0.00000000\n"), std::string::npos);
    EXPECT_NE(text.find("atom    1   Tr[ns(na)] =   6.00000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  0.600  0.600  0.600  0.600  0.600\n"), std::string::npos);
    EXPECT_NE(text.find("N of occupied +U levels =    6.000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" --- exit write_ns ---"), std::string::npos);
  }

  // Ni with two spins and positive starting magnetization: 1.0 and 0.6; Ti negative: 0.4, 0.
  reset_ldau();
  set_atoms({1, 2}, 2);
  set_species(1, "Ni", {{0, 2.0}, {2, 8.0}});
  set_species(2, "Ti", {{0, 2.0}, {2, 2.0}});
  band_set::natomwfc = count_states();
  ldaU::lda_plus_u = true;
  ldaU::hubbard_u = {0.3, 0.2};
  init();
  spin_layout::nspin = 2;
  magnetic_settings::starting_magnetization = {0.5, -0.3};
  scf_state::rho.ns.allocate(5, 5, 2, 2);
  init_ns();
  for (int m = 1; m <= 5; ++m) {
    EXPECT_DOUBLE_EQ(scf_state::rho.ns(m, m, 1, 1), 1.0);
    EXPECT_DOUBLE_EQ(scf_state::rho.ns(m, m, 2, 1), 0.6);
    EXPECT_DOUBLE_EQ(scf_state::rho.ns(m, m, 1, 2), 0.0);
    EXPECT_DOUBLE_EQ(scf_state::rho.ns(m, m, 2, 2), 0.4);
  }
  {
    capture_unit6 out;
    write_ns();
    text = out.text();
  }
  if (io_roles.image_io) {
    EXPECT_NE(text.find("atom    1   Tr[ns(na)] (up, down, total) =   5.00000  3.00000  8.00000"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("   spin  2\n"), std::string::npos);
    EXPECT_NE(text.find("atomic mag. moment =    -2.000000"), std::string::npos);
    EXPECT_NE(text.find("N of occupied +U levels =   10.000000"), std::string::npos);
  }

  // The third-lowest eigenvalue of spin 1 of species 1 emptied, eigenvectors kept: the trace
  // drops by the old eigenvalue, the matrix stays symmetric, and the request is used once.
  auto& ns = scf_state::rho.ns;
  for (int a = 1; a <= 5; ++a)
    for (int b = a + 1; b <= 5; ++b) ns(a, b, 1, 1) = ns(b, a, 1, 1) = 0.03 * std::cos(a + 2.0 * b);
  const farray<double, 4> before = ns;
  ldaU::starting_ns(3, 1, 1) = 0.0;
  {
    capture_unit6 out;
    ns_adj();
    text = out.text();
  }
  if (io_roles.image_io) {
    EXPECT_NE(text.find(" Modify starting ns matrices according to input values \n"),
              std::string::npos);
  }
  // Eigenvalues of the adjusted matrix: the old ones with the third replaced by 0.
  auto eigenvalues = [](const farray<double, 4>& n, int is, int na) {
    farray<std::complex<double>, 2> f(5, 5), v(5, 5);
    for (int a = 1; a <= 5; ++a)
      for (int b = 1; b <= 5; ++b) f(a, b) = n(a, b, is, na);
    std::vector<double> e(5);
    cdiagh(5, f.data(), 5, e.data(), v.data());
    return e;
  };
  auto e0 = eigenvalues(before, 1, 1), e1 = eigenvalues(ns, 1, 1);
  e0[2] = 0.0;
  std::sort(e0.begin(), e0.end());
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(e1[i], e0[i], 1e-12);
  for (int a = 1; a <= 5; ++a)
    for (int b = 1; b <= 5; ++b) {
      EXPECT_EQ(ns(a, b, 1, 1), ns(b, a, 1, 1));
      EXPECT_NEAR(ns(a, b, 2, 1), before(a, b, 2, 1), 1e-12);  // spin 2 unchanged
    }
  EXPECT_EQ(ldaU::starting_ns(3, 1, 1), -1.0);
  const farray<double, 4> after = ns;
  {
    capture_unit6 out;
    ns_adj();
    EXPECT_EQ(out.text(), "");
  }
  for (std::size_t k = 0; k < ns.size(); ++k) EXPECT_EQ(ns.data()[k], after.data()[k]);
}

// Four atoms on a square about the z axis and one at its centre, the cyclic group of the
// four-fold axis: the symmetrized matrices are covariant, n(S a) = D(S) n(a) D(S)^T, for every
// operation (a matrix of the centre atom is invariant); a symmetric set is left unchanged.
namespace {

// The four operations C4^k about z, (x, y) -> (cos, -sin; sin, cos), on atoms 1..4 at angles 0,
// 90, 180, 270 and atom 5 on the axis.
void square_under_c4() {
  symm_base::nsym = 4;
  symm_base::atom_map.allocate(symm_base::max_sym, 5);
  for (int k = 0; k < 4; ++k) {
    const int op = k + 1;
    const double c = std::round(std::cos(k * std::numbers::pi / 2)),
                 s = std::round(std::sin(k * std::numbers::pi / 2));
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) symm_base::s_cart(i, j, op) = 0.0;
    symm_base::s_cart(1, 1, op) = c;
    symm_base::s_cart(1, 2, op) = -s;
    symm_base::s_cart(2, 1, op) = s;
    symm_base::s_cart(2, 2, op) = c;
    symm_base::s_cart(3, 3, op) = 1.0;
    for (int a = 1; a <= 4; ++a) symm_base::atom_map(op, a) = (a - 1 + k) % 4 + 1;
    symm_base::atom_map(op, 5) = 5;
  }
}

}  // namespace

TEST_F(Hubbard, SymmetrizedOccupationsAreCovariant) {
  random_numbers::randy(5);
  set_atoms({1, 1, 1, 1, 1}, 1);
  set_species(1, "Fe", {{2, 6.0}});
  band_set::natomwfc = count_states();
  ldaU::lda_plus_u = true;
  ldaU::hubbard_u[0] = 0.3;
  init();
  square_under_c4();
  d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
  for (int nspin : {1, 2}) {
    SCOPED_TRACE(nspin);
    const auto nr = occupations(nspin, 5, 0.3);
    farray<double, 4> ns(5, 5, nspin, 5), again(5, 5, nspin, 5);
    symmetrize_ns(nr, ns);
    double worst = 0.0;
    for (int op = 1; op <= 4; ++op)
      for (int a = 1; a <= 5; ++a) {
        const int b = symm_base::atom_map(op, a);
        for (int is = 1; is <= nspin; ++is)
          for (int m1 = 1; m1 <= 5; ++m1)
            for (int m2 = 1; m2 <= 5; ++m2) {
              double r = 0.0;
              for (int c = 1; c <= 5; ++c)
                for (int d = 1; d <= 5; ++d)
                  r += symm_base::d2(m1, c, op) * ns(c, d, is, a) * symm_base::d2(m2, d, op);
              worst = std::max(worst, std::abs(r - ns(m1, m2, is, b)));
            }
      }
    EXPECT_LT(worst, 1e-12);
    symmetrize_ns(ns, again);
    for (std::size_t k = 0; k < ns.size(); ++k) EXPECT_NEAR(again.data()[k], ns.data()[k], 1e-12);
    // The trace of each shell is the average of the traces the operations bring to it.
    double t_in = 0.0, t_out = 0.0;
    for (int a = 1; a <= 4; ++a)
      for (int m = 1; m <= 5; ++m) {
        t_in += nr(m, m, 1, a);
        t_out += ns(m, m, 1, a);
      }
    EXPECT_NEAR(t_in, t_out, 1e-12);
  }
  symm_base::atom_map.deallocate();
}

// The noncollinear symmetrization of a magnetic state: the four atoms of the square and the
// centre atom under C4 about z (every operation a plain rotation), then under the magnetic group
// 4' (C4 and C4^3 combined with time reversal). With W = D (x) d_spin_ldau of an operation, the
// symmetrized matrices follow the rotation of the whole crystal with its spins:
// n(S a) = W n(a) W^+ (W conj(n(a)) W^+ with time reversal), n((m1,s1),(m2,s2)) being the
// (m2, m1) element of spin component s2 + 2 (s1 - 1). Band sums of no symmetry, spin blocks
// mixed and the magnetization off every axis, so that orbit and spin must turn together.
TEST_F(Hubbard, NoncollinearSymmetrizedOccupationsAreCovariant) {
  using cplx = std::complex<double>;
  set_atoms({1, 1, 1, 1, 1}, 1);
  set_species(1, "Fe", {{2, 6.0}});
  band_set::natomwfc = count_states();
  ldaU::lda_plus_u = true;
  ldaU::lda_plus_u_kind = 1;
  ldaU::hubbard_u[0] = 0.3;
  random_numbers::randy(11);
  square_under_c4();
  symm_base::t_rev.fill(0);
  init(true);
  d_matrix(symm_base::d1.view(), symm_base::d2.view(), symm_base::d3.view());
  // Hermitian band sums: nr(m1, m2, s1, s2) = conj(nr(m2, m1, s2, s1)).
  farray<cplx, 5> nr(5, 5, 2, 2, 5);
  for (int a = 1; a <= 5; ++a)
    for (int s1 = 1; s1 <= 2; ++s1)
      for (int s2 = 1; s2 <= 2; ++s2)
        for (int m1 = 1; m1 <= 5; ++m1)
          for (int m2 = 1; m2 <= 5; ++m2) {
            const int p = m1 + 5 * (s1 - 1), q = m2 + 5 * (s2 - 1);
            if (q < p) continue;
            cplx x(0.1 * std::cos(1.1 * p + 0.4 * q * q + a),
                   p == q ? 0.0 : 0.1 * std::sin(p + 2.3 * q - a));
            if (p == q) x += 0.5;
            nr(m1, m2, s1, s2, a) = x;
            nr(m2, m1, s2, s1, a) = std::conj(x);
          }
  const auto& U = ldaU::d_spin_ldau;
  auto comp = [](int s1, int s2) { return s1 + 2 * (s2 - 1); };
  for (int magnetic = 0; magnetic <= 1; ++magnetic) {
    SCOPED_TRACE(magnetic ? "4'" : "4");
    for (int op = 1; op <= 4; ++op) symm_base::t_rev(op) = magnetic && op % 2 == 0 ? 1 : 0;
    comp_dspinldau();
    farray<cplx, 4> ns(5, 5, 4, 5), again(5, 5, 4, 5);
    symmetrize_ns_nc(nr, ns);
    double worst = 0.0;
    for (int op = 1; op <= 4; ++op) {
      const bool trev = symm_base::t_rev(op) == 1;
      for (int a = 1; a <= 5; ++a) {
        const int b = symm_base::atom_map(op, a);
        for (int s1 = 1; s1 <= 2; ++s1)
          for (int s2 = 1; s2 <= 2; ++s2)
            for (int m1 = 1; m1 <= 5; ++m1)
              for (int m2 = 1; m2 <= 5; ++m2) {
                // In the layout of ns: conj(W) ns W^T, or conj(W) ns^T W^T with time reversal.
                cplx r = 0.0;
                for (int s3 = 1; s3 <= 2; ++s3)
                  for (int s4 = 1; s4 <= 2; ++s4)
                    for (int m3 = 1; m3 <= 5; ++m3)
                      for (int m4 = 1; m4 <= 5; ++m4) {
                        const cplx n =
                            trev ? ns(m4, m3, comp(s4, s3), a) : ns(m3, m4, comp(s3, s4), a);
                        r += std::conj(U(s1, s3, op)) * symm_base::d2(m1, m3, op) * n *
                             symm_base::d2(m2, m4, op) * U(s2, s4, op);
                      }
                worst = std::max(worst, std::abs(r - ns(m1, m2, comp(s1, s2), b)));
              }
      }
    }
    EXPECT_LT(worst, 1e-12);
    // The spin moment of each shell, Tr(rho sigma) with rho(s, s') the trace over m of
    // component s' + 2 (s - 1), turns with the operation (and changes sign with time reversal).
    auto moment = [&](int a) {
      cplx r12 = 0.0;
      double mz = 0.0;
      for (int m = 1; m <= 5; ++m) {
        r12 += ns(m, m, comp(2, 1), a);
        mz += (ns(m, m, 1, a) - ns(m, m, 4, a)).real();
      }
      return std::array<double, 3>{2.0 * r12.real(), -2.0 * r12.imag(), mz};
    };
    for (int op = 1; op <= 4; ++op)
      for (int a = 1; a <= 5; ++a) {
        const auto m = moment(a), mb = moment(symm_base::atom_map(op, a));
        const double sign = symm_base::t_rev(op) == 1 ? -1.0 : 1.0;
        for (int i = 1; i <= 3; ++i) {
          double r = 0.0;
          for (int j = 1; j <= 3; ++j) r += symm_base::s_cart(i, j, op) * m[j - 1];
          EXPECT_NEAR(mb[i - 1], sign * r, 1e-12) << "operation " << op << ", atom " << a;
        }
      }
    EXPECT_GT(std::abs(moment(1)[0]) + std::abs(moment(1)[1]), 1e-3);
    // A symmetric set is left unchanged.
    farray<cplx, 5> back(5, 5, 2, 2, 5);
    for (int a = 1; a <= 5; ++a)
      for (int s1 = 1; s1 <= 2; ++s1)
        for (int s2 = 1; s2 <= 2; ++s2)
          for (int m1 = 1; m1 <= 5; ++m1)
            for (int m2 = 1; m2 <= 5; ++m2) back(m1, m2, s1, s2, a) = ns(m1, m2, comp(s1, s2), a);
    symmetrize_ns_nc(back, again);
    for (std::size_t k = 0; k < ns.size(); ++k)
      EXPECT_NEAR(std::abs(again.data()[k] - ns.data()[k]), 0.0, 1e-12);
  }
  symm_base::atom_map.deallocate();
  symm_base::t_rev.fill(0);
  ldaU::d_spin_ldau.deallocate();
}
