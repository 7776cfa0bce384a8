// TPSS and M06-L kernels: libxc, finite differences, spin scaling, limits.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tests/xc/libxc_oracle.hpp"
#include "tests/xc/xc_test_util.hpp"
#include "xc/lda_kernels.hpp"
#include "xc/metagga_kernels.hpp"

using namespace sorvane;
using xc_test::close;
using xc_test::grho_of;
using xc_test::tau_unif;

namespace {

// Checks the TPSS and M06-L kernels against libxc, against finite differences of their own
// energies, and against known limits. The unpolarized grid feeds wrappers that bring both
// functionals into one eight-entry layout, so the same two check functions serve both. The
// polarized tests walk a second grid, compare with libxc, then vary one input at a time in a copy
// of the point. Further tests tie the spin-resolved forms to the unpolarized ones, visit zero
// gradients, empty channels and full polarization, and confirm that the TB09 entry stops. Where a
// gradient enters as a scalar, it is the squared length.
struct mpoint {
  double n, g, tau;
  // Labels a failed check, since EXPECT_TRUE on a bool would not show which grid point failed.
  // std::to_string keeps six decimals, so values below 5e-7 print as 0.000000.
  std::string at() const {
    return "n=" + std::to_string(n) + " g=" + std::to_string(g) + " tau=" + std::to_string(tau);
  }
};

// tau = tau_W + a tau_unif over densities, reduced gradients and a.
std::vector<mpoint> mgrid() {
  // Gives 27 points. With a >= 0.3, tau stays above tau_W = g / (8 n), away from the kink of |tau
  // - tau_W| where a finite difference would straddle two slopes. No gradient is zero either, so
  // the checks may divide by g.
  std::vector<mpoint> p;
  for (double n : {1e-3, 0.1, 3.0})
    for (double s : {0.1, 0.8, 2.5})
      for (double a : {0.3, 1.2, 2.5}) {
        const double g = grho_of(n, s);
        p.push_back({n, g, g / (8.0 * n) + a * tau_unif(n)});
      }
  return p;
}

// Unpolarized energies and potentials: {sx, v1x, v2x, v3x, sc, v1c, v2c, v3c}.
using unpolarized_kernel = std::function<std::array<double, 8>(double, double, double)>;

// The kernel returns both energies first and then the potentials, so r[4] goes in as the second
// output. The wrapper regroups them into an exchange block at 0 and a correlation block at 4, each
// an energy followed by its derivatives with respect to n, g and tau.
std::array<double, 8> tpss(double n, double g, double t) {
  std::array<double, 8> r;
  tpsscxc(n, g, t, r[0], r[4], r[1], r[2], r[3], r[5], r[6], r[7]);
  return r;
}
// Must fill the same layout as the TPSS wrapper, because the shared checks find a potential only
// by its offset from the energy at 0 or 4.
std::array<double, 8> m06l(double n, double g, double t) {
  std::array<double, 8> r;
  m06lxc(n, g, t, r[0], r[4], r[1], r[2], r[3], r[5], r[6], r[7]);
  return r;
}

// Exchange and correlation get separate tolerances because their built-in constants can differ
// from libxc's by different amounts.
void check_unpolarized_libxc(const std::string& name, const unpolarized_kernel& k, int idx, int idc,
                             double tolx, double tolc) {
  for (const auto& p : mgrid()) {
    const auto r = k(p.n, p.g, p.tau);
    const auto x = xc_oracle::unpolarized(idx, p.n, p.g, p.tau);
    const auto c = xc_oracle::unpolarized(idc, p.n, p.g, p.tau);
    const std::string at = name + " " + p.at();
    // Energy magnitudes used to build scales for the potentials: |e| divided by n, g or tau has
    // the units of the matching derivative.
    const double sx = std::abs(x.e), sc = std::abs(c.e);
    EXPECT_TRUE(close(r[0], x.e, tolx)) << at;
    EXPECT_TRUE(close(r[1], x.v1[0], tolx, sx / p.n)) << at;
    // The kernels' v2 is (1/|grad n|) dE/d|grad n|, which is twice the derivative by the squared
    // gradient that libxc returns. For E = g^2 at g = 3, libxc's convention gives 6 and v2 is 12.
    EXPECT_TRUE(close(r[2], 2.0 * x.vs[0], tolx, sx / p.g)) << at;
    EXPECT_TRUE(close(r[3], x.vt[0], tolx, sx / p.tau)) << at;
    EXPECT_TRUE(close(r[4], c.e, tolc)) << at;
    EXPECT_TRUE(close(r[5], c.v1[0], tolc, sc / p.n)) << at;
    EXPECT_TRUE(close(r[6], 2.0 * c.vs[0], tolc, sc / p.g)) << at;
    EXPECT_TRUE(close(r[7], c.vt[0], tolc, sc / p.tau)) << at;
  }
}

// Needs no outside reference, so it can hold the potentials to 2e-6 even where differing constants
// limit the libxc comparison to 5e-4. An inconsistent derivative too small for that comparison
// still shows up here.
void check_unpolarized_derivatives(const std::string& name, const unpolarized_kernel& k) {
  for (const auto& p : mgrid()) {
    const auto r = k(p.n, p.g, p.tau);
    // The offsets of the two energies in the wrapper layout; part + 1 to part + 3 are the
    // potentials of that same energy.
    for (int part : {0, 4}) {
      // Reruns the whole kernel and keeps one energy. Each difference below moves one argument and
      // holds the other two, so the derivative by n is taken at fixed g and tau, not at fixed
      // reduced gradient.
      auto e = [&](double n, double g, double t) { return k(n, g, t)[part]; };
      const double sc = std::abs(r[part]);
      const std::string at = name + (part == 0 ? " x " : " c ") + p.at();
      EXPECT_TRUE(close(r[part + 1],
                        xc_test::derivative([&](double x) { return e(x, p.g, p.tau); }, p.n), 2e-6,
                        sc / p.n))
          << at;
      // The factor 2 turns the derivative by the squared gradient into the v2 convention.
      EXPECT_TRUE(close(r[part + 2],
                        2.0 * xc_test::derivative([&](double x) { return e(p.n, x, p.tau); }, p.g),
                        2e-6, sc / p.g))
          << at;
      EXPECT_TRUE(close(r[part + 3],
                        xc_test::derivative([&](double x) { return e(p.n, p.g, x); }, p.tau), 2e-6,
                        sc / p.tau))
          << at;
    }
  }
}

// Two spin channels with gradient vectors.
struct spin_point {
  double nu, nd;
  vec3 gu, gd;
  double tu, td;
  // The dot products are computed on demand from the vectors, so a copy with one changed component
  // gives matching values without further updates.
  double guu() const { return gu[0] * gu[0] + gu[1] * gu[1] + gu[2] * gu[2]; }
  double gdd() const { return gd[0] * gd[0] + gd[1] * gd[1] + gd[2] * gd[2]; }
  double gud() const { return gu[0] * gd[0] + gu[1] * gd[1] + gu[2] * gd[2]; }
  std::string at() const {
    return "nu=" + std::to_string(nu) + " nd=" + std::to_string(nd) + " tu=" + std::to_string(tu) +
           " td=" + std::to_string(td);
  }
};

std::vector<spin_point> spin_grid() {
  std::vector<spin_point> p;
  for (double n : {2e-3, 0.1, 3.0})
    for (double z : {-0.55, 0.1, 0.8})
      for (double a : {0.4, 1.7}) {
        const double nu = 0.5 * n * (1 + z), nd = 0.5 * n * (1 - z);
        const double su = std::sqrt(grho_of(nu, 0.6)), sd = std::sqrt(grho_of(nd, 1.3));
        // Both directions are unit vectors (0.36 + 0.64 and 0.0784 + 0.9216), so guu and gdd are
        // su^2 and sd^2. They are neither parallel nor orthogonal: their dot product is -0.8 *
        // 0.28 = -0.224, which keeps the cross term gud in play.
        const vec3 gu = {0.6 * su, -0.8 * su, 0.0}, gd = {0.0, 0.28 * sd, 0.96 * sd};
        const double gu2 = su * su, gd2 = sd * sd;
        // Spin scaling gives one channel half the uniform-gas tau of a density twice its own. The
        // factor 0.8 gives the down channel a different alpha, 1.36 against 1.7, so swapped
        // channels would not go unnoticed.
        p.push_back({nu, nd, gu, gd, gu2 / (8 * nu) + a * 0.5 * tau_unif(2 * nu),
                     gd2 / (8 * nd) + 0.8 * a * 0.5 * tau_unif(2 * nd)});
      }
  return p;
}

struct tpss_c_result {
  double sc, v1u, v1d, v3u, v3d;
  vec3 v2u, v2d;
};
// Converts channel quantities to the kernel's total density, polarization and total tau. Both n
// and zeta are recomputed from nu and nd on every call, so changing nu alone yields the derivative
// at fixed nd, which is what v1u has to be. The total density must be positive.
tpss_c_result tpss_c_spin(const spin_point& p) {
  tpss_c_result r;
  const double n = p.nu + p.nd;
  // Only the sum tu + td reaches the kernel, so the energy cannot tell the two kinetic energy
  // densities apart.
  tpsscc_spin(n, (p.nu - p.nd) / n, p.gu, p.gd, p.tu + p.td, r.sc, r.v1u, r.v1d, r.v2u, r.v2d,
              r.v3u, r.v3d);
  return r;
}

// The TPSS exchange enhancement factor written out plainly, alpha = |tau - tau_W| / tau_unif.
double tpss_fx_reference(double n, double g, double tau) {
  const double pi = xc_test::pi, kappa = 0.804, mu = 0.21951, b = 0.40, c = 1.59096, e = 1.537;
  // Needs n and tau above zero. Below tau_W the ratio z exceeds 1, which the formula accepts as it
  // stands.
  const double tw = g / (8.0 * n), z = tw / tau;
  // The square of the reduced gradient s, as g = 4 kF^2 n^2 s^2 with kF^3 = 3 pi^2 n.
  const double p = g / (4.0 * std::pow(3.0 * pi * pi, 2.0 / 3.0) * std::pow(n, 8.0 / 3.0));
  const double alpha = std::abs(tau - tw) / tau_unif(n);
  // The root stays real: alpha * (alpha - 1) is smallest at alpha = 0.5, where the radicand is 1 -
  // 0.4 * 0.25 = 0.9.
  const double q =
      0.45 * (alpha - 1.0) / std::sqrt(1.0 + b * alpha * (alpha - 1.0)) + 2.0 * p / 3.0;
  const double g81 = 10.0 / 81.0;
  const double x =
      ((g81 + c * z * z / ((1 + z * z) * (1 + z * z))) * p + 146.0 / 2025.0 * q * q -
       73.0 / 405.0 * q * std::sqrt(0.5 * (0.36 * z * z + p * p)) + g81 * g81 / kappa * p * p +
       2.0 * std::sqrt(e) * g81 * 0.36 * z * z + e * mu * p * p * p) /
      ((1.0 + std::sqrt(e) * p) * (1.0 + std::sqrt(e) * p));
  // Runs from 1 at x = 0 towards the bound 1 + kappa = 1.804; x = kappa gives 1.402. The uniform
  // gas has p = z = 0 and alpha = 1, hence q = 0, x = 0 and a factor of exactly 1.
  return 1.0 + kappa - kappa / (1.0 + x / kappa);
}

}  // namespace

TEST(MetaGga, TpssEqualsLibxc) {
  // Exchange has the same constants. The correlation rests on PBE with beta = 0.066725 over the
  // original PW92; libxc uses more digits of beta and its modified PW92.
  check_unpolarized_libxc("TPSS", tpss, XC_MGGA_X_TPSS, XC_MGGA_C_TPSS, 1e-10, 5e-4);
}

TEST(MetaGga, M06lEqualsLibxc) {
  // The PBE exchange inside M06-L has mu = 0.21951 (libxc: more digits) and the correlation the
  // original PW92 (libxc: modified): agreement to the effect of those constants.
  check_unpolarized_libxc("M06-L", m06l, XC_MGGA_X_M06_L, XC_MGGA_C_M06_L, 5e-4, 5e-4);
}

TEST(MetaGga, PotentialsAreDerivativesOfTheEnergy) {
  check_unpolarized_derivatives("TPSS", tpss);
  check_unpolarized_derivatives("M06-L", m06l);
}

TEST(MetaGga, PolarizedTpssEqualsLibxcAndItsDerivatives) {
  for (const auto& p : spin_grid()) {
    const std::string at = p.at();
    // Exchange, channel by channel.
    double sx, v1u, v1d, v2u, v2d, v3u, v3d;
    // Takes no gud because exchange is a sum over separate channels; libxc's cross derivative
    // x.vs[1] is therefore not compared.
    tpsscx_spin(p.nu, p.nd, p.guu(), p.gdd(), p.tu, p.td, sx, v1u, v1d, v2u, v2d, v3u, v3d);
    const auto x =
        xc_oracle::polarized(XC_MGGA_X_TPSS, p.nu, p.nd, p.guu(), p.gud(), p.gdd(), p.tu, p.td);
    const double s = std::abs(x.e);
    EXPECT_TRUE(close(sx, x.e, 1e-10)) << at;
    EXPECT_TRUE(close(v1u, x.v1[0], 1e-10, s / p.nu)) << at;
    EXPECT_TRUE(close(v1d, x.v1[1], 1e-10, s / p.nu)) << at;
    // libxc orders the gradient derivatives uu, ud, dd, so the down channel sits at index 2, not
    // 1.
    EXPECT_TRUE(close(v2u, 2.0 * x.vs[0], 1e-10, s / p.guu())) << at;
    EXPECT_TRUE(close(v2d, 2.0 * x.vs[2], 1e-10, s / p.guu())) << at;
    EXPECT_TRUE(close(v3u, x.vt[0], 1e-10, s / p.tu)) << at;
    EXPECT_TRUE(close(v3d, x.vt[1], 1e-10, s / p.tu)) << at;

    // Correlation: libxc to the effect of the constants, and every potential (the gradient
    // vectors component by component) against differences of the energy.
    const auto r = tpss_c_spin(p);
    const auto c =
        xc_oracle::polarized(XC_MGGA_C_TPSS, p.nu, p.nd, p.guu(), p.gud(), p.gdd(), p.tu, p.td);
    const double sc = std::abs(c.e), tol = 5e-4;
    EXPECT_TRUE(close(r.sc, c.e, tol)) << at;
    EXPECT_TRUE(close(r.v1u, c.v1[0], tol, sc / p.nu)) << at;
    EXPECT_TRUE(close(r.v1d, c.v1[1], tol, sc / p.nu)) << at;
    for (int k = 0; k < 3; ++k) {
      // Chain rule from the scalar derivatives to the vector the kernel returns: guu contributes 2
      // gu and gud contributes the other channel's gradient. At k = 0 gd is zero, yet ed is
      // c.vs[1] * gu[0], so a kernel that dropped the cross term would fail here.
      const double eu = 2.0 * c.vs[0] * p.gu[k] + c.vs[1] * p.gd[k];
      const double ed = 2.0 * c.vs[2] * p.gd[k] + c.vs[1] * p.gu[k];
      EXPECT_TRUE(close(r.v2u[k], eu, tol, sc / std::sqrt(p.guu()))) << at << " k=" << k;
      EXPECT_TRUE(close(r.v2d[k], ed, tol, sc / std::sqrt(p.guu()))) << at << " k=" << k;
    }
    EXPECT_TRUE(close(r.v3u, c.vt[0], tol, sc / p.tu)) << at;
    // Exact equality is intended, since the energy depends on tau only through the sum. It also
    // lets the difference check below vary tu alone.
    EXPECT_EQ(r.v3u, r.v3d);

    auto e_at = [&](spin_point q) { return tpss_c_spin(q).sc; };
    // Differences the correlation energy along one input. The modifier overwrites a single field
    // in a fresh copy of p, so evaluations do not build on each other; x0 must be that field's
    // value in p.
    auto fd = [&](auto modify, double x0) {
      return xc_test::derivative(
          [&](double x) {
            spin_point q = p;
            modify(q, x);
            return e_at(q);
          },
          x0);
    };
    const double fscale = std::abs(r.sc);
    EXPECT_TRUE(
        close(r.v1u, fd([](spin_point& q, double x) { q.nu = x; }, p.nu), 2e-6, fscale / p.nu))
        << at;
    EXPECT_TRUE(
        close(r.v1d, fd([](spin_point& q, double x) { q.nd = x; }, p.nd), 2e-6, fscale / p.nu))
        << at;
    EXPECT_TRUE(
        close(r.v3u, fd([](spin_point& q, double x) { q.tu = x; }, p.tu), 2e-6, fscale / p.tu))
        << at;
    const double gs = std::sqrt(p.guu());
    for (int k = 0; k < 3; ++k) {
      // The components that are exactly zero, gu[2] and gd[0], are covered by the libxc loop
      // above, which runs over all three.
      if (p.gu[k] != 0.0) {
        EXPECT_TRUE(close(r.v2u[k], fd([k](spin_point& q, double x) { q.gu[k] = x; }, p.gu[k]),
                          2e-6, fscale / gs))
            << at << " k=" << k;
      }
      if (p.gd[k] != 0.0) {
        EXPECT_TRUE(close(r.v2d[k], fd([k](spin_point& q, double x) { q.gd[k] = x; }, p.gd[k]),
                          2e-6, fscale / gs))
            << at << " k=" << k;
      }
    }
  }
}

TEST(MetaGga, PolarizedM06lEqualsLibxcAndItsDerivatives) {
  // Fixes the order used below: 0 and 1 are the exchange and correlation energies, 2 to 7 the
  // exchange potentials and 8 to 13 the correlation potentials. Each group of six holds density,
  // gradient and tau derivatives as up/down pairs.
  auto eval = [](const spin_point& p, std::array<double, 14>& r) {
    m06lxc_spin(p.nu, p.nd, p.guu(), p.gdd(), p.tu, p.td, r[0], r[1], r[2], r[3], r[4], r[5], r[6],
                r[7], r[8], r[9], r[10], r[11], r[12], r[13]);
  };
  for (const auto& p : spin_grid()) {
    std::array<double, 14> r;
    eval(p, r);
    const auto x =
        xc_oracle::polarized(XC_MGGA_X_M06_L, p.nu, p.nd, p.guu(), p.gud(), p.gdd(), p.tu, p.td);
    const auto c =
        xc_oracle::polarized(XC_MGGA_C_M06_L, p.nu, p.nd, p.guu(), p.gud(), p.gdd(), p.tu, p.td);
    const std::string at = p.at();
    const double tol = 5e-4, s = std::abs(x.e), sc = std::abs(c.e);
    EXPECT_TRUE(close(r[0], x.e, tol)) << at;
    EXPECT_TRUE(close(r[1], c.e, tol)) << at;
    EXPECT_TRUE(close(r[2], x.v1[0], tol, s / p.nu)) << at;
    EXPECT_TRUE(close(r[3], x.v1[1], tol, s / p.nu)) << at;
    EXPECT_TRUE(close(r[4], 2.0 * x.vs[0], tol, s / p.guu())) << at;
    EXPECT_TRUE(close(r[5], 2.0 * x.vs[2], tol, s / p.guu())) << at;
    EXPECT_TRUE(close(r[6], x.vt[0], tol, s / p.tu)) << at;
    EXPECT_TRUE(close(r[7], x.vt[1], tol, s / p.tu)) << at;
    EXPECT_TRUE(close(r[8], c.v1[0], tol, sc / p.nu)) << at;
    EXPECT_TRUE(close(r[9], c.v1[1], tol, sc / p.nu)) << at;
    // Here the correlation kernel too sees only guu and gdd, so its gradient potentials are
    // scalars like those of exchange, with the same factor 2.
    EXPECT_TRUE(close(r[10], 2.0 * c.vs[0], tol, sc / p.guu())) << at;
    EXPECT_TRUE(close(r[11], 2.0 * c.vs[2], tol, sc / p.guu())) << at;
    EXPECT_TRUE(close(r[12], c.vt[0], tol, sc / p.tu)) << at;
    EXPECT_TRUE(close(r[13], c.vt[1], tol, sc / p.tu)) << at;

    // Each potential against differences of the energy it belongs to.
    auto fd = [&](auto modify, double x0, int part) {
      return xc_test::derivative(
          [&](double x) {
            spin_point q = p;
            modify(q, x);
            std::array<double, 14> rr;
            eval(q, rr);
            return rr[part];
          },
          x0);
    };
    for (int part : {0, 1}) {
      const double e = std::abs(r[part]);
      // Start of the six potentials belonging to the chosen energy: 2 for exchange, 8 for
      // correlation.
      const int base = part == 0 ? 2 : 8;
      EXPECT_TRUE(
          close(r[base], fd([](spin_point& q, double v) { q.nu = v; }, p.nu, part), 2e-6, e / p.nu))
          << at;
      EXPECT_TRUE(close(r[base + 1], fd([](spin_point& q, double v) { q.nd = v; }, p.nd, part),
                        2e-6, e / p.nu))
          << at;
      EXPECT_TRUE(close(r[base + 4], fd([](spin_point& q, double v) { q.tu = v; }, p.tu, part),
                        2e-6, e / p.tu))
          << at;
      EXPECT_TRUE(close(r[base + 5], fd([](spin_point& q, double v) { q.td = v; }, p.td, part),
                        2e-6, e / p.tu))
          << at;
      // Scaling a gradient vector by (1 + h) changes |grad n_s|^2 by 2h |grad n_s|^2.
      auto scale_u = [](spin_point& q, double v) {
        const double f = v / std::sqrt(q.guu());
        for (double& c : q.gu) c *= f;
      };
      const double gu = std::sqrt(p.guu());
      // With v2u = 2 dE/dguu, the derivative by the length |gu| is 2 |gu| dE/dguu = v2u |gu|,
      // hence the multiplication by gu.
      EXPECT_TRUE(close(r[base + 2] * gu, fd(scale_u, gu, part), 2e-6, e / gu)) << at;
    }
  }
}

TEST(MetaGga, EqualSpinsGiveTheUnpolarizedForm) {
  for (const auto& p : mgrid()) {
    const auto u = tpss(p.n, p.g, p.tau);
    double sx, v1u, v1d, v2u, v2d, v3u, v3d;
    // Half the density means half the gradient, so each squared gradient is g / 4, while tau
    // splits evenly.
    tpsscx_spin(0.5 * p.n, 0.5 * p.n, 0.25 * p.g, 0.25 * p.g, 0.5 * p.tau, 0.5 * p.tau, sx, v1u,
                v1d, v2u, v2d, v3u, v3d);
    EXPECT_TRUE(close(sx, u[0], 1e-13)) << p.at();
    EXPECT_TRUE(close(v1u, u[1], 1e-12)) << p.at();
    // Exchange is E(2 nu, 4 guu, 2 tu) / 2 per channel, so its derivative by guu is 4 / 2 = 2
    // times the unpolarized one. For n and tau the same rule gives 2 / 2 = 1, which is why v1u and
    // v3u carry no factor.
    EXPECT_TRUE(close(v2u, 2.0 * u[2], 1e-12)) << p.at();
    EXPECT_TRUE(close(v3u, u[3], 1e-12)) << p.at();

    // Two parallel vectors of length sqrt(g) / 2 add up to a total gradient of length 2a =
    // sqrt(g).
    const double a = 0.5 * std::sqrt(p.g);
    const vec3 half = {a, 0.0, 0.0};
    double sc, c1u, c1d, c3u, c3d;
    vec3 c2u, c2d;
    tpsscc_spin(p.n, 0.0, half, half, p.tau, sc, c1u, c1d, c2u, c2d, c3u, c3d);
    EXPECT_TRUE(close(sc, u[4], 1e-12)) << p.at();
    EXPECT_TRUE(close(c1u, u[5], 1e-10, std::abs(u[4]) / p.n)) << p.at();
    // d sc / d grad n_up = v2c grad n at equal spins.
    EXPECT_TRUE(close(c2u[0], u[6] * 2.0 * a, 1e-10)) << p.at();
    EXPECT_TRUE(close(c3u, u[7], 1e-10, std::abs(u[4]) / p.tau)) << p.at();

    const auto m = m06l(p.n, p.g, p.tau);
    std::array<double, 14> r;
    m06lxc_spin(0.5 * p.n, 0.5 * p.n, 0.25 * p.g, 0.25 * p.g, 0.5 * p.tau, 0.5 * p.tau, r[0], r[1],
                r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13]);
    EXPECT_TRUE(close(r[0], m[0], 1e-13)) << p.at();
    EXPECT_TRUE(close(r[1], m[4], 1e-13)) << p.at();
    EXPECT_TRUE(close(r[2], m[1], 1e-12, std::abs(m[0]) / p.n)) << p.at();
    EXPECT_TRUE(close(r[4], 2.0 * m[2], 1e-12)) << p.at();
    EXPECT_TRUE(close(r[6], m[3], 1e-12, std::abs(m[0]) / p.tau)) << p.at();
    EXPECT_TRUE(close(r[8], m[5], 1e-12, std::abs(m[4]) / p.n)) << p.at();
    EXPECT_TRUE(close(r[10], 2.0 * m[6], 1e-12, std::abs(m[4]) / p.g)) << p.at();
    EXPECT_TRUE(close(r[12], m[7], 1e-12, std::abs(m[4]) / p.tau)) << p.at();
  }
}

TEST(MetaGga, LimitsAndSpecialPoints) {
  const double n = 0.3, tu = tau_unif(n);
  // tau = 0: nothing, even for a large density.
  auto z = tpss(5.0, 1.0, 0.0);
  for (double v : z) EXPECT_EQ(v, 0.0);

  // Below tau_W the factor uses |tau - tau_W|: tau_W -+ d give the same alpha.
  const double g = grho_of(n, 1.1), tw = g / (8.0 * n), d = 0.3 * tu;
  double f1, a1, b1, c1, f2, a2, b2, c2;
  metafx(n, g, tw - d, f1, a1, b1, c1);
  metafx(n, g, tw + d, f2, a2, b2, c2);
  EXPECT_TRUE(close(f1, tpss_fx_reference(n, g, tw - d), 1e-14));
  EXPECT_TRUE(close(f2, tpss_fx_reference(n, g, tw + d), 1e-14));
  EXPECT_NE(f1, f2);  // z = tau_W/tau still differs

  // Zero gradient: finite, and the limit of small gradients (no 0/0 in the square root).
  const auto r0 = tpss(n, 0.0, tu);
  const auto r1 = tpss(n, grho_of(n, 1e-7), tu);
  for (int k = 0; k < 8; ++k) {
    EXPECT_TRUE(std::isfinite(r0[k])) << k;
    // The added scale, tied to the exchange energy, is meant for entries that are themselves close
    // to zero.
    EXPECT_TRUE(close(r0[k], r1[k], 1e-6, 1e-6 * std::abs(r0[0]))) << k;
  }
  // Uniform gas: TPSS exchange is Slater exchange, the correlation PW92.
  double ex, vx, ec, vc;
  // The argument is the Wigner-Seitz radius, about 0.927 for n = 0.3. The LDA routines give
  // energies per electron, hence the factor n in the comparisons. Choosing tau = tau_unif matters:
  // it makes alpha = 1 and the enhancement factor 1.
  slater(std::cbrt(3.0 / (4.0 * xc_test::pi * n)), ex, vx);
  pw_unpolarized(std::cbrt(3.0 / (4.0 * xc_test::pi * n)), 1, ec, vc);
  EXPECT_TRUE(close(r0[0], n * ex, 1e-12));
  EXPECT_TRUE(close(r0[4], n * ec, 1e-12));

  // The polarized forms leave out a channel (exchange) or a point (correlation) whose gradient
  // vanishes; the other channel is evaluated as usual.
  double sx, v1u, v1d, v2u, v2d, v3u, v3d;
  tpsscx_spin(0.5 * n, 0.5 * n, 0.0, 0.0, 0.5 * tu, 0.5 * tu, sx, v1u, v1d, v2u, v2d, v3u, v3d);
  for (double v : {sx, v1u, v1d, v2u, v2d, v3u, v3d}) EXPECT_EQ(v, 0.0);
  tpsscx_spin(0.5 * n, 0.5 * n, 0.25 * g, 0.0, 0.5 * tu, 0.5 * tu, sx, v1u, v1d, v2u, v2d, v3u,
              v3d);
  // Doubling the up channel gives 2 * n/2 = n, 4 * g/4 = g and 2 * tu/2 = tu, so it contributes
  // half the unpolarized energy at (n, g, tu).
  EXPECT_TRUE(close(sx, 0.5 * tpss(n, g, tu)[0], 1e-13));
  EXPECT_EQ(v1d, 0.0);
  double sc, c1u, c1d, c3u, c3d;
  vec3 c2u, c2d;
  const vec3 zero = {0.0, 0.0, 0.0};
  tpsscc_spin(n, 0.0, zero, zero, tu, sc, c1u, c1d, c2u, c2d, c3u, c3d);
  // Differs from the unpolarized kernel, which gave n * ec at this same density and tau above;
  // code that switches between the two forms meets a jump at zero gradient.
  for (double v : {sc, c1u, c1d, c3u, c3d}) EXPECT_EQ(v, 0.0);

  // Full polarization: C = 0 and finite potentials; close to the nearly polarized point.
  const vec3 gu = {std::sqrt(g), 0.0, 0.0};
  tpsscc_spin(n, 1.0, gu, zero, tw + tu, sc, c1u, c1d, c2u, c2d, c3u, c3d);
  double sc9, e1u, e1d, e3u, e3d;
  vec3 e2u, e2d;
  // A polarization of 1 - 2e-9 leaves nd = 1e-9 n. Scaling its gradient by the same 1e-9 keeps
  // grad n_d / n_d equal to that of the up channel, so the point approaches full polarization
  // smoothly.
  const vec3 tiny = {1e-9 * std::sqrt(g), 0.0, 0.0};
  tpsscc_spin(n, 1.0 - 2e-9, gu, tiny, tw + tu, sc9, e1u, e1d, e2u, e2d, e3u, e3d);
  for (double v : {sc, c1u, c1d, c2u[0], c3u}) EXPECT_TRUE(std::isfinite(v));
  EXPECT_TRUE(close(sc, sc9, 1e-5));
  EXPECT_TRUE(close(c1u, e1u, 1e-5, std::abs(sc) / n));

  // M06-L at zero gradient with tau = CF (n/2)^(5/3): t = 1, w = 0, the kinetic series is a0 and
  // the VS98 term d0; a0 + d0 = 1 leaves the local spin-density exchange.
  constexpr double cf = 9.115599744691192;
  const double tau = cf * std::pow(0.5 * n, 5.0 / 3.0);
  const auto m = m06l(n, 0.0, tau);
  EXPECT_TRUE(close(m[0], -0.7385587663820224 * n * std::cbrt(n), 1e-12));

  // M06-L correlation with an empty spin-down channel: no spin-down terms, finite potentials.
  double mc, m1u, m2u, m3u, m1d, m2d, m3d;
  // The outputs come as one triple per spin, density, gradient and tau derivative, unlike the
  // up/down pairs of m06lxc_spin. The density derivative of the empty channel is only required to
  // be finite, while its other two must be exactly zero.
  m06lc(n, 0.0, g, 0.0, 2.0 * (tw + tu), 0.0, mc, m1u, m2u, m3u, m1d, m2d, m3d);
  for (double v : {mc, m1u, m2u, m3u, m1d}) EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(m3d, 0.0);
  EXPECT_EQ(m2d, 0.0);
  // tau_s = 0 with density: the kinetic variable is taken at its limit w = 1.
  double e0, p1, p2, p3;
  // With w = (t - 1) / (t + 1), t grows without bound as tau_s goes to 0; t = 99 already gives
  // 0.98.
  m06lx(n, g, 0.0, e0, p1, p2, p3);
  EXPECT_TRUE(std::isfinite(e0) && std::isfinite(p3));

  // VS98 and the gradient series: derivatives against differences.
  const double dd[6] = {0.3, -0.2, 0.05, 0.01, -0.02, 0.004};
  const double cc[5] = {0.5, 0.4, -3.0, 5.0, -2.0};
  for (double x2 : {0.3, 4.0}) {
    for (double zz : {-1.0, 2.0}) {
      double h, hx, hz;
      gvt4(x2, zz, dd, 0.01, h, hx, hz);
      auto hh = [&](double a, double b) {
        double v, p, q;
        gvt4(a, b, dd, 0.01, v, p, q);
        return v;
      };
      // Both helpers take the squared variable x2 itself, so hx and dg are derivatives by x2 and
      // need no chain-rule factor.
      EXPECT_TRUE(close(hx, xc_test::derivative([&](double a) { return hh(a, zz); }, x2), 1e-7,
                        std::abs(h)));
      EXPECT_TRUE(close(hz, xc_test::derivative([&](double b) { return hh(x2, b); }, zz), 1e-7,
                        std::abs(h)));
    }
    double gg, dg;
    gfunc(cc, 0.06, x2, gg, dg);
    EXPECT_TRUE(close(dg,
                      xc_test::derivative(
                          [&](double a) {
                            double v, q;
                            gfunc(cc, 0.06, a, v, q);
                            return v;
                          },
                          x2),
                      1e-7, std::abs(gg)));
  }
}

TEST(MetaGga, Tb09Stops) {
  // Has to be in place before the kernel is called and stays alive until the test ends.
  xc_test::throwing_stops guard;
  double a, b, c, d, e, f, g, h;
  // The eight outputs are passed uninitialized and never read, since only the reported stop
  // matters. Routine name, message and code are compared exactly, so rewording the stop means
  // updating this test.
  const auto info = xc_test::fatal_of([&] { tb09cxc(0.1, 0.01, 0.1, a, b, c, d, e, f, g, h); });
  EXPECT_EQ(info.routine, "tb09");
  EXPECT_EQ(info.message, "need libxc");
  EXPECT_EQ(info.code, 1);
}
