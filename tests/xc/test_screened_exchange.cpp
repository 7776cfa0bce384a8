// Screened (erfc) and Gaussian-attenuated PBE exchange: libxc, finite differences, limits.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/xc/libxc_oracle.hpp"
#include "tests/xc/xc_test_util.hpp"
#include "xc/screened_exchange.hpp"

using namespace sorvane;
using xc_test::close;
using xc_test::grho_of;

namespace {

double kf_of(double n) { return std::cbrt(3.0 * xc_test::pi * xc_test::pi * n); }

}  // namespace

TEST(ScreenedExchange, EqualsLibxcShortRangePbe) {
  // libxc's short-range PBE exchange smooths large reduced gradients its own way; up to s = 0.5
  // both evaluate the same hole integral. w = omega/kF spans both fits of erfc (w > 14 too).
  // At large w the fit's polynomial in w cancels to a small result, and beyond w = 14 the
  // exponential integral takes its rational asymptotic form (good to ~1e-7): looser there.
  for (double omega : {0.106, 0.5, 3.0}) {
    for (double n : {1e-6, 1e-4, 0.01, 1.0, 20.0}) {
      for (double s : {0.0, 0.05, 0.2, 0.5}) {
        const double g = grho_of(n, s);
        double sx, v1, v2;
        pbexsr(n, g, omega, sx, v1, v2);
        const auto r = xc_oracle::unpolarized(XC_GGA_X_WPBEH, n, g, 0.0, {omega});
        const std::string at = "omega=" + std::to_string(omega) + " n=" + std::to_string(n) +
                               " s=" + std::to_string(s) + " w=" + std::to_string(omega / kf_of(n));
        const double w = omega / kf_of(n);
        const double tol = w > 14.0 ? 1e-6 : w > 3.0 ? 1e-7 : 1e-8;
        EXPECT_TRUE(close(sx, r.e, tol)) << at;
        EXPECT_TRUE(close(v1, r.v1[0], 10 * tol, std::abs(sx) / n)) << at;
        if (s > 0) {
          EXPECT_TRUE(close(v2, 2.0 * r.vs[0], 10 * tol, std::abs(sx) / g)) << at;
        }
      }
    }
  }
}

TEST(ScreenedExchange, PotentialsAreDerivativesOfTheEnergy) {
  // The densities keep w = omega/kF below 3, where rounding leaves the differences usable.
  auto check = [](const std::string& name, auto k, double param, double s_max) {
    for (double n : {1e-3, 0.01, 1.0, 20.0}) {
      for (double s : {0.05, 0.3, 1.0, 3.0, 7.0}) {
        if (s > s_max) continue;
        const double g = grho_of(n, s);
        double sx, v1, v2;
        k(n, g, param, sx, v1, v2);
        auto e_n = [&](double x) {
          double a, b, c;
          k(x, g, param, a, b, c);
          return a;
        };
        auto e_g = [&](double x) {
          double a, b, c;
          k(n, x, param, a, b, c);
          return a;
        };
        const std::string at = name + " n=" + std::to_string(n) + " s=" + std::to_string(s);
        EXPECT_TRUE(close(v1, xc_test::derivative(e_n, n), 1e-5, std::abs(sx) / n)) << at;
        EXPECT_TRUE(close(v2, 2.0 * xc_test::derivative(e_g, g), 1e-5, std::abs(sx) / g)) << at;
      }
    }
  };
  // Below the bound on s (8.3, 10) the potentials are the exact derivatives.
  check("pbexsr", pbexsr, 0.106, 8.0);
  check("pbexsr wide", pbexsr, 0.6, 8.0);
  check("pbexgau", pbexgau, 0.15, 8.0);
  check("pbexgau narrow", pbexgau, 3.0, 8.0);
}

TEST(ScreenedExchange, EnhancementFactorDerivatives) {
  for (double omega : {0.0, 0.106, 40.0}) {
    for (double n : {1e-3, 0.5}) {
      for (double s : {0.04, 0.5, 2.0}) {
        double fx, fr, fs;
        wpbe_analy_erfc_approx_grad(n, s, omega, fx, fr, fs);
        auto f_n = [&](double x) {
          double a, b, c;
          wpbe_analy_erfc_approx_grad(x, s, omega, a, b, c);
          return a;
        };
        auto f_s = [&](double x) {
          double a, b, c;
          wpbe_analy_erfc_approx_grad(n, x, omega, a, b, c);
          return a;
        };
        const std::string at = "omega=" + std::to_string(omega) + " n=" + std::to_string(n) +
                               " s=" + std::to_string(s);
        EXPECT_TRUE(close(fr, xc_test::derivative(f_n, n), 1e-6, std::abs(fx) / n)) << at;
        EXPECT_TRUE(close(fs, xc_test::derivative(f_s, s), 1e-6, std::abs(fx))) << at;
      }
    }
  }
  for (double alpha : {0.15, 2.0}) {
    for (double n : {1e-3, 0.5}) {
      for (double s : {0.04, 0.5, 2.0}) {
        double fx, fr, fs;
        pbe_gauscheme(n, s, alpha, fx, fr, fs);
        auto f_n = [&](double x) {
          double a, b, c;
          pbe_gauscheme(x, s, alpha, a, b, c);
          return a;
        };
        auto f_s = [&](double x) {
          double a, b, c;
          pbe_gauscheme(n, x, alpha, a, b, c);
          return a;
        };
        EXPECT_TRUE(close(fr, xc_test::derivative(f_n, n), 1e-6, std::abs(fx) / n));
        EXPECT_TRUE(close(fs, xc_test::derivative(f_s, s), 1e-6, std::abs(fx)));
      }
    }
  }
}

TEST(ScreenedExchange, LimitsAndSpecialPoints) {
  const double n = 0.2;
  double fx, fr, fs;
  // The unscreened hole at zero gradient is the uniform gas.
  wpbe_analy_erfc_approx_grad(n, 0.0, 0.0, fx, fr, fs);
  EXPECT_EQ(fx, 1.0);
  EXPECT_EQ(fr, 0.0);
  EXPECT_EQ(fs, 0.0);

  // The bound on s is continuous at 8.3.
  double a1, a2, a3, b1, b2, b3;
  pbexsr(n, grho_of(n, 8.3), 0.106, a1, a2, a3);
  pbexsr(n, grho_of(n, 8.3 * (1 + 1e-9)), 0.106, b1, b2, b3);
  EXPECT_TRUE(close(b1, a1, 1e-7));

  // Gaussian attenuation caps s at 10: beyond, only the energy's rho^(4/3) changes.
  const double ex0 = -0.7385587663820224 * n * std::cbrt(n);
  pbexgau(n, grho_of(n, 25.0), 0.15, a1, a2, a3);
  pbe_gauscheme(n, 10.0, 0.15, fx, fr, fs);
  EXPECT_TRUE(close(a1, ex0 * fx, 1e-13));

  // A large alpha (b >> 1, the series branch) leaves Fx -> sqrt(pi) kF^2 / (9 alpha^(3/2)).
  for (double s : {0.0, 0.7, 2.0}) {
    const double alpha = 1e4;
    pbe_gauscheme(n, s, alpha, fx, fr, fs);
    EXPECT_TRUE(close(
        fx, std::sqrt(xc_test::pi) * kf_of(n) * kf_of(n) / (9.0 * std::pow(alpha, 1.5)), 1e-3))
        << s;
  }

  // The series of exp(x) - 1 used for small 1/b^2.
  for (double x : {-1e-4, -3e-5, 2e-6, 0.0}) EXPECT_TRUE(close(tayexp(x), std::expm1(x), 1e-15));

  // Spin forms: an empty channel contributes nothing; equal channels give the unpolarized form.
  const double g = grho_of(n, 0.9);
  double sx, v1u, v2u, v1d, v2d, su, vu1, vu2;
  pbexsr_lsd(0.5 * n, 0.0, 0.25 * g, 0.0, sx, v1u, v2u, v1d, v2d, 0.106);
  pbexsr(n, g, 0.106, su, vu1, vu2);
  EXPECT_EQ(v1d, 0.0);
  EXPECT_EQ(v2d, 0.0);
  EXPECT_TRUE(close(sx, 0.5 * su, 1e-15));
  pbexsr_lsd(0.5 * n, 0.5 * n, 0.25 * g, 0.25 * g, sx, v1u, v2u, v1d, v2d, 0.106);
  EXPECT_TRUE(close(sx, su, 1e-15));
  EXPECT_TRUE(close(v1u, vu1, 1e-15));
  EXPECT_TRUE(close(v2u, 2.0 * vu2, 1e-15));
  pbexgau_lsd(0.5 * n, 0.5 * n, 0.25 * g, 0.25 * g, sx, v1u, v2u, v1d, v2d, 0.15);
  pbexgau(n, g, 0.15, su, vu1, vu2);
  EXPECT_TRUE(close(sx, su, 1e-15));
  EXPECT_TRUE(close(v2d, 2.0 * vu2, 1e-15));

  // Zero gradient: finite potentials, the limit of small gradients.
  for (auto k : {pbexsr, pbexgau}) {
    double s0, p0, q0, s1, p1, q1;
    k(n, 0.0, 0.2, s0, p0, q0);
    k(n, grho_of(n, 1e-6), 0.2, s1, p1, q1);
    EXPECT_TRUE(close(q0, q1, 1e-6));
    EXPECT_TRUE(close(p0, p1, 1e-9));
  }
}
