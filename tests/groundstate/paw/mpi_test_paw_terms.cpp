// More PAW one-centre checks on the dataset of paw_test_dataset.hpp: the gradient-corrected D
// coefficients against the energy as the radial mesh is refined (and their independence of the
// extra l of the flux expansion), the one-centre scalar product paw_ddot as the Hartree bilinear
// form, the release of the PAW data of other processes' species by paw_post_init, and the
// spin-orbit small-component magnetization of the noncollinear D coefficients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/radial_integration.hpp"
#include "tests/groundstate/paw_test_dataset.hpp"

using namespace sorvane;
using namespace paw_test;
namespace pv = paw_variables;
namespace po = paw_onecenter;

namespace {

// Projection sums of every atom: positive diagonal, small off-diagonal pairs; components split
// (nspin 2) or magnetized along a fixed direction (nspin 4).
farray<double, 3> sums(int nspin, double scale = 1.0) {
  const int nat = ions_base::nat, nhm = uspp_param::nh_max;
  farray<double, 3> b(nhm * (nhm + 1) / 2, nat, nspin);
  b.fill(0.0);
  const double dir[3] = {0.3, -0.2, 0.9};
  for (int na = 1; na <= nat; ++na) {
    const int nt = ions_base::ityp(na);
    for (int ih = 1; ih <= uspp_param::nh(nt); ++ih)
      for (int jh = ih; jh <= uspp_param::nh(nt); ++jh) {
        const int p = uspp::ijtoh(ih, jh, nt);
        const double occ =
            scale * (ih == jh ? 0.6 + 0.1 * ih + 0.05 * na : 0.04 * std::sin(1.7 * p + na));
        if (nspin == 1) {
          b(p, na, 1) = occ;
        } else if (nspin == 2) {
          b(p, na, 1) = 0.6 * occ + (ih == jh ? 0.0 : 0.01 * scale);
          b(p, na, 2) = 0.4 * occ;
        } else {
          b(p, na, 1) = occ;
          for (int c = 1; c <= 3; ++c)
            b(p, na, 1 + c) = 0.25 * occ * dir[c - 1] * (1.0 + 0.3 * std::cos(p + c));
        }
      }
  }
  return b;
}

double energy_of(const farray<double, 3>& b) {
  farray<double, 3> d(pv::ddd_paw.extent(1), pv::ddd_paw.extent(2), pv::ddd_paw.extent(3));
  double e = 0.0;
  po::paw_potential(b.view(), d.view(), &e);
  return e;
}

// The largest |D - dE/dbecsum| (central differences) over a set of pairs of atom 1, component s.
double worst_mismatch(const farray<double, 3>& b, int s, const std::vector<int>& pairs) {
  farray<double, 3> d(pv::ddd_paw.extent(1), pv::ddd_paw.extent(2), pv::ddd_paw.extent(3));
  po::paw_potential(b.view(), d.view());
  double worst = 0.0;
  const double h = 1e-4;
  for (int p : pairs) {
    farray<double, 3> bp = b, bm = b;
    bp(p, 1, s) += h;
    bm(p, 1, s) -= h;
    const double fd = (energy_of(bp) - energy_of(bm)) / (2 * h);
    worst = std::max(worst, std::abs(d(p, 1, s) - fd));
  }
  return worst;
}

// Re-reads species nt with the radial mesh step dx and sets the PAW data up again.
void reread_with_mesh(int nt, const std::string& functional, double dx) {
  upf_test::build_options o;
  o.paw = o.ultrasoft = o.q_with_l = o.core_correction = true;
  o.dx = dx;
  upf_test::species s = upf_test::silicon();
  s.functional = functional;
  read_species(nt, upf_test::make_upf(s, o));
  paw_init::deallocate_paw_internals();
  paw_init::allocate_paw_internals();
  paw_init::paw_init_onecenter();
}

class PawTerms : public testing::Test {
 protected:
  void TearDown() override { clear_run(); }
};

}  // namespace

// With a gradient-corrected functional the D coefficients are the derivative of the continuous
// one-centre energy, the divergence of the flux taken by the three-point radial rule: they
// differ from the derivative of the energy on the mesh by a discretization error that falls as
// the mesh is refined, and the extra l of the flux expansion does not change them (the
// divergence of the L^2 channels needs the flux up to L + 1 only).
TEST_F(PawTerms, GradientCoefficientsConvergeWithTheMesh) {
  set_run(1, "PBE", 1);
  const std::vector<int> pairs = {1, 2, 6, 10, 15};
  std::vector<double> worst;
  for (double dx : {0.025, 0.0125, 0.00625}) {
    reread_with_mesh(1, "PBE", dx);
    worst.push_back(worst_mismatch(sums(1), 1, pairs));
  }
  EXPECT_LT(worst[1], 0.6 * worst[0]);
  EXPECT_LT(worst[2], 0.6 * worst[1]);
  EXPECT_LT(worst[2], 5e-6);

  // The default mesh; D with the flux expanded to L + 2 (the set-up) and to L + 6.
  reread_with_mesh(1, "PBE", 0.0125);
  farray<double, 3> b = sums(1), d2(pv::ddd_paw.extent(1), 1, 1), d6(d2);
  po::paw_potential(b.view(), d2.view());
  const auto& u = uspp_param::upf(1);
  pv::rad(1) = pv::paw_radial_integrator{};
  paw_init::paw_rad_init(3 * u.l_max_rho, 6, pv::rad(1));
  po::paw_potential(b.view(), d6.view());
  // (The finer angular rule alone moves D by about 1e-9, a thousandth of the mismatch.)
  for (std::size_t k = 0; k < d2.size(); ++k) EXPECT_NEAR(d2.data()[k], d6.data()[k], 1e-8) << k;
}

// paw_ddot(b1, b2) is the one-centre Hartree bilinear form 1/2 int v_H[rho(b1)] rho(b2) (all-
// electron minus pseudo) plus, with spin, (1/pi) int m(b1) m(b2): linear; symmetric and twice
// ddot(b, e_p) the derivative of ddot(b, b) along pair p, both to the discretization of the
// radial Hartree solver (the all-electron and pseudo parts cancel to a few 1e-4 of each, so
// the relative tolerance is 2e-4); with unpolarized b2 the spin term vanishes and the collinear
// value is the unpolarized one of the summed components; charge and magnetization do not mix.
TEST_F(PawTerms, ScalarProductIsTheHartreeBilinearForm) {
  for (int nspin : {1, 2}) {
    SCOPED_TRACE("nspin " + std::to_string(nspin));
    set_run(2, "PZ", nspin);
    const farray<double, 3> b1 = sums(nspin), b2 = sums(nspin, 0.7);
    farray<double, 3> c = b2;
    for (std::size_t k = 0; k < c.size(); ++k) c.data()[k] *= std::cos(0.3 * k);
    const double d12 = po::paw_ddot(b1.view(), c.view()), d21 = po::paw_ddot(c.view(), b1.view());
    EXPECT_NEAR(d12, d21, 2e-4 * std::abs(d12));
    EXPECT_GT(std::abs(d12), 1e-5);
    // Linear in each argument.
    farray<double, 3> sum = b1;
    for (std::size_t k = 0; k < sum.size(); ++k) sum.data()[k] += 2.0 * c.data()[k];
    EXPECT_NEAR(po::paw_ddot(sum.view(), b2.view()),
                po::paw_ddot(b1.view(), b2.view()) + 2.0 * po::paw_ddot(c.view(), b2.view()),
                1e-11);
    // 2 ddot(b, e_p) = d/db_p ddot(b, b), for pairs of both atoms and every component.
    const double h = 1e-3;
    for (int na = 1; na <= 2; ++na)
      for (int s = 1; s <= nspin; ++s)
        for (int p : {1, 2, 6, 11, 15}) {
          farray<double, 3> e = b1, bp = b1, bm = b1;
          e.fill(0.0);
          e(p, na, s) = 1.0;
          bp(p, na, s) += h;
          bm(p, na, s) -= h;
          const double fd =
              (po::paw_ddot(bp.view(), bp.view()) - po::paw_ddot(bm.view(), bm.view())) / (2 * h);
          EXPECT_NEAR(2.0 * po::paw_ddot(b1.view(), e.view()), fd, 1e-10 + 2e-4 * std::abs(fd))
              << "atom " << na << " pair " << p << " component " << s;
        }
    if (nspin == 2) {
      // b2 unpolarized: the unpolarized form of the summed components.
      farray<double, 3> u2 = b2, t1(b1.extent(1), 2, 1), t2(b1.extent(1), 2, 1);
      for (int na = 1; na <= 2; ++na)
        for (long p = 1; p <= b1.extent(1); ++p) {
          u2(p, na, 2) = u2(p, na, 1);
          t1(p, na, 1) = b1(p, na, 1) + b1(p, na, 2);
          t2(p, na, 1) = 2.0 * u2(p, na, 1);
        }
      const double polarized = po::paw_ddot(b1.view(), u2.view());
      clear_run();
      set_run(2, "PZ", 1);
      EXPECT_NEAR(polarized, po::paw_ddot(t1.view(), t2.view()), 1e-12 * std::abs(polarized));
      // x in the up component only is half charge, half magnetization, which do not mix:
      // ddot((x,0),(x,0)) = [ddot((x,x),(x,x)) + ddot((x,-x),(x,-x))] / 4.
      clear_run();
      set_run(2, "PZ", 2);
      farray<double, 3> up = b1, charge = b1, mag = b1;
      for (int na = 1; na <= 2; ++na)
        for (long p = 1; p <= up.extent(1); ++p) {
          up(p, na, 2) = 0.0;
          charge(p, na, 2) = charge(p, na, 1);
          mag(p, na, 2) = -mag(p, na, 1);
        }
      const double whole = po::paw_ddot(up.view(), up.view());
      const double c2 = po::paw_ddot(charge.view(), charge.view()),
                   m2 = po::paw_ddot(mag.view(), mag.view());
      EXPECT_NEAR(whole, 0.25 * (c2 + m2), 1e-12 * (std::abs(c2) + std::abs(m2)));
      EXPECT_GT(std::abs(m2), 1e-3 * std::abs(c2));
    }
    clear_run();
  }
}

// paw_post_init frees the partial-wave products and core densities of the species that none of
// this process's atoms has, and keeps the others; D coefficients and energy are unchanged.
// Species 1 on atom 1, species 2 (the same dataset) on atom 2.
TEST_F(PawTerms, PostInitFreesOnlyTheSpeciesOfOtherProcesses) {
  set_run(2, "PZ", 1);
  uspp_param::upf.deallocate();
  read_pseudo_mod::rgrid.deallocate();
  uspp_param::upf.allocate(2);
  read_pseudo_mod::rgrid.allocate(2);
  read_species(1, paw_silicon("PZ"));
  read_species(2, paw_silicon("PZ"));
  uspp::indv.deallocate();
  uspp::nhtol.deallocate();
  uspp::nhtolm.deallocate();
  uspp::ijtoh.deallocate();
  set_projector_maps();
  ions_base::nsp = 2;
  ions_base::ityp(2) = 2;
  paw_init::deallocate_paw_internals();
  paw_init::allocate_paw_internals();
  paw_init::paw_init_onecenter();

  const farray<double, 3> b = sums(1);
  farray<double, 3> before(pv::ddd_paw.extent(1), 2, 1), after(before);
  double e_before = 0.0, e_after = 0.0;
  po::paw_potential(b.view(), before.view(), &e_before);
  paw_init::paw_post_init();
  int first = 1, last = 0, key = 0;
  paw_init::paw_atom_block(first, last, key);
  for (int nt = 1; nt <= 2; ++nt) {
    const bool held = first <= nt && nt <= last;  // atom nt has species nt
    const auto& paw = uspp_param::upf(nt).paw;
    EXPECT_EQ(paw.ae_products.allocated(), held) << "species " << nt;
    EXPECT_EQ(paw.ps_products.allocated(), held) << "species " << nt;
    EXPECT_EQ(paw.ae_nlcc.allocated(), held) << "species " << nt;
    EXPECT_TRUE(paw.occupations.allocated());
    EXPECT_TRUE(uspp_param::upf(nt).qfunc_by_l.allocated());
  }
  po::paw_potential(b.view(), after.view(), &e_after);
  EXPECT_EQ(e_before, e_after);
  for (std::size_t k = 0; k < before.size(); ++k) EXPECT_EQ(before.data()[k], after.data()[k]);
}

// A species with spin-orbit data in a noncollinear magnetic run: the all-electron
// magnetization gets the small-component part -2 r^(r^.m_small); its D coefficients stay the
// derivatives of the energy (both functionals), and the part changes the energy.
TEST_F(PawTerms, SmallComponentMagnetization) {
  for (const char* f : {"PZ", "PBE"}) {
    SCOPED_TRACE(f);
    set_run(1, f, 4);
    const farray<double, 3> b = sums(4);
    const double e_without = energy_of(b);
    auto& u = uspp_param::upf(1);
    const int m = u.mesh_size, np = u.number_of_proj;
    u.has_so = true;
    u.paw.ae_products_rel.allocate(m, np, np);
    for (int j = 1; j <= np; ++j)
      for (int i = 1; i <= np; ++i)
        for (int k = 1; k <= m; ++k)
          u.paw.ae_products_rel(k, i, j) =
              0.2 * u.paw.ae_products(k, i, j) * std::exp(-u.r(k)) * (1.0 + 0.1 * (i + j));
    const double e_with = energy_of(b);
    EXPECT_GT(std::abs(e_with - e_without), 1e-6);
    const bool gga = std::string(f) == "PBE";
    for (int s : {1, 2, 4}) {
      const double w = worst_mismatch(b, s, {1, 2, 6, 10, 11, 15});
      EXPECT_LT(w, gga ? 4e-5 : 1e-6) << "component " << s;
    }
    u.has_so = false;
    u.paw.ae_products_rel.deallocate();
    clear_run();
  }
}
