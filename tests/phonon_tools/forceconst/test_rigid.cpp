// The dipole-dipole term and the non-analytic term: rgd_blk added and removed, its acoustic
// sum rule at q = 0, its q -> 0 limit against nonanal (the G = 0 term alone is non-analytic),
// nonanal against the closed form with isotropic epsilon, nonanal_ifc, the stops and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "phonon_tools/forceconst/rigid.hpp"
#include "tests/phonon_tools/spring_models.hpp"
#include "tests/support/capture_unit6.hpp"
#include "tests/support/fatal_capture.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

const auto* stop_env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);

// The polar diamond-type cell with general (non-diagonal) charges and anisotropic epsilon; the
// self term keeps the matrix Hermitian only when the charges obey their sum rule.
spring::model polar_cell() {
  spring::model m = spring::diamond(true);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      m.zeu(i, j, 1) = (i == j ? 2.1 : 0.1 * (i - 2 * j));
      m.zeu(i, j, 2) = -m.zeu(i, j, 1);  // charges that sum to zero
      m.epsil(i, j) = i == j ? 9.0 + i : 0.3;
    }
  return m;
}

farray<cplx, 4> dipole(const spring::model& m, const std::array<double, 3>& q,
                       std::array<int, 3> nr = {4, 4, 4}) {
  farray<cplx, 4> d(3, 3, m.nat, m.nat);
  d.fill(0.0);
  rgd_blk(nr[0], nr[1], nr[2], m.nat, d.view(), q, m.tau.view(), m.epsil.view(), m.zeu.view(),
          m.bg.view(), m.omega, +1.0);
  return d;
}

double max_abs(const farray<cplx, 4>& a) {
  double w = 0.0;
  for (const cplx& v : a) w = std::max(w, std::abs(v));
  return w;
}

}  // namespace

TEST(RgdBlk, AddedAndRemovedRestoresTheMatrix) {
  const spring::model m = polar_cell();
  farray<cplx, 4> d(3, 3, 2, 2);
  for (std::size_t e = 0; e < d.size(); ++e) d.begin()[e] = cplx(0.01 * e, -0.003 * e);
  const farray<cplx, 4> before = d;
  const std::array<double, 3> q{0.25, -0.5, 0.125};
  rgd_blk(4, 4, 4, 2, d.view(), q, m.tau.view(), m.epsil.view(), m.zeu.view(), m.bg.view(), m.omega,
          +1.0);
  double moved = 0.0;
  for (std::size_t e = 0; e < d.size(); ++e)
    moved = std::max(moved, std::abs(d.begin()[e] - before.begin()[e]));
  EXPECT_GT(moved, 1e-3);
  rgd_blk(4, 4, 4, 2, d.view(), q, m.tau.view(), m.epsil.view(), m.zeu.view(), m.bg.view(), m.omega,
          -1.0);
  for (std::size_t e = 0; e < d.size(); ++e)
    EXPECT_NEAR(std::abs(d.begin()[e] - before.begin()[e]), 0.0, 1e-13);
  const auto info = stop_of([&] {
    rgd_blk(4, 4, 4, 2, d.view(), q, m.tau.view(), m.epsil.view(), m.zeu.view(), m.bg.view(),
            m.omega, 0.5);
  });
  EXPECT_EQ(info.routine, "rgd_blk");
  EXPECT_EQ(info.message, " wrong value for sign ");
}

TEST(RgdBlk, HermitianWithTheAcousticSumRuleAtGamma) {
  const spring::model m = polar_cell();
  const auto d0 = dipole(m, {0, 0, 0});
  EXPECT_GT(max_abs(d0), 1e-6) << max_abs(d0);
  for (int na = 1; na <= 2; ++na)
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        EXPECT_NEAR(std::abs(d0(i, j, na, 1) + d0(i, j, na, 2)), 0.0, 1e-12);
  const auto d = dipole(m, {0.3, 0.1, -0.2});
  for (int a = 1; a <= 2; ++a)
    for (int b = 1; b <= 2; ++b)
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          EXPECT_NEAR(std::abs(d(i, j, a, b) - std::conj(d(j, i, b, a))), 0.0, 1e-12);
}

TEST(RgdBlk, SmallQLimitIsTheNonAnalyticTerm) {
  const spring::model m = polar_cell();
  const auto d0 = dipole(m, {0, 0, 0});
  farray<int, 1> iat(2);
  iat(1) = 1, iat(2) = 2;
  const std::array<double, 3> dir{0.6, -0.8, 0.0};
  farray<cplx, 4> na(3, 3, 2, 2);
  na.fill(0.0);
  nonanal(2, 2, iat.view(), m.epsil.view(), dir, m.zeu.view(), m.omega, na.view());
  double err[2]{};
  for (int k = 0; k < 2; ++k) {
    const double eps = k == 0 ? 1e-3 : 1e-4;
    const auto d = dipole(m, {eps * dir[0], eps * dir[1], eps * dir[2]});
    for (std::size_t e = 0; e < d.size(); ++e)
      err[k] = std::max(err[k], std::abs(d.begin()[e] - d0.begin()[e] - na.begin()[e]));
  }
  EXPECT_LT(err[1], 1e-3 * max_abs(na));
  EXPECT_LT(err[1], 0.2 * err[0]);  // first order in |q|
}

TEST(Nonanal, ClosedFormAndMessages) {
  // Isotropic epsilon, direction x: 4 pi e2 zeu(1, i, a) zeu(1, j, b) / (eps omega); a cell of
  // four atoms whose charges come from two.
  spring::model m = polar_cell();
  m.epsil.fill(0.0);
  for (int i = 1; i <= 3; ++i) m.epsil(i, i) = 7.5;
  farray<int, 1> iat(4);
  iat(1) = 1, iat(2) = 2, iat(3) = 1, iat(4) = 2;
  const std::array<double, 3> x2{2.0, 0.0, 0.0}, zero{0.0, 0.0, 0.0}, tiny{1e-5, 0.0, 0.0};
  farray<cplx, 4> dyn(3, 3, 4, 4);
  dyn.fill(cplx(0.0, 0.25));
  nonanal(4, 2, iat.view(), m.epsil.view(), x2, m.zeu.view(), m.omega, dyn.view());
  for (int b = 1; b <= 4; ++b)
    for (int a = 1; a <= 4; ++a)
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) {
          const double want =
              4.0 * M_PI * 2.0 * m.zeu(1, i, iat(a)) * m.zeu(1, j, iat(b)) / (7.5 * m.omega);
          EXPECT_NEAR(dyn(i, j, a, b).real(), want, 1e-14);
          EXPECT_EQ(dyn(i, j, a, b).imag(), 0.25);
        }
  // nonanal_ifc: the same divided by the grid; q = 0 and a null direction leave it alone.
  farray<cplx, 4> fc(3, 3, 4, 4);
  fc.fill(cplx(9.0, 9.0));
  {
    capture_unit6 cap("unit6_rigid");
    nonanal_ifc(4, 2, iat.view(), m.epsil.view(), zero, m.zeu.view(), m.omega, dyn.view(), 2, 2, 2,
                fc.view());
    EXPECT_TRUE(cap.text().empty());
  }
  EXPECT_EQ(fc(1, 1, 1, 1), cplx(9.0, 9.0));
  nonanal_ifc(4, 2, iat.view(), m.epsil.view(), x2, m.zeu.view(), m.omega, dyn.view(), 2, 2, 2,
              fc.view());
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) {
      EXPECT_NEAR(fc(i, j, 3, 2).real(), (dyn(i, j, 3, 2).real()) / 8.0, 1e-14);
      EXPECT_EQ(fc(i, j, 3, 2).imag(), 0.0);
    }
  farray<cplx, 4> before = dyn;
  capture_unit6 cap("unit6_rigid");
  nonanal(4, 2, iat.view(), m.epsil.view(), zero, m.zeu.view(), m.omega, dyn.view());
  nonanal_ifc(4, 2, iat.view(), m.epsil.view(), tiny, m.zeu.view(), m.omega, dyn.view(), 2, 2, 2,
              fc.view());
  const std::string line =
      "     A direction for q was not specified:TO-LO splitting will be absent\n";
  EXPECT_EQ(cap.text(), line + line);
  for (std::size_t e = 0; e < dyn.size(); ++e) EXPECT_EQ(dyn.begin()[e], before.begin()[e]);
}
