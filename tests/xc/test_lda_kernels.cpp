// Local-density kernels against libxc, against finite differences of n*eps, and at their seams.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "tests/xc/libxc_oracle.hpp"
#include "xc/lda_kernels.hpp"

using namespace sorvane;

namespace {

constexpr double pi = 3.14159265358979323846;
double density(double rs) { return 3.0 / (4.0 * pi * rs * rs * rs); }
double radius(double n) { return std::cbrt(3.0 / (4.0 * pi * n)); }

// rs = 1e-2 ... 1e2, four points a decade.
std::vector<double> rs_grid(double shift = 0.0) {
  std::vector<double> g;
  for (int i = 0; i <= 16; ++i) g.push_back(std::pow(10.0, -2.0 + 0.25 * i + shift));
  return g;
}
const std::vector<double> zetas = {-1.0, -0.999, -0.75, -0.5,  -0.25, 0.0,
                                   0.25, 0.5,    0.75,  0.999, 1.0};

// |a - b| within tol of the larger of |b| and the scale of the point's values.
::testing::AssertionResult close(double a, double b, double tol, double scale) {
  const double lim = tol * std::max(std::abs(b), scale);
  if (std::isfinite(a) && std::abs(a - b) <= lim) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << a << " vs " << b << " (diff " << a - b << ", allowed " << lim << ")";
}

using ukernel = std::function<void(double rs, double& e, double& v)>;
using skernel = std::function<void(double n, double zeta, double& e, double& vu, double& vd)>;

struct oracle_term {
  int id;
  std::vector<double> params = {};
};

xc_oracle::point sum_unpolarized(const std::vector<oracle_term>& terms, double n) {
  xc_oracle::point s;
  for (const auto& t : terms) {
    auto p = xc_oracle::unpolarized(t.id, n, t.params);
    s.e += p.e;
    s.vup += p.vup;
  }
  return s;
}

xc_oracle::point sum_polarized(const std::vector<oracle_term>& terms, double nup, double ndw) {
  xc_oracle::point s;
  for (const auto& t : terms) {
    auto p = xc_oracle::polarized(t.id, nup, ndw, t.params);
    s.e += p.e;
    s.vup += p.vup;
    s.vdw += p.vdw;
  }
  return s;
}

const std::vector<oracle_term> xalpha1 = {{XC_LDA_X}, {XC_LDA_C_XALPHA, {1.0}}};

// Spin kernels of rs and zeta as kernels of n and zeta.
skernel of_rs(void (*k)(double, double, double&, double&, double&)) {
  return [k](double n, double z, double& e, double& u, double& d) { k(radius(n), z, e, u, d); };
}

}  // namespace

TEST(LdaKernels, UnpolarizedEqualLibxc) {
  struct row {
    std::string name;
    ukernel k;
    std::vector<oracle_term> ref;
    double tol;
    double rs_min = 1e-2, rs_max = 1e2;
  };
  const std::vector<row> rows = {
      {"slater", slater, {{XC_LDA_X}}, 1e-10},
      {"slater1", slater1, xalpha1, 1e-10},
      // libxc's speed of light differs from ours in the ninth digit.
      {"slater_rxc", slater_rxc, {{XC_LDA_X_REL}}, 1e-8},
      {"pz", [](double r, double& e, double& v) { pz(r, 1, e, v); }, {{XC_LDA_C_PZ}}, 1e-10},
      {"pz ob", [](double r, double& e, double& v) { pz(r, 2, e, v); }, {{XC_LDA_C_OB_PZ}}, 1e-10},
      {"vwn", vwn, {{XC_LDA_C_VWN}}, 1e-10},
      {"vwn1_rpa", vwn1_rpa, {{XC_LDA_C_VWN_RPA}}, 1e-10},
      {"pw",
       [](double r, double& e, double& v) { pw_unpolarized(r, 1, e, v); },
       {{XC_LDA_C_PW}},
       1e-10},
      // Our Ortiz-Ballone form replaces the fit below rs = 1 and above rs = 100.
      {"pw ob",
       [](double r, double& e, double& v) { pw_unpolarized(r, 2, e, v); },
       {{XC_LDA_C_OB_PW}},
       1e-10,
       1.0,
       100.0},
      {"lyp", lyp, {{XC_GGA_C_LYP}}, 1e-10},
      {"hl", hl, {{XC_LDA_C_HL}}, 1e-10},
      {"gl", gl, {{XC_LDA_C_GL}}, 1e-10},
  };
  for (const row& r : rows) {
    for (double rs : rs_grid()) {
      if (rs < r.rs_min * (1 - 1e-12) || rs > r.rs_max * (1 + 1e-12)) continue;
      double e, v;
      r.k(rs, e, v);
      const auto ref = sum_unpolarized(r.ref, density(rs));
      EXPECT_TRUE(close(e, ref.e, r.tol, 0.0)) << r.name << " eps at rs " << rs;
      EXPECT_TRUE(close(v, ref.vup, r.tol, 0.0)) << r.name << " v at rs " << rs;
    }
  }
}

TEST(LdaKernels, PolarizedEqualLibxc) {
  struct row {
    std::string name;
    skernel k;
    std::vector<oracle_term> ref;
    bool full = true;  // libxc's fully polarized value is usable
  };
  const std::vector<row> rows = {
      {"slater_spin", slater_spin, {{XC_LDA_X}}},
      {"slater1_spin", slater1_spin, xalpha1},
      {"pz_spin", of_rs(pz_spin), {{XC_LDA_C_PZ}}},
      {"vwn_spin", of_rs(vwn_spin), {{XC_LDA_C_VWN}}},
      {"pw_spin", of_rs(pw_spin), {{XC_LDA_C_PW}}},
      // libxc's LYP clips the gradient of an empty channel: its fully polarized potential is
      // taken from a nearly full polarization instead.
      {"lsd_lyp", lsd_lyp, {{XC_GGA_C_LYP}}, false},
  };
  for (const row& r : rows) {
    for (double rs : rs_grid()) {
      const double n = density(rs);
      for (double z : zetas) {
        double e, vu, vd;
        r.k(n, z, e, vu, vd);
        const double zr = (std::abs(z) == 1.0 && !r.full) ? z * (1 - 1e-9) : z;
        const auto ref = sum_polarized(r.ref, 0.5 * n * (1 + zr), 0.5 * n * (1 - zr));
        const double scale = std::max({std::abs(ref.e), std::abs(ref.vup), std::abs(ref.vdw)});
        // libxc evaluates an empty spin channel at a small clipped density.
        const double tol_e = zr != z ? 1e-7 : 1e-10;
        const double tol_up = z == -1.0 ? 1e-5 : tol_e, tol_dw = z == 1.0 ? 1e-5 : tol_e;
        const std::string at =
            r.name + " at rs " + std::to_string(rs) + " zeta " + std::to_string(z);
        EXPECT_TRUE(close(e, ref.e, tol_e, scale)) << at;
        EXPECT_TRUE(close(vu, ref.vup, tol_up, scale)) << at;
        EXPECT_TRUE(close(vd, ref.vdw, tol_dw, scale)) << at;
      }
    }
  }
}

// The RPA-parameter spin form interpolates with the RPA spin stiffness, which libxc's VWN_RPA
// does not: only its paramagnetic and ferromagnetic ends are libxc's.
TEST(LdaKernels, VwnRpaSpinEndsEqualLibxc) {
  for (double rs : rs_grid()) {
    const double n = density(rs);
    double e, vu, vd;
    vwn1_rpa_spin(rs, 0.0, e, vu, vd);
    auto ref = xc_oracle::polarized(XC_LDA_C_VWN_RPA, 0.5 * n, 0.5 * n);
    EXPECT_TRUE(close(e, ref.e, 1e-10, 0.0)) << rs;
    EXPECT_TRUE(close(vu, ref.vup, 1e-10, 0.0)) << rs;
    EXPECT_TRUE(close(vd, ref.vdw, 1e-10, 0.0)) << rs;
    for (double z : {-1.0, 1.0}) {
      vwn1_rpa_spin(rs, z, e, vu, vd);
      ref = xc_oracle::polarized(XC_LDA_C_VWN_RPA, 0.5 * n * (1 + z), 0.5 * n * (1 - z));
      EXPECT_TRUE(close(e, ref.e, 1e-10, 0.0)) << rs << " " << z;
    }
  }
}

TEST(LdaKernels, PotentialIsDerivativeOfEnergyDensity) {
  constexpr double vol = 1000.0;  // KZK cell: rc 4.92, rk 2.71, rcut 7.82 bohr
  struct row {
    std::string name;
    ukernel k;
    double tol = 1e-7;
  };
  const std::vector<row> rows = {
      {"slater", slater},
      {"slater1", slater1},
      {"slater_rxc", slater_rxc},
      {"slaterkzk", [](double r, double& e, double& v) { slaterkzk(r, vol, e, v); }},
      {"pz", [](double r, double& e, double& v) { pz(r, 1, e, v); }},
      {"pz ob", [](double r, double& e, double& v) { pz(r, 2, e, v); }},
      {"pz_polarized", pz_polarized},
      {"pzkzk", [](double r, double& e, double& v) { pzkzk(r, vol, e, v); }},
      {"vwn", vwn},
      {"vwn1_rpa", vwn1_rpa},
      {"pw", [](double r, double& e, double& v) { pw_unpolarized(r, 1, e, v); }},
      {"pw ob", [](double r, double& e, double& v) { pw_unpolarized(r, 2, e, v); }},
      {"lyp", lyp},
      // Its potential carries 8.8963 for 0.707742 * 12.57 = 8.89632: exact to a few 1e-6 only.
      {"wigner", wigner, 1e-5},
      {"hl", hl},
      {"gl", gl},
  };
  constexpr double h = 1e-5;
  // The shifted grid keeps every step clear of the piecewise seams (rs = 1, 100 and the KZK
  // radii).
  for (const row& r : rows) {
    for (double rs : rs_grid(0.013)) {
      const double n = density(rs);
      auto ne = [&](double nn) {
        double e, v;
        r.k(radius(nn), e, v);
        return nn * e;
      };
      double e, v;
      r.k(rs, e, v);
      const double fd = (ne(n * (1 + h)) - ne(n * (1 - h))) / (2 * n * h);
      EXPECT_TRUE(close(v, fd, r.tol, std::abs(e))) << r.name << " at rs " << rs;
    }
  }
}

TEST(LdaKernels, SpinPotentialsAreDerivativesOfEnergyDensity) {
  const std::vector<std::pair<std::string, skernel>> rows = {
      {"slater_spin", slater_spin},         {"slater1_spin", slater1_spin},
      {"slater_rxc_spin", slater_rxc_spin}, {"pz_spin", of_rs(pz_spin)},
      {"vwn_spin", of_rs(vwn_spin)},        {"vwn1_rpa_spin", of_rs(vwn1_rpa_spin)},
      {"pw_spin", of_rs(pw_spin)},          {"lsd_lyp", lsd_lyp},
  };
  constexpr double h = 1e-5;
  for (const auto& [name, k] : rows) {
    for (double rs : rs_grid(0.013)) {
      const double n = density(rs);
      for (double z : {-1.0, -0.9, -0.5, -0.1, 0.0, 0.3, 0.8, 1.0}) {
        const double nu = 0.5 * n * (1 + z), nd = 0.5 * n * (1 - z);
        auto ne = [&](double a, double b) {
          double e, vu, vd;
          k(a + b, (a - b) / (a + b), e, vu, vd);
          return (a + b) * e;
        };
        double e, vu, vd;
        k(n, z, e, vu, vd);
        const double d = h * n;
        const double scale = std::max(std::abs(e), std::abs(vu) + std::abs(vd));
        const std::string at = name + " at rs " + std::to_string(rs) + " zeta " + std::to_string(z);
        // An empty channel can only be varied upwards: its potential is checked elsewhere.
        if (nu > 0) {
          EXPECT_TRUE(close(vu, (ne(nu + d, nd) - ne(nu - d, nd)) / (2 * d), 1e-6, scale)) << at;
        }
        if (nd > 0) {
          EXPECT_TRUE(close(vd, (ne(nu, nd + d) - ne(nu, nd - d)) / (2 * d), 1e-6, scale)) << at;
        }
      }
    }
  }
}

TEST(LdaKernels, FullPolarizationIsFinite) {
  const double beyond = std::nextafter(1.0, 2.0);  // a rounding excess of |zeta|
  const std::vector<skernel> ks = {slater_spin,    slater1_spin,    slater_rxc_spin,
                                   of_rs(pz_spin), of_rs(vwn_spin), of_rs(vwn1_rpa_spin),
                                   of_rs(pw_spin), lsd_lyp};
  for (const auto& k : ks) {
    for (double z : {-beyond, -1.0, 1.0, beyond}) {
      double e, vu, vd;
      k(0.05, z, e, vu, vd);
      EXPECT_TRUE(std::isfinite(e) && std::isfinite(vu) && std::isfinite(vd)) << z;
    }
  }
}

TEST(LdaKernels, PerdewZungerDensityDerivatives) {
  constexpr double h = 1e-5;
  for (double rs : rs_grid(0.013)) {
    const double n = density(rs);
    const int branch = rs < 1.0 ? 1 : 2;
    auto vpz = [](double nn) {
      double e, v;
      pz(radius(nn), 1, e, v);
      return v;
    };
    auto vpol = [](double nn) {
      double e, v;
      pz_polarized(radius(nn), e, v);
      return v;
    };
    const double fd = (vpz(n * (1 + h)) - vpz(n * (1 - h))) / (2 * n * h);
    const double fdp = (vpol(n * (1 + h)) - vpol(n * (1 - h))) / (2 * n * h);
    EXPECT_TRUE(close(dpz(rs, branch), fd, 1e-6, 0.0)) << rs;
    EXPECT_TRUE(close(dpz_polarized(rs, branch), fdp, 1e-6, 0.0)) << rs;
    // The unpolarized derivative is libxc's correlation kernel.
    EXPECT_TRUE(close(dpz(rs, branch), xc_oracle::fxc(XC_LDA_C_PZ, n), 1e-9, 0.0)) << rs;
  }
}

TEST(LdaKernels, PwcorrIsThePerdewWangInterpolation) {
  const double c[6] = {0.031091, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294};
  for (double rs : rs_grid(0.013)) {
    double g, dg, e, v;
    pwcorr(rs, c, g, dg);
    pw_unpolarized(rs, 1, e, v);
    EXPECT_TRUE(close(g, e, 1e-12, 0.0)) << rs;
    EXPECT_TRUE(close(g - rs / 3.0 * dg, v, 1e-12, 0.0)) << rs;
    double g1, g2, d1;
    pwcorr(rs * (1 + 1e-6), c, g1, d1);
    pwcorr(rs * (1 - 1e-6), c, g2, d1);
    EXPECT_TRUE(close(dg, (g1 - g2) / (2e-6 * rs), 1e-7, 0.0)) << rs;
  }
}

TEST(LdaKernels, VectorFormsEqualPointForms) {
  constexpr int m = 7;
  farray<double, 1> rho(m), zeta(m), rs(m);
  farray<double, 2> out(m, 3);
  for (int i = 1; i <= m; ++i) {
    rho(i) = 0.003 * i * i;
    zeta(i) = -1.0 + (i - 1) / 3.0;
    rs(i) = radius(rho(i));
  }
  slater_spin_vec(rho.view(), zeta.view(), out.view(), m);
  for (int i = 1; i <= m; ++i) {
    double e, vu, vd;
    slater_spin(rho(i), zeta(i), e, vu, vd);
    EXPECT_EQ(out(i, 1), vu);
    EXPECT_EQ(out(i, 2), vd);
    EXPECT_EQ(out(i, 3), e);
  }
  pw_spin_vec(rs.view(), zeta.view(), out.view(), m);
  for (int i = 1; i <= m; ++i) {
    double e, vu, vd;
    pw_spin(rs(i), zeta(i), e, vu, vd);
    EXPECT_EQ(out(i, 1), vu);
    EXPECT_EQ(out(i, 2), vd);
    EXPECT_EQ(out(i, 3), e);
  }
  out = 7.0;
  slater_spin_vec(rho.view(), zeta.view(), out.view(), 0);
  pw_spin_vec(rs.view(), zeta.view(), out.view(), -1);
  for (double x : out) EXPECT_EQ(x, 7.0);
}

TEST(LdaKernels, PiecewiseSeams) {
  double e, v, e2, v2;
  // Perdew-Zunger takes its rs >= 1 form at rs = 1; the two forms agree to about 5e-4 there.
  pz(1.0, 1, e, v);
  EXPECT_DOUBLE_EQ(e, -0.1423 / (1.0 + 1.0529 + 0.3334));
  pz(std::nextafter(1.0, 0.0), 1, e2, v2);
  EXPECT_NEAR(e2, e, 1e-3 * std::abs(e));
  EXPECT_NE(e2, e);
  // Ortiz-Ballone Perdew-Wang: the fit holds on [1, 100], other forms outside.
  const auto ob100 = xc_oracle::unpolarized(XC_LDA_C_OB_PW, density(100.0));
  pw_unpolarized(100.0, 2, e, v);
  EXPECT_TRUE(close(e, ob100.e, 1e-10, 0.0));
  pw_unpolarized(100.5, 2, e, v);
  const double x = std::pow(100.5, -1.5);
  EXPECT_DOUBLE_EQ(e, 1.4408 * x - 0.4335 / 100.5);
  pw_unpolarized(0.5, 2, e, v);
  const double ob05 = xc_oracle::unpolarized(XC_LDA_C_OB_PW, density(0.5)).e;
  EXPECT_NEAR(e, ob05, 2e-2 * std::abs(ob05));  // the high-density limit of the same fit
  pw_unpolarized(0.5, 1, e, v);
  EXPECT_TRUE(close(e, xc_oracle::unpolarized(XC_LDA_C_PW, density(0.5)).e, 1e-10, 0.0));
}

TEST(LdaKernels, FiniteSizeForms) {
  constexpr double vol = 1000.0, l = 10.0;
  const double rc = 0.5 * l * 0.9847450218426965;
  double e, v, e2, v2;
  // Exchange: constant beyond the cut-off radius, equal to its value there.
  slaterkzk(rc, vol, e, v);
  slaterkzk(rc * 1.5, vol, e2, v2);
  EXPECT_DOUBLE_EQ(e2, e);
  EXPECT_DOUBLE_EQ(v2, e);
  slaterkzk(rc * 3.0, vol, e2, v2);
  EXPECT_DOUBLE_EQ(e2, e);
  // Correlation: continuous at rk, zero from rcut on.
  const double rk = 0.5 * l / 1.8452701486440284, rcut = 0.781592641796772 * l;
  pzkzk(rk * (1 - 1e-9), vol, e, v);
  pzkzk(rk * (1 + 1e-9), vol, e2, v2);
  EXPECT_NEAR(e2, e, 1e-9);
  EXPECT_NEAR(v2, v, 1e-9);
  pzkzk(rcut, vol, e, v);
  EXPECT_NEAR(e, 0.0, 1e-14);
  EXPECT_NEAR(v, 0.0, 1e-14);
  pzkzk(rcut * (1 - 1e-4), vol, e, v);  // and its slope vanishes there too
  EXPECT_LT(std::abs(e), 1e-9);
  pzkzk(rcut * 1.01, vol, e, v);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(v, 0.0);
  // In a very large cell the correction disappears at a fixed rs.
  pzkzk(2.0, 1e12, e, v);
  pz(2.0, 1, e2, v2);
  EXPECT_NEAR(e, e2, 1e-6);
  slaterkzk(2.0, 1e12, e, v);
  slater(2.0, e2, v2);
  EXPECT_NEAR(e, e2, 1e-6);
}

TEST(LdaKernels, RelativisticSpinForm) {
  double e, vu, vd, e0, v0;
  for (double rs : {0.01, 0.1, 1.0, 10.0}) {
    const double n = density(rs);
    // At zeta = 0 it is the unpolarized form up to its rounder constant (0.014 in beta).
    slater_rxc_spin(n, 0.0, e, vu, vd);
    slater_rxc(rs, e0, v0);
    EXPECT_EQ(vu, vd);
    EXPECT_NEAR(e, e0, 3e-3 * std::abs(e0));
    EXPECT_NEAR(vu, v0, 3e-3 * std::abs(v0));
    // Far from the relativistic regime it is Slater exchange.
    if (rs >= 1.0) {
      double es, vsu, vsd;
      slater_spin(n, 0.4, es, vsu, vsd);
      slater_rxc_spin(n, 0.4, e, vu, vd);
      EXPECT_NEAR(e, es, 1e-3 * std::abs(es));
    }
  }
  slater_rxc_spin(0.0, 0.5, e, vu, vd);
  EXPECT_EQ(e, 0.0);
  EXPECT_EQ(vu, 0.0);
  EXPECT_EQ(vd, 0.0);
}
