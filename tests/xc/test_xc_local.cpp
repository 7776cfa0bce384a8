// Local evaluation: kernel choice by index, hybrid scalings, thresholds, response kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/farray.hpp"
#include "runtime/fatal_stop.hpp"
#include "tests/xc/libxc_oracle.hpp"
#include "xc/funct.hpp"
#include "xc/lda_kernels.hpp"
#include "xc/xc_local.hpp"

using namespace sorvane;

namespace {

constexpr double pi = 3.14159265358979323846;
// Inverts the definition of rs, the radius of the sphere that holds one electron: 4/3 pi rs^3 n =
// 1.
double density(double rs) { return 3.0 / (4.0 * pi * rs * rs * rs); }

// Nine densities with rs spaced by half decades from about 0.0103 to 103, that is n from about 2e5
// down to 2e-7. The offset 0.013 keeps the points away from round values such as rs = 1, where
// piecewise kernels like Perdew-Zunger switch branches.
std::vector<double> densities() {
  std::vector<double> d;
  for (int i = 0; i <= 8; ++i) d.push_back(density(std::pow(10.0, -2.0 + 0.5 * i + 0.013)));
  return d;
}

::testing::AssertionResult close(double a, double b, double tol, double scale = 0.0) {
  // The tolerance is relative to the reference b, with scale as a floor for references near zero.
  // With b = 0 and no scale the limit is 0, so a must be exactly zero. NaN and infinity fail
  // through the isfinite test.
  const double lim = tol * std::max(std::abs(b), scale);
  if (std::isfinite(a) && std::abs(a - b) <= lim) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " vs " << b << " (diff " << a - b << ")";
}

// Relies on the throwing handler installed by SetUp; other exceptions pass through. If f returns
// normally, a failure is recorded and an empty result comes back, so the test goes on to its next
// check.
fatal_stop_info fatal_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const fatal_stop_error& e) {
    return e.info;
  }
  ADD_FAILURE() << "no fatal stop";
  return {};
}

// One term of a reference built as a linear combination: w times the libxc functional id.
struct weighted {
  double w;
  int id;
};

class XcLocal : public ::testing::Test {
 protected:
  // Restores every global these tests touch. It is also called from within tests, so that a row of
  // a table does not inherit the functional or the exact-exchange switch of the row before.
  void SetUp() override {
    previous_ = set_fatal_stop_handler(throwing_fatal_stop_handler);
    funct::dft = "not set";
    funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
    funct::ishybrid = false;
    funct::exx_fraction = 0.0;
    funct::exx_started = false;
    // A volume of -1 with the flag down is the uninitialized state that makes the finite-size
    // kernels stop.
    funct::finite_size_cell_volume = -1.0;
    funct::finite_size_cell_volume_set = false;
    funct::discard_input_dft = false;
  }
  void TearDown() override { set_fatal_stop_handler(previous_); }
  // The gradient, meta and nonlocal indices are 0, which leaves a purely local functional. Because
  // the whole reset runs first, finite-size volumes and exx_started have to be set after this
  // call.
  void use(int iexch, int icorr) {
    SetUp();
    funct::set_dft_from_indices(iexch, icorr, 0, 0, 0);
  }
  fatal_stop_handler previous_;
};

}  // namespace

// References are weighted sums, so mixed correlations such as 0.19 VWN + 0.81 LYP are checked
// against their published parts. An empty list stands for a component that is switched off.
TEST_F(XcLocal, UnpolarizedEqualsLibxcForEveryLocalIndex) {
  struct row {
    int iexch, icorr;
    std::vector<weighted> x, c;
    double tol = 1e-10;
    // Limits the radii at which a row is compared. For index 8 the range 1 to 100 keeps the four
    // points from rs = 1.03 to 32.6 and drops the one at 103.
    double rs_min = 0, rs_max = 1e9;
  };
  const std::vector<row> rows = {
      {1, 1, {{1, XC_LDA_X}}, {{1, XC_LDA_C_PZ}}},
      {1, 2, {{1, XC_LDA_X}}, {{1, XC_LDA_C_VWN}}},
      {1, 3, {{1, XC_LDA_X}}, {{1, XC_GGA_C_LYP}}},
      {1, 4, {{1, XC_LDA_X}}, {{1, XC_LDA_C_PW}}},
      {1, 6, {{1, XC_LDA_X}}, {{1, XC_LDA_C_HL}}},
      {1, 7, {{1, XC_LDA_X}}, {{1, XC_LDA_C_OB_PZ}}},
      {1, 8, {{1, XC_LDA_X}}, {{1, XC_LDA_C_OB_PW}}, 1e-10, 1.0, 100.0},
      {1, 9, {{1, XC_LDA_X}}, {{1, XC_LDA_C_GL}}},
      {1, 11, {{1, XC_LDA_X}}, {{1, XC_LDA_C_VWN_RPA}}},
      {1, 12, {{1, XC_LDA_X}}, {{0.19, XC_LDA_C_VWN}, {0.81, XC_GGA_C_LYP}}},
      {1, 13, {{1, XC_LDA_X}}, {{0.19, XC_LDA_C_VWN_RPA}, {0.81, XC_GGA_C_LYP}}},
      {1, 14, {{1, XC_LDA_X}}, {{0.129, XC_LDA_C_VWN_RPA}, {0.871, XC_GGA_C_LYP}}},
      {3, 0, {{1, XC_LDA_X_REL}}, {}, 1e-8},  // libxc's speed of light differs slightly
      {0, 4, {}, {{1, XC_LDA_C_PW}}},
  };
  for (const row& r : rows) {
    use(r.iexch, r.icorr);
    for (double n : densities()) {
      const double rs = std::cbrt(3.0 / (4.0 * pi * n));
      if (rs < r.rs_min || rs > r.rs_max) continue;
      double ex, ec, vx, vc;
      xc(n, ex, ec, vx, vc);
      double rex = 0, rvx = 0, rec = 0, rvc = 0;
      for (const auto& t : r.x) {
        // No gradient is passed, so a gradient functional such as XC_GGA_C_LYP contributes what is
        // left of it in a uniform density, which is the local LYP term needed here.
        const auto p = xc_oracle::unpolarized(t.id, n);
        rex += t.w * p.e;
        rvx += t.w * p.vup;
      }
      for (const auto& t : r.c) {
        const auto p = xc_oracle::unpolarized(t.id, n);
        rec += t.w * p.e;
        rvc += t.w * p.vup;
      }
      const std::string at =
          std::to_string(r.iexch) + "," + std::to_string(r.icorr) + " at n " + std::to_string(n);
      // For an empty list the reference is 0 and the floor brings the limit down to about 1e-310,
      // so in practice the result has to be zero.
      EXPECT_TRUE(close(ex, rex, r.tol, 1e-300)) << at;
      EXPECT_TRUE(close(vx, rvx, r.tol, 1e-300)) << at;
      EXPECT_TRUE(close(ec, rec, r.tol, 1e-300)) << at;
      EXPECT_TRUE(close(vc, rvc, r.tol, 1e-300)) << at;
    }
  }
  // Slater with alpha = 1, and the kernels libxc does not share.
  use(2, 5);
  for (double n : densities()) {
    double ex, ec, vx, vc, e, v;
    xc(n, ex, ec, vx, vc);
    const auto x = xc_oracle::unpolarized(XC_LDA_X, n);
    // XC_LDA_X corresponds to alpha = 2/3, and libxc's X-alpha term supplies the remainder. For
    // alpha = 1 the sum is 1.5 times the plain exchange.
    const auto xa = xc_oracle::unpolarized(XC_LDA_C_XALPHA, n, {1.0});
    EXPECT_TRUE(close(ex, x.e + xa.e, 1e-10));
    EXPECT_TRUE(close(vx, x.vup + xa.vup, 1e-10));
    // The kernels take rs, while xc takes the density, so n is converted here. This checks the
    // choice of kernel and the conversion, not the formula inside wigner.
    wigner(std::cbrt(3.0 / (4.0 * pi * n)), e, v);
    EXPECT_TRUE(close(ec, e, 1e-14));
    EXPECT_TRUE(close(vc, v, 1e-14));
  }
}

TEST_F(XcLocal, DensityThreshold) {
  use(1, 1);
  double ex, ec, vx, vc;
  // The cutoff includes its end point: 1e-10 itself gives zeros, and so do negative densities. The
  // slightly larger value below must be evaluated, which pins the threshold from both sides.
  for (double n : {1e-10, 0.0, -0.5}) {
    xc(n, ex, ec, vx, vc);
    EXPECT_EQ(ex, 0.0);
    EXPECT_EQ(ec, 0.0);
    EXPECT_EQ(vx, 0.0);
    EXPECT_EQ(vc, 0.0);
  }
  xc(1.000001e-10, ex, ec, vx, vc);
  EXPECT_LT(ex, 0.0);
  EXPECT_LT(vc, 0.0);
  double e[6];
  xc_spin(1e-10, 0.3, e[0], e[1], e[2], e[3], e[4], e[5]);
  for (double x : e) EXPECT_EQ(x, 0.0);
}

TEST_F(XcLocal, PolarizedEqualsLibxc) {
  struct row {
    int iexch, icorr;
    std::vector<weighted> x, c;
  };
  const std::vector<row> rows = {
      {1, 1, {{1, XC_LDA_X}}, {{1, XC_LDA_C_PZ}}},
      {1, 2, {{1, XC_LDA_X}}, {{1, XC_LDA_C_VWN}}},
      {1, 3, {{1, XC_LDA_X}}, {{1, XC_GGA_C_LYP}}},
      {1, 4, {{1, XC_LDA_X}}, {{1, XC_LDA_C_PW}}},
      {1, 12, {{1, XC_LDA_X}}, {{0.19, XC_LDA_C_VWN}, {0.81, XC_GGA_C_LYP}}},
      {0, 0, {}, {}},
  };
  for (const row& r : rows) {
    use(r.iexch, r.icorr);
    for (double n : densities()) {
      for (double z : {-0.9, -0.3, 0.0, 0.6}) {
        // For n = 1 and z = 0.6 this gives 0.8 and 0.2: libxc takes the two channel densities,
        // while xc_spin takes the total and the polarization.
        const double nu = 0.5 * n * (1 + z), nd = 0.5 * n * (1 - z);
        double ex, ec, vxu, vxd, vcu, vcd;
        xc_spin(n, z, ex, ec, vxu, vxd, vcu, vcd);
        double rx[3] = {0, 0, 0}, rc[3] = {0, 0, 0};
        for (const auto& t : r.x) {
          const auto p = xc_oracle::polarized(t.id, nu, nd);
          rx[0] += t.w * p.e;
          rx[1] += t.w * p.vup;
          rx[2] += t.w * p.vdw;
        }
        for (const auto& t : r.c) {
          const auto p = xc_oracle::polarized(t.id, nu, nd);
          rc[0] += t.w * p.e;
          rc[1] += t.w * p.vup;
          rc[2] += t.w * p.vdw;
        }
        const std::string at =
            std::to_string(r.icorr) + " at n " + std::to_string(n) + " zeta " + std::to_string(z);
        // No scale is given here, so in the row without functionals the limit is 0 and all six
        // results must be exactly zero.
        EXPECT_TRUE(close(ex, rx[0], 1e-10)) << at;
        EXPECT_TRUE(close(vxu, rx[1], 1e-10)) << at;
        EXPECT_TRUE(close(vxd, rx[2], 1e-10)) << at;
        EXPECT_TRUE(close(ec, rc[0], 1e-10)) << at;
        EXPECT_TRUE(close(vcu, rc[1], 1e-10)) << at;
        EXPECT_TRUE(close(vcd, rc[2], 1e-10)) << at;
      }
    }
  }
  // B3LYP-V1R correlation: the RPA spin form mixed with LYP.
  use(1, 13);
  double ex, ec, vxu, vxd, vcu, vcd, e1, u1, d1, e2, u2, d2;
  xc_spin(0.02, 0.4, ex, ec, vxu, vxd, vcu, vcd);
  vwn1_rpa_spin(std::cbrt(3.0 / (4.0 * pi * 0.02)), 0.4, e1, u1, d1);
  lsd_lyp(0.02, 0.4, e2, u2, d2);
  // libxc is not used for this mixture; the expected value is put together from the project's own
  // kernels at the same density and polarization.
  EXPECT_TRUE(close(ec, 0.19 * e1 + 0.81 * e2, 1e-14));
  EXPECT_TRUE(close(vcd, 0.19 * d1 + 0.81 * d2, 1e-14));
}

TEST_F(XcLocal, HybridScalings) {
  const double n = 0.03;
  double sx, sv, ex, ec, vx, vc;
  slater(std::cbrt(3.0 / (4.0 * pi * n)), sx, sv);
  struct row {
    std::string name;
    double active;  // share of Slater exchange while exact exchange is active
  };
  for (const row& r : std::vector<row>{
           {"PBE0", 0.75}, {"HF", 0.0}, {"OEP", 0.0}, {"B3LYP", 0.8}, {"X3LYP", 0.782}}) {
    // The previous row left exact exchange active. Without this reset the first xc call below
    // would already be scaled.
    SetUp();
    funct::set_dft_from_name(r.name);
    xc(n, ex, ec, vx, vc);
    // Before start_exx even HF and OEP return the full Slater exchange; afterwards their share
    // falls to zero.
    EXPECT_DOUBLE_EQ(ex, sx) << r.name;
    const double ec_before = ec;
    funct::start_exx();
    xc(n, ex, ec, vx, vc);
    EXPECT_NEAR(ex, r.active * sx, 1e-15) << r.name;
    EXPECT_NEAR(vx, r.active * sv, 1e-15) << r.name;
    EXPECT_EQ(ec, ec_before) << r.name;  // correlation does not depend on the switch
    if (r.name == "X3LYP") continue;     // its correlation has no spin form
    double e[6], s[6];
    // The switch goes off for the reference and on again for the scaled values. Both calls use the
    // same polarization, so the ratio of exchange terms is the active share, and the correlation
    // in e[1] must be identical.
    funct::stop_exx();
    xc_spin(n, 0.2, s[0], s[1], s[2], s[3], s[4], s[5]);
    funct::start_exx();
    xc_spin(n, 0.2, e[0], e[1], e[2], e[3], e[4], e[5]);
    EXPECT_NEAR(e[0], r.active * s[0], 1e-15) << r.name;
    EXPECT_NEAR(e[2], r.active * s[2], 1e-15) << r.name;
    EXPECT_NEAR(e[3], r.active * s[3], 1e-15) << r.name;
    EXPECT_EQ(e[1], s[1]) << r.name;
  }
}

TEST_F(XcLocal, FiniteSizeFormsNeedTheVolume) {
  use(8, 0);
  auto info = fatal_of([] {
    double a, b, c, d;
    xc(0.01, a, b, c, d);
  });
  EXPECT_EQ(info.routine, "XC");
  EXPECT_EQ(info.message, "finite size corrected exchange used w/o initialization");
  // Exchange is switched off so that the check in the correlation branch is the one that stops.
  use(0, 10);
  info = fatal_of([] {
    double a, b, c, d;
    xc(0.01, a, b, c, d);
  });
  EXPECT_EQ(info.message, "finite size corrected correlation used w/o initialization");

  use(8, 10);
  // The setter takes a float. 500 is exactly representable in single precision, so the kernels
  // called below with the double 500.0 see the same volume; a value such as 0.1 would differ in
  // the eighth digit.
  funct::set_finite_size_volume(500.0f);
  double ex, ec, vx, vc, e, v;
  const double rs = std::cbrt(3.0 / (4.0 * pi * 0.01));
  xc(0.01, ex, ec, vx, vc);
  slaterkzk(rs, 500.0, e, v);
  EXPECT_TRUE(close(ex, e, 1e-13));
  EXPECT_TRUE(close(vx, v, 1e-13));
  pzkzk(rs, 500.0, e, v);
  EXPECT_TRUE(close(ec, e, 1e-13));
  EXPECT_TRUE(close(vc, v, 1e-13));
}

TEST_F(XcLocal, SpinFormsThatDoNotExist) {
  // A correlation without a spin form stops the program and reports its index. Exchange behaves
  // differently: the case after the loop returns zero exchange and still evaluates the
  // correlation.
  for (int icorr : {5, 6, 11, 14}) {
    use(1, icorr);
    const auto info = fatal_of([] {
      double e[6];
      xc_spin(0.01, 0.1, e[0], e[1], e[2], e[3], e[4], e[5]);
    });
    EXPECT_EQ(info.routine, "lsda_functional (xc_spin)");
    EXPECT_EQ(info.message, "not implemented");
    EXPECT_EQ(info.code, icorr);
  }
  use(8, 1);  // the finite-size exchange has no spin form: no exchange
  double e[6];
  xc_spin(0.01, 0.1, e[0], e[1], e[2], e[3], e[4], e[5]);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(e[2], 0.0);
  EXPECT_LT(e[1], 0.0);
}

TEST_F(XcLocal, DmxcIsTheDerivativeOfThePotential) {
  // libxc's second derivative of n*eps is dv/dn.
  struct row {
    int iexch, icorr;
    std::vector<int> ref;
  };
  const std::vector<row> rows = {
      {1, 1, {XC_LDA_X, XC_LDA_C_PZ}},  // analytic
      {1, 4, {XC_LDA_X, XC_LDA_C_PW}},  // numerical
      {1, 2, {XC_LDA_X, XC_LDA_C_VWN}},
      {0, 6, {XC_LDA_C_HL}},
  };
  for (const row& r : rows) {
    use(r.iexch, r.icorr);
    for (double n : densities()) {
      // The numerical branch steps by at most 1e-6: rounding dominates at very high density.
      if (r.icorr != 1 && n > 1e3) continue;
      double ref = 0;
      for (int id : r.ref) ref += xc_oracle::fxc(id, n);
      // xc agrees with libxc in Hartree units, while dmxc returns twice the derivative, which is
      // the value in Rydberg. That is where the factor 2 in these comparisons comes from.
      EXPECT_TRUE(close(dmxc(n), 2.0 * ref, 1e-6)) << r.icorr << " at n " << n;
    }
  }
  // Against differences of xc itself, for a kernel libxc has not.
  use(1, 5);
  for (double n : densities()) {
    // Skips the two densest points, at rs of about 0.01 and 0.03. The step in dmxc is capped
    // there, so the difference of two nearly equal potentials loses too many digits.
    if (n > 1e3) continue;
    const double h = 1e-3 * n;
    double ex, ec, vx1, vc1, vx2, vc2;
    xc(n + h, ex, ec, vx1, vc1);
    xc(n - h, ex, ec, vx2, vc2);
    // Exchange and correlation potentials are summed before differencing, and the 2h of the
    // central difference stays separate from the factor 2 for the units.
    EXPECT_TRUE(close(dmxc(n), 2.0 * ((vx1 + vc1) - (vx2 + vc2)) / (2 * h), 1e-5)) << n;
  }
  use(1, 1);
  // The cutoff of dmxc is far below the 1e-10 of xc, and the end point counts as valid: 1e-30
  // itself must give a nonzero value.
  EXPECT_EQ(dmxc(0.9e-30), 0.0);
  EXPECT_NE(dmxc(1e-30), 0.0);
}

TEST_F(XcLocal, DmxcSpinIsTheDerivativeOfThePotentials) {
  for (auto [iexch, icorr, cid] : {std::tuple{1, 1, XC_LDA_C_PZ}, std::tuple{1, 4, XC_LDA_C_PW}}) {
    use(iexch, icorr);
    for (double n : densities()) {
      if (icorr != 1 && n > 1e3) continue;  // as for dmxc
      for (double z : {-0.8, -0.2, 0.0, 0.5, 0.95}) {
        const double nu = 0.5 * n * (1 + z), nd = 0.5 * n * (1 - z);
        double fx[3], fc[3];
        xc_oracle::fxc_spin(XC_LDA_X, nu, nd, fx);
        xc_oracle::fxc_spin(cid, nu, nd, fc);
        double uu, ud, du, dd;
        dmxc_spin(nu, nd, uu, ud, du, dd);
        // The mixed derivative can be much smaller than the diagonal ones, so errors are measured
        // against the larger diagonal element instead of against each reference.
        const double scale = 2.0 * std::max(std::abs(fx[0] + fc[0]), std::abs(fx[2] + fc[2]));
        const std::string at =
            std::to_string(icorr) + " n " + std::to_string(n) + " zeta " + std::to_string(z);
        EXPECT_TRUE(close(uu, 2.0 * (fx[0] + fc[0]), 1e-5, scale)) << at;
        EXPECT_TRUE(close(ud, 2.0 * (fx[1] + fc[1]), 1e-5, scale)) << at;
        // libxc returns three values, up-up, up-down and down-down. The mixed one serves for both
        // ud and du, since the order of differentiation does not matter.
        EXPECT_TRUE(close(du, 2.0 * (fx[1] + fc[1]), 1e-5, scale)) << at;
        EXPECT_TRUE(close(dd, 2.0 * (fx[2] + fc[2]), 1e-5, scale)) << at;
      }
    }
  }
  double uu, ud, du, dd;
  use(1, 1);
  dmxc_spin(0.02, 0.02, uu, ud, du, dd);
  EXPECT_DOUBLE_EQ(ud, du);
  EXPECT_DOUBLE_EQ(uu, dd);
  dmxc_spin(0.0, 0.0, uu, ud, du, dd);
  EXPECT_EQ(uu, 0.0);
  EXPECT_EQ(dd, 0.0);
}

TEST_F(XcLocal, DmxcSpinAtFullPolarization) {
  for (int icorr : {1, 4}) {
    use(1, icorr);
    for (double n : {1e-3, 0.05, 2.0}) {
      double uu, ud, du, dd;
      dmxc_spin(n, 0.0, uu, ud, du, dd);
      EXPECT_TRUE(std::isfinite(uu) && std::isfinite(ud) && std::isfinite(du) && std::isfinite(dd))
          << icorr << " " << n;
      // The filled channel: the derivative of its potential at fixed empty partner.
      const double h = 1e-4 * n;
      // Changing n while zeta stays at 1 moves the up density alone and leaves the down density at
      // zero, so this is a derivative at a fixed empty partner.
      double e[6], f[6];
      xc_spin(n + h, 1.0, e[0], e[1], e[2], e[3], e[4], e[5]);
      xc_spin(n - h, 1.0, f[0], f[1], f[2], f[3], f[4], f[5]);
      const double fd = 2.0 * ((e[2] + e[4]) - (f[2] + f[4])) / (2 * h);
      EXPECT_TRUE(close(uu, fd, 1e-5)) << icorr << " " << n;
      dmxc_spin(0.0, n, uu, ud, du, dd);
      // With the channels exchanged, the down-down element must reproduce the same difference, so
      // the up result serves as the reference for both.
      EXPECT_TRUE(close(dd, fd, 1e-5)) << icorr << " " << n;
    }
  }
}

// Slater + PZ is differentiated analytically up to a nearly empty channel.
TEST_F(XcLocal, DmxcSpinNearFullPolarization) {
  use(1, 1);
  for (double n : {1e-3, 0.05, 2.0})
    for (double z : {0.9999995, -0.9999995}) {
      // The minority channel holds 2.5e-7 of the density, for example 1.25e-8 at n = 0.05. It is
      // small but not empty, so its large derivatives are still compared, here without any scale.
      const double nu = 0.5 * n * (1 + z), nd = 0.5 * n * (1 - z);
      double fx[3], fc[3];
      xc_oracle::fxc_spin(XC_LDA_X, nu, nd, fx);
      xc_oracle::fxc_spin(XC_LDA_C_PZ, nu, nd, fc);
      double uu, ud, du, dd;
      dmxc_spin(nu, nd, uu, ud, du, dd);
      const std::string at = "n " + std::to_string(n) + " zeta " + std::to_string(z);
      EXPECT_TRUE(close(uu, 2.0 * (fx[0] + fc[0]), 1e-6)) << at;
      EXPECT_TRUE(close(ud, 2.0 * (fx[1] + fc[1]), 1e-6)) << at;
      EXPECT_TRUE(close(dd, 2.0 * (fx[2] + fc[2]), 1e-6)) << at;
    }
}

TEST_F(XcLocal, NoncollinearKernel) {
  use(1, 1);
  farray<double, 2> m(4, 4);
  for (double n : {0.001, 0.05, 1.0}) {
    // Without magnetization there is no preferred direction. The density element must then equal
    // dmxc, and the test i + j > 2 picks out the 15 remaining elements, which must be exactly
    // zero.
    dmxc_nc(n, 0.0, 0.0, 0.0, m.view());
    EXPECT_TRUE(close(m(1, 1), dmxc(n), 1e-5)) << n;
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 4; ++i) {
        if (i + j > 2) {
          EXPECT_EQ(m(i, j), 0.0);
        }
      }
  }

  // A fully polarized point is evaluated, not a division by zero.
  dmxc_nc(0.04, 0.0, 0.024, 0.032, m.view());
  for (double x : m) EXPECT_TRUE(std::isfinite(x));
  EXPECT_NE(m(2, 2), 0.0);

  // Element (i, j) is twice d V_i / d rho_j with V_1 = (v_up + v_dw)/2 and
  // V_k = (v_up - v_dw)/2 m_k/|m|, rho = (n, mx, my, mz).
  auto potentials = [](const double r[4], double out[4]) {
    // The caller must provide a nonzero magnetization, because the direction is found by dividing
    // by its length. The point used below has length 0.0167 and zeta of about 0.42.
    const double a = std::sqrt(r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
    double e[6];
    xc_spin(r[0], a / r[0], e[0], e[1], e[2], e[3], e[4], e[5]);
    const double vu = e[2] + e[4], vd = e[3] + e[5];
    out[0] = 0.5 * (vu + vd);
    for (int k = 1; k <= 3; ++k) out[k] = 0.5 * (vu - vd) * r[k] / a;
  };
  for (int icorr : {1, 4}) {
    use(1, icorr);
    const double rho[4] = {0.04, 0.01, -0.006, 0.012};
    dmxc_nc(rho[0], rho[1], rho[2], rho[3], m.view());
    // Elements of very different size share one matrix. Measuring errors against the largest keeps
    // the noise of the finite differences from failing the small ones.
    double scale = 0;
    for (double x : m) scale = std::max(scale, std::abs(x));
    for (int j = 0; j < 4; ++j) {
      double rp[4], rm[4], vp[4], vm[4];
      for (int k = 0; k < 4; ++k) rp[k] = rm[k] = rho[k];
      const double h = 1e-6;
      rp[j] += h;
      rm[j] -= h;
      potentials(rp, vp);
      potentials(rm, vm);
      for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(close(m(i + 1, j + 1), 2.0 * (vp[i] - vm[i]) / (2 * h), 1e-4, scale))
            << icorr << " element " << i + 1 << "," << j + 1;
    }
  }
}

TEST_F(XcLocal, RadialArrays) {
  constexpr int len = 6;
  farray<double, 2> rho(len, 2), v(len, 2);
  farray<double, 1> core(len), e(len);
  for (int i = 1; i <= len; ++i) {
    rho(i, 1) = 0.02 * i;
    // The factor i % 3 varies the polarization along the array and leaves the second channel empty
    // at every third point, so fully polarized valence densities occur too.
    rho(i, 2) = 0.005 * i * (i % 3);
    core(i) = 0.001 * i;
  }
  rho(len, 1) = rho(len, 2) = core(len) = 0.0;  // an empty point

  for (int icorr : {1, 2, 3, 4}) {
    use(1, icorr);
    evxc_t_vec(rho.view(), core.view(), 1, len, v.view(), e.view());
    for (int i = 1; i <= len; ++i) {
      // The core charge adds to the total density but not to the difference of the channels. At
      // the first point this gives n = 0.026 and zeta = 0.015 / 0.026 = 0.58.
      const double n = rho(i, 1) + rho(i, 2) + core(i);
      double r[6] = {0, 0, 0, 0, 0, 0};
      // At the empty point the ratio would be 0/0, so the reference stays at zero, which is what
      // the array form has to return there.
      if (n > 0) xc_spin(n, (rho(i, 1) - rho(i, 2)) / n, r[0], r[1], r[2], r[3], r[4], r[5]);
      EXPECT_TRUE(close(v(i, 1), 2.0 * (r[2] + r[4]), 1e-14)) << icorr << " " << i;
      EXPECT_TRUE(close(v(i, 2), 2.0 * (r[3] + r[5]), 1e-14)) << icorr << " " << i;
      EXPECT_TRUE(close(e(i), 2.0 * (r[0] + r[1]), 1e-14)) << icorr << " " << i;
    }
  }

  use(1, 4);
  evxc_t_vec(rho.view(), core.view(), 0, len, v.view(), e.view());
  for (int i = 1; i <= len; ++i) {
    double ex, ec, vx, vc;
    // In the mode without spin the first column is the whole valence density. The second column is
    // still filled, so adding it by mistake would show up here.
    xc(rho(i, 1) + core(i), ex, ec, vx, vc);
    EXPECT_TRUE(close(v(i, 1), 2.0 * (vx + vc), 1e-14));
    EXPECT_TRUE(close(e(i), 2.0 * (ex + ec), 1e-14));
  }
  // Each output is optional.
  v = 5.0;
  // An empty view tells the routine that this output is not wanted. The marker value 5.0 then
  // shows that the array was left untouched.
  evxc_t_vec(rho.view(), core.view(), 1, len, {}, e.view());
  for (double x : v) EXPECT_EQ(x, 5.0);
  e = 5.0;
  evxc_t_vec(rho.view(), core.view(), 1, len, v.view(), {});
  for (double x : e) EXPECT_EQ(x, 5.0);
  EXPECT_NE(v(1, 1), 5.0);

  // The array form supports fewer correlations than the point form: index 12 is evaluated by
  // xc_spin but stops here. The stop names the array routine, which tells the two apart.
  for (int icorr : {5, 12}) {
    use(1, icorr);
    const auto info = fatal_of([&] { evxc_t_vec(rho.view(), core.view(), 1, len, v.view()); });
    EXPECT_EQ(info.routine, "lsda_functional (xc_spin_vec)");
    EXPECT_EQ(info.code, icorr);
  }
}
