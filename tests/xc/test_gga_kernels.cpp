// Gradient-corrected exchange and correlation kernels: libxc, finite differences, limits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "tests/xc/libxc_oracle.hpp"
#include "tests/xc/xc_test_util.hpp"
#include "xc/gga_correlation.hpp"
#include "xc/gga_exchange.hpp"

using namespace sorvane;
using xc_test::close;
using xc_test::grho_of;

namespace {

using kernel = std::function<void(double, double, double&, double&, double&)>;
using spin_kernel = std::function<void(double, double, double, double&, double&, double&, double&)>;

kernel pbe_form(int f) {
  return [=](double r, double g, double& s, double& a, double& b) { pbex(r, g, f, s, a, b); };
}
kernel pbec_form(int f) {
  return [=](double r, double g, double& s, double& a, double& b) { pbec(r, g, f, s, a, b); };
}

// The parameters of the Becke-86 family of libxc, F = 1 + beta x^2/(1 + gamma x^2)^omega in the
// spin-scaled gradient x, for F = 1 + mu s^2/(1 + mu s^2/kappa)^(4/5).
const double x2s = 1.0 / (2.0 * std::cbrt(6.0 * xc_test::pi * xc_test::pi));
const double x_factor = 3.0 / 8.0 * std::cbrt(3.0 / xc_test::pi) * std::pow(4.0, 2.0 / 3.0);
std::vector<double> b86_params(double mu, double kappa) {
  return {mu * x2s * x2s, mu / kappa * x2s * x2s, 0.8};
}

struct reference {
  int id;
  std::vector<double> params = {};
  int local = 0;  // local functional subtracted from the reference (0: none)
};

// Gradient part of a libxc functional: energy per volume, d/dn, 2 d/dsigma.
void gradient_part(const reference& r, double n, double g, double out[3]) {
  const auto a = xc_oracle::unpolarized(r.id, n, g, 0.0, r.params);
  out[0] = a.e;
  out[1] = a.v1[0];
  out[2] = 2.0 * a.vs[0];
  if (r.local != 0) {
    // LYP has no separate local form: its zero-gradient value stands for it.
    const auto b = xc_oracle::unpolarized(r.local, n, 0.0, 0.0);
    out[0] -= b.e;
    out[1] -= b.v1[0];
  }
}

struct row {
  std::string name;
  kernel k;
  reference ref;
  double tol = 1e-9;
  double s_min = 0.0;  // reference usable from this reduced gradient on
};

void check_against_libxc(const row& c) {
  for (const auto& p : xc_test::grid()) {
    if (p.s < c.s_min) continue;
    const double g = grho_of(p.n, p.s);
    double sx, v1, v2, ref[3];
    c.k(p.n, g, sx, v1, v2);
    gradient_part(c.ref, p.n, g, ref);
    const double scale = std::abs(ref[0]) / p.n;  // v1 may cross zero
    EXPECT_TRUE(close(sx, ref[0], c.tol)) << c.name << " sx n=" << p.n << " s=" << p.s;
    EXPECT_TRUE(close(v1, ref[1], c.tol, scale)) << c.name << " v1 n=" << p.n << " s=" << p.s;
    EXPECT_TRUE(close(v2, ref[2], c.tol)) << c.name << " v2 n=" << p.n << " s=" << p.s;
  }
}

// v1 and v2 against central differences of the energy.
void check_derivatives(const std::string& name, const kernel& k, double tol = 2e-6) {
  for (const auto& p : xc_test::grid()) {
    const double g = grho_of(p.n, p.s);
    double sx, v1, v2;
    k(p.n, g, sx, v1, v2);
    auto e_of_n = [&](double n) {
      double s, a, b;
      k(n, g, s, a, b);
      return s;
    };
    auto e_of_g = [&](double gg) {
      double s, a, b;
      k(p.n, gg, s, a, b);
      return s;
    };
    const double scale = std::abs(sx) / p.n;
    EXPECT_TRUE(close(v1, xc_test::derivative(e_of_n, p.n), tol, scale))
        << name << " v1 n=" << p.n << " s=" << p.s;
    EXPECT_TRUE(close(v2, 2.0 * xc_test::derivative(e_of_g, g), tol, std::abs(sx) / g))
        << name << " v2 n=" << p.n << " s=" << p.s;
  }
}

std::vector<std::pair<std::string, kernel>> all_unpolarized() {
  std::vector<std::pair<std::string, kernel>> k = {
      {"c09x", c09x},         {"wcx", wcx},
      {"rpw86", rpw86},       {"pw86", pw86},
      {"cx13", cx13},         {"sogga", sogga},
      {"becke88", becke88},   {"becke88_spin", becke88_spin},
      {"becke86b", becke86b}, {"ggax", ggax},
      {"optx", optx},         {"perdew86", perdew86},
      {"ggac", ggac},         {"glyp", glyp},
      {"hcth", hcth},         {"cpbe2d", cpbe2d}};
  for (int f = 1; f <= 7; ++f) k.push_back({"pbex form " + std::to_string(f), pbe_form(f)});
  for (int f = 1; f <= 3; ++f) k.push_back({"pbec form " + std::to_string(f), pbec_form(f)});
  for (int r = 1; r <= 3; ++r)
    k.push_back({"b86b row " + std::to_string(r), [=](double n, double g, double& s, double& a,
                                                      double& b) { b86b(n, g, r, s, a, b); }});
  return k;
}

}  // namespace

TEST(GgaExchange, EqualsLibxcWhereTheConstantsAgree) {
  constexpr double mu5 = 0.2199999988079071, b5 = 0.1833333323399226, mu6 = 0.1234000027179718;
  const double beta5 = mu5 * x_factor * x2s * x2s;
  const std::vector<row> rows = {
      // libxc's PBE mu has more digits than 0.21951; the parameter is set to ours.
      {"PBE", pbe_form(1), {XC_GGA_X_PBE, {0.804, 0.21951}, XC_LDA_X}},
      {"revPBE", pbe_form(2), {XC_GGA_X_PBE_R, {1.245, 0.21951}, XC_LDA_X}},
      {"PBEsol", pbe_form(3), {XC_GGA_X_PBE_SOL, {}, XC_LDA_X}},
      {"Q2D", pbe_form(4), {XC_GGA_X_Q2D, {}, XC_LDA_X}},
      // optB88 and optB86b hold single-precision coefficients; libxc is given the same.
      {"optB88", pbe_form(5), {XC_GGA_X_OPTB88_VDW, {beta5, b5 * x2s / beta5}, XC_LDA_X}, 1e-8},
      {"optB86b", pbe_form(6), {XC_GGA_X_OPTB86B_VDW, b86_params(mu6, 1.0), XC_LDA_X}},
      {"EV93", pbe_form(7), {XC_GGA_X_EV93, {}, XC_LDA_X}},
      // B86R with mu = 0.1234 (libxc's default is 10/81).
      {"B86R",
       [](double n, double g, double& s, double& a, double& b) { b86b(n, g, 3, s, a, b); },
       {XC_GGA_X_B86_R, b86_params(0.1234, 0.711357), XC_LDA_X}},
      {"B86b", becke86b, {XC_GGA_X_B86_MGC, {}, XC_LDA_X}},
      {"C09X", c09x, {XC_GGA_X_C09X, {}, XC_LDA_X}},
      {"WC", wcx, {XC_GGA_X_WC, {}, XC_LDA_X}},
      {"rPW86", rpw86, {XC_GGA_X_RPW86, {}, XC_LDA_X}},
      {"PW86", pw86, {XC_GGA_X_PW86, {}, XC_LDA_X}},
      {"B88", becke88, {XC_GGA_X_B88, {}, XC_LDA_X}},
      {"PW91", ggax, {XC_GGA_X_PW91, {}, XC_LDA_X}},
      // OPTX returns the whole exchange; its local coefficient carries fewer digits.
      {"OPTX", optx, {XC_GGA_X_OPTX}, 1e-7, 0.3},
      // Constants with fewer digits than libxc's: mu_LV = 0.09434 (libxc 0.8491/9), and SOGGA's
      // mu from the rounded 0.005842246407168371. Exact by finite differences below.
      {"cx13", cx13, {XC_GGA_X_LV_RPW86, {}, XC_LDA_X}, 2e-4},
      {"SOGGA", sogga, {XC_GGA_X_SOGGA, {}, XC_LDA_X}, 1e-4},
  };
  for (const auto& c : rows) check_against_libxc(c);
}

TEST(GgaCorrelation, EqualsLibxcWhereTheConstantsAgree) {
  const std::vector<row> rows = {
      // libxc's P86 is given our prefactor of Phi, 0.00081312 = 1.745 ftilde C(0).
      {"P86",
       perdew86,
       {XC_GGA_C_P86,
        {0.023266, 7.389e-06, 8.723, 0.472, 0.001667, 0.002568, 0.00081312 / 0.004235},
        XC_LDA_C_PZ}},
      // libxc's PW91 correlation departs from this closed form below s ~ 0.5 (its energy there
      // is not the integral of its own potential); above, they agree to rounding.
      {"PW91", ggac, {XC_GGA_C_PW91, {}, XC_LDA_C_PW}, 1e-9, 0.9},
      {"LYP", glyp, {XC_GGA_C_LYP, {}, XC_GGA_C_LYP}},
      {"HCTH/120", hcth, {XC_GGA_XC_HCTH_120}, 1e-8},
      // libxc builds PBE on its modified PW92 (more digits): agreement to its effect.
      {"PBE", pbec_form(1), {XC_GGA_C_PBE, {0.066725, 0.031091, 1.0}, XC_LDA_C_PW_MOD}, 1e-4},
      {"PBEsol", pbec_form(2), {XC_GGA_C_PBE_SOL, {0.046, 0.031091, 1.0}, XC_LDA_C_PW_MOD}, 1e-4},
  };
  for (const auto& c : rows) check_against_libxc(c);
}

TEST(GgaKernels, PotentialsAreDerivativesOfTheEnergy) {
  for (const auto& [name, k] : all_unpolarized()) check_derivatives(name, k);
}

TEST(GgaKernels, SpinFormsEqualLibxcAndTheirOwnDerivatives) {
  struct spin_row {
    std::string name;
    spin_kernel k;
    reference ref;
    double tol;
    double s_min = 0.0;
  };
  const std::vector<spin_row> rows = {
      {"perdew86_spin",
       perdew86_spin,
       {XC_GGA_C_P86,
        {0.023266, 7.389e-06, 8.723, 0.472, 0.001667, 0.002568, 0.00081312 / 0.004235},
        XC_LDA_C_PZ},
       1e-9},
      {"ggac_spin", ggac_spin, {XC_GGA_C_PW91, {}, XC_LDA_C_PW}, 1e-9, 0.9},
      {"pbec_spin form 1",
       [](double r, double z, double g, double& s, double& u, double& d, double& v) {
         pbec_spin(r, z, g, 1, s, u, d, v);
       },
       {XC_GGA_C_PBE, {0.066725, 0.031091, 1.0}, XC_LDA_C_PW_MOD},
       1e-4},
      {"pbec_spin form 2",
       [](double r, double z, double g, double& s, double& u, double& d, double& v) {
         pbec_spin(r, z, g, 2, s, u, d, v);
       },
       {XC_GGA_C_PBE_SOL, {0.046, 0.031091, 1.0}, XC_LDA_C_PW_MOD},
       1e-4},
  };
  for (const auto& c : rows) {
    for (const auto& p : xc_test::grid()) {
      for (double z : {-0.7, 0.0, 0.35, 0.9}) {
        const double g = grho_of(p.n, p.s);
        double sc, vu, vd, v2;
        c.k(p.n, z, g, sc, vu, vd, v2);
        const std::string at = c.name + " n=" + std::to_string(p.n) + " s=" + std::to_string(p.s) +
                               " zeta=" + std::to_string(z);
        // Split the total gradient as if both spin gradients were parallel.
        const double nu = 0.5 * p.n * (1 + z), nd = 0.5 * p.n * (1 - z);
        const double gu = g * nu * nu / (p.n * p.n), gd = g * nd * nd / (p.n * p.n),
                     gud = g * nu * nd / (p.n * p.n);
        if (p.s >= c.s_min) {
          auto a = xc_oracle::polarized(c.ref.id, nu, nd, gu, gud, gd, 0, 0, c.ref.params);
          auto b = xc_oracle::polarized(c.ref.local, nu, nd, 0, 0, 0);
          const double scale = std::abs(a.e - b.e) / p.n;
          EXPECT_TRUE(close(sc, a.e - b.e, c.tol)) << at;
          EXPECT_TRUE(close(vu, a.v1[0] - b.v1[0], c.tol, scale)) << at;
          EXPECT_TRUE(close(vd, a.v1[1] - b.v1[1], c.tol, scale)) << at;
          // d/d|grad n|^2 is each of dE/dsigma_uu, dE/dsigma_ud / 2, dE/dsigma_dd.
          EXPECT_TRUE(close(v2, 2.0 * a.vs[0], c.tol)) << at;
          EXPECT_TRUE(close(v2, a.vs[1], c.tol)) << at;
        }
        // Spin-density derivatives at fixed total gradient.
        auto e_of = [&](double up, double dw) {
          double s, a1, a2, a3;
          c.k(up + dw, (up - dw) / (up + dw), g, s, a1, a2, a3);
          return s;
        };
        const double scale = std::abs(sc) / p.n;
        EXPECT_TRUE(
            close(vu, xc_test::derivative([&](double x) { return e_of(x, nd); }, nu), 2e-6, scale))
            << at;
        EXPECT_TRUE(
            close(vd, xc_test::derivative([&](double x) { return e_of(nu, x); }, nd), 2e-6, scale))
            << at;
        auto e_of_g = [&](double gg) {
          double s, a1, a2, a3;
          c.k(p.n, z, gg, s, a1, a2, a3);
          return s;
        };
        EXPECT_TRUE(close(v2, 2.0 * xc_test::derivative(e_of_g, g), 2e-6, std::abs(sc) / g)) << at;
      }
    }
  }
}

TEST(GgaKernels, SpinChannelFormsEqualLibxc) {
  // Becke 88 of one channel: libxc's fully polarized B88 less its local exchange.
  for (const auto& p : xc_test::grid()) {
    const double g = grho_of(p.n, p.s);
    double sx, v1, v2;
    becke88_spin(p.n, g, sx, v1, v2);
    const auto a = xc_oracle::polarized(XC_GGA_X_B88, p.n, 0.0, g, 0.0, 0.0);
    const auto b = xc_oracle::polarized(XC_LDA_X, p.n, 0.0, 0.0, 0.0, 0.0);
    EXPECT_TRUE(close(sx, a.e - b.e, 1e-9)) << p.n << " " << p.s;
    EXPECT_TRUE(close(v1, a.v1[0] - b.v1[0], 1e-9, std::abs(sx) / p.n)) << p.n << " " << p.s;
    EXPECT_TRUE(close(v2, 2.0 * a.vs[0], 1e-9)) << p.n << " " << p.s;
  }
  // Lee-Yang-Parr with independent spin gradients.
  for (const auto& p : xc_test::grid({1e-3, 0.1, 3.0}, {0.1, 1.0, 3.0})) {
    for (double z : {-0.6, 0.2, 0.95}) {
      const double nu = 0.5 * p.n * (1 + z), nd = 0.5 * p.n * (1 - z);
      // An empty channel has no gradient.
      const double gu = grho_of(nu, p.s), gd = nd > 0 ? grho_of(nd, 0.7 * p.s) : 0.0;
      const double gud = -0.3 * std::sqrt(gu * gd);
      double sc, vu, v2u, vd, v2d, v2ud;
      lsd_glyp(nu, nd, gu, gud, gd, sc, vu, v2u, vd, v2d, v2ud);
      const auto a = xc_oracle::polarized(XC_GGA_C_LYP, nu, nd, gu, gud, gd);
      const auto b = xc_oracle::polarized(XC_GGA_C_LYP, nu, nd, 0, 0, 0);
      const std::string at = std::to_string(p.n) + " " + std::to_string(z);
      const double scale = std::abs(sc) / p.n;
      EXPECT_TRUE(close(sc, a.e - b.e, 1e-9, scale * p.n)) << at;
      if (nd > 0) {
        EXPECT_TRUE(close(vd, a.v1[1] - b.v1[1], 1e-8, scale)) << at;
      }
      EXPECT_TRUE(close(vu, a.v1[0] - b.v1[0], 1e-8, scale)) << at;
      EXPECT_TRUE(close(v2u, 2.0 * a.vs[0], 1e-9, scale * p.n / gu)) << at;
      EXPECT_TRUE(close(v2ud, a.vs[1], 1e-9, scale * p.n / gu)) << at;
      EXPECT_TRUE(close(v2d, 2.0 * a.vs[2], 1e-9, scale * p.n / gu)) << at;
    }
    // A fully polarized density has no LYP correlation.
    double sc, vu, v2u, vd, v2d, v2ud;
    lsd_glyp(p.n, 0.0, grho_of(p.n, p.s), 0.0, 0.0, sc, vu, v2u, vd, v2d, v2ud);
    EXPECT_EQ(sc, 0.0);
    EXPECT_EQ(vu, 0.0);
    EXPECT_TRUE(std::isfinite(vd) && std::isfinite(v2d));
  }
}

TEST(GgaKernels, ZeroGradientGivesTheFiniteLimit) {
  for (const auto& [name, k] : all_unpolarized()) {
    for (double n : {1e-3, 0.2, 5.0}) {
      double sx, v1, v2, sx1, v11, v21;
      k(n, 0.0, sx, v1, v2);
      EXPECT_TRUE(std::isfinite(sx) && std::isfinite(v1) && std::isfinite(v2)) << name << " " << n;
      if (name == "optx") continue;  // its gradient floor 1e-10 is larger than the one below
      // At s = 1e-6 the kernels are at their limit to within s (P86) or s^2 (the others).
      k(n, grho_of(n, 1e-6), sx1, v11, v21);
      const double r43 = n * std::cbrt(n);
      double a, b, v2ref;
      k(n, grho_of(n, 1.0), a, b, v2ref);
      EXPECT_TRUE(close(v2, v21, 1e-5, 1e-3 * std::abs(v2ref))) << name << " " << n;
      EXPECT_TRUE(close(v1, v11, 1e-5, 1e-2 * r43 / n)) << name << " " << n;
      EXPECT_TRUE(close(sx, sx1, 1e-6, 1e-2 * r43)) << name << " " << n;
      // Only the kernels holding a local part keep an energy at zero gradient.
      if (name != "hcth") {
        EXPECT_EQ(sx, 0.0) << name;
      }
    }
  }
}

TEST(GgaKernels, LimitsAndSpecialPoints) {
  const double n = 0.37;
  double sx, v1, v2;
  // Large s: PBE F - 1 tends to kappa.
  const double g = grho_of(n, 1e6);
  const double ex0 = -0.738558766382022 * std::cbrt(n);
  pbex(n, g, 1, sx, v1, v2);
  EXPECT_NEAR(sx / (n * ex0), 0.804, 1e-8);
  pbex(n, g, 2, sx, v1, v2);
  EXPECT_NEAR(sx / (n * ex0), 1.245, 1e-8);

  // OPTX at zero gradient: the floor 1e-10 keeps v2 finite.
  optx(n, 0.0, sx, v1, v2);
  double sf, v1f, v2f;
  optx(n, 1e-10, sf, v1f, v2f);
  EXPECT_EQ(v2, v2f);
  EXPECT_TRUE(std::isfinite(v2) && v2 != 0.0);

  // Becke 88 of one channel at (n/2, g/4) is half the total-density form.
  for (double s : {0.1, 2.0}) {
    double a, b, c, d, e, f;
    becke88(n, grho_of(n, s), a, b, c);
    becke88_spin(0.5 * n, 0.25 * grho_of(n, s), d, e, f);
    EXPECT_TRUE(close(d, 0.5 * a, 1e-14));
  }

  // PBE correlation at t = 0: nothing but v2 = beta/(2 ks^2 n).
  double sc, v1c, v2c;
  pbec(n, 0.0, 1, sc, v1c, v2c);
  const double kf = std::cbrt(3.0 * xc_test::pi * xc_test::pi * n);
  EXPECT_EQ(sc, 0.0);
  EXPECT_EQ(v1c, 0.0);
  EXPECT_TRUE(close(v2c, 0.066725 / (2.0 * (4.0 * kf / xc_test::pi) * n), 1e-12));

  // The quasi-two-dimensional term is of order t^4/1e6 at small t.
  double s3, a3, b3;
  pbec(n, grho_of(n, 0.05), 1, sc, v1c, v2c);
  pbec(n, grho_of(n, 0.05), 3, s3, a3, b3);
  EXPECT_NE(s3, sc);
  EXPECT_LT(std::abs(s3 - sc), 1e-8 * std::abs(sc));

  // The spin form at zeta = 0 is the unpolarized form.
  for (int form : {1, 2}) {
    double su, vu, vd, v2s;
    pbec_spin(n, 0.0, grho_of(n, 0.8), form, su, vu, vd, v2s);
    pbec(n, grho_of(n, 0.8), form, sc, v1c, v2c);
    EXPECT_TRUE(close(su, sc, 1e-13));
    EXPECT_TRUE(close(vu, v1c, 1e-12));
    EXPECT_EQ(vu, vd);
    EXPECT_TRUE(close(v2s, v2c, 1e-13));
  }

  // The spin form of LYP at equal spins is the unpolarized form.
  double gl, gv1, gv2, ls, lu, l2u, ld, l2d, l2ud;
  glyp(n, grho_of(n, 0.8), gl, gv1, gv2);
  const double q = 0.25 * grho_of(n, 0.8);
  lsd_glyp(0.5 * n, 0.5 * n, q, q, q, ls, lu, l2u, ld, l2d, l2ud);
  EXPECT_TRUE(close(ls, gl, 1e-13));
  EXPECT_TRUE(close(lu, gv1, 1e-12));

  // cpbe2d: the two forms of L meet at t = 10 (the gap is their difference there, small).
  auto t_grad = [&](double t) {
    const double ks = std::sqrt(4.0 * kf / xc_test::pi);
    return std::pow(2.0 * ks * n * t, 2);
  };
  double lo, hi, x1, x2;
  cpbe2d(n, t_grad(10.0), lo, x1, x2);
  cpbe2d(n, t_grad(10.0 * (1 + 1e-12)), hi, x1, x2);
  EXPECT_TRUE(close(hi, lo, 1e-3));
}

TEST(GgaKernels, VectorFormSkipsPointsAtTheThreshold) {
  constexpr int m = 4;
  const double t = 1e-6;
  farray<double, 1> rho(m), grho(m), sx(m), v1(m), v2(m);
  const double r[m] = {t, 2 * t, 0.3, 0.3}, g[m] = {1.0, 1.0, t * t, 0.05};
  for (int i = 1; i <= m; ++i) {
    rho(i) = r[i - 1];
    grho(i) = g[i - 1];
    sx(i) = v1(i) = v2(i) = -7.0;
  }
  for (int form = 1; form <= 3; ++form) {
    pbex_vec(rho.view(), grho.view(), form, sx.view(), v1.view(), v2.view(), m, t);
    for (int i : {1, 3}) EXPECT_TRUE(sx(i) == 0.0 && v1(i) == 0.0 && v2(i) == 0.0) << i;
    for (int i : {2, 4}) {
      double a, b, c;
      pbex(rho(i), grho(i), form, a, b, c);
      EXPECT_EQ(sx(i), a);
      EXPECT_EQ(v1(i), b);
      EXPECT_EQ(v2(i), c);
    }
  }
}

TEST(GgaKernels, UnknownFormIsFatal) {
  xc_test::throwing_stops guard;
  double a, b, c;
  EXPECT_EQ(xc_test::fatal_of([&] { pbex(0.1, 0.01, 8, a, b, c); }).routine, "pbex");
  EXPECT_EQ(xc_test::fatal_of([&] { pbec(0.1, 0.01, 4, a, b, c); }).routine, "pbec");
}
