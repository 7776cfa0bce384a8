/*
 * Evaluates gradient-corrected and kinetic-energy-density exchange and correlation at single
 * points by picking kernels from the indices in funct. gcxc and the spin forms gcx_spin and
 * gcc_spin give energies and first derivatives. dgcxc and dgcxc_spin difference those potentials
 * numerically for second derivatives, and d3gcxc differences dgcxc again for third ones.
 * Throughout, grho is a squared gradient, v1 a density derivative and v2 the gradient derivative
 * (1/s) d/ds with s = |grad n|. The code keeps no state of its own but reads funct on every call,
 * so the indices must be set first, and several results change once exx_started is true.
 */
#include "xc/xc_gradient.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"
#include "xc/gga_correlation.hpp"
#include "xc/gga_exchange.hpp"
#include "xc/screened_exchange.hpp"

namespace sorvane {

namespace {

// Floor for densities and for gradient magnitudes. Since grho is squared, it is compared after a
// square root: 4e-20 gives 2e-10 and passes, 1e-22 gives 1e-11 and does not.
constexpr double small = 1e-10;

using kernel = void (*)(double, double, double&, double&, double&);

// The unpolarized exchange kernels that the spin forms reach by spin scaling.
kernel spin_scaled_exchange(int igcx) {
  // The lambdas capture nothing, so they convert to plain function pointers with the form number
  // fixed. A null result means that no spin scaling is offered: gcx_spin treats 1 and 9 before it
  // asks, and any other index without a case is fatal there.
  switch (igcx) {
    case 2:
      return ggax;
    case 3:
    case 8:
    case 12:
    case 20:
      return [](double r, double g, double& s, double& a, double& b) { pbex(r, g, 1, s, a, b); };
    case 4:
      return [](double r, double g, double& s, double& a, double& b) { pbex(r, g, 2, s, a, b); };
    case 10:
      return [](double r, double g, double& s, double& a, double& b) { pbex(r, g, 3, s, a, b); };
    case 25:
      return [](double r, double g, double& s, double& a, double& b) { pbex(r, g, 7, s, a, b); };
    case 11:
      return wcx;
    case 13:
      return rpw86;
    case 16:
      return c09x;
    case 21:
      return pw86;
    case 22:
      return becke86b;
    case 26:
      return [](double r, double g, double& s, double& a, double& b) { b86b(r, g, 3, s, a, b); };
    case 27:
      return cx13;
    default:
      return nullptr;
  }
}

// Exchange energy with v1 and v2 for the up and down channels. Everything starts at zero, so a
// channel that is switched off contributes nothing without special handling.
struct five {
  double sx = 0, v1u = 0, v1d = 0, v2u = 0, v2d = 0;
  // Energy and potentials must take the same factor, or the potentials would no longer be
  // derivatives of the energy.
  void scale(double f) {
    sx *= f;
    v1u *= f;
    v1d *= f;
    v2u *= f;
    v2d *= f;
  }
  void subtract(const five& o, double f) {
    sx -= f * o.sx;
    v1u -= f * o.v1u;
    v1d -= f * o.v1d;
    v2u -= f * o.v2u;
    v2d -= f * o.v2d;
  }
};

// The range-separated part of igcx 12 (erfc screening) or 20 (Gaussian attenuation).
five range_separated_spin(int igcx, double ru, double rd, double gu, double gd) {
  five r;
  // The kernels return v1 and v2 channel by channel, which is not the member order of five. Any
  // index but 12 takes the Gaussian branch, so callers must pass only 12 or 20.
  if (igcx == 12)
    pbexsr_lsd(ru, rd, gu, gd, r.sx, r.v1u, r.v2u, r.v1d, r.v2d, funct::screening_parameter);
  else
    pbexgau_lsd(ru, rd, gu, gd, r.sx, r.v1u, r.v2u, r.v1d, r.v2d, funct::gau_parameter);
  return r;
}

// A channel takes part when its density and gradient magnitude exceed the threshold.
bool channel_on(double rho, double grho) {
  // The absolute value keeps a slightly negative grho from turning into a NaN.
  return rho > small && std::sqrt(std::abs(grho)) > small;
}

// Below these fractions of the natural gradient scale 2 kF n, a central difference in |grad n|
// (of v2, which tends to a constant, over 2 ds s) loses its digits to rounding: about
// 1e-16 / (0.02 (s / scale)^2) relative for dgcxc, its square for the differences of differences
// of d3gcxc. The gradient derivatives are then taken one-sided in grho.
constexpr double small_gradient = 1e-6;
constexpr double small_gradient_third = 1e-4;

// 2 kF n = 2 (3 pi^2 n)^(1/3) n = 6.187 n^(4/3), so s divided by it is the dimensionless reduced
// gradient. At n = 1 the one-sided branch of dgcxc starts below s = 6.2e-6.
double gradient_scale(double rho) { return 6.18733545256027 * rho * std::cbrt(rho); }

// Only the potentials of gcxc are kept, as the difference formulas never need the energies.
struct gc_pots {
  double v1x, v2x, v1c, v2c;
};
gc_pots gc_at(double rho, double grho) {
  // Needs no initial values: gcxc writes every output, zeros included.
  gc_pots p;
  double sx, sc;
  gcxc(rho, grho, sx, sc, p.v1x, p.v2x, p.v1c, p.v2c);
  return p;
}

// Second derivatives from dgcxc, for exchange (x) and correlation (c): rr is dv1/dn, sr the mixed
// one, ss is (1/s) dv2/ds.
struct second {
  double rrx, srx, ssx, rrc, src, ssc;
};
second second_at(double rho, double grho) {
  second d;
  dgcxc(rho, grho, d.rrx, d.srx, d.ssx, d.rrc, d.src, d.ssc);
  return d;
}

}  // namespace

void gcxc(double rho, double grho, double& sx, double& sc, double& v1x, double& v2x, double& v1c,
          double& v2c) {
  // Zeros are the answer below the density threshold and for an index without a case; unlike the
  // spin routines, this one does not stop on an unknown index.
  sx = sc = v1x = v2x = v1c = v2c = 0.0;
  if (rho <= small) return;
  const bool exx = funct::exx_started;

  auto scale_x = [&](double f) {
    sx *= f;
    v1x *= f;
    v2x *= f;
  };
  switch (funct::igcx) {
    case 1:
      becke88(rho, grho, sx, v1x, v2x);
      break;
    case 2:
      ggax(rho, grho, sx, v1x, v2x);
      break;
    case 3:
      pbex(rho, grho, 1, sx, v1x, v2x);
      break;
    case 4:
      pbex(rho, grho, 2, sx, v1x, v2x);
      break;
    case 5:
      // The hcth result goes wholly into the exchange outputs, and igcc 5 has no case in the
      // correlation switch, so those outputs stay zero. With any other igcc, index 5 gives zero
      // exchange as well.
      if (funct::igcc == 5) hcth(rho, grho, sx, v1x, v2x);
      break;
    case 6:
      optx(rho, grho, sx, v1x, v2x);
      break;
    case 8:
      pbex(rho, grho, 1, sx, v1x, v2x);
      // The share handed to exact exchange is removed only once that is running; a fraction of
      // 0.25 leaves 0.75 of the energy and of both potentials.
      if (exx) scale_x(1.0 - funct::exx_fraction);
      break;
    case 9:
      becke88(rho, grho, sx, v1x, v2x);
      if (exx) scale_x(0.72);
      break;
    case 10:
      pbex(rho, grho, 3, sx, v1x, v2x);
      break;
    case 11:
      wcx(rho, grho, sx, v1x, v2x);
      break;
    case 12:
    case 20: {
      // Full PBE exchange comes first, then the fraction of its range-separated part is taken off.
      // Before exact exchange starts, both indices give the same result as index 3.
      pbex(rho, grho, 1, sx, v1x, v2x);
      if (exx) {
        double s, a, b;
        if (funct::igcx == 12)
          pbexsr(rho, grho, funct::screening_parameter, s, a, b);
        else
          pbexgau(rho, grho, funct::gau_parameter, s, a, b);
        sx -= funct::exx_fraction * s;
        v1x -= funct::exx_fraction * a;
        v2x -= funct::exx_fraction * b;
      }
      break;
    }
    case 13:
      rpw86(rho, grho, sx, v1x, v2x);
      break;
    case 16:
      c09x(rho, grho, sx, v1x, v2x);
      break;
    case 17:
      sogga(rho, grho, sx, v1x, v2x);
      break;
    case 19:
      pbex(rho, grho, 4, sx, v1x, v2x);
      break;
    case 21:
      pw86(rho, grho, sx, v1x, v2x);
      break;
    case 22:
      becke86b(rho, grho, sx, v1x, v2x);
      break;
    case 23:
      pbex(rho, grho, 5, sx, v1x, v2x);
      break;
    case 24:
      pbex(rho, grho, 6, sx, v1x, v2x);
      break;
    case 25:
      pbex(rho, grho, 7, sx, v1x, v2x);
      break;
    case 26:
      b86b(rho, grho, 3, sx, v1x, v2x);
      break;
    case 27:
      cx13(rho, grho, sx, v1x, v2x);
      break;
    case 28:
      becke88(rho, grho, sx, v1x, v2x);
      // Without exact exchange this is pure becke88. Afterwards it is a weighted sum of two
      // kernels whose weights add up to about 0.709, applied alike to the energy and both
      // potentials.
      if (exx) {
        double s, a, b;
        pbex(rho, grho, 1, s, a, b);
        // The single-precision values of 0.542385 and 0.166615.
        sx = 0.5423849821090698 * sx + 0.16661499440670013 * s;
        v1x = 0.5423849821090698 * v1x + 0.16661499440670013 * a;
        v2x = 0.5423849821090698 * v2x + 0.16661499440670013 * b;
      }
      break;
    default:
      break;
  }

  auto scale_c = [&](double f) {
    sc *= f;
    v1c *= f;
    v2c *= f;
  };
  // Correlation is chosen independently of exchange. Indices 3, 7 and 13 share one kernel and
  // differ only in the factor applied once exact exchange runs.
  switch (funct::igcc) {
    case 1:
      perdew86(rho, grho, sc, v1c, v2c);
      break;
    case 2:
      ggac(rho, grho, sc, v1c, v2c);
      break;
    case 3:
      glyp(rho, grho, sc, v1c, v2c);
      break;
    case 4:
      pbec(rho, grho, 1, sc, v1c, v2c);
      break;
    case 7:
      glyp(rho, grho, sc, v1c, v2c);
      if (exx) scale_c(0.81);
      break;
    case 8:
      pbec(rho, grho, 2, sc, v1c, v2c);
      break;
    case 12:
      pbec(rho, grho, 3, sc, v1c, v2c);
      break;
    case 13:
      glyp(rho, grho, sc, v1c, v2c);
      if (exx) scale_c(0.871);
      break;
    default:
      break;
  }
}

void gcx_spin(double rho_up, double rho_dw, double grho_up, double grho_dw, double& sx,
              double& v1x_up, double& v1x_dw, double& v2x_up, double& v2x_dw) {
  five r;
  const int igcx = funct::igcx;
  const bool exx = funct::exx_started;
  // Each normal return goes through here, so the caller's outputs are written on the early exits
  // too.
  auto done = [&] {
    sx = r.sx;
    v1x_up = r.v1u;
    v1x_dw = r.v1d;
    v2x_up = r.v2u;
    v2x_dw = r.v2d;
  };
  // This precedes the kernel lookup, so an index without a spin form stops the run only at a point
  // with enough density.
  if (rho_up + rho_dw <= small || igcx == 0) return done();
  const bool up = channel_on(rho_up, grho_up), dw = channel_on(rho_dw, grho_dw);

  if (igcx == 1 || igcx == 9) {
    double su = 0.0, sd = 0.0;
    // This kernel is already the spin-resolved form: it takes the channel's own density and
    // squared gradient, and its results need no rescaling.
    if (up) becke88_spin(rho_up, grho_up, su, r.v1u, r.v2u);
    if (dw) becke88_spin(rho_dw, grho_dw, sd, r.v1d, r.v2d);
    r.sx = su + sd;
    if (igcx == 9 && exx) r.scale(0.72);
    return done();
  }

  const kernel k = spin_scaled_exchange(igcx);
  if (k == nullptr) errore("gcx_spin", "not implemented", igcx);
  double su = 0.0, sd = 0.0;
  // Exchange obeys E(up, dw) = (E(2 up) + E(2 dw)) / 2, and doubling a density multiplies its
  // squared gradient by 4. With 0.1 in each channel and equal gradients, both calls see the total
  // density 0.2 and the total gradient, so the average reproduces gcxc.
  if (up) k(2.0 * rho_up, 4.0 * grho_up, su, r.v1u, r.v2u);
  if (dw) k(2.0 * rho_dw, 4.0 * grho_dw, sd, r.v1d, r.v2d);
  r.sx = 0.5 * (su + sd);
  // The chain rule gives v2 a factor 1/2 * 4 = 2, while v1 gets 1/2 * 2 = 1 and stays as returned.
  r.v2u *= 2.0;
  r.v2d *= 2.0;
  if (igcx == 8 && exx) r.scale(1.0 - funct::exx_fraction);
  // The range-separated kernels take both channels at once, with their own undoubled densities and
  // gradients.
  if ((igcx == 12 || igcx == 20) && exx)
    r.subtract(range_separated_spin(igcx, rho_up, rho_dw, grho_up, grho_dw), funct::exx_fraction);
  done();
}

void gcx_spin_vec(fview<const double, 1> rho_up, fview<const double, 1> rho_dw,
                  fview<const double, 1> grho_up, fview<const double, 1> grho_dw,
                  fview<double, 1> sx, fview<double, 1> v1x_up, fview<double, 1> v1x_dw,
                  fview<double, 1> v2x_up, fview<double, 1> v2x_dw, int length) {
  const int igcx = funct::igcx;
  // A nonzero value is the form number passed to the PBE kernel; zero sends every point through
  // gcx_spin.
  int form = 0;  // the PBE forms go through the array kernel
  switch (igcx) {
    case 0:
      for (int i = 1; i <= length; ++i) sx(i) = v1x_up(i) = v1x_dw(i) = v2x_up(i) = v2x_dw(i) = 0.0;
      return;
    case 3:
    case 8:
    case 12:
      form = 1;
      break;
    case 4:
      form = 2;
      break;
    case 10:
      form = 3;
      break;
    case 1:
    case 2:
    case 9:
    case 11:
    case 13:
    case 16:
    case 21:
    case 22:
    case 25:
    case 26:
    case 27:
      break;
    default:
      errore("gcx_spin_vec", "not implemented", igcx);
  }

  if (form == 0) {
    for (int i = 1; i <= length; ++i)
      gcx_spin(rho_up(i), rho_dw(i), grho_up(i), grho_dw(i), sx(i), v1x_up(i), v1x_dw(i), v2x_up(i),
               v2x_dw(i));
    return;
  }

  // Channels below the thresholds enter the array kernel with zero density, which it skips.
  farray<double, 2> rho2(length, 2), grho4(length, 2), s(length, 2), v1(length, 2), v2(length, 2);
  for (int i = 1; i <= length; ++i) {
    // Repeats the total-density test of gcx_spin so that both routes agree. With 2e-10 up and
    // -3e-10 down, the up channel alone would pass, but the point is off.
    const bool on = rho_up(i) + rho_dw(i) > small;
    const bool up = on && channel_on(rho_up(i), grho_up(i));
    const bool dw = on && channel_on(rho_dw(i), grho_dw(i));
    rho2(i, 1) = up ? 2.0 * rho_up(i) : 0.0;
    grho4(i, 1) = up ? 4.0 * grho_up(i) : 0.0;
    rho2(i, 2) = dw ? 2.0 * rho_dw(i) : 0.0;
    grho4(i, 2) = dw ? 4.0 * grho_dw(i) : 0.0;
  }
  // The kernel's cut-off is the same threshold, and a channel that is on has a doubled density
  // above 2e-10, so it is never dropped here.
  for (int c = 1; c <= 2; ++c)
    pbex_vec(rho2.column(c), grho4.column(c), form, s.column(c), v1.column(c), v2.column(c), length,
             small);
  const bool exx = funct::exx_started;
  for (int i = 1; i <= length; ++i) {
    five r;
    // Same back-scaling as in gcx_spin: the energy is averaged, v1 kept and v2 doubled.
    r.sx = 0.5 * (s(i, 1) + s(i, 2));
    r.v1u = v1(i, 1);
    r.v1d = v1(i, 2);
    r.v2u = 2.0 * v2(i, 1);
    r.v2d = 2.0 * v2(i, 2);
    if (igcx == 8 && exx) r.scale(1.0 - funct::exx_fraction);
    // The density test matters here: without it, points that gcx_spin returns as zero would get a
    // range-separated contribution.
    if (igcx == 12 && exx && rho_up(i) + rho_dw(i) > small)
      r.subtract(range_separated_spin(12, rho_up(i), rho_dw(i), grho_up(i), grho_dw(i)),
                 funct::exx_fraction);
    sx(i) = r.sx;
    v1x_up(i) = r.v1u;
    v1x_dw(i) = r.v1d;
    v2x_up(i) = r.v2u;
    v2x_dw(i) = r.v2d;
  }
}

void gcc_spin(double rho, double& zeta, double grho, double& sc, double& v1c_up, double& v1c_dw,
              double& v2c) {
  sc = v1c_up = v1c_dw = v2c = 0.0;
  // A polarization outside [-1, 1] marks a point to be left out; it yields zeros and zeta is not
  // touched.
  if (std::abs(zeta) > 1.0) return;
  // This changes the caller's zeta, even when the next test then returns zeros. A value of 1
  // becomes 0.999999, which keeps 1 - |zeta| away from zero in the kernels; a NaN passes the test
  // above and is replaced here.
  if (std::isnan(zeta) || std::abs(zeta) > 0.999999) zeta = std::copysign(0.999999, zeta);
  if (funct::igcc == 0 || rho <= small || std::sqrt(std::abs(grho)) <= small) return;
  // These kernels depend on the gradient of the total density only, hence one v2c for both spins.
  // The glyp indices 3, 7 and 13 have no case and are fatal; they need the separate gradients that
  // gcc_spin_more takes.
  switch (funct::igcc) {
    case 1:
      perdew86_spin(rho, zeta, grho, sc, v1c_up, v1c_dw, v2c);
      break;
    case 2:
      ggac_spin(rho, zeta, grho, sc, v1c_up, v1c_dw, v2c);
      break;
    case 4:
      pbec_spin(rho, zeta, grho, 1, sc, v1c_up, v1c_dw, v2c);
      break;
    case 8:
      pbec_spin(rho, zeta, grho, 2, sc, v1c_up, v1c_dw, v2c);
      break;
    default:
      errore("lsda_functionals (gcc_spin)", "not implemented", funct::igcc);
  }
}

void gcc_spin_more(double rho_up, double rho_dw, double grho_up, double grho_dw, double grho_ud,
                   double& sc, double& v1c_up, double& v1c_dw, double& v2c_up, double& v2c_dw,
                   double& v2c_ud) {
  sc = v1c_up = v1c_dw = v2c_up = v2c_dw = v2c_ud = 0.0;
  if (!funct::igcc_is_lyp()) errore(" gcc_spin_more ", " gradiet correction not implemented ", 1);
  if (rho_up + rho_dw <= 1e-20) return;
  // The kernel wants the cross term grad up . grad dw between the two squared gradients, and
  // returns v1 and v2 channel by channel, unlike this function's own argument order.
  lsd_glyp(rho_up, rho_dw, grho_up, grho_ud, grho_dw, sc, v1c_up, v2c_up, v1c_dw, v2c_dw, v2c_ud);
  if (funct::igcc == 7 && funct::exx_started) {
    sc *= 0.81;
    v1c_up *= 0.81;
    v1c_dw *= 0.81;
    v2c_up *= 0.81;
    v2c_dw *= 0.81;
    v2c_ud *= 0.81;
  }
}

void dgcxc(double rho, double grho, double& vrrx, double& vsrx, double& vssx, double& vrrc,
           double& vsrc, double& vssc) {
  const double s = std::sqrt(grho);
  // The step is at most 1% of the density, so rho - dr stays positive: 1e-5 at rho = 0.001, 1e-4
  // from rho = 0.01 upwards. rho must be positive, since a zero step would divide by zero.
  const double dr = std::min(0.01 * rho, 1e-4);
  const gc_pots rp = gc_at(rho + dr, grho), rm = gc_at(rho - dr, grho);
  vrrx = (rp.v1x - rm.v1x) / (2.0 * dr);
  vrrc = (rp.v1c - rm.v1c) / (2.0 * dr);
  // The mixed derivative can be had from v2 along n or from v1 along s. This is half of the first,
  // hence 4 dr; half of the second is added below, so the result is their average.
  vsrx = (rp.v2x - rm.v2x) / (4.0 * dr);
  vsrc = (rp.v2c - rm.v2c) / (4.0 * dr);

  const double scale = gradient_scale(rho);
  if (s >= small_gradient * scale) {
    // Also at most 1% of s, so s - ds cannot change sign before it is squared.
    const double ds = std::min(0.01 * s, 1e-4);
    const gc_pots sp = gc_at(rho, (s + ds) * (s + ds)), sm = gc_at(rho, (s - ds) * (s - ds));
    vsrx += (sp.v1x - sm.v1x) / (4.0 * ds * s);
    vsrc += (sp.v1c - sm.v1c) / (4.0 * ds * s);
    vssx = (sp.v2x - sm.v2x) / (2.0 * ds * s);
    vssc = (sp.v2c - sm.v2c) / (2.0 * ds * s);
  } else {
    // (1/s) d/ds = 2 d/dgrho, taken one-sided from grho upwards.
    const double dg = 1e-5 * scale * scale;
    const gc_pots p0 = gc_at(rho, grho), p1 = gc_at(rho, grho + dg), p2 = gc_at(rho, grho + 2 * dg);
    // Three-point forward difference, exact for a quadratic: values 0, dg and 2 dg give (4 dg - 2
    // dg) / (2 dg) = 1. It never steps below grho, so it works at zero gradient.
    auto d = [&](double a0, double a1, double a2) {
      return (-3.0 * a0 + 4.0 * a1 - a2) / (2.0 * dg);
    };
    // The half share of the mixed derivative cancels the 2 in 2 d/dgrho, while vss takes the whole
    // derivative and keeps it.
    vsrx += d(p0.v1x, p1.v1x, p2.v1x);
    vsrc += d(p0.v1c, p1.v1c, p2.v1c);
    vssx = 2.0 * d(p0.v2x, p1.v2x, p2.v2x);
    vssc = 2.0 * d(p0.v2c, p1.v2c, p2.v2c);
  }
}

void d3gcxc(double rho, double grho, double& vrrrx, double& vsrrx, double& vssrx, double& vsssx,
            double& vrrrc, double& vsrrc, double& vssrc, double& vsssc) {
  const double s = std::sqrt(grho);
  const double dr = std::min(0.01 * rho, 1e-4);
  // Each of these is a full set of differences with its own inner steps, so one call of d3gcxc
  // costs at least 16 evaluations of gcxc.
  const second rp = second_at(rho + dr, grho), rm = second_at(rho - dr, grho);
  vrrrx = (rp.rrx - rm.rrx) / (2.0 * dr);
  vrrrc = (rp.rrc - rm.rrc) / (2.0 * dr);
  // As in dgcxc, both mixed derivatives average two routes: the density difference gives one half
  // here, the gradient difference the other half below.
  vsrrx = (rp.srx - rm.srx) / (4.0 * dr);
  vsrrc = (rp.src - rm.src) / (4.0 * dr);
  vssrx = (rp.ssx - rm.ssx) / (4.0 * dr);
  vssrc = (rp.ssc - rm.ssc) / (4.0 * dr);

  const double scale = gradient_scale(rho);
  if (s >= small_gradient_third * scale) {
    const double ds = std::min(0.01 * s, 1e-4);
    const second sp = second_at(rho, (s + ds) * (s + ds)), sm = second_at(rho, (s - ds) * (s - ds));
    vsrrx += (sp.rrx - sm.rrx) / (4.0 * ds * s);
    vsrrc += (sp.rrc - sm.rrc) / (4.0 * ds * s);
    vssrx += (sp.srx - sm.srx) / (4.0 * ds * s);
    vssrc += (sp.src - sm.src) / (4.0 * ds * s);
    vsssx = (sp.ssx - sm.ssx) / (2.0 * ds * s);
    vsssc = (sp.ssc - sm.ssc) / (2.0 * ds * s);
  } else {
    const double dg = 1e-4 * scale * scale;  // a wider step: it differences differences
    const second p0 = second_at(rho, grho), p1 = second_at(rho, grho + dg),
                 p2 = second_at(rho, grho + 2 * dg);
    auto d = [&](double a0, double a1, double a2) {
      return (-3.0 * a0 + 4.0 * a1 - a2) / (2.0 * dg);
    };
    vsrrx += d(p0.rrx, p1.rrx, p2.rrx);
    vsrrc += d(p0.rrc, p1.rrc, p2.rrc);
    vssrx += d(p0.srx, p1.srx, p2.srx);
    vssrc += d(p0.src, p1.src, p2.src);
    vsssx = 2.0 * d(p0.ssx, p1.ssx, p2.ssx);
    vsssc = 2.0 * d(p0.ssc, p1.ssc, p2.ssc);
  }
}

void dgcxc_spin(const std::array<double, 2>& rho, const std::array<vec3, 2>& grad,
                std::array<double, 2>& vrrx, std::array<double, 2>& vsrx,
                std::array<double, 2>& vssx, std::array<double, 2>& vrrc,
                std::array<double, 2>& vsrc, double& vssc, std::array<double, 2>& vrzc) {
  auto dot = [](const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  vrrx = vsrx = vssx = vrrc = vsrc = vrzc = {0.0, 0.0};
  vssc = 0.0;
  const double rt = rho[0] + rho[1];
  // The value 2 lies outside the physical range and makes the correlation part drop out at low
  // density.
  const double zeta = rt > 1e-6 ? (rho[0] - rho[1]) / rt : 2.0;
  const std::array<double, 2> g = {dot(grad[0], grad[0]), dot(grad[1], grad[1])};
  const vec3 gt = {grad[0][0] + grad[1][0], grad[0][1] + grad[1][1], grad[0][2] + grad[1][2]};
  const double st = std::sqrt(dot(gt, gt));

  struct xpots {
    std::array<double, 2> v1, v2;
  };
  auto gx = [](std::array<double, 2> r, std::array<double, 2> gg) {
    xpots p;
    double sx;
    gcx_spin(r[0], r[1], gg[0], gg[1], sx, p.v1[0], p.v1[1], p.v2[0], p.v2[1]);
    return p;
  };
  // Exchange has no term coupling the spins, so each channel is shifted alone and only its own
  // potentials are differenced.
  for (int is = 0; is < 2; ++is) {
    const double s = std::sqrt(g[is]);
    // Written as a negation so that NaN input is skipped too. The limit 1e-6 lies far above the
    // 1e-10 of gcx_spin, so the shifted points stay on; there is no one-sided branch, and smaller
    // gradients leave zeros.
    if (!(rho[is] > 1e-6 && s > 1e-6)) continue;
    const double dr = std::min(0.01 * rho[is], 1e-4);
    std::array<double, 2> rp = rho, rm = rho;
    rp[is] += dr;
    rm[is] -= dr;
    const xpots a = gx(rp, g), b = gx(rm, g);
    vrrx[is] = (a.v1[is] - b.v1[is]) / (2.0 * dr);
    vsrx[is] = (a.v2[is] - b.v2[is]) / (4.0 * dr);
    const double ds = std::min(0.01 * s, 1e-4);
    std::array<double, 2> gp = g, gm = g;
    gp[is] = (s + ds) * (s + ds);
    gm[is] = (s - ds) * (s - ds);
    const xpots c = gx(rho, gp), d = gx(rho, gm);
    vsrx[is] += (c.v1[is] - d.v1[is]) / (4.0 * ds * s);
    vssx[is] = (c.v2[is] - d.v2[is]) / (2.0 * ds * s);
  }

  if (!(rt > 1e-6 && std::abs(zeta) <= 1.0 && st > 1e-6)) return;
  struct cpots {
    std::array<double, 2> v1;
    double v2;
  };
  // z is a copy on purpose: gcc_spin may overwrite its zeta argument, and the clamped value must
  // not reach the later calls.
  auto gc = [](double r, double z, double gg) {
    cpots p;
    double sc;
    gcc_spin(r, z, gg, sc, p.v1[0], p.v1[1], p.v2);
    return p;
  };
  const double dr = std::min(0.01 * rt, 1e-4);
  // The total density is shifted at fixed zeta; the dependence on zeta is returned separately in
  // vrzc.
  const cpots a = gc(rt + dr, zeta, st * st), b = gc(rt - dr, zeta, st * st);
  const double ds = std::min(0.01 * st, 1e-4);
  const cpots c = gc(rt, zeta, (st + ds) * (st + ds)), d = gc(rt, zeta, (st - ds) * (st - ds));
  double zc = zeta;
  // Leaves room for the 1e-6 step inside the limit of gcc_spin. For zeta = 1 the points are
  // 0.999999 and 0.999997; without this the upper one would exceed 1 and come back as zeros.
  if (std::isnan(zc) || std::abs(zc) > 0.999998) zc = std::copysign(0.999998, zc);
  const cpots e = gc(rt, zc + 1e-6, st * st), f = gc(rt, zc - 1e-6, st * st);
  for (int is = 0; is < 2; ++is) {
    vrrc[is] = (a.v1[is] - b.v1[is]) / (2.0 * dr);
    // Taken from v1 of each spin alone and not averaged with a v2 route, hence 2 ds where exchange
    // has 4 ds.
    vsrc[is] = (c.v1[is] - d.v1[is]) / (2.0 * ds * st);
    vrzc[is] = (e.v1[is] - f.v1[is]) / 2e-6;
  }
  vssc = (c.v2 - d.v2) / (2.0 * ds * st);
}

void tau_xc(double rho, double grho, double tau, double& ex, double& ec, double& v1x, double& v2x,
            double& v3x, double& v1c, double& v2c, double& v3c) {
  // An index without a case zeroes the outputs and then stops the run.
  switch (funct::imeta) {
    case 1:
      tpsscxc(rho, grho, tau, ex, ec, v1x, v2x, v3x, v1c, v2c, v3c);
      return;
    case 2:
      m06lxc(rho, grho, tau, ex, ec, v1x, v2x, v3x, v1c, v2c, v3c);
      return;
    case 3:
      tb09cxc(rho, grho, tau, ex, ec, v1x, v2x, v3x, v1c, v2c, v3c);
      return;
    default:
      ex = ec = v1x = v2x = v3x = v1c = v2c = v3c = 0.0;
      errore("v_xc_meta", "wrong igcx and/or igcc", 1);
  }
}

void tau_xc_spin(const std::array<double, 2>& rho, const std::array<vec3, 2>& grad,
                 const std::array<double, 2>& tau, double& ex, double& ec,
                 std::array<double, 2>& v1x, std::array<double, 2>& v2x, std::array<double, 2>& v3x,
                 std::array<double, 2>& v1c, std::array<vec3, 2>& v2c, std::array<double, 2>& v3c) {
  auto dot = [](const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  ex = ec = 0.0;
  v1x = v2x = v3x = v1c = v3c = {0.0, 0.0};
  v2c[0] = v2c[1] = vec3{0.0, 0.0, 0.0};
  const std::array<double, 2> g = {dot(grad[0], grad[0]), dot(grad[1], grad[1])};
  // Index 3, available in tau_xc, has no polarized form here and is fatal.
  switch (funct::imeta) {
    case 1: {
      tpsscx_spin(rho[0], rho[1], g[0], g[1], tau[0], tau[1], ex, v1x[0], v1x[1], v2x[0], v2x[1],
                  v3x[0], v3x[1]);
      const double rt = rho[0] + rho[1];
      // Correlation takes the total density, the polarization and the total tau, but the two
      // gradient vectors separately, and returns v2c as vectors. The total density must be
      // nonzero, since the polarization divides by it.
      tpsscc_spin(rt, (rho[0] - rho[1]) / rt, grad[0], grad[1], tau[0] + tau[1], ec, v1c[0], v1c[1],
                  v2c[0], v2c[1], v3c[0], v3c[1]);
      return;
    }
    case 2: {
      double v2cu, v2cd;
      m06lxc_spin(rho[0], rho[1], g[0], g[1], tau[0], tau[1], ex, ec, v1x[0], v1x[1], v2x[0],
                  v2x[1], v3x[0], v3x[1], v1c[0], v1c[1], v2cu, v2cd, v3c[0], v3c[1]);
      // This kernel returns scalars, so each is multiplied by its own channel's gradient to give
      // v2c the vector form that index 1 returns directly.
      for (int k = 0; k < 3; ++k) {
        v2c[0][k] = v2cu * grad[0][k];
        v2c[1][k] = v2cd * grad[1][k];
      }
      return;
    }
    default:
      errore("v_xc_meta", "wrong igcx and/or igcc", 1);
  }
}

}  // namespace sorvane
