// The radial calculus and the screened potential of the atomic code: integrals and derivatives
// against analytic functions, the exchange-correlation potential against finite differences of
// the energy, the Latter bound, the kinetic-energy density of hydrogen, and the mixer on linear
// maps with a known fixed point.
#include <gtest/gtest.h>

#include <cmath>

#include "atomic/radial/potential_mixing.hpp"
#include "atomic/radial/radial_potential.hpp"
#include "atomic/state/atomic_state.hpp"
#include "pseudo/radial_grids.hpp"
#include "tests/support/fatal_capture.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

namespace {

using namespace sorvane;
namespace as = sorvane::atomic_state;
using radial_grids::radial_grid_type;

const auto* env = testing::AddGlobalTestEnvironment(new throwing_stop_environment);
constexpr double fpi = 4.0 * 3.14159265358979323846;

radial_grid_type log_grid(double zed, double rmax = 60.0, double dx = 0.008, double xmin = -7.0) {
  radial_grid_type g;
  radial_grids::do_mesh(rmax, zed, xmin, dx, 0, g);
  return g;
}

TEST(RadialCalculus, IntegralsFromTheOriginOfHydrogenDensities) {
  const radial_grid_type g = log_grid(1.0);
  farray<double, 1> f(g.mesh);
  // 1s: 4 r^2 e^{-2r} integrates to 1, starting as r^2; r^3 times it to <r> = 3/2.
  for (int i = 1; i <= g.mesh; ++i) f(i) = 4.0 * g.r2(i) * std::exp(-2.0 * g.r(i));
  EXPECT_NEAR(int_0_inf_dr(f.view(), g, g.mesh, 2), 1.0, 1e-10);
  for (int i = 1; i <= g.mesh; ++i) f(i) *= g.r(i);
  EXPECT_NEAR(int_0_inf_dr(f.view(), g, g.mesh, 3), 1.5, 1e-10);
  // 2p: u = r^2 e^{-r/2} / sqrt(24), u^2 starts as r^4.
  for (int i = 1; i <= g.mesh; ++i) f(i) = std::pow(g.r(i), 4) * std::exp(-g.r(i)) / 24.0;
  EXPECT_NEAR(int_0_inf_dr(f.view(), g, g.mesh, 4), 1.0, 1e-10);
  // A partial range: the integral of 4 r^2 e^{-2r} up to R is 1 - e^{-2R}(1 + 2R + 2R^2).
  for (int i = 1; i <= g.mesh; ++i) f(i) = 4.0 * g.r2(i) * std::exp(-2.0 * g.r(i));
  const int m = 1001;  // odd: whole Simpson panels
  const double R = g.r(m);
  EXPECT_NEAR(int_0_inf_dr(f.view(), g, m, 2), 1.0 - std::exp(-2.0 * R) * (1 + 2 * R + 2 * R * R),
              1e-9);
  const auto info = stop_of([&] { int_0_inf_dr(f.view(), g, g.mesh + 1, 2); });
  EXPECT_EQ(info.routine, "int_0_inf_dr");
  EXPECT_EQ(info.message, "value of mesh is larger than expected");
  EXPECT_EQ(info.code, g.mesh + 1);
}

TEST(RadialCalculus, FivePointDerivativeConvergesAtFourthOrder) {
  // f = r^2 e^{-r}; the error of df/dr over r < 10 falls by about 2^4 when dx is halved.
  auto worst_error = [](double dx) {
    const radial_grid_type g = log_grid(1.0, 30.0, dx);
    farray<double, 1> f(g.mesh), df(g.mesh);
    for (int i = 1; i <= g.mesh; ++i) f(i) = g.r2(i) * std::exp(-g.r(i));
    deriv5pt(g.mesh, g.dx, g.r.view(), f.view(), df.view());
    double worst = 0.0;
    for (int i = 1; i <= g.mesh && g.r(i) < 10.0; ++i) {
      const double r = g.r(i), exact = (2.0 * r - r * r) * std::exp(-r);
      worst = std::max(worst, std::abs(df(i) - exact));
    }
    return worst;
  };
  const double coarse = worst_error(0.02), fine = worst_error(0.01);
  EXPECT_LT(fine, 1e-6);
  EXPECT_GT(coarse / fine, 12.0);
  EXPECT_LT(coarse / fine, 20.0);
}

// A smooth two-shell density with nelec electrons and a smooth change of it.
struct densities {
  farray<double, 2> rho, drho;
};
densities model_density(const radial_grid_type& g, bool polarized) {
  densities d{farray<double, 2>(as::ndmx, 2), farray<double, 2>(as::ndmx, 2)};
  for (int i = 1; i <= g.mesh; ++i) {
    const double r = g.r(i), r2 = g.r2(i);
    const double n1 = 2.0 * 4.0 * r2 * 27.0 * std::exp(-6.0 * r);                // 1s2, Z = 3
    const double n2 = 0.5 * r2 * r2 * std::exp(-1.5 * r);                        // a p shell
    const double dn = r2 * r2 * std::exp(-2.0 * r) * (1.0 + 0.3 * std::sin(r));  // the change
    if (polarized) {
      d.rho(i, 1) = 0.5 * n1 + 0.8 * n2;
      d.rho(i, 2) = 0.5 * n1 + 0.2 * n2;
    } else {
      d.rho(i, 1) = n1 + n2;
    }
    d.drho(i, 1) = dn;
  }
  return d;
}

// Exc of the radial densities: the local part and the gradient correction.
double exc_of(const radial_grid_type& g, int nspin, const farray<double, 2>& rho,
              farray<double, 2>* v) {
  farray<double, 1> f(as::ndmx), rhoc(as::ndmx), egc(as::ndmx), vtau(as::ndmx);
  farray<double, 2> vgc(as::ndmx, 2), tau(as::ndmx, 2);
  for (int i = 1; i <= g.mesh; ++i) {
    double n[2] = {rho(i, 1) / fpi / g.r2(i), nspin == 2 ? rho(i, 2) / fpi / g.r2(i) : 0.0};
    double e, vl[2] = {0.0, 0.0};
    vxc_t(nspin - 1, n, 0.0, e, vl);
    f(i) = e * (rho(i, 1) + (nspin == 2 ? rho(i, 2) : 0.0));
    if (v)
      for (int s = 1; s <= nspin; ++s) (*v)(i, s) = vl[s - 1];
  }
  if (funct::dft_is_gradient()) {
    vxcgc(as::ndmx, g.mesh, nspin, g.r.view(), g.r2.view(), rho.view(), rhoc.view(), vgc.view(),
          egc.view(), tau.view(), vtau.view(), 1);
    for (int i = 1; i <= g.mesh; ++i) f(i) += egc(i) * fpi * g.r2(i);
    if (v)
      for (int s = 1; s <= nspin; ++s)
        for (int i = 1; i <= g.mesh; ++i) (*v)(i, s) += vgc(i, s);
  }
  return int_0_inf_dr(f.view(), g, g.mesh, 2);
}

// [Exc(rho + eps drho) - Exc(rho - eps drho)] / 2 eps over the integral of v drho, minus 1.
double derivative_mismatch(const char* dft, bool polarized, double dx) {
  const radial_grid_type g = log_grid(3.0, 20.0, dx);
  as::reset();
  funct::set_dft_from_name(dft);
  const int nspin = polarized ? 2 : 1;
  const densities d = model_density(g, polarized);
  farray<double, 2> v(as::ndmx, 2);
  exc_of(g, nspin, d.rho, &v);
  farray<double, 1> f(as::ndmx);
  for (int i = 1; i <= g.mesh; ++i) f(i) = v(i, 1) * d.drho(i, 1);
  const double first_order = int_0_inf_dr(f.view(), g, g.mesh, 2);
  const double eps = 1e-4;
  farray<double, 2> plus = d.rho, minus = d.rho;
  for (int i = 1; i <= g.mesh; ++i) {
    plus(i, 1) += eps * d.drho(i, 1);
    minus(i, 1) -= eps * d.drho(i, 1);
  }
  const double fd =
      (exc_of(g, nspin, plus, nullptr) - exc_of(g, nspin, minus, nullptr)) / (2.0 * eps);
  as::reset();
  return fd / first_order - 1.0;
}

TEST(ExchangeCorrelation, PotentialIsTheDerivativeOfTheEnergy) {
  // The local potential is the exact derivative of the discrete energy; the gradient term is
  // that of the continuous functional, reached as dx^2 (differences on the grid), so the
  // mismatch at dx and dx/2 extrapolates to zero.
  struct row {
    const char* dft;
    bool polarized;
  };
  for (const row c :
       {row{"SLA-VWN", false}, row{"SLA-PW", true}, row{"PBE", false}, row{"PBE", true},
        row{"BLYP", false}, row{"SLA-PW-B88-NOGC", false}, row{"SLA-PW-NOGX-PBC", true}}) {
    SCOPED_TRACE(std::string(c.dft) + (c.polarized ? " polarized" : ""));
    const double coarse = derivative_mismatch(c.dft, c.polarized, 0.008);
    const double fine = derivative_mismatch(c.dft, c.polarized, 0.004);
    EXPECT_LT(std::abs(fine), 1e-5);
    EXPECT_LT(std::abs((4.0 * fine - coarse) / 3.0), 1e-7) << coarse << " " << fine;
  }
}

TEST(ExchangeCorrelation, FullyPolarizedPointIsClampedToZetaOne) {
  as::reset();
  funct::set_dft_from_name("SLA-PW");
  const double n = 0.37;
  double rho[2] = {n, -1e-17};  // round-off makes zeta slightly larger than 1
  double e = 0.0, v[2] = {0.0, 0.0};
  vxc_t(1, rho, 0.0, e, v);
  double ex, ec, vxu, vxd, vcu, vcd;
  xc_spin(n - 1e-17, 1.0, ex, ec, vxu, vxd, vcu, vcd);
  EXPECT_NEAR(e, 2.0 * (ex + ec), 1e-13);
  EXPECT_NEAR(v[0], 2.0 * (vxu + vcu), 1e-13);
  EXPECT_NEAR(v[1], 2.0 * (vxd + vcd), 1e-13);
  EXPECT_TRUE(std::isfinite(v[1]));
  as::reset();
}

TEST(ScreenedPotential, EmptyAtomIsTheBareNucleusAndLatterBoundsTheTail) {
  as::reset();
  funct::set_dft_from_name("PBE");
  const double zed = 3.0;
  const radial_grid_type g = log_grid(zed);
  as::grid = g;
  farray<double, 2> rho(as::ndmx, 2), vnew(as::ndmx, 2);
  farray<double, 1> vxt(as::ndmx), rhoc(as::ndmx), vh(as::ndmx);
  new_potential(as::ndmx, g.mesh, g, zed, vxt.view(), 0, false, 0, 0.0, rhoc.view(), rho.view(),
                vh.view(), vnew.view(), 1);
  for (int i = 1; i <= g.mesh; ++i) {
    ASSERT_EQ(vnew(i, 1), -2.0 * zed / g.r(i));
    ASSERT_EQ(vh(i), 0.0);
    ASSERT_EQ(as::vxc(i, 1), 0.0);
    ASSERT_EQ(as::exc(i), 0.0);
    ASSERT_EQ(as::excgga(i), 0.0);
  }
  // One electron in a 1s shell of Z = 3 with the Latter correction: far out the bound
  // -2 (zed - 1 + 1) / r is reached, and the potential is never above it.
  as::reset();
  as::grid = g;
  funct::set_dft_from_name("SLA-PZ");
  for (int i = 1; i <= g.mesh; ++i) rho(i, 1) = 4.0 * 27.0 * g.r2(i) * std::exp(-6.0 * g.r(i));
  new_potential(as::ndmx, g.mesh, g, zed, vxt.view(), 0, false, 1, 1.0, rhoc.view(), rho.view(),
                vh.view(), vnew.view(), 1);
  for (int i = 1; i <= g.mesh; ++i) ASSERT_LE(vnew(i, 1), -2.0 * zed / g.r(i) + 1e-15);
  EXPECT_EQ(vnew(g.mesh, 1), -2.0 * zed / g.r(g.mesh));
  // Hartree potential of the shell: 2 (1/r - e^{-2Zr}(Z + 1/r)) Ry.
  for (int i = 1; i <= g.mesh; i += 100) {
    const double r = g.r(i);
    EXPECT_NEAR(vh(i), 2.0 * (1.0 / r - std::exp(-2.0 * zed * r) * (zed + 1.0 / r)), 1e-8);
  }
  const auto info = stop_of([&] {
    new_potential(as::ndmx, g.mesh - 1, g, zed, vxt.view(), 0, false, 0, 0.0, rhoc.view(),
                  rho.view(), vh.view(), vnew.view(), 1);
  });
  EXPECT_EQ(info.message, "mesh dimension is not as expected");
  as::reset();
}

TEST(KineticEnergyDensity, HydrogenGroundState) {
  const radial_grid_type g = log_grid(1.0, 40.0);
  farray<double, 3> psi(as::ndmx, 2, 1);
  farray<int, 1> ll(1);
  farray<double, 1> oc(1);
  oc(1) = 1.0;
  for (int i = 1; i <= g.mesh; ++i) psi(i, 1, 1) = 2.0 * g.r(i) * std::exp(-g.r(i));
  farray<double, 2> tau(as::ndmx, 2);
  kin_e_density(as::ndmx, g.mesh, 1, ll.view(), oc.view(), psi.view(), g.r.view(), g.r2.view(),
                g.dx, tau.view());
  const double pi = 3.14159265358979323846;
  for (int i = 3; g.r(i) < 5.0; i += 50) {
    const double exact = 0.5 * std::exp(-2.0 * g.r(i)) / pi;  // |grad phi|^2 / 2
    EXPECT_NEAR(tau(i, 1) / exact, 1.0, 1e-6);
    EXPECT_EQ(tau(i, 2), 0.0);
  }
}

// v_out = A v_in + b with A symmetric, contracting: fixed point (1 - A)^{-1} b.
struct linear_map {
  int n;
  farray<double, 2> a;
  farray<double, 1> b, fixed;
};
linear_map make_map(int n) {
  linear_map m{n, farray<double, 2>(n, n), farray<double, 1>(n), farray<double, 1>(n)};
  // A diagonal map in a rotated basis: eigenvalues between -0.6 and 0.9.
  for (int i = 1; i <= n; ++i) {
    m.b(i) = std::sin(1.3 * i);
    const double lam = -0.6 + 1.5 * (i - 1.0) / (n - 1.0);
    m.a(i, i) = lam;
    m.fixed(i) = m.b(i) / (1.0 - lam);
  }
  return m;
}
void apply(const linear_map& m, const farray<double, 1>& vin, farray<double, 1>& vout) {
  for (int i = 1; i <= m.n; ++i) vout(i) = m.a(i, i) * vin(i) + m.b(i);
}

TEST(Mixing, AndersonReachesTheFixedPointOfALinearMap) {
  int iterations[4] = {0, 0, 0, 0};
  for (int mode : {1, 2, 3}) {
    SCOPED_TRACE("mode " + std::to_string(mode));
    const linear_map m = make_map(3);
    farray<double, 1> vin(3), vout(3);
    bool conv = false;
    double eps0 = 0.0;
    int iter = 1;
    for (; iter <= 1000 && !conv; ++iter) {
      apply(m, vin, vout);
      const farray<double, 1> before = vin;
      dmixp(3, vout.view(), vin.view(), 0.5, 1e-24, iter, mode, eps0, conv, 1000);
      if (conv)
        for (int i = 1; i <= 3; ++i) EXPECT_EQ(vin(i), before(i));  // unchanged when converged
    }
    ASSERT_TRUE(conv);
    for (int i = 1; i <= 3; ++i) EXPECT_NEAR(vin(i), m.fixed(i), 1e-10);
    iterations[mode] = iter;
  }
  // The extrapolations need far fewer steps than linear mixing, whose slowest direction
  // shrinks by only 0.95 per step.
  EXPECT_GT(iterations[1], 400);
  EXPECT_LT(iterations[2], iterations[1] / 4);
  EXPECT_LT(iterations[3], iterations[1] / 4);
}

TEST(Mixing, FirstStepsAndErrorEstimate) {
  farray<double, 1> vin(4), vout(4);
  for (int i = 1; i <= 4; ++i) {
    vin(i) = i;
    vout(i) = 3.0 * i;
  }
  bool conv = true;
  double eps0 = 0.0;
  // Mode 1, alpha 0.5: the average of input and output; the residual is returned.
  dmixp(4, vout.view(), vin.view(), 0.5, 1e-10, 1, 1, eps0, conv, 200);
  EXPECT_FALSE(conv);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_DOUBLE_EQ(vin(i), 2.0 * i);
    EXPECT_DOUBLE_EQ(vout(i), 2.0 * i);
  }
  EXPECT_DOUBLE_EQ(eps0, (4.0 + 16.0 + 36.0 + 64.0) / 4.0);
  // Mode 3 at iteration 2 is mode 2.
  auto two_steps = [](int mode) {
    farray<double, 1> v(2), o(2);
    v(1) = 1.0, v(2) = -1.0;
    bool c;
    double e;
    o(1) = 2.0, o(2) = 0.5;
    dmixp(2, o.view(), v.view(), 0.3, 1e-20, 1, mode, e, c, 200);
    o(1) = 0.7 * v(1) + 0.4, o(2) = -0.2 * v(2) + 0.1;
    dmixp(2, o.view(), v.view(), 0.3, 1e-20, 2, mode, e, c, 200);
    return v;
  };
  const farray<double, 1> v2 = two_steps(2), v3 = two_steps(3);
  EXPECT_DOUBLE_EQ(v2(1), v3(1));
  EXPECT_DOUBLE_EQ(v2(2), v3(2));
  // Reaching maxter leaves the input.
  farray<double, 1> v(2), o(2);
  o(1) = 1.0;
  dmixp(2, o.view(), v.view(), 0.3, 1e-20, 7, 3, eps0, conv, 7);
  EXPECT_FALSE(conv);
  EXPECT_EQ(v(1), 0.0);
}

TEST(Mixing, CallerErrorsStopTheRun) {
  farray<double, 1> vin(2), vout(2);
  vout(1) = 1.0;
  double eps0;
  bool conv;
  testing::internal::CaptureStdout();
  auto info = stop_of([&] { dmixp(2, vout.view(), vin.view(), 0.3, 1e-8, 1, 4, eps0, conv, 9); });
  const std::string out = testing::internal::GetCapturedStdout();
  // The plain stop line alone, not an error frame.
  EXPECT_NE(out.find(" *** stop in dmixp *** id,in =      4     1"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error in routine"), std::string::npos) << out;
  EXPECT_EQ(info.routine, "dmixp");
  EXPECT_EQ(info.message, " *** stop in dmixp *** id,in =      4     1");
  EXPECT_GT(info.code, 0);
  vout(1) = 1.0;
  info = stop_of([&] { dmixp(2, vout.view(), vin.view(), 0.3, 1e-8, 0, 2, eps0, conv, 9); });
  EXPECT_EQ(info.message, " *** stop in dmixp *** id,in =      2     0");
  // A later iteration of a cycle that has no history.
  vout(1) = 1.0;
  info = stop_of([&] { dmixp(2, vout.view(), vin.view(), 0.3, 1e-8, 5, 3, eps0, conv, 9); });
  EXPECT_EQ(info.routine, "dmixp");
}

TEST(Mixing, PackAndUnpackTwoSpinColumns) {
  const int ndm = 10, mesh = 6;
  farray<double, 2> a(ndm, 2), b(ndm, 2);
  for (int s = 1; s <= 2; ++s)
    for (int i = 1; i <= ndm; ++i) {
      a(i, s) = 100 * s + i;
      b(i, s) = -(100 * s + i);
    }
  vpack(mesh, ndm, 2, a.view(), b.view(), 1);
  for (int i = 1; i <= mesh; ++i) {
    EXPECT_EQ(a.data()[i - 1], 100 + i);
    EXPECT_EQ(a.data()[mesh + i - 1], 200 + i);
    EXPECT_EQ(b.data()[mesh + i - 1], -(200 + i));
  }
  vpack(mesh, ndm, 2, a.view(), b.view(), -1);
  for (int i = 1; i <= mesh; ++i) {
    EXPECT_EQ(a(i, 1), 100 + i);
    EXPECT_EQ(a(i, 2), 200 + i);
    EXPECT_EQ(b(i, 2), -(200 + i));
  }
  for (int i = mesh + 1; i <= ndm; ++i) {
    EXPECT_EQ(a(i, 1), 0.0);
    EXPECT_EQ(b(i, 1), 0.0);
  }
  const auto info = stop_of([&] { vpack(mesh, ndm, 2, a.view(), b.view(), 0); });
  EXPECT_EQ(info.message, " wrong flag ");
}

}  // namespace
