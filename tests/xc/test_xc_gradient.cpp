// Gradient-correction and meta-GGA evaluation: kernel choice, hybrid rules, spin scaling,
// thresholds, response derivatives and fatal exits.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/farray.hpp"
#include "tests/xc/libxc_oracle.hpp"
#include "tests/xc/xc_test_util.hpp"
#include "xc/funct.hpp"
#include "xc/gga_correlation.hpp"
#include "xc/gga_exchange.hpp"
#include "xc/screened_exchange.hpp"
#include "xc/xc_gradient.hpp"

using namespace sorvane;
using xc_test::close;
using xc_test::grho_of;

namespace {

using kernel = std::function<void(double, double, double&, double&, double&)>;

// The form index is captured by value because the returned function outlives this call. Wrapping
// it gives pbex the same signature as the kernels without a form index, so both kinds fit in one
// table.
kernel pbe_form(int f) {
  return [=](double r, double g, double& s, double& a, double& b) { pbex(r, g, f, s, a, b); };
}
kernel pbec_form(int f) {
  return [=](double r, double g, double& s, double& a, double& b) { pbec(r, g, f, s, a, b); };
}

// The functional is chosen through global variables in funct, so each test starts from a cleared
// state and then selects its functional with one of the two use overloads. Whatever a test changes
// by hand, such as exx_started or a screening parameter, must come after use, which wipes it.
class XcGradient : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  // An index of -1 means nothing has been selected, as distinct from 0, which the tests use for a
  // part that is switched off. Clearing the fractions and exx_started keeps a hybrid from one loop
  // pass from scaling the next one.
  void reset() {
    funct::dft = "not set";
    funct::iexch = funct::icorr = funct::igcx = funct::igcc = funct::imeta = funct::inlc = -1;
    funct::ishybrid = false;
    funct::exx_fraction = 0.0;
    funct::screening_parameter = funct::gau_parameter = 0.0;
    funct::exx_started = false;
    funct::discard_input_dft = false;
  }
  // Selects by index, without a name. The local and nonlocal indices are 0, which leaves the
  // gradient or meta part under test. The flags are derived last, once the whole set of indices is
  // in place.
  void use(int igcx, int igcc, int imeta = 0) {
    reset();
    funct::iexch = funct::icorr = 0;
    funct::igcx = igcx;
    funct::igcc = igcc;
    funct::imeta = imeta;
    funct::inlc = 0;
    funct::set_auxiliary_flags();
  }
  void use(const char* name) {
    reset();
    funct::set_dft_from_name(name);
  }
  // GoogleTest builds a new fixture object for every test, so as a member this guard is in force
  // from before SetUp until after TearDown. The tests that call fatal_of need it.
  xc_test::throwing_stops guard_;
};

// v1 is the derivative with respect to the density. v2 is twice the derivative with respect to the
// squared gradient, which is the same as (1/|grad n|) dE/d|grad n|.
struct gc6 {
  double sx, sc, v1x, v2x, v1c, v2c;
};
gc6 gc(double n, double g) {
  gc6 r;
  gcxc(n, g, r.sx, r.sc, r.v1x, r.v2x, r.v1c, r.v2c);
  return r;
}

struct gx5 {
  double sx, v1u, v1d, v2u, v2d;
};
// gu and gd are the squared gradients of the single channels. A density with squared gradient g,
// split into two equal channels, has g/4 in each, because the gradients halve before they are
// squared.
gx5 gxs(double nu, double nd, double gu, double gd) {
  gx5 r;
  gcx_spin(nu, nd, gu, gd, r.sx, r.v1u, r.v1d, r.v2u, r.v2d);
  return r;
}

// Every exchange index with a kernel, and the kernel gcxc must use for it.
std::vector<std::pair<int, kernel>> exchange_table() {
  // Some indices share a kernel, such as 9 and 28 with becke88. The pairs hold while exact
  // exchange is inactive, the state use leaves behind; once it is active, 28 for example becomes a
  // blend of becke88 and pbex.
  return {{1, becke88},
          {2, ggax},
          {3, pbe_form(1)},
          {4, pbe_form(2)},
          {6, optx},
          {8, pbe_form(1)},
          {9, becke88},
          {10, pbe_form(3)},
          {11, wcx},
          {12, pbe_form(1)},
          {13, rpw86},
          {16, c09x},
          {17, sogga},
          {19, pbe_form(4)},
          {20, pbe_form(1)},
          {21, pw86},
          {22, becke86b},
          {23, pbe_form(5)},
          {24, pbe_form(6)},
          {25, pbe_form(7)},
          {26, [](double r, double g, double& s, double& a, double& b) { b86b(r, g, 3, s, a, b); }},
          {27, cx13},
          {28, becke88}};
}

// The indices that gcx_spin evaluates by spin scaling of the unpolarized kernel.
const std::vector<int> spin_scaled = {2, 3, 4, 8, 10, 11, 12, 13, 16, 20, 21, 22, 25, 26, 27};

}  // namespace

// The comparisons are exact: gcxc must pass on the kernel's numbers untouched, so even a
// multiplication by a rounded factor would show. With the other index at 0, the opposite half of
// the result has to be exactly zero.
TEST_F(XcGradient, GcxcPicksTheKernelOfEachIndex) {
  const double n = 0.21, g = grho_of(n, 0.9);
  for (const auto& [igcx, k] : exchange_table()) {
    use(igcx, 0);
    const auto r = gc(n, g);
    double sx, v1, v2;
    k(n, g, sx, v1, v2);
    EXPECT_EQ(r.sx, sx) << igcx;
    EXPECT_EQ(r.v1x, v1) << igcx;
    EXPECT_EQ(r.v2x, v2) << igcx;
    EXPECT_EQ(r.sc, 0.0) << igcx;
  }
  // gcxc answers an exchange index that has no kernel with zero, where gcx_spin stops for some of
  // the same values. Index 5 belongs here because its kernel is used just together with the
  // matching correlation index.
  for (int igcx : {0, 5, 7, 14, 15, 18}) {
    use(igcx, 0);
    EXPECT_EQ(gc(n, g).sx, 0.0) << igcx;
  }
  const std::vector<std::pair<int, kernel>> corr = {
      {1, perdew86}, {2, ggac},         {3, glyp},          {4, pbec_form(1)},
      {7, glyp},     {8, pbec_form(2)}, {12, pbec_form(3)}, {13, glyp}};
  for (const auto& [igcc, k] : corr) {
    use(0, igcc);
    const auto r = gc(n, g);
    double sc, v1, v2;
    k(n, g, sc, v1, v2);
    EXPECT_EQ(r.sc, sc) << igcc;
    EXPECT_EQ(r.v1c, v1) << igcc;
    EXPECT_EQ(r.v2c, v2) << igcc;
  }
  for (int igcc : {0, 5, 6, 9, 10, 11}) {
    use(0, igcc);
    EXPECT_EQ(gc(n, g).sc, 0.0) << igcc;
  }
  // No density, no correction.
  use(3, 4);
  // The density sits exactly on the cutoff while g keeps the value computed for n = 0.21. The
  // zeros must therefore come from the density test and not from a small gradient.
  const auto z = gc(1e-10, g);
  for (double v : {z.sx, z.sc, z.v1x, z.v2x, z.v1c, z.v2c}) EXPECT_EQ(v, 0.0);
}

TEST_F(XcGradient, PbeMatchesLibxc) {
  // The registry's PBE against libxc's PBE exchange (mu = 0.21951) and correlation, gradient
  // parts only; the correlation to the effect of libxc's more precise PW92 constants.
  use("PBE");
  for (const auto& p : xc_test::grid()) {
    const double g = grho_of(p.n, p.s);
    const auto r = gc(p.n, g);
    const auto x = xc_oracle::unpolarized(XC_GGA_X_PBE, p.n, g, 0, {0.804, 0.21951});
    // libxc's GGA energies contain the local part, while gcxc returns the correction alone, so the
    // LDA energy at the same density is taken off before comparing.
    const auto x0 = xc_oracle::unpolarized(XC_LDA_X, p.n, 0, 0);
    const auto c = xc_oracle::unpolarized(XC_GGA_C_PBE, p.n, g, 0, {0.066725, 0.031091, 1.0});
    const auto c0 = xc_oracle::unpolarized(XC_LDA_C_PW_MOD, p.n, 0, 0);
    EXPECT_TRUE(close(r.sx, x.e - x0.e, 1e-9));
    // The local part does not depend on the gradient, so nothing is subtracted here. The factor 2
    // turns libxc's derivative by sigma = |grad n|^2 into v2.
    EXPECT_TRUE(close(r.v2x, 2.0 * x.vs[0], 1e-9));
    EXPECT_TRUE(close(r.sc, c.e - c0.e, 1e-4));
    EXPECT_TRUE(close(r.v2c, 2.0 * c.vs[0], 1e-4));
  }
}

TEST_F(XcGradient, HybridScalingsApplyOnlyWhileExactExchangeIsActive) {
  const double n = 0.4, g = grho_of(n, 1.3);
  double px, p1, p2, bx, b1, b2, lc, l1, l2;
  pbex(n, g, 1, px, p1, p2);
  becke88(n, g, bx, b1, b2);
  glyp(n, g, lc, l1, l2);

  use("PBE0");
  // Selecting a hybrid scales nothing yet: until start_exx the full PBE correction comes back,
  // exactly. The exact-exchange share of 0.25 is removed afterwards, which leaves 0.75 in the
  // energy and in the derivatives alike.
  EXPECT_EQ(gc(n, g).sx, px);
  funct::start_exx();
  EXPECT_TRUE(close(gc(n, g).sx, 0.75 * px, 1e-15));
  EXPECT_TRUE(close(gc(n, g).v2x, 0.75 * p2, 1e-15));

  use("B3LYP");
  EXPECT_EQ(gc(n, g).sx, bx);
  EXPECT_EQ(gc(n, g).sc, lc);
  funct::start_exx();
  // In B3LYP the switch also scales the gradient correlation, to 0.81 of glyp, besides taking
  // exchange to 0.72 of becke88. The local correlation from xc, in contrast, does not change with
  // the switch.
  EXPECT_TRUE(close(gc(n, g).sx, 0.72 * bx, 1e-15));
  EXPECT_TRUE(close(gc(n, g).v1c, 0.81 * l1, 1e-15));

  // HSE: PBE less a quarter of the short-range PBE at omega = 0.106.
  use("HSE");
  funct::start_exx();
  double sr, s1, s2;
  pbexsr(n, g, 0.106, sr, s1, s2);
  const auto h = gc(n, g);
  // The tolerance is looser than for the plain scalings because a difference of two separately
  // rounded terms is formed.
  EXPECT_TRUE(close(h.sx, px - 0.25 * sr, 1e-14));
  EXPECT_TRUE(close(h.v1x, p1 - 0.25 * s1, 1e-14));
  EXPECT_TRUE(close(h.v2x, p2 - 0.25 * s2, 1e-14));
  // The same short-range part against libxc (small s, where both share the hole integral).
  const double gs = grho_of(n, 0.3);
  const auto w = xc_oracle::unpolarized(XC_GGA_X_WPBEH, n, gs, 0, {0.106});
  pbexsr(n, gs, 0.106, sr, s1, s2);
  // No LDA energy is subtracted from the reference here: pbexsr returns the whole short-range
  // exchange, local part included, whereas pbex returns a correction. Subtracting 0.25 * sr
  // therefore removes the local short-range share as well.
  EXPECT_TRUE(close(sr, w.e, 1e-9));

  // Gau-PBE subtracts its attenuated part the same way.
  use("GAUPBE");
  funct::start_exx();
  double ga, g1, g2;
  // The attenuation parameter and the fraction are read back from funct, so this checks how gcxc
  // combines them and not which values the name GAUPBE sets.
  pbexgau(n, g, funct::gau_parameter, ga, g1, g2);
  EXPECT_TRUE(close(gc(n, g).sx, px - funct::exx_fraction * ga, 1e-14));

  // X3LYP's exchange blend.
  use(28, 0);
  // The flag is set directly, since the functional was picked by index and not by name. The
  // weights below need all their digits: at a relative tolerance of 1e-15, rounding them to
  // 0.542385 and 0.166615 would fail.
  funct::exx_started = true;
  EXPECT_TRUE(close(gc(n, g).sx, 0.5423849821090698 * bx + 0.16661499440670013 * px, 1e-15));

  // HCTH: the whole functional in the exchange slot; with another correlation index, nothing.
  use("HCTH");
  double hx, h1, h2;
  hcth(n, g, hx, h1, h2);
  EXPECT_EQ(gc(n, g).sx, hx);
  EXPECT_EQ(gc(n, g).sc, 0.0);
  use(5, 4);
  EXPECT_EQ(gc(n, g).sx, 0.0);
}

// Spin scaling means E(n_up, n_dw) = [F(2 n_up) + F(2 n_dw)] / 2, with squared gradients
// multiplied by 4. For two equal halves, F is evaluated at the original n and g, so energy and v1
// match the unpolarized ones. In v2 the factors are 1/2 * 4 = 2, hence the 2.0 * u.v2x below.
TEST_F(XcGradient, SpinScaledExchangeReducesToTheUnpolarizedForm) {
  for (int igcx : {1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 16, 20, 21, 22, 25, 26, 27}) {
    use(igcx, 0);
    // These parameters are set after use, which has just zeroed them. They matter in the pass with
    // exact exchange active, where the attenuated part is subtracted.
    if (igcx == 12) funct::set_screening_parameter(0.106), funct::exx_fraction = 0.25;
    if (igcx == 20) funct::gau_parameter = 0.15, funct::exx_fraction = 0.24;
    for (bool active : {false, true}) {
      funct::exx_started = active;
      for (const auto& p : xc_test::grid({0.01, 1.0}, {0.2, 2.0})) {
        const double g = grho_of(p.n, p.s);
        const auto u = gc(p.n, g);
        const auto s = gxs(0.5 * p.n, 0.5 * p.n, 0.25 * g, 0.25 * g);
        const std::string at = std::to_string(igcx) + (active ? " active" : "");
        EXPECT_TRUE(close(s.sx, u.sx, 1e-13)) << at;
        EXPECT_TRUE(close(s.v1u, u.v1x, 1e-12)) << at;
        // Both channels receive identical arguments, so their potentials must agree to the last
        // bit, not just within a tolerance.
        EXPECT_EQ(s.v1u, s.v1d) << at;
        EXPECT_TRUE(close(s.v2u, 2.0 * u.v2x, 1e-12)) << at;
      }
    }
  }
  // An empty channel leaves half the other channel's energy.
  const double n = 0.3, g = grho_of(n, 1.0);
  for (int igcx : spin_scaled) {
    if (igcx == 12 || igcx == 20) continue;
    use(igcx, 0);
    const auto s = gxs(n, 0.0, g, 0.0);
    // With n = 0.3 in one channel, the kernel runs at density 0.6 and four times the squared
    // gradient, and half of its energy counts. The empty channel adds nothing and must return
    // clean zeros for its potentials.
    const auto u = gc(2.0 * n, 4.0 * g);
    EXPECT_TRUE(close(s.sx, 0.5 * u.sx, 1e-14)) << igcx;
    EXPECT_EQ(s.v1d, 0.0);
    EXPECT_EQ(s.v2d, 0.0);
  }
  // Thresholds.
  use(3, 0);
  // The two densities add up to 0.9e-10, just under the cutoff for the total, while the gradients
  // are large enough to give a huge correction if they were used.
  const auto z = gxs(0.6e-10, 0.3e-10, 1.0, 1.0);
  EXPECT_EQ(z.sx, 0.0);
  // Channels are screened one by one: sqrt(1e-21) is about 3.2e-11, so the up channel is dropped
  // while the down channel, with the same density, is still evaluated.
  const auto flat = gxs(n, n, 1e-21, g);  // |grad n_up| below 1e-10
  EXPECT_EQ(flat.v1u, 0.0);
  EXPECT_NE(flat.v1d, 0.0);
}

TEST_F(XcGradient, ArrayFormEqualsThePointForm) {
  constexpr int m = 6;
  farray<double, 1> ru(m), rd(m), gu(m), gd(m), sx(m), v1u(m), v1d(m), v2u(m), v2d(m);
  // The six points cover an ordinary polarized density, an up channel below the cutoff, equal
  // channels, strong polarization, an empty down channel and an entirely empty point. The last
  // ones would expose a division by zero in the array form.
  const double nu[m] = {0.2, 1e-11, 0.05, 3.0, 0.4, 0.0}, ndw[m] = {0.1, 0.3, 0.05, 1e-3, 0.0, 0.0};
  for (int i = 1; i <= m; ++i) {
    ru(i) = nu[i - 1];
    rd(i) = ndw[i - 1];
    gu(i) = nu[i - 1] > 0 ? grho_of(nu[i - 1], 0.3 * i) : 0.0;
    gd(i) = ndw[i - 1] > 0 ? grho_of(ndw[i - 1], 0.2 * i) : 0.0;
  }
  // Index 20 is left out because the array form stops on it, although gcx_spin evaluates it. Index
  // 0 checks that both forms agree with no gradient exchange selected.
  for (int igcx : {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13, 16, 21, 22, 25, 26, 27}) {
    use(igcx, 0);
    if (igcx == 12) funct::screening_parameter = 0.106, funct::exx_fraction = 0.25;
    for (bool active : {false, true}) {
      funct::exx_started = active;
      gcx_spin_vec(ru.view(), rd.view(), gu.view(), gd.view(), sx.view(), v1u.view(), v1d.view(),
                   v2u.view(), v2d.view(), m);
      for (int i = 1; i <= m; ++i) {
        const auto p = gxs(ru(i), rd(i), gu(i), gd(i));
        EXPECT_TRUE(close(sx(i), p.sx, 1e-14)) << igcx << " " << i;
        EXPECT_TRUE(close(v1u(i), p.v1u, 1e-14)) << igcx << " " << i;
        EXPECT_TRUE(close(v1d(i), p.v1d, 1e-14)) << igcx << " " << i;
        EXPECT_TRUE(close(v2u(i), p.v2u, 1e-14)) << igcx << " " << i;
        EXPECT_TRUE(close(v2d(i), p.v2d, 1e-14)) << igcx << " " << i;
      }
    }
  }
}

TEST_F(XcGradient, CorrelationSpinForms) {
  const double n = 0.25, g = grho_of(n, 1.1);
  // zeta = 0 gives the unpolarized correction.
  for (int igcc : {1, 2, 4, 8}) {
    use(0, igcc);
    const auto u = gc(n, g);
    // z must be a variable, and is set again on every pass, because gcc_spin takes it by reference
    // and may change it.
    double z = 0.0, sc, vu, vd, v2;
    gcc_spin(n, z, g, sc, vu, vd, v2);
    EXPECT_TRUE(close(sc, u.sc, 1e-13)) << igcc;
    EXPECT_TRUE(close(vu, u.v1c, 1e-12)) << igcc;
    EXPECT_TRUE(close(v2, u.v2c, 1e-13)) << igcc;
  }
  // zeta is clipped in place; |zeta| > 1 gives zeros and leaves it alone.
  use(0, 4);
  double z = 1.0, sc, vu, vd, v2;
  gcc_spin(n, z, g, sc, vu, vd, v2);
  EXPECT_EQ(z, 0.999999);
  EXPECT_TRUE(std::isfinite(vu) && std::isfinite(vd) && sc != 0.0);
  // A value beyond 1 is treated as an invalid point, not as something to clip, so z has to come
  // back as -1.5. At exactly 1 the call above clips instead, which keeps the derivatives finite.
  z = -1.5;
  gcc_spin(n, z, g, sc, vu, vd, v2);
  EXPECT_EQ(z, -1.5);
  EXPECT_EQ(sc, 0.0);
  // NaN compares false with everything, so a test for |zeta| > 1 lets it through. The clip must
  // then replace it with a finite bound; taking the absolute value accepts either sign.
  z = std::nan("");
  gcc_spin(n, z, g, sc, vu, vd, v2);
  EXPECT_EQ(std::abs(z), 0.999999);
  // Unsupported indices.
  use(0, 3);
  z = 0.1;
  auto info = xc_test::fatal_of([&] { gcc_spin(n, z, g, sc, vu, vd, v2); });
  EXPECT_EQ(info.routine, "lsda_functionals (gcc_spin)");
  EXPECT_EQ(info.message, "not implemented");
  EXPECT_EQ(info.code, 3);

  // LYP in its spin form: equal spins give the unpolarized correction; scaled in B3LYP.
  use(0, 3);
  const auto u = gc(n, g);
  double s6[6];
  // The arguments after the densities are the squared up and down gradients and their dot product.
  // With g/4 in each, the total is g/4 + g/4 + 2 * g/4 = g, which matches the unpolarized call.
  // The dot product may be negative, as in the calls below.
  gcc_spin_more(0.5 * n, 0.5 * n, 0.25 * g, 0.25 * g, 0.25 * g, s6[0], s6[1], s6[2], s6[3], s6[4],
                s6[5]);
  EXPECT_TRUE(close(s6[0], u.sc, 1e-13));
  EXPECT_TRUE(close(s6[1], u.v1c, 1e-12));
  use("B3LYP");
  funct::start_exx();
  double t6[6];
  gcc_spin_more(0.3, 0.1, 0.02, 0.01, -0.004, t6[0], t6[1], t6[2], t6[3], t6[4], t6[5]);
  // Selecting by index clears exx_started, so this second call gives the unscaled reference for
  // the same point. All six outputs must carry the factor 0.81.
  use(0, 3);
  gcc_spin_more(0.3, 0.1, 0.02, 0.01, -0.004, s6[0], s6[1], s6[2], s6[3], s6[4], s6[5]);
  for (int k = 0; k < 6; ++k) EXPECT_TRUE(close(t6[k], 0.81 * s6[k], 1e-15)) << k;
  use(0, 4);
  info = xc_test::fatal_of(
      [&] { gcc_spin_more(0.3, 0.1, 0.02, 0.01, 0.0, s6[0], s6[1], s6[2], s6[3], s6[4], s6[5]); });
  EXPECT_EQ(info.routine, " gcc_spin_more ");
  EXPECT_EQ(info.message, " gradiet correction not implemented ");
}

TEST_F(XcGradient, UnsupportedIndicesStop) {
  double a, b, c, d, e;
  // Except for 5, these indices give a value in gcxc but have no spin-polarized form. The stop
  // reports the offending index as its code, which lets the loop check each one.
  for (int igcx : {5, 6, 17, 19, 23, 24, 28}) {
    use(igcx, 0);
    const auto info = xc_test::fatal_of([&] { gcx_spin(0.2, 0.1, 0.01, 0.01, a, b, c, d, e); });
    EXPECT_EQ(info.routine, "gcx_spin");
    EXPECT_EQ(info.message, "not implemented");
    EXPECT_EQ(info.code, igcx);
  }
  farray<double, 1> x(1), y(1), s(1), t(1), u(1), v(1), w(1);
  x(1) = y(1) = 0.2;
  s(1) = t(1) = 0.01;
  // Index 20 stops here although gcx_spin supports it, so the two spin forms do not accept the
  // same set. In the call, u and v each stand for two outputs, which is harmless because their
  // values are not read.
  for (int igcx : {20, 6, 17}) {
    use(igcx, 0);
    const auto info = xc_test::fatal_of([&] {
      gcx_spin_vec(x.view(), y.view(), s.view(), t.view(), u.view(), v.view(), w.view(), u.view(),
                   v.view(), 1);
    });
    EXPECT_EQ(info.routine, "gcx_spin_vec");
    EXPECT_EQ(info.code, igcx);
  }
  double m[8];
  for (int imeta : {0, 4}) {
    use(0, 0, imeta);
    const auto info = xc_test::fatal_of(
        [&] { tau_xc(0.1, 0.01, 0.1, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]); });
    EXPECT_EQ(info.routine, "v_xc_meta");
    EXPECT_EQ(info.message, "wrong igcx and/or igcc");
  }
  use(0, 0, 3);
  EXPECT_EQ(xc_test::fatal_of([&] {
              tau_xc(0.1, 0.01, 0.1, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7]);
            }).message,
            "need libxc");
  std::array<double, 2> r2 = {0.1, 0.1}, t2 = {0.1, 0.1}, o1, o2, o3, o4, o6;
  std::array<vec3, 2> gr = {vec3{0.01, 0, 0}, vec3{0, 0.01, 0}}, o5;
  double ex, ec;
  // imeta is still 3 at this point. The unpolarized form reports that libxc is needed for it,
  // while the spin form answers with its general message.
  EXPECT_EQ(
      xc_test::fatal_of([&] { tau_xc_spin(r2, gr, t2, ex, ec, o1, o2, o3, o4, o5, o6); }).message,
      "wrong igcx and/or igcc");
}

TEST_F(XcGradient, SecondDerivativesEqualLibxc) {
  // vrr = d2/dn2, vsr = 2 d2/dn dsigma, vss = 4 d2/dsigma2 of the gradient parts. The steps
  // (1% of n, capped at 1e-4) limit the agreement to ~1e-4. At zero gradient (s = 0, where the
  // differences in |grad n| would divide by zero) the limits are compared with libxc at
  // s = 1e-9: libxc's own second sigma-derivative at sigma = 0 exactly is not its limit.
  struct row {
    int igcx, igcc, id;
    std::vector<double> params;
    int local;  // 0: the functional's own zero-gradient value stands for the local part
  };
  const std::vector<row> rows = {{3, 0, XC_GGA_X_PBE, {0.804, 0.21951}, XC_LDA_X},
                                 {1, 0, XC_GGA_X_B88, {}, XC_LDA_X},
                                 {0, 4, XC_GGA_C_PBE, {0.066725, 0.031091, 1.0}, XC_LDA_C_PW_MOD},
                                 {0, 3, XC_GGA_C_LYP, {}, 0}};
  for (const auto& c : rows) {
    use(c.igcx, c.igcc);
    for (const auto& p : xc_test::grid({0.01, 0.3, 4.0}, {0.0, 1e-9, 0.3, 1.5})) {
      const double g = grho_of(p.n, p.s);
      double d[6];
      dgcxc(p.n, g, d[0], d[1], d[2], d[3], d[4], d[5]);
      // dgcxc writes three exchange derivatives and then three correlation ones, so d + 3 selects
      // the correlation half. Each row switches on just one of the two.
      const double* got = c.igcc != 0 ? d + 3 : d;
      const double gref = grho_of(p.n, std::max(p.s, 1e-9));
      auto f = xc_oracle::gga_fxc(c.id, p.n, gref, c.params);
      // The mixed and pure gradient derivatives have no local contribution, so the density
      // derivative alone is corrected. LYP has no separate local functional in this table, hence
      // its own value at zero gradient is subtracted.
      f.rr -= xc_oracle::gga_fxc(c.local != 0 ? c.local : c.id, p.n, 0.0).rr;
      const std::string at =
          std::to_string(c.id) + " n=" + std::to_string(p.n) + " s=" + std::to_string(p.s);
      // libxc's PBE correlation carries more digits in its PW92 and beta.
      // At low density the 1e-4 cap does not bite and the 1% step costs more.
      const double tol = (c.igcc == 4 ? 2e-3 : 1e-3) * (p.n < 0.1 ? 5.0 : 1.0);
      // The size of the mixed derivative supplies a scale for the other two comparisons, for
      // points where their own reference is close to zero.
      const double rs_scale = std::abs(2.0 * f.rs);
      EXPECT_TRUE(close(got[0], f.rr, tol, rs_scale * p.n)) << at << " vrr";
      EXPECT_TRUE(close(got[1], 2.0 * f.rs, tol)) << at << " vsr";
      EXPECT_TRUE(close(got[2], 4.0 * f.ss, tol, 1e-5 * rs_scale / std::pow(p.n, 5.0 / 3.0)))
          << at << " vss";
    }
  }
}

TEST_F(XcGradient, ThirdDerivativesAreDifferencesOfTheSecond) {
  use(3, 4);
  const double n = 0.3, g = grho_of(n, 1.2);
  double t[8];
  d3gcxc(n, g, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7]);
  // vrrr = d vrr/dn against a wide central difference of dgcxc; vsss = 2 d vss/dgrho.
  auto second = [&](double nn, double gg, int k) {
    double d[6];
    dgcxc(nn, gg, d[0], d[1], d[2], d[3], d[4], d[5]);
    return d[k];
  };
  for (int part : {0, 1}) {
    // The third derivatives come in groups of four and the second ones in groups of three. For
    // correlation, part = 1 gives o = 4 and s = 3, so t[4] is compared with differences of d[3].
    const int o = part * 4, s = part * 3;
    EXPECT_TRUE(
        close(t[o], xc_test::derivative([&](double x) { return second(x, g, s); }, n, 1e-2), 1e-3));
    EXPECT_TRUE(close(
        t[o + 3], 2.0 * xc_test::derivative([&](double x) { return second(n, x, s + 2); }, g, 2e-2),
        1e-3));
    // vsrr is the mean of d vsr/dn and the gradient derivative of vrr: looser.
    EXPECT_TRUE(close(t[o + 1],
                      xc_test::derivative([&](double x) { return second(x, g, s + 1); }, n, 1e-2),
                      5e-3));
  }
}

TEST_F(XcGradient, SpinSecondDerivatives) {
  // Equal spins: the correlation derivatives are the unpolarized ones; no NaN at full
  // polarization or zero gradient.
  for (int igcc : {1, 2, 4}) {
    use(3, igcc);
    const double n = 0.3, g = grho_of(n, 0.8);
    double d[6];
    dgcxc(n, g, d[0], d[1], d[2], d[3], d[4], d[5]);
    // Parallel gradients of half the length in each channel add up to |grad n| = sqrt(g), so the
    // spin call describes the same point as the unpolarized one.
    const double a = 0.5 * std::sqrt(g);
    std::array<double, 2> rr, sr, ss, rrc, src, rzc;
    double ssc;
    dgcxc_spin({0.5 * n, 0.5 * n}, {vec3{a, 0, 0}, vec3{a, 0, 0}}, rr, sr, ss, rrc, src, ssc, rzc);
    EXPECT_TRUE(close(rrc[0], d[3], 1e-5, std::abs(d[4]) * n)) << igcc;
    EXPECT_TRUE(close(src[0], d[4], 1e-5)) << igcc;
    EXPECT_TRUE(close(ssc, d[5], 1e-4)) << igcc;
    // At equal spins the energy is even in the polarization, so its mixed derivatives for up and
    // down are equal and opposite.
    EXPECT_TRUE(close(rzc[0], -rzc[1], 1e-6, std::abs(rzc[0]) + 1e-10)) << igcc;

    // Exchange of each channel: the unpolarized exchange at (2 n_s, 4 g_s), by spin scaling:
    // vrr_s = 2 vrr, vsr_s = 4 vsr, vss_s = 8 vss.
    double e[6];
    dgcxc(n, g, e[0], e[1], e[2], e[3], e[4], e[5]);
    // From E = F(2 n_s, 4 g_s) / 2, the factors are 1/2 * 2 * 2 = 2, 1/2 * 2 * 4 = 4 and 1/2 * 4 *
    // 4 = 8. With n_s = n/2 and g_s = g/4 the arguments return to n and g, which is why e is taken
    // there.
    EXPECT_TRUE(close(rr[0], 2.0 * e[0], 1e-5, std::abs(e[1]) * n)) << igcc;
    EXPECT_TRUE(close(sr[0], 4.0 * e[1], 1e-5)) << igcc;
    EXPECT_TRUE(close(ss[0], 8.0 * e[2], 1e-4)) << igcc;

    // The gradient stays in the up channel for both densities, so the second case has an empty
    // channel that still carries a gradient.
    for (const auto& rho : {std::array<double, 2>{n, 0.0}, std::array<double, 2>{0.0, n}}) {
      dgcxc_spin(rho, {vec3{a, 0, 0}, vec3{0, 0, 0}}, rr, sr, ss, rrc, src, ssc, rzc);
      for (double v :
           {rr[0], rr[1], sr[0], ss[0], rrc[0], rrc[1], src[0], src[1], ssc, rzc[0], rzc[1]})
        EXPECT_TRUE(std::isfinite(v)) << igcc;
    }
    dgcxc_spin({0.2, 0.1}, {vec3{0, 0, 0}, vec3{0, 0, 0}}, rr, sr, ss, rrc, src, ssc, rzc);
    for (double v : {rr[0], sr[0], ss[0], rrc[0], src[0], ssc, rzc[0]})
      EXPECT_TRUE(std::isfinite(v));
  }
}

TEST_F(XcGradient, MetaGgaEvaluation) {
  // tau is the von Weizsaecker value g / (8 n), the lower bound for any density, plus the
  // uniform-gas value, so the point is physically admissible.
  const double n = 0.2, g = grho_of(n, 0.7), tau = g / (8 * n) + xc_test::tau_unif(n);
  for (int imeta : {1, 2}) {
    use(0, 0, imeta);
    double u[8];
    tau_xc(n, g, tau, u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7]);
    double k[8];
    if (imeta == 1)
      tpsscxc(n, g, tau, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
    else
      m06lxc(n, g, tau, k[0], k[1], k[2], k[3], k[4], k[5], k[6], k[7]);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u[i], k[i]) << imeta << " " << i;

    // Equal spins give the unpolarized values; the correlation v2 is d ec / d grad n_s.
    const double a = 0.5 * std::sqrt(g);
    // The gradient points along y, so component 1 carries the value and component 0 must remain
    // exactly zero.
    const std::array<vec3, 2> gr = {vec3{0, a, 0}, vec3{0, a, 0}};
    double ex, ec;
    std::array<double, 2> v1x, v2x, v3x, v1c, v3c;
    std::array<vec3, 2> v2c;
    tau_xc_spin({0.5 * n, 0.5 * n}, gr, {0.5 * tau, 0.5 * tau}, ex, ec, v1x, v2x, v3x, v1c, v2c,
                v3c);
    EXPECT_TRUE(close(ex, u[0], 1e-13)) << imeta;
    EXPECT_TRUE(close(ec, u[1], 1e-12)) << imeta;
    EXPECT_TRUE(close(v1x[1], u[2], 1e-12)) << imeta;
    EXPECT_TRUE(close(v2x[0], 2.0 * u[3], 1e-12)) << imeta;
    EXPECT_TRUE(close(v3x[1], u[4], 1e-12)) << imeta;
    EXPECT_TRUE(close(v1c[0], u[5], 1e-10, std::abs(u[1]) / n)) << imeta;
    // For correlation the spin form returns a vector. Its y component is v2 times the total
    // gradient, a + a = 2a, and not the gradient of a single channel.
    EXPECT_TRUE(close(v2c[1][1], u[6] * 2.0 * a, 1e-10)) << imeta;
    EXPECT_EQ(v2c[1][0], 0.0);
    EXPECT_TRUE(close(v3c[0], u[7], 1e-10, std::abs(u[1]) / tau)) << imeta;
  }
}
