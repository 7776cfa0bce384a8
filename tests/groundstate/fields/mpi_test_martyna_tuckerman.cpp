// The Martyna-Tuckerman correction over 1, 2 and 4 processes: the Hartree energy of an isolated
// Gaussian charge against its analytic self-energy in two cells, the Ewald energy of two point
// ions against their bare Coulomb energy, the force correction against finite differences of
// the energy corrections, and the life cycle of the kernel.
#include <gtest/gtest.h>
#include <mpi.h>

#include <cmath>
#include <numbers>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "groundstate/potentials/v_of_rho.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/groundstate/potentials_test_grid.hpp"
#include "tests/support/world.hpp"

using namespace sorvane;
using namespace potgrid;
namespace mt = sorvane::martyna_tuckerman;

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const cell_vectors cubic = {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
const cell_vectors skewed = {{{1.0, 0.0, 0.0}, {0.15, 1.05, 0.0}, {-0.1, 0.1, 0.95}}};
constexpr double pi = std::numbers::pi;

struct mt_on {
  explicit mt_on(double ecutrho) {
    gvect::ecutrho = ecutrho;
    mt::mt_correction_on = true;
    mt::tag_wg_corr_as_obsolete();
  }
  ~mt_on() {
    mt::mt_correction_on = false;
    mt::tag_wg_corr_as_obsolete();
  }
};

// Structure factors sum_a exp(-i 2 pi G.tau_a) of the atoms of each species.
farray<cplx, 2> structure_factors(int ntyp, const farray<int, 1>& ityp,
                                  const farray<double, 2>& tau) {
  farray<cplx, 2> strf(std::max(gvect::ngm, 1), ntyp);
  for (int na = 1; na <= tau.extent(2); ++na)
    for (int ig = 1; ig <= gvect::ngm; ++ig) {
      const double arg = 2 * pi *
                         (gvect::g(1, ig) * tau(1, na) + gvect::g(2, ig) * tau(2, na) +
                          gvect::g(3, ig) * tau(3, na));
      strf(ig, ityp(na)) += cplx(std::cos(arg), -std::sin(arg));
    }
  return strf;
}

}  // namespace

// E_H = q^2 sqrt(2 alpha / pi) Ry for a Gaussian of exponent alpha alone in space, whatever the
// cell around it and in the k and Gamma forms (the periodic sum alone differs by the images).
TEST(MartynaTuckerman, GaussianHartreeEnergyIsTheIsolatedOne) {
  const double q = 1.3, a = 1.2;
  const double exact = q * q * std::sqrt(2 * a / pi);
  for (bool gamma : {false, true})
    for (double L : {14.0, 18.0}) {
      SCOPED_TRACE((gamma ? "gamma L " : "k L ") + std::to_string(L));
      grid gr(L, cubic, 120.0, gamma, world);
      mt_on on(120.0);
      spin_layout::nspin = 1;
      const vec3 c{0.45 * L, 0.52 * L, 0.5 * L};
      auto rho = grid::density({grid::field([&](const vec3& x) {
        double r2 = 0;
        for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
        return q * std::pow(a / pi, 1.5) * std::exp(-a * r2);
      })});
      farray<double, 2> v(grid::nnr(), 1);
      double ehart = 0, charge = 0;
      v_h(rho.g_space.view(), ehart, charge, v.view());
      EXPECT_NEAR(charge, q, 1e-9);
      EXPECT_NEAR(ehart, exact, 1e-6);
      EXPECT_GT(mt::mt_alpha, 0.0);
      EXPECT_NEAR(mt::mt_beta, 0.5 / mt::mt_alpha, 1e-15);

      // Near the charge the potential is that of the isolated charge, 2 q erf(sqrt(a) d)/d, up
      // to a constant (the average of the potential is not fixed).
      double hi = -1e300, lo = 1e300;
      for (int r = 1; r <= grid::npoints(); ++r) {
        const vec3 x = grid::position(r);
        double d2 = 0;
        for (int i = 0; i < 3; ++i) d2 += (x[i] - c[i]) * (x[i] - c[i]);
        const double d = std::sqrt(d2);
        if (d > 4.0) continue;
        const double exact_v =
            d < 1e-8 ? 4 * q * std::sqrt(a / pi) : 2 * q * std::erf(std::sqrt(a) * d) / d;
        hi = std::max(hi, v(r, 1) - exact_v);
        lo = std::min(lo, v(r, 1) - exact_v);
      }
      EXPECT_LT(max_over_world(hi) + max_over_world(-lo), 1e-5);
    }
}

// Ewald energy of two ions with the correction: the bare Coulomb energy 2 Z1 Z2 / d Ry.
TEST(MartynaTuckerman, EwaldEnergyOfTwoIonsIsTheirCoulombEnergy) {
  for (bool gamma : {false, true}) {
    SCOPED_TRACE(gamma ? "gamma" : "k");
    const double L = 16.0;
    grid gr(L, cubic, 160.0, gamma, world);
    mt_on on(160.0);
    farray<int, 1> ityp(2);
    ityp(1) = 1, ityp(2) = 2;
    farray<double, 2> tau(3, 2);
    tau(1, 1) = 0.40, tau(2, 1) = 0.50, tau(3, 1) = 0.45;
    tau(1, 2) = 0.55, tau(2, 2) = 0.42, tau(3, 2) = 0.58;
    const std::vector<double> zv = {1.0, 2.0};
    const auto strf = structure_factors(2, ityp, tau);
    double d2 = 0;
    for (int i = 1; i <= 3; ++i) d2 += std::pow((tau(i, 1) - tau(i, 2)) * L, 2);
    const double e = ewald(L, 2, 2, ityp.view(), zv, cell_base::at.view(), cell_base::bg.view(),
                           tau.view(), cell_base::omega, gvect::g.view(), gvect::gg.view(),
                           gvect::ngm, gvect::gcutm, gvect::first_nonzero_g, gamma, strf.view());
    EXPECT_NEAR(e, 2 * 1.0 * 2.0 / std::sqrt(d2), 1e-5);
  }
}

// The force correction is minus the derivative of the ionic and electron-ion corrections, in a
// skewed cell with a Gaussian electron cloud and two ions.
TEST(MartynaTuckerman, ForceIsMinusTheDerivativeOfTheEnergyCorrections) {
  const double L = 12.0;
  grid gr(L, skewed, 60.0, false, world);
  mt_on on(60.0);
  const int nat = 2, ntyp = 2;
  farray<int, 1> ityp(nat);
  ityp(1) = 1, ityp(2) = 2;
  const std::vector<double> zv = {3.0, 1.5};
  const vec3 c{0.5 * L, 0.45 * L, 0.5 * L};
  auto rho = grid::density({grid::field([&](const vec3& x) {
    double r2 = 0;
    for (int i = 0; i < 3; ++i) r2 += (x[i] - c[i]) * (x[i] - c[i]);
    return 4.0 * std::pow(0.8 / pi, 1.5) * std::exp(-0.8 * r2);
  })});
  auto energy = [&](const farray<double, 2>& tau) {
    const auto strf = structure_factors(ntyp, ityp, tau);
    farray<cplx, 1> vloc(std::max(gvect::ngm, 1));
    mt::wg_corr_loc(cell_base::omega, ntyp, gvect::ngm, zv, strf.view(), vloc.view());
    double e = mt::wg_corr_ewald(cell_base::omega, ntyp, gvect::ngm, zv, strf.view());
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      e += cell_base::omega * std::real(std::conj(rho.g_space(ig, 1)) * vloc(ig));
    MPI_Allreduce(MPI_IN_PLACE, &e, 1, MPI_DOUBLE, MPI_SUM, world);
    return e;
  };
  farray<double, 2> tau(3, nat);
  tau(1, 1) = 0.38, tau(2, 1) = 0.47, tau(3, 1) = 0.52;
  tau(1, 2) = 0.61, tau(2, 2) = 0.40, tau(3, 2) = 0.44;
  farray<double, 2> force(3, nat);
  const auto strf = structure_factors(ntyp, ityp, tau);
  mt::wg_corr_force(true, cell_base::omega, nat, ntyp, ityp.view(), gvect::ngm, gvect::g.view(),
                    tau.view(), zv, strf.view(), 1, rho.g_space.view(), force.view());
  const double h = 1e-4;  // bohr
  double largest = 0;
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) {
      auto tp = tau, tm = tau;
      tp(i, na) += h / L;
      tm(i, na) -= h / L;
      const double fd = -(energy(tp) - energy(tm)) / (2 * h);
      EXPECT_NEAR(force(i, na), fd, 1e-6) << "atom " << na << " direction " << i;
      largest = std::max(largest, std::abs(fd));
    }
  EXPECT_GT(largest, 1e-3);  // the correction is not trivially zero here
}

// Users build the kernel once; a tag makes the next user rebuild it.
TEST(MartynaTuckerman, KernelIsBuiltOnceAndRebuiltAfterATag) {
  grid gr(10.0, cubic, 40.0, true, world);
  mt_on on(40.0);
  farray<int, 1> ityp(1);
  ityp(1) = 1;
  farray<double, 2> tau(3, 1);
  const std::vector<double> zv = {1.0};
  const auto strf = structure_factors(1, ityp, tau);
  EXPECT_FALSE(mt::wg_corr_up_to_date);
  const double e1 = mt::wg_corr_ewald(cell_base::omega, 1, gvect::ngm, zv, strf.view());
  EXPECT_TRUE(mt::wg_corr_up_to_date);
  mt::wg_corr(1) += 1.0;  // a kernel that is not rebuilt keeps this
  const double e2 = mt::wg_corr_ewald(cell_base::omega, 1, gvect::ngm, zv, strf.view());
  EXPECT_NE(e1, e2);
  mt::tag_wg_corr_as_obsolete();
  EXPECT_TRUE(mt::wg_corr.allocated());
  const double e3 = mt::wg_corr_ewald(cell_base::omega, 1, gvect::ngm, zv, strf.view());
  EXPECT_DOUBLE_EQ(e1, e3);
  // A cut-off too low for any range split is fatal.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  gvect::ecutrho = 1.0e-3;
  mt::tag_wg_corr_as_obsolete();
  try {
    mt::init_wg_corr();
    ADD_FAILURE() << "no stop";
  } catch (const fatal_stop_error& e) {
    EXPECT_EQ(e.info.routine, "init_wg_corr");
    EXPECT_EQ(e.info.message, "optimal alpha not found");
  }
}
