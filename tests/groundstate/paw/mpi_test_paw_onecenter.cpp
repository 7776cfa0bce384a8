// PAW one-centre terms on a dataset of our own: the angular quadrature against exact integrals
// of harmonics products, the Hartree term of a Gaussian, the D coefficients as derivatives of the
// one-centre energy, the gradient correction against libxc, the split of atoms and points over
// processes, and the set-up stops.
#include <gtest/gtest.h>
#include <xc.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/paw/paw_init.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "numeric/radial_integration.hpp"
#include "numeric/random_numbers.hpp"
#include "structure/symm_base.hpp"
#include "tests/groundstate/paw_test_inputs.hpp"

using namespace sorvane;
using namespace paw_test;
using cplx = std::complex<double>;
namespace pv = paw_variables;
namespace po = paw_onecenter;

namespace {

constexpr double pi = std::numbers::pi;

double energy_of(const farray<double, 3>& b) {
  farray<double, 3> d(pv::ddd_paw.extent(1), pv::ddd_paw.extent(2), pv::ddd_paw.extent(3));
  double e = 0.0;
  po::paw_potential(b.view(), d.view(), &e);
  return e;
}

class PawRun : public testing::Test {
 protected:
  void TearDown() override { clear_run(); }
};

}  // namespace

// Over l_max (both branches of the point rule): the weights sum to 4 pi and the points integrate
// Y_lm Y_l'm' to delta for l + l' <= l_max, and Y_LM Y_l1 Y_l2 to the real Gaunt coefficient
// (the Clebsch-Gordan table, made by an independent fit) for L + l1 + l2 <= l_max.
TEST_F(PawRun, QuadratureIntegratesHarmonicsProductsExactly) {
  set_run(1, "PZ", 1);
  for (int l_max : {0, 1, 2, 3, 5, 6, 8}) {
    SCOPED_TRACE("l_max " + std::to_string(l_max));
    pv::paw_radial_integrator rad;
    po::first_point = 1;
    paw_init::paw_rad_init(l_max, 0, rad);
    const int n_theta = (l_max + 2) / 2, n_phi = l_max + 1 + l_max % 2;
    EXPECT_EQ(rad.n_points, n_theta * n_phi);
    EXPECT_EQ(rad.n_lm, (l_max + 1) * (l_max + 1));
    double wsum = 0.0;
    for (int p = 1; p <= rad.n_points; ++p) wsum += rad.point_weights(p);
    EXPECT_NEAR(wsum, 4.0 * pi, 1e-10);
    for (int a = 1; a <= rad.n_lm; ++a)
      for (int b = 1; b <= rad.n_lm; ++b) {
        const int la = static_cast<int>(std::sqrt(a - 1.0)),
                  lb = static_cast<int>(std::sqrt(b - 1.0));
        if (la + lb > l_max) continue;
        double s = 0.0;
        for (int p = 1; p <= rad.n_points; ++p)
          s += rad.weighted_harmonics(p, a) * rad.harmonics(p, b);
        EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-11) << a << " " << b;
      }
    for (int c1 = 1; c1 <= 4; ++c1)
      for (int c2 = 1; c2 <= 4; ++c2)
        for (int LM = 1; LM <= std::min(rad.n_lm, 9); ++LM) {
          const int L = static_cast<int>(std::sqrt(LM - 1.0));
          const int l1 = c1 == 1 ? 0 : 1, l2 = c2 == 1 ? 0 : 1;
          if (L + l1 + l2 > l_max) continue;
          double s = 0.0;
          for (int p = 1; p <= rad.n_points; ++p)
            s += rad.weighted_harmonics(p, LM) * rad.harmonics(p, c1) * rad.harmonics(p, c2);
          EXPECT_NEAR(s, uspp::ap(LM, c1, c2), 1e-10) << LM << " " << c1 << " " << c2;
        }
  }
  // A spherical species: one point of weight 4 pi at cos(theta) = 0, whatever the functional.
  pv::paw_radial_integrator one;
  paw_init::paw_rad_init(0, 0, one);
  ASSERT_EQ(one.n_points, 1);
  EXPECT_NEAR(one.point_weights(1), 4.0 * pi, 1e-14);
  EXPECT_NEAR(one.cos_theta(1), 0.0, 1e-15);
  EXPECT_NEAR(one.harmonics(1, 1), 1.0 / std::sqrt(4.0 * pi), 1e-15);
}

// The set-up's point counts follow the augmentation l and the functional: l_max_rho 2 gives 28
// points (local) and 45 with gradient tables (gradient-corrected).
TEST_F(PawRun, SetupBuildsTheSpeciesQuadrature) {
  for (const char* f : {"PZ", "PBE"}) {
    set_run(1, f, 1);
    const bool gga = std::string(f) == "PBE";
    EXPECT_EQ(pv::rad(1).l_max, gga ? 8 : 6);
    EXPECT_EQ(pv::rad(1).n_points, gga ? 45 : 28);
    EXPECT_EQ(pv::rad(1).harmonics_dtheta.allocated(), gga);
    EXPECT_TRUE(pv::all_atoms_paw);
    EXPECT_DOUBLE_EQ(pv::paw_core_energy, -12.25);
    expect_fatal([] { paw_init::paw_init_onecenter(); }, "PAW_init_onecenter",
                 "Already initialized!", 1);
    clear_run();
  }
}

// Hartree energy of a Gaussian charge q of width sigma, n ~ exp(-r^2 / 2 sigma^2), is
// q^2 / (sigma sqrt(pi)) Ry; a density with all channels zero gives v = 0 and energy 0.
TEST_F(PawRun, HartreeOfAGaussianAndOfNothing) {
  set_run(1, "PZ", 1);
  const pv::paw_info info{1, 1, uspp_param::upf(1).mesh_size, 3, 3, 1};
  const int m = info.mesh;
  const auto& g = read_pseudo_mod::rgrid(1);
  farray<double, 3> rho(m, 9, 1);
  farray<double, 2> v(m, 9);
  rho.fill(0.0);
  v.fill(1.0);
  double e = 7.0;
  po::paw_h_potential(info, rho.view(), v.view(), &e);
  EXPECT_EQ(e, 0.0);
  for (double x : v) EXPECT_EQ(x, 0.0);
  for (double sigma : {0.4, 0.7}) {
    const double q = 2.0;
    for (int k = 1; k <= m; ++k) {
      const double r = g.r(k);
      rho(k, 1, 1) = std::sqrt(4.0 * pi) * r * r * q * std::exp(-r * r / (2 * sigma * sigma)) /
                     std::pow(2.0 * pi * sigma * sigma, 1.5);
    }
    po::paw_h_potential(info, rho.view(), v.view(), &e);
    EXPECT_NEAR(e, q * q / (sigma * std::sqrt(pi)), 1e-7 * e) << sigma;
    for (int lm = 2; lm <= 9; ++lm) EXPECT_EQ(v(m / 2, lm), 0.0);
  }
}

// Every D coefficient is the derivative of the one-centre energy along its projection sum:
// central differences for the local and the gradient-corrected functional, unpolarized,
// collinear and noncollinear magnetic.
TEST_F(PawRun, CoefficientsAreEnergyDerivatives) {
  for (const char* f : {"PZ", "PBE"})
    for (int nspin : {1, 2, 4}) {
      SCOPED_TRACE(std::string(f) + " nspin " + std::to_string(nspin));
      set_run(1, f, nspin);
      // The gradient term's D coefficients take the divergence of the flux by the three-point
      // radial rule: they match the derivative of the energy on the mesh to the mesh's
      // discretization (about 1e-3 of D here; see mpi_test_paw_terms.cpp).
      const bool gga = std::string(f) == "PBE";
      farray<double, 3> b = sample_becsum(nspin);
      farray<double, 3> d(pv::ddd_paw.extent(1), 1, nspin), d_no_e(d);
      double e = 0.0;
      po::paw_potential(b.view(), d.view(), &e);
      po::paw_potential(b.view(), d_no_e.view());
      for (std::size_t k = 0; k < d.size(); ++k) ASSERT_EQ(d.data()[k], d_no_e.data()[k]);
      const double h = 1e-4;
      // Pairs s-s, s1-s2, s-p, s2-s2, p-p diagonal and off-diagonal; every component but the
      // second magnetization component of the noncollinear case.
      for (int s = 1; s <= nspin; ++s)
        for (int p : {1, 2, 3, 6, 10, 11, 15}) {
          if (nspin == 4 && s == 3) continue;
          farray<double, 3> bp = b, bm = b;
          bp(p, 1, s) += h;
          bm(p, 1, s) -= h;
          const double fd = (energy_of(bp) - energy_of(bm)) / (2 * h);
          EXPECT_NEAR(d(p, 1, s), fd, 1e-6 + (gga ? 2e-3 * std::abs(fd) : 0.0))
              << "pair " << p << " component " << s;
        }
      clear_run();
    }
}

// The gradient-correction energy of a spherical density equals the radial integral of the PBE
// minus local energy densities given by libxc, at the density and its radial derivative on the
// mesh (the same three-point rule the one-centre gradient uses).
TEST_F(PawRun, GradientCorrectionAgainstLibxc) {
  set_run(1, "PBE", 1);
  const pv::paw_info info{1, 1, uspp_param::upf(1).mesh_size, 3, 3, 2};
  const int m = info.mesh;
  const auto& g = read_pseudo_mod::rgrid(1);
  po::paw_group_comm = MPI_COMM_SELF;
  po::group_size = 1;
  po::group_rank = 0;
  po::first_point = 1;
  po::last_point = pv::rad(1).n_points;
  farray<double, 3> rho(m, 9, 1), v(m, 9, 1);
  rho.fill(0.0);
  v.fill(0.0);
  std::vector<double> core(m), n(m);
  for (int k = 1; k <= m; ++k) {
    const double r = g.r(k);
    n[k - 1] = 0.8 * std::exp(-0.7 * r * r) + 0.3 * std::exp(-2.5 * r);
    rho(k, 1, 1) = std::sqrt(4.0 * pi) * r * r * n[k - 1];
    core[k - 1] = 0.0;
  }
  double e = 0.0;
  po::paw_gcxc_potential(info, rho.view(), fview<const double, 1>(core.data(), m), v.view(), &e);
  po::paw_group_comm = MPI_COMM_NULL;

  xc_func_type fx, fc, lx, lc;
  xc_func_init(&fx, XC_GGA_X_PBE, XC_UNPOLARIZED);
  xc_func_init(&fc, XC_GGA_C_PBE, XC_UNPOLARIZED);
  xc_func_init(&lx, XC_LDA_X, XC_UNPOLARIZED);
  xc_func_init(&lc, XC_LDA_C_PW_MOD, XC_UNPOLARIZED);
  std::vector<double> f(m), gnum(m);
  radial_gradient(fview<const double, 1>(n.data(), m), fview<double, 1>(gnum.data(), m), g.r.view(),
                  m, 0);
  for (int k = 1; k <= m; ++k) {
    double nk = n[k - 1], sigma = gnum[k - 1] * gnum[k - 1], ex, ec, e1, e2;
    if (nk <= 1e-6 || sigma <= 1e-10) {
      f[k - 1] = 0.0;
      continue;
    }
    xc_gga_exc(&fx, 1, &nk, &sigma, &ex);
    xc_gga_exc(&fc, 1, &nk, &sigma, &ec);
    xc_lda_exc(&lx, 1, &nk, &e1);
    xc_lda_exc(&lc, 1, &nk, &e2);
    f[k - 1] = 4.0 * pi * g.r2(k) * nk * (ex + ec - e1 - e2) * 2.0;
  }
  for (auto* x : {&fx, &fc, &lx, &lc}) xc_func_end(x);

  double want = 0.0;
  simpson(m, fview<const double, 1>(f.data(), m), g.rab.view(), want);
  EXPECT_NEAR(e, want, 1e-4 * std::abs(want));
  EXPECT_GT(std::abs(want), 1e-2);
}

// D coefficients and energy do not depend on how atoms and angular points are shared: the
// image of all processes against each process alone.
TEST_F(PawRun, ProcessLayoutDoesNotChangeTheResults) {
  for (const char* f : {"PZ", "PBE"}) {
    set_run(2, f, 2);
    farray<double, 3> b = sample_becsum(2);
    farray<double, 3> d(pv::ddd_paw.extent(1), 2, 2), d1(d);
    double e = 0.0, e1 = 0.0;
    po::paw_potential(b.view(), d.view(), &e);
    mp_images::image_comm = MPI_COMM_SELF;
    mp_images::nproc_image = 1;
    mp_images::image_rank = 0;
    po::paw_potential(b.view(), d1.view(), &e1);
    use_world();
    EXPECT_NEAR(e, e1, 1e-12 * std::abs(e1));
    for (std::size_t k = 0; k < d.size(); ++k)
      EXPECT_NEAR(d.data()[k], d1.data()[k], 1e-12 * (1.0 + std::abs(d1.data()[k])));
    EXPECT_NE(d(1, 1, 1), d(1, 2, 1));  // the two atoms' sums differ
    clear_run();
  }
}

// Starting sums: the stop before becsum exists; the dataset occupations over 2l+1 on the
// diagonal; off-diagonal pairs zero for "atomic" and within (-0.05, 0.05] for "atomic+random".
TEST_F(PawRun, StartingProjectionSums) {
  set_run(2, "PZ", 1);
  symm_base::nsym = 1;
  expect_fatal([] { paw_init::paw_atomic_becsum(); }, "PAW_init_becsum",
               "Something bad has happened: becsum is not allocated yet", 1);
  const int npair = static_cast<int>(pv::ddd_paw.extent(1));
  uspp::becsum.allocate(npair, 2, 1);
  for (const char* start : {"atomic", "atomic+random"}) {
    control_flags::wfc_start =
        std::string(start) + std::string(30 - std::string(start).size(), ' ');
    paw_init::paw_atomic_becsum();
    int nonzero = 0;
    for (int na = 1; na <= 2; ++na)
      for (int ih = 1; ih <= 5; ++ih)
        for (int jh = ih; jh <= 5; ++jh) {
          const double x = uspp::becsum(uspp::ijtoh(ih, jh, 1), na, 1);
          if (ih == jh) {
            const int b = uspp::indv(ih, 1), l = uspp::nhtol(ih, 1);
            EXPECT_DOUBLE_EQ(x, 0.5 * b / (2 * l + 1));
          } else if (std::string(start) == "atomic") {
            EXPECT_EQ(x, 0.0);
          } else {
            EXPECT_GT(x, -0.05);
            EXPECT_LE(x, 0.05);
            nonzero += x != 0.0;
          }
        }
    if (std::string(start) != "atomic") EXPECT_GT(nonzero, 10);
    for (std::size_t k = 0; k < uspp::becsum.size(); ++k)
      EXPECT_EQ(scf_state::rho.becsum.data()[k], uspp::becsum.data()[k]);
  }
  scf_state::rho.becsum.deallocate();
}

// Datasets the one-centre terms cannot treat are refused at set-up.
TEST_F(PawRun, UnusableDatasetsAreRefused) {
  set_run(1, "PZ", 1);
  paw_init::deallocate_paw_internals();
  uspp_param::upf(1).lll(3) = 4;
  expect_fatal([] { paw_init::paw_init_onecenter(); }, "PAW_init_onecenter",
               "PAW dataset of species 1 has a projector with l above 3: the PAW "
               "symmetrization stops at l = 3",
               1);
  uspp_param::upf(1).lll(3) = 1;
  uspp_param::upf(1).has_wfc = false;
  uspp_param::upf(1).paw.ae_products.deallocate();
  expect_fatal([] { paw_init::paw_init_onecenter(); }, "PAW_init_onecenter",
               "PAW dataset of species 1 gives no all-electron and pseudo partial waves", 1);
}
