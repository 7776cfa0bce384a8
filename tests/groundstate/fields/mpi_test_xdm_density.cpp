// XDM density analysis on a real grid with the synthetic PAW silicon (valence: a Gaussian of
// four electrons; all-electron core 50 exp(-8 r)): the free-atom volume against its closed
// form; for a free atom in a large box the volume against the free volume and the
// exchange-hole moments against direct radial integrals of the Becke-Roussel hole of the
// analytic density; nspin 1 against equal spins; the PAW one-centre correction against its
// radial integral; the whole evaluation with its report, the capped polarizability and the
// failures. Runs on 1, 2 and 4 processes.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "groundstate/density/scf_state.hpp"
#include "groundstate/fields/xdm_module.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "numeric/radial_integration.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/mp_images.hpp"
#include "structure/control_flags.hpp"
#include "tests/groundstate/paw_test_dataset.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "xc/dispersion_settings.hpp"

using namespace sorvane;
namespace x = xdm_module;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double zion = 4.0, sg = 1.1;  // valence charge and Gaussian width of the species
constexpr double box = 20.0;

double gauss(double r) {
  return zion * std::exp(-r * r / (2 * sg * sg)) / std::pow(2.0 * pi * sg * sg, 1.5);
}
// tau of the test: the Weizsaecker term plus a Thomas-Fermi-like term, so that D > 0.
double tau_of(double r) {
  const double rho = gauss(r), g = rho * r / (sg * sg);
  return 0.25 * g * g / rho + 0.3 * std::pow(rho, 5.0 / 3.0);
}

// Points up to the first radius beyond 10 bohr, made odd, as the reader counts them.
int integration_points(const radial_grids::radial_grid_type& g) {
  int i = 1;
  while (i <= g.mesh && g.r(i) <= 10.0) ++i;
  if (i > g.mesh) i = g.mesh;
  return 2 * ((i + 1) / 2) - 1;
}

double nearest_distance(const potgrid::vec3& p, const double c[3]) {
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) {
    double d = p[k] - c[k];
    d -= box * std::round(d / box);
    d2 += d * d;
  }
  return std::sqrt(d2);
}

class XdmDensity : public ::testing::Test {
 protected:
  void TearDown() override {
    x::cleanup_xdm();
    scf_state::rho = {};
    ions_base::tau.deallocate();
    read_pseudo_mod::msh.deallocate();
    ions_base::atm[0] = "";
    control_flags::relax_run = false;
    paw_test::clear_run();
    grid_.reset();
  }

  // nat silicon atoms (the first at centre) in the cubic box, the grid, the XDM set-up.
  void start(const std::vector<potgrid::vec3>& tau_alat, int nspin, double ecutrho = 40.0) {
    const int nat = static_cast<int>(tau_alat.size());
    grid_.reset();  // the old grid's release must come before the new one is built
    grid_ = std::make_unique<potgrid::grid>(
        box, potgrid::cell_vectors{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, ecutrho, false,
        MPI_COMM_WORLD);
    paw_test::set_run(nat, "PZ", nspin);
    ions_base::atm[0] = "Si";
    read_pseudo_mod::msh.allocate(1);
    read_pseudo_mod::msh(1) = integration_points(read_pseudo_mod::rgrid(1));
    ions_base::tau.allocate(3, nat);
    for (int a = 1; a <= nat; ++a)
      for (int c = 1; c <= 3; ++c) ions_base::tau(c, a) = tau_alat[a - 1][c - 1];
    dispersion::xdm_a1 = 0.6836;
    dispersion::xdm_a2 = 1.5045;
    x::cleanup_xdm();
    x::init_xdm();
  }

  // The density record: the analytic valence of every atom (nearest image), split over nspin
  // equal channels and scaled by scale; becsum zero.
  void set_density(int nspin, double scale = 1.0) {
    const int nat = ions_base::nat;
    auto rho_at = [&](const potgrid::vec3& p, bool kinetic) {
      double s = 0.0;
      for (int a = 1; a <= nat; ++a) {
        const double c[3] = {box * ions_base::tau(1, a), box * ions_base::tau(2, a),
                             box * ions_base::tau(3, a)};
        const double r = nearest_distance(p, c);
        s += kinetic ? tau_of(r) : gauss(r);
      }
      return scale * s / nspin;
    };
    std::vector<farray<double, 1>> comps, kin;
    for (int s = 0; s < nspin; ++s) {
      comps.push_back(
          potgrid::grid::field([&](const potgrid::vec3& p) { return rho_at(p, false); }));
      kin.push_back(potgrid::grid::field([&](const potgrid::vec3& p) { return rho_at(p, true); }));
    }
    scf_state::rho = potgrid::grid::density(comps, kin);
    const int nh = uspp_param::nh(1);
    scf_state::rho.becsum.allocate(nh * (nh + 1) / 2, nat, nspin);
  }

  std::unique_ptr<potgrid::grid> grid_;
};

}  // namespace

TEST_F(XdmDensity, FreeAtomVolumeAndMomentsOfAnAtomInABox) {
  start({{0.5, 0.5, 0.5}}, 1, 80.0);
  // Free volume: 4 pi int r^5 (valence + core) dr in closed form.
  const double v_val = zion * std::pow(sg, 3) * 32.0 * pi / std::pow(2.0 * pi, 1.5);
  const double v_core = 4.0 * pi * 50.0 * 120.0 / std::pow(8.0, 6);
  EXPECT_NEAR(x::afree(1), v_val + v_core, 1e-7 * (v_val + v_core));
  const auto& g = read_pseudo_mod::rgrid(1);
  EXPECT_DOUBLE_EQ(x::rfree_cut2(1), std::pow(g.r(read_pseudo_mod::msh(1)), 2));
  EXPECT_GT(x::rcore_cut2(1), 4.0);  // the core ends where 50 exp(-8 r) falls to 1e-8
  EXPECT_LT(x::rcore_cut2(1), 9.0);

  set_density(1);
  farray<double, 1> avol(1);
  x::xdm_moments_volumes(avol.view());
  // The density is the promolecular one: the volume ratio is 1 to the grid's accuracy (1e-5 at
  // this cut-off, 1e-3 at a quarter of it, from the core cusp).
  EXPECT_NEAR(avol(1) / x::afree(1), 1.0, 1e-4);

  // Moments: 4 pi int r^2 rho (r^l - max(r - b, 0)^l)^2 dr with b from the analytic density,
  // its gradient, Laplacian and tau (each halved: one spin channel of two).
  const int n = read_pseudo_mod::msh(1);
  double ref[3] = {0, 0, 0};
  for (int l = 1; l <= 3; ++l) {
    farray<double, 1> f(n);
    for (int k = 1; k <= n; ++k) {
      const double r = g.r(k), rho = gauss(r);
      const double gr = rho * r / (sg * sg),
                   lap = rho * (r * r / std::pow(sg, 4) - 3.0 / (sg * sg));
      double b = 0.0;
      if (rho >= 1e-14) b = x::becke_roussel_b(0.5 * rho, 0.5 * tau_of(r), 0.5 * gr, 0.5 * lap);
      const double c = std::max(r - b, 0.0);
      f(k) = 4.0 * pi * r * r * rho * std::pow(std::pow(r, l) - std::pow(c, l), 2);
    }
    simpson(n, f.view(), g.rab.view(), ref[l - 1]);
  }
  // Grid accuracy at this cut-off: M1 carries the kink where b reaches r and converges slowly
  // (2e-4 here, 2e-5 at four times the cut-off); M2 and M3 are smooth.
  const double tol[3] = {5e-4, 2e-5, 2e-6};
  for (int l = 1; l <= 3; ++l) {
    SCOPED_TRACE(l);
    EXPECT_NEAR(x::ml(l, 1), ref[l - 1], tol[l - 1] * ref[l - 1]);
  }
}

// nspin 1 and two equal spin channels give the same volumes and moments.
TEST_F(XdmDensity, EqualSpinsAsUnpolarized) {
  const std::vector<potgrid::vec3> tau = {{0.4, 0.45, 0.5}, {0.52, 0.6, 0.47}};
  start(tau, 1, 30.0);
  set_density(1);
  farray<double, 1> v1(2);
  x::xdm_moments_volumes(v1.view());
  const farray<double, 2> m1 = x::ml;
  TearDown();
  start(tau, 2, 30.0);
  set_density(2);
  farray<double, 1> v2(2);
  x::xdm_moments_volumes(v2.view());
  for (int a = 1; a <= 2; ++a) {
    EXPECT_NEAR(v2(a), v1(a), 1e-12 * v1(a));
    for (int l = 1; l <= 3; ++l) EXPECT_NEAR(x::ml(l, a), m1(l, a), 1e-12 * m1(l, a));
  }
  // Two overlapping atoms share their density: each keeps less than its free volume.
  EXPECT_LT(v1(1), x::afree(1));
}

// The one-centre correction on the grid against radial integrals of the all-electron minus
// pseudo one-centre densities: its r^2 moment (channel l = 0) and its z r^2 moment (channel
// l = 1, Y_10 = sqrt(3 / 4 pi) z / r). The charge itself is restored by the augmentation and
// vanishes.
TEST_F(XdmDensity, PawCorrectionAgainstRadialMoments) {
  start({{0.37, 0.52, 0.44}}, 1, 160.0);
  set_density(1);
  auto& bs = scf_state::rho.becsum;
  for (int p = 1; p <= bs.extent(1); ++p) bs(p, 1, 1) = 0.3 / p - 0.05;
  farray<double, 1> add(grid_->nnr());
  x::paw_make_ae_charge_xdm(add.view());
  const double c[3] = {box * 0.37, box * 0.52, box * 0.44};
  auto rel = [&](int r, int k) {
    const auto p = potgrid::grid::position(r);
    double d = p[k] - c[k];
    return d - box * std::round(d / box);
  };
  const double g_r2 = grid_->integral([&](int r) {
    const double dx = rel(r, 0), dy = rel(r, 1), dz = rel(r, 2);
    return add(r) * (dx * dx + dy * dy + dz * dz);
  });
  const double g_zr2 = grid_->integral([&](int r) {
    const double dx = rel(r, 0), dy = rel(r, 1), dz = rel(r, 2);
    return add(r) * dz * (dx * dx + dy * dy + dz * dz);
  });

  const auto& u = uspp_param::upf(1);
  const auto& g = read_pseudo_mod::rgrid(1);
  const int m = g.mesh, L2 = (u.l_max_rho + 1) * (u.l_max_rho + 1);
  ASSERT_GE(L2, 4);
  const paw_onecenter::paw_info info{1, 1, m, u.number_of_proj, u.l_max_rho + 1, 1};
  farray<double, 3> ae(m, L2, 1), ps(m, L2, 1);
  paw_onecenter::paw_rho_lm(info, bs.view(), u.paw.ae_products.view(), ae.view());
  paw_onecenter::paw_rho_lm(info, bs.view(), u.paw.ps_products.view(), ps.view(),
                            u.qfunc_by_l.view());
  const int K = u.kkbeta;
  farray<double, 1> f(K);
  double r_r2 = 0.0, r_zr2 = 0.0;
  for (int k = 1; k <= K; ++k)
    f(k) = (ae(k, 1, 1) - ps(k, 1, 1)) * std::sqrt(4.0 * pi) * g.r(k) * g.r(k);
  simpson(K, f.view(), g.rab.view(), r_r2);
  for (int k = 1; k <= K; ++k)
    f(k) = (ae(k, 2, 1) - ps(k, 2, 1)) * std::sqrt(4.0 * pi / 3.0) * std::pow(g.r(k), 3);
  simpson(K, f.view(), g.rab.view(), r_zr2);
  // The synthetic dataset's correction does not vanish exactly at the sphere's edge, so the grid
  // sums converge only as the grid step (within 0.5 % and 8 % from 80 to 640 Ry): these bounds
  // check the channels, their orientation and the radial scaling, not the quadrature.
  EXPECT_GT(std::abs(r_r2), 1e-4);
  EXPECT_GT(std::abs(r_zr2), 1e-5);
  EXPECT_NEAR(g_r2, r_r2, 1e-2 * std::abs(r_r2));
  EXPECT_NEAR(g_zr2, r_zr2, 0.12 * std::abs(r_zr2));
}

// The whole evaluation: report blocks, polarizabilities, the cap at the free value, the saved
// results and the accessors, and the failures.
TEST_F(XdmDensity, WholeEvaluation) {
  start({{0.4, 0.45, 0.5}, {0.55, 0.5, 0.52}}, 1, 30.0);
  set_density(1);
  testing::internal::CaptureStdout();
  const double e = x::energy_xdm();
  const std::string report = testing::internal::GetCapturedStdout();
  EXPECT_LT(e, 0.0);
  if (mp_images::image_rank == 0) {
    for (const char* s :
         {"* XDM dispersion", "+ Volumes and moments", "+ Dispersion coefficients",
          "  Evdw(total,Ry)   = ", "  Fvdw (002,Ry/bohr) = ", "  sigma_vdw (GPa) = "})
      EXPECT_NE(report.find(s), std::string::npos) << s;
  }
  const double afree_alpha = x::alpha_free(14);
  EXPECT_NEAR(afree_alpha, 5.38 / 0.1481847095290449, 1e-12);
  for (int a = 1; a <= 2; ++a) EXPECT_LT(x::alpha(a), afree_alpha);
  EXPECT_TRUE(x::coef_ready);
  // The saved results are the pair stage of the coefficients, in Rydberg units.
  const x::pair_result p = x::xdm_pair_stage();
  EXPECT_NEAR(e, 2.0 * p.e, 1e-14 * std::abs(e));
  farray<double, 2> f(3, 2);
  x::force_xdm(f.view(), 2);
  for (int a = 1; a <= 2; ++a)
    for (int c = 1; c <= 3; ++c) EXPECT_DOUBLE_EQ(f(c, a), 2.0 * p.f(c, a));
  const farray<double, 2> s = x::stress_xdm();
  EXPECT_DOUBLE_EQ(s(1, 1), 2.0 * p.sigma(1, 1));
  // The GPa lines are the Ry/bohr^3 values times 14710.505401859524.
  if (mp_images::image_rank == 0) {
    const auto at = report.find("  sigma_vdw (GPa) = ");
    ASSERT_NE(at, std::string::npos);
    std::istringstream line(report.substr(at + 20));
    double gpa = 0.0;
    line >> gpa;
    EXPECT_NEAR(gpa, s(1, 1) * 14710.505401859524, 1e-10 * std::abs(gpa));
  }
  // Forces of another geometry are not handed out.
  ions_base::tau(1, 2) += 0.01;
  EXPECT_THROW(x::force_xdm(f.view(), 2), fatal_stop_error);
  ions_base::tau(1, 2) -= 0.01;

  // In a BFGS relaxation the second evaluation reuses the coefficients and prints no tables.
  control_flags::relax_run = true;
  const double c6 = x::cpair(1, 2, 2);
  set_density(1, 0.5);
  testing::internal::CaptureStdout();
  const double e2 = x::energy_xdm();
  const std::string second = testing::internal::GetCapturedStdout();
  EXPECT_EQ(e2, e);
  EXPECT_EQ(x::cpair(1, 2, 2), c6);
  EXPECT_EQ(second.find("+ Volumes and moments"), std::string::npos);
  control_flags::relax_run = false;

  // A density that gives each atom more than its free volume: exactly the free polarizability.
  set_density(1, 1.6);
  testing::internal::CaptureStdout();
  (void)x::energy_xdm();
  (void)testing::internal::GetCapturedStdout();
  for (int a = 1; a <= 2; ++a) EXPECT_EQ(x::alpha(a), afree_alpha);

  // Failures: a second set-up without clean-up; a noncollinear run.
  try {
    x::init_xdm();
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& err) {
    EXPECT_EQ(err.info.routine, "energy_xdm");
    EXPECT_EQ(err.info.message, "allocation failed: c6, c8, c10, rvdw");
  }
  spin_layout::nspin = 4;
  try {
    (void)x::energy_xdm();
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& err) {
    EXPECT_EQ(err.info.message, "nspin > 2 not implemented");
  }
  spin_layout::nspin = 1;
}
