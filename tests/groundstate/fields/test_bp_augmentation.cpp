// The augmentation terms of Berry-phase overlaps on a species with Gaussian augmentation
// functions, against the closed form
//   int_0^inf r^(L+2) exp(-r^2) j_L(q r) dr = sqrt(pi) q^L exp(-q^2/4) / 2^(L+2),
// the angular sums of qvan3 for s-s and s-p pairs, the species left alone, the refused indices;
// and the smearing refusal of c_phase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "groundstate/fields/bp_augmentation.hpp"
#include "groundstate/fields/c_phase.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;

namespace {

constexpr double pi = std::numbers::pi;

double closed_form(int L, double q) {
  return std::sqrt(pi) * std::pow(q, L) * std::exp(-q * q / 4.0) / std::pow(2.0, L + 2);
}

struct BpAugmentation : testing::Test {
  fatal_stop_handler previous;
  farray<double, 4> qr{2, 2, 3, 1};
  void SetUp() override {
    previous = set_fatal_stop_handler(throwing_fatal_stop_handler);
    ions_base::nsp = 1;
    cell_base::omega = 123.0;
    // One species: an s and a p projector; pairs (1,1), (1,2), (2,2) at 1, 2, 3.
    uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(1);
    auto& u = uspp_param::upf(1);
    u.is_ultrasoft = true;
    u.number_of_proj = 2;
    u.lll.allocate(2);
    u.lll(1) = 0;
    u.lll(2) = 1;
    const int mesh = 801;  // r from exp(-7) to about 12 bohr
    const double xmin = -7.0, dx = 0.0125;
    read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(1);
    auto& grid = read_pseudo_mod::rgrid(1);
    grid.mesh = mesh;
    grid.r.allocate(mesh);
    grid.rab.allocate(mesh);
    u.kkbeta = mesh;
    u.qfunc.allocate(mesh, 3);
    for (int i = 1; i <= mesh; ++i) {
      const double r = std::exp(xmin + (i - 1) * dx);
      grid.r(i) = r;
      grid.rab(i) = r * dx;
      u.qfunc(i, 1) = r * r * std::exp(-r * r);
      u.qfunc(i, 2) = r * r * r * std::exp(-r * r);
      u.qfunc(i, 3) = r * r * std::exp(-r * r);
    }
    uspp_param::nbeta_max = 2;
    uspp_param::lmaxq = 3;
    uspp_param::nh(1) = 4;
    uspp_param::nh_max = 4;
    uspp::indv = farray<int, 2>(4, 1);
    uspp::nhtolm = farray<int, 2>(4, 1);
    for (int ih = 1; ih <= 4; ++ih) {
      uspp::indv(ih, 1) = ih == 1 ? 1 : 2;
      uspp::nhtolm(ih, 1) = ih;
    }
    uspp::aainit(2);
    qr.fill(-7.0);  // sentinel: entries never written keep it
  }
  void TearDown() override {
    set_fatal_stop_handler(previous);
    uspp_param::upf.deallocate();
    read_pseudo_mod::rgrid.deallocate();
    uspp::indv.deallocate();
    uspp::nhtolm.deallocate();
    ions_base::nsp = 0;
    band_set::degauss = 0.0;
  }
  // The lmaxq^2 = 9 real harmonics of the direction of q.
  static farray<double, 1> harmonics(const double (&q)[3]) {
    farray<double, 2> g(3, 1), ylm(1, 9);
    farray<double, 1> gg(1);
    for (int c = 1; c <= 3; ++c) g(c, 1) = q[c - 1];
    gg(1) = q[0] * q[0] + q[1] * q[1] + q[2] * q[2];
    ylmr2(9, 1, g.view(), gg.view(), ylm.view());
    farray<double, 1> y(9);
    for (int lm = 1; lm <= 9; ++lm) y(lm) = ylm(1, lm);
    return y;
  }
  static std::string message_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const fatal_stop_error& e) {
      return e.info.message;
    }
    return "";
  }
};

TEST_F(BpAugmentation, RadialIntegralsMatchTheClosedForm) {
  const double scale = 4.0 * pi / cell_base::omega;
  for (double q : {0.0, 0.37, 1.9}) {
    qr.fill(-7.0);
    calc_btq(q, qr.view(), 0);
    EXPECT_NEAR(qr(1, 1, 1, 1), scale * closed_form(0, q), 1e-8) << q;
    EXPECT_NEAR(qr(1, 2, 2, 1), scale * closed_form(1, q), 1e-8) << q;
    EXPECT_EQ(qr(1, 2, 2, 1), qr(2, 1, 2, 1));
    EXPECT_NEAR(qr(2, 2, 1, 1), scale * closed_form(0, q), 1e-8) << q;
    // Angular momenta the pairs do not allow stay untouched.
    EXPECT_EQ(qr(1, 1, 2, 1), -7.0);
    EXPECT_EQ(qr(1, 2, 1, 1), -7.0);
    EXPECT_EQ(qr(1, 2, 3, 1), -7.0);
    EXPECT_EQ(qr(2, 2, 2, 1), -7.0);
  }
  // At q = 0 the L = 0 entry is 4 pi/omega times the plain integral, the L = 2 entry zero.
  calc_btq(0.0, qr.view(), 0);
  EXPECT_NEAR(qr(2, 2, 1, 1), scale * std::sqrt(pi) / 4.0, 1e-8);
  EXPECT_NEAR(qr(2, 2, 3, 1), 0.0, 1e-14);
}

TEST_F(BpAugmentation, SpeciesWithoutAugmentationIsLeftAlone) {
  uspp_param::upf(1).is_ultrasoft = false;
  calc_btq(0.5, qr.view(), 0);
  for (double v : qr) EXPECT_EQ(v, -7.0);
}

TEST_F(BpAugmentation, AngularSumsOfSAndPPairs) {
  const double q[3] = {0.3, -0.5, 0.8};
  const double qmod = std::sqrt(0.98);
  calc_btq(qmod, qr.view(), 0);
  const auto ylk = harmonics(q);
  std::complex<double> qg;
  // s-s: ap(1,1,1) ylk(1) qr, real; both are 1/sqrt(4 pi).
  qvan3(1, 1, 1, qg, ylk.view(), qr.view());
  EXPECT_NEAR(qg.real(), uspp::ap(1, 1, 1) * ylk(1) * qr(1, 1, 1, 1), 1e-15);
  EXPECT_EQ(qg.imag(), 0.0);
  EXPECT_NEAR(qg.real(), closed_form(0, qmod) / cell_base::omega, 1e-9);
  // s-p_m: -i Y_1m(q) / sqrt(4 pi) times the L = 1 integral; symmetric in the pair.
  for (int jh = 2; jh <= 4; ++jh) {
    const std::complex<double> expect(
        0.0, -ylk(jh) / std::sqrt(4.0 * pi) * 4.0 * pi / cell_base::omega * closed_form(1, qmod));
    qvan3(1, jh, 1, qg, ylk.view(), qr.view());
    EXPECT_NEAR(std::abs(qg - expect), 0.0, 1e-9) << jh;
    std::complex<double> swapped;
    qvan3(jh, 1, 1, swapped, ylk.view(), qr.view());
    EXPECT_NEAR(std::abs(swapped - qg), 0.0, 1e-15);
  }
  // The result is written, not accumulated.
  qg = {5.0, 5.0};
  qvan3(1, 1, 1, qg, ylk.view(), qr.view());
  EXPECT_EQ(qg.imag(), 0.0);
}

TEST_F(BpAugmentation, RefusedIndices) {
  const double q[3] = {0.0, 0.0, 1.0};
  const auto ylk = harmonics(q);
  std::complex<double> qg;
  uspp::nhtolm(2, 1) = 17;
  EXPECT_EQ(message_of([&] { qvan3(1, 2, 1, qg, ylk.view(), qr.view()); }),
            " wrong dimensions (2)");
  uspp::nhtolm(2, 1) = 2;
  uspp::indv(3, 1) = 3;
  EXPECT_EQ(message_of([&] { qvan3(3, 1, 1, qg, ylk.view(), qr.view()); }),
            " wrong dimensions (1)");
}

TEST_F(BpAugmentation, PolarizationRefusesSmearing) {
  band_set::degauss = 0.01;
  EXPECT_EQ(message_of([] { c_phase(); }), "Polarization only for insulators");
}

}  // namespace
