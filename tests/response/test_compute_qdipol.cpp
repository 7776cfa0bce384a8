// Dipoles of the augmentation charges against the integral of r_a Q_ij(r) done independently:
// the radial factor integrated on a fine uniform grid (the L = 1 function analytic) and the
// angular factor integral of x_a Y_i Y_j over the sphere by Gauss-Legendre in cos(theta) and
// equal steps in phi. Both stored forms of the radial functions (per L, or one function with a
// polynomial inside rinner), a norm-conserving species (all zero), the spin-block forms, and the
// index checks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "numeric/random_numbers.hpp"
#include "numeric/ylmr2.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "response/compute_qdipol.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/ions_base.hpp"

using namespace sorvane;
using cplx = std::complex<double>;

namespace {

constexpr int nh = 9;  // s, p, d projectors: beta functions 1 | 2..4 | 5..9
constexpr int mesh = 1201;
constexpr double dr = 0.01, rinner = 0.8;

double sp_radial(double r) { return r * r * r * std::exp(-r * r); }             // pair (s, p)
double pd_radial(double r) { return 0.7 * std::pow(r, 4) * std::exp(-r * r); }  // pair (p, d)
// One stored function with a polynomial inside rinner: the (s, p) pair is r^3 (1 - r^2) up to
// r = 1 and 0 beyond (the polynomial inside, the stored values from rinner on); the (p, d) pair,
// whose polynomial is zero, starts at r = 1. Both continuous, so the mesh integral is accurate.
double sp_single(double r) { return r < 1.0 ? r * r * r * (1.0 - r * r) : 0.0; }
double pd_single(double r) { return r < 1.0 ? 0.0 : 0.7 * std::pow(r - 1.0, 2) * std::exp(-r * r); }

// The integral of r f(r) from a to b on a fine uniform grid (Simpson, 20000 steps).
double radial_integral(const std::function<double(double)>& f, double a, double b) {
  const int n = 20000;
  const double h = (b - a) / n;
  double s = a * f(a) + b * f(b);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * (a + i * h) * f(a + i * h);
  return s * h / 3.0;
}

// The integral over the unit sphere of x_a Y_i Y_j for all real harmonics up to l = 2.
std::vector<double> angular_table() {
  const int nt = 12, np = 24;
  // Gauss-Legendre nodes of order 12 by Newton's method.
  std::vector<double> x(nt), w(nt);
  for (int i = 0; i < nt; ++i) {
    double z = std::cos(std::numbers::pi * (i + 0.75) / (nt + 0.5)), dp = 0.0;
    for (int it = 0; it < 50; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= nt; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      dp = nt * (z * p1 - p0) / (z * z - 1.0);
      z -= p1 / dp;
    }
    x[i] = z;
    w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
  const int n = nt * np;
  farray<double, 2> g(3, n), ylm(n, 9);
  farray<double, 1> gg(n), wt(n);
  for (int i = 0; i < nt; ++i)
    for (int j = 0; j < np; ++j) {
      const int p = i * np + j + 1;
      const double phi = 2.0 * std::numbers::pi * j / np, s = std::sqrt(1.0 - x[i] * x[i]);
      g(1, p) = s * std::cos(phi), g(2, p) = s * std::sin(phi), g(3, p) = x[i];
      gg(p) = 1.0;
      wt(p) = w[i] * 2.0 * std::numbers::pi / np;
    }
  ylmr2(9, n, g.view(), gg.view(), ylm.view());
  std::vector<double> t(3 * 9 * 9, 0.0);
  for (int a = 0; a < 3; ++a)
    for (int li = 0; li < 9; ++li)
      for (int lj = 0; lj < 9; ++lj) {
        double s = 0.0;
        for (int p = 1; p <= n; ++p) s += wt(p) * g(a + 1, p) * ylm(p, li + 1) * ylm(p, lj + 1);
        t[(a * 9 + li) * 9 + lj] = s;
      }
  return t;
}

struct QDipol : testing::Test {
  void SetUp() override {
    set_fatal_stop_handler(throwing_fatal_stop_handler);
    ions_base::nsp = 2;
    uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>(2);
    read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>(2);
    uspp::indv.allocate(nh, 2);
    uspp::nhtol.allocate(nh, 2);
    uspp::nhtolm.allocate(nh, 2);
    const int ls[nh] = {0, 1, 1, 1, 2, 2, 2, 2, 2};
    for (int nt = 1; nt <= 2; ++nt) {
      uspp_param::nh(nt) = nh;
      for (int ih = 1; ih <= nh; ++ih) {
        uspp::nhtol(ih, nt) = ls[ih - 1];
        uspp::indv(ih, nt) = ls[ih - 1] + 1;
        uspp::nhtolm(ih, nt) = ih;  // l^2 + m in order
      }
      auto& grid = read_pseudo_mod::rgrid(nt);
      grid.mesh = mesh;
      grid.r.allocate(mesh);
      grid.rab.allocate(mesh);
      for (int i = 1; i <= mesh; ++i) grid.r(i) = (i - 1) * dr, grid.rab(i) = dr;
      auto& upf = uspp_param::upf(nt);
      upf.number_of_proj = 3;
      upf.kkbeta = mesh;
      upf.lll.allocate(3);
      for (int b = 1; b <= 3; ++b) upf.lll(b) = b - 1;
    }
    uspp_param::nh_max = nh;
    random_numbers::randy(777);
    uspp::aainit(3);
  }
  void TearDown() override {
    set_fatal_stop_handler({});
    uspp_param::upf = farray<pseudo_types::pseudo_upf, 1>();
    read_pseudo_mod::rgrid = farray<radial_grids::radial_grid_type, 1>();
    ions_base::nsp = 0;
  }
  // Species 1 ultrasoft, its radial functions per L or as one function with an inner polynomial.
  void augment(bool per_l) {
    auto& upf = uspp_param::upf(1);
    const auto& r = read_pseudo_mod::rgrid(1).r;
    upf.is_ultrasoft = true;
    upf.q_with_l = per_l;
    if (per_l) {
      upf.qfunc_by_l.allocate(mesh, 6, fbounds{0, 4});
      for (int i = 1; i <= mesh; ++i) {
        upf.qfunc_by_l(i, 2, 1) = sp_radial(r(i));
        upf.qfunc_by_l(i, 5, 1) = pd_radial(r(i));
        upf.qfunc_by_l(i, 2, 3) = 5.0 * sp_radial(r(i));  // L = 3: no dipole
        upf.qfunc_by_l(i, 1, 0) = 9.0;                    // s-s, L = 0: none either
      }
    } else {
      upf.qfunc.allocate(mesh, 6);
      upf.nqf = 2;
      upf.nqlc = 5;
      upf.rinner.allocate(5);
      upf.rinner.fill(rinner);
      upf.qfcoef.allocate(2, 5, 3, 3);
      upf.qfcoef(1, 2, 1, 2) = upf.qfcoef(1, 2, 2, 1) = 1.0;
      upf.qfcoef(2, 2, 1, 2) = upf.qfcoef(2, 2, 2, 1) = -1.0;
      for (int i = 1; i <= mesh; ++i) {
        // Inside rinner the stored values are garbage: the polynomial must replace them.
        upf.qfunc(i, 2) = r(i) < rinner ? 1.0e3 : sp_single(r(i));
        upf.qfunc(i, 5) = r(i) < rinner ? -1.0e3 : pd_single(r(i));
      }
    }
  }
};

}  // namespace

TEST_F(QDipol, EqualsTheDipoleOfTheAugmentationCharge) {
  const auto ang = angular_table();
  const double rmax = (mesh - 1) * dr;
  for (bool per_l : {true, false}) {
    SCOPED_TRACE(per_l ? "functions per L" : "one function, polynomial inside rinner");
    SetUp();
    augment(per_l);
    farray<double, 4> dpqq(nh, nh, 3, 2);
    dpqq.fill(-7.0);
    compute_qdipol(dpqq.view());
    const double sp = per_l ? radial_integral(sp_radial, 0.0, rmax) : 2.0 / 35.0;
    const double pd =
        per_l ? radial_integral(pd_radial, 0.0, rmax) : radial_integral(pd_single, 1.0, rmax);
    double biggest = 0.0;
    for (int a = 1; a <= 3; ++a)
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = 1; jh <= nh; ++jh) {
          const int li = uspp::nhtol(ih, 1), lj = uspp::nhtol(jh, 1);
          double radial = 0.0;
          if (li + lj == 1) radial = sp;
          if (li + lj == 3 && std::abs(li - lj) == 1) radial = pd;
          const double expected = radial * ang[((a - 1) * 9 + ih - 1) * 9 + jh - 1];
          biggest = std::max(biggest, std::abs(expected));
          EXPECT_NEAR(dpqq(ih, jh, a, 1), expected, 1e-6)
              << "direction " << a << " pair " << ih << " " << jh;
          EXPECT_EQ(dpqq(ih, jh, a, 2), 0.0);  // norm-conserving species
        }
    EXPECT_GT(biggest, 0.01);  // the table is not trivially zero
    TearDown();
  }
}

TEST_F(QDipol, SpinBlocks) {
  augment(true);
  farray<double, 4> dpqq(nh, nh, 3, 2);
  compute_qdipol(dpqq.view());
  farray<cplx, 5> so(nh, nh, 4, 3, 2);
  so.fill(cplx(3.0, 3.0));
  compute_qdipol_so(dpqq.view(), so.view());
  auto check_blocks = [&] {
    for (int a = 1; a <= 3; ++a)
      for (int ih = 1; ih <= nh; ++ih)
        for (int jh = 1; jh <= nh; ++jh) {
          EXPECT_NEAR(std::abs(so(ih, jh, 1, a, 1) - dpqq(ih, jh, a, 1)), 0.0, 1e-14);
          EXPECT_NEAR(std::abs(so(ih, jh, 4, a, 1) - dpqq(ih, jh, a, 1)), 0.0, 1e-14);
          EXPECT_EQ(so(ih, jh, 2, a, 1), cplx(0.0));
          EXPECT_EQ(so(ih, jh, 3, a, 1), cplx(0.0));
          for (int s = 1; s <= 4; ++s) EXPECT_EQ(so(ih, jh, s, a, 2), cplx(0.0));
        }
  };
  check_blocks();
  // Spin-orbit coefficients that do not mix projectors or spins give the same blocks.
  uspp_param::upf(1).has_so = true;
  spin_orbit::fcoef = farray<cplx, 5>(nh, nh, 2, 2, 2);
  spin_orbit::fcoef.fill(0.0);
  for (int ih = 1; ih <= nh; ++ih)
    for (int s = 1; s <= 2; ++s) spin_orbit::fcoef(ih, ih, s, s, 1) = 1.0;
  compute_qdipol_so(dpqq.view(), so.view());
  check_blocks();
  spin_orbit::fcoef = farray<cplx, 5>();
}

TEST_F(QDipol, IndexChecks) {
  augment(true);
  farray<double, 4> dpqq(nh, nh, 3, 2);
  auto stop = [&](const std::string& message, int code) {
    try {
      compute_qdipol(dpqq.view());
      ADD_FAILURE() << "no stop, expected " << message;
    } catch (const fatal_stop_error& e) {
      EXPECT_EQ(e.info.routine, "compute_qdipol");
      EXPECT_EQ(e.info.message, message);
      EXPECT_EQ(e.info.code, code);
    }
  };
  uspp::nhtolm(1, 1) = 17;
  stop(" ivl > nlx", 17);
  uspp::nhtolm(1, 1) = 1;
  uspp::indv(2, 1) = 3;  // beta function 2 (ih) belongs to a later radial function than jh = 3
  stop(" mb > nb", 1);
  uspp::indv(2, 1) = 4;
  stop(" nb out of bounds", 4);
}
