/*
 * Evaluates local exchange and correlation from the density and differentiates the potentials for
 * linear response. xc and xc_spin each pick one exchange and one correlation kernel from the funct
 * indices, with exchange_scale reducing the exchange of some hybrids. dmxc and dmxc_spin have
 * closed forms for iexch = icorr = 1, short of full polarization, and otherwise take central
 * differences of those two; dmxc_nc uses the differences throughout. The array routine calls xc
 * point by point without spin, but repeats the spin dispatch on whole arrays. Nothing is kept
 * between calls, so the funct settings must be in place before each one.
 */
#include "xc/xc_local.hpp"

#include <algorithm>
#include <cmath>

#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"
#include "xc/lda_kernels.hpp"

namespace sorvane {

namespace {

// Density floor of the evaluators. It also bounds rs = pi34 / rho^(1/3): at 1e-10 rs is about
// 1336, and below that the kernels are not consulted.
constexpr double small = 1e-10;
constexpr double pi34 = 0.6203504908994;    // (3/(4 pi))^(1/3)
constexpr double fpi3 = 0.238732414637843;  // 3/(4 pi)

// The share of local exchange left while exact exchange is active.
double exchange_scale() {
  // Until exact exchange has started the full local exchange is kept, even for a hybrid index.
  // Afterwards iexch = 6 with exx_fraction = 0.25, for example, leaves 0.75.
  if (!funct::exx_started) return 1.0;
  switch (funct::iexch) {
    case 4:
    case 5:
      return 0.0;
    case 6:
      return 1.0 - funct::exx_fraction;
    case 7:
      return 0.8;
    case 9:
      return 0.782;
    default:
      return 1.0;
  }
}

// zeta clipped in magnitude to 0.999998 for the zeta differences (a NaN keeps its sign).
double clipped_zeta(double zeta) {
  // The limit leaves room for the difference step: 0.999998 + 1e-6 = 0.999999, so both sides stay
  // inside [-1, 1]. NaN needs its own test because a comparison with it is false.
  if (std::isnan(zeta) || std::abs(zeta) > 0.999998) return std::copysign(0.999998, zeta);
  return zeta;
}

// v_up + v_dw of xc_spin.
void vtot_spin(double rho, double zeta, double& vup, double& vdw) {
  double ex, ec, vxu, vxd, vcu, vcd;
  xc_spin(rho, zeta, ex, ec, vxu, vxd, vcu, vcd);
  vup = vxu + vcu;
  vdw = vxd + vcd;
}

// Density derivatives at fixed zeta and zeta derivatives (at the clipped zeta) of v_up, v_dw.
void spin_differences(double rho, double zeta, double& dnu, double& dnd, double& dzu, double& dzd) {
  // The step is relative for small densities and capped at 1e-6 from rho = 0.01 upward. It is at
  // most a ten-thousandth of rho, so rho - dr stays positive.
  const double dr = std::min(1e-4 * rho, 1e-6);
  double vu1, vd1, vu2, vd2;
  vtot_spin(rho + dr, zeta, vu1, vd1);
  vtot_spin(rho - dr, zeta, vu2, vd2);
  dnu = (vu1 - vu2) / (2.0 * dr);
  dnd = (vd1 - vd2) / (2.0 * dr);
  // Only the zeta pair uses the clipped value; the density pair above is taken at the zeta passed
  // in.
  const double zc = clipped_zeta(zeta);
  constexpr double dz = 1e-6;
  vtot_spin(rho, zc + dz, vu1, vd1);
  vtot_spin(rho, zc - dz, vu2, vd2);
  dzu = (vu1 - vu2) / (2.0 * dz);
  dzd = (vd1 - vd2) / (2.0 * dz);
}

}  // namespace

void xc(double rho, double& ex, double& ec, double& vx, double& vc) {
  ex = ec = vx = vc = 0.0;
  // The outputs are zeroed before this return, so a caller gets defined values at an empty point.
  if (rho <= small) return;
  const double rs = pi34 / std::pow(rho, 1.0 / 3.0);

  switch (funct::iexch) {
    case 1:
      slater(rs, ex, vx);
      break;
    case 2:
      slater1(rs, ex, vx);
      break;
    case 3:
      slater_rxc(rs, ex, vx);
      break;
    case 4:
    case 5:
    case 6:
    case 7:
    case 9: {
      slater(rs, ex, vx);
      const double s = exchange_scale();
      ex *= s;
      vx *= s;
      break;
    }
    case 8:
      if (!funct::finite_size_cell_volume_set)
        errore("XC", "finite size corrected exchange used w/o initialization", 1);
      slaterkzk(rs, funct::finite_size_cell_volume, ex, vx);
      break;
    // An index without a case leaves the exchange at the zeros set on entry.
    default:
      break;
  }

  // Weighted sum of two correlation kernels (the mixed correlations of the hybrids).
  auto mix = [&](double w1, void (*k1)(double, double&, double&), double w2,
                 void (*k2)(double, double&, double&)) {
    // Writes ec and vc directly. Energy and potential must take the same weights to remain a
    // consistent pair; those passed below add up to one, such as 0.129 + 0.871.
    double e1, v1, e2, v2;
    k1(rs, e1, v1);
    k2(rs, e2, v2);
    ec = w1 * e1 + w2 * e2;
    vc = w1 * v1 + w2 * v2;
  };
  switch (funct::icorr) {
    case 1:
      pz(rs, 1, ec, vc);
      break;
    case 2:
      vwn(rs, ec, vc);
      break;
    case 3:
      lyp(rs, ec, vc);
      break;
    case 4:
      pw_unpolarized(rs, 1, ec, vc);
      break;
    case 5:
      wigner(rs, ec, vc);
      break;
    case 6:
      hl(rs, ec, vc);
      break;
    case 7:
      pz(rs, 2, ec, vc);
      break;
    case 8:
      pw_unpolarized(rs, 2, ec, vc);
      break;
    case 9:
      gl(rs, ec, vc);
      break;
    case 10:
      if (!funct::finite_size_cell_volume_set)
        errore("XC", "finite size corrected correlation used w/o initialization", 1);
      pzkzk(rs, funct::finite_size_cell_volume, ec, vc);
      break;
    case 11:
      vwn1_rpa(rs, ec, vc);
      break;
    case 12:
      mix(0.19, vwn, 0.81, lyp);
      break;
    case 13:
      mix(0.19, vwn1_rpa, 0.81, lyp);
      break;
    case 14:
      mix(0.129, vwn1_rpa, 0.871, lyp);
      break;
    default:
      break;
  }
}

void xc_spin(double rho, double zeta, double& ex, double& ec, double& vx_up, double& vx_dw,
             double& vc_up, double& vc_dw) {
  ex = ec = vx_up = vx_dw = vc_up = vc_dw = 0.0;
  if (rho <= small) return;
  const double rs = pi34 / std::pow(rho, 1.0 / 3.0);

  switch (funct::iexch) {
    case 1:
      slater_spin(rho, zeta, ex, vx_up, vx_dw);
      break;
    case 2:
      slater1_spin(rho, zeta, ex, vx_up, vx_dw);
      break;
    case 3:
      slater_rxc_spin(rho, zeta, ex, vx_up, vx_dw);
      break;
    case 4:
    case 5:
    case 6:
    case 7: {
      slater_spin(rho, zeta, ex, vx_up, vx_dw);
      const double s = exchange_scale();
      ex *= s;
      vx_up *= s;
      vx_dw *= s;
      break;
    }
    default:
      break;
  }

  auto mix = [&](void (*k1)(double, double, double&, double&, double&)) {
    // Here the second kernel is fixed, because lsd_lyp takes rho where the first one takes rs and
    // the two could not share a pointer type.
    double e1, u1, d1, e2, u2, d2;
    k1(rs, zeta, e1, u1, d1);
    lsd_lyp(rho, zeta, e2, u2, d2);
    ec = 0.19 * e1 + 0.81 * e2;
    vc_up = 0.19 * u1 + 0.81 * u2;
    vc_dw = 0.19 * d1 + 0.81 * d2;
  };
  switch (funct::icorr) {
    // No correlation needs its own case here: the default reports an error, whereas in xc an
    // unlisted index quietly gives zero.
    case 0:
      break;
    case 1:
      pz_spin(rs, zeta, ec, vc_up, vc_dw);
      break;
    case 2:
      vwn_spin(rs, zeta, ec, vc_up, vc_dw);
      break;
    case 3:
      lsd_lyp(rho, zeta, ec, vc_up, vc_dw);
      break;
    case 4:
      pw_spin(rs, zeta, ec, vc_up, vc_dw);
      break;
    case 12:
      mix(vwn_spin);
      break;
    case 13:
      mix(vwn1_rpa_spin);
      break;
    default:
      errore("lsda_functional (xc_spin)", "not implemented", funct::icorr);
  }
}

double dmxc(double rho) {
  if (rho < 1e-30) return 0.0;
  double d;
  if (funct::iexch == 1 && funct::icorr == 1) {
    const double rs = std::pow(fpi3 / rho, 1.0 / 3.0);
    double ex, vx;
    slater(rs, ex, vx);
    // Slater exchange goes as n^(1/3), so its derivative is vx / (3 n). The second argument of dpz
    // selects the branch by rs: a density of 0.3 gives rs = 0.93 and branch 1, while 0.2 gives rs
    // = 1.06 and branch 2.
    d = vx / (3.0 * rho) + dpz(rs, rs < 1.0 ? 1 : 2);
  } else {
    const double dr = std::min(1e-4 * rho, 1e-6);
    double ex, ec, vx1, vc1, vx2, vc2;
    xc(rho + dr, ex, ec, vx1, vc1);
    xc(rho - dr, ex, ec, vx2, vc2);
    d = ((vx1 + vc1) - (vx2 + vc2)) / (2.0 * dr);
  }
  // Both branches work in hartree; the factor 2 converts to rydberg.
  return 2.0 * d;
}

void dmxc_spin(double rho_up, double rho_dw, double& dmuxc_uu, double& dmuxc_ud, double& dmuxc_du,
               double& dmuxc_dd) {
  dmuxc_uu = dmuxc_ud = dmuxc_du = dmuxc_dd = 0.0;
  const double rhotot = rho_up + rho_dw;
  if (rhotot <= 1e-30) return;
  const double zeta = (rho_up - rho_dw) / rhotot;
  // This happens when one spin density is negative: 0.5 and -0.1 give zeta = 0.6 / 0.4 = 1.5. The
  // response is then left at zero.
  if (std::abs(zeta) > 1.0) return;

  // The analytic form divides by each spin density and takes (1 +- zeta) to negative powers: a
  // fully polarized point (|zeta| = 1 in floating point) is differentiated numerically with the
  // clipped zeta instead.
  const bool analytic = funct::iexch == 1 && funct::icorr == 1 && std::abs(zeta) < 1.0;
  if (analytic) {
    double ex, vx;
    // Exchange separates by spin: each channel behaves like an unpolarized gas of density 2 n_s.
    // It therefore adds to the uu and dd elements only.
    slater(std::pow(fpi3 / (2.0 * rho_up), 1.0 / 3.0), ex, vx);
    dmuxc_uu = vx / (3.0 * rho_up);
    slater(std::pow(fpi3 / (2.0 * rho_dw), 1.0 / 3.0), ex, vx);
    dmuxc_dd = vx / (3.0 * rho_dw);

    const double rs = std::pow(fpi3 / rhotot, 1.0 / 3.0);
    // This index follows rs for the two derivative kernels, while pz below is passed 1 on either
    // side of rs = 1.
    const int k = rs < 1.0 ? 1 : 2;
    const double du = dpz(rs, k), dp = dpz_polarized(rs, k);
    double eu, vu, ep, vp;
    pz(rs, 1, eu, vu);
    pz_polarized(rs, ep, vp);
    // Equals 2^(4/3) - 2, which makes fz run from 0 at zeta = 0 to 1 at |zeta| = 1.
    constexpr double c = 0.5198420997897464;
    const double zp = 1.0 + zeta, zm = 1.0 - zeta;
    const double fz = (std::pow(zp, 4.0 / 3.0) + std::pow(zm, 4.0 / 3.0) - 2.0) / c;
    const double dfz = 4.0 / 3.0 * (std::cbrt(zp) - std::cbrt(zm)) / c;
    const double ddfz = 4.0 / 9.0 * (std::pow(zp, -2.0 / 3.0) + std::pow(zm, -2.0 / 3.0)) / c;
    // Three parts of the correlation response: a interpolates the density derivative between
    // unpolarized and polarized, aa carries the curvature in zeta and bb the mixed density-zeta
    // terms. With d zeta / d n_up = zm / n and d zeta / d n_dw = -zp / n, aa is weighted by zm^2,
    // -zm zp = zeta^2 - 1 and zp^2, and bb by the mean of the two factors involved.
    const double a = du + fz * (dp - du);
    const double aa = ddfz * (ep - eu) / rhotot;
    const double bb = 2.0 * dfz * (vp - vu - (ep - eu)) / rhotot;
    dmuxc_uu += a + zm * bb + zm * zm * aa;
    dmuxc_ud = a - zeta * bb + (zeta * zeta - 1.0) * aa;
    dmuxc_du = dmuxc_ud;
    dmuxc_dd += a - zp * bb + zp * zp * aa;
  } else {
    double dnu, dnd, dzu, dzd;
    spin_differences(rhotot, zeta, dnu, dnd, dzu, dzd);
    // Chain rule from (n, zeta) to the spin densities: raising n_up changes zeta by (1 - zeta) /
    // n, raising n_dw by -(1 + zeta) / n. The first letter of each name is the potential, the
    // second the density.
    dmuxc_uu = dnu + (1.0 - zeta) * dzu / rhotot;
    dmuxc_ud = dnu - (1.0 + zeta) * dzu / rhotot;
    dmuxc_du = dnd + (1.0 - zeta) * dzd / rhotot;
    dmuxc_dd = dnd - (1.0 + zeta) * dzd / rhotot;
  }
  dmuxc_uu *= 2.0;
  dmuxc_ud *= 2.0;
  dmuxc_du *= 2.0;
  dmuxc_dd *= 2.0;
}

void dmxc_nc(double rho, double mx, double my, double mz, fview<double, 2> dmuxc) {
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 4; ++i) dmuxc(i, j) = 0.0;
  if (rho <= 1e-30) return;
  const double amag = std::sqrt(mx * mx + my * my + mz * mz);
  // zeta is built from the length of the magnetization, so it is never negative here and up means
  // along the local direction. A magnetization longer than rho returns the zero matrix.
  const double zeta = amag / rho;
  if (std::abs(zeta) > 1.0) return;

  double vup, vdw;
  vtot_spin(rho, zeta, vup, vdw);
  const double vs = 0.5 * (vup - vdw);
  double dnu, dnd, dzu, dzd;
  spin_differences(rho, zeta, dnu, dnd, dzu, dzd);

  // Without a magnetization the direction m / |m| is undefined and the divisions below would fail,
  // so only the charge element is filled. The rydberg factor is applied on the spot because the
  // return skips the final scaling loop.
  if (amag <= 1e-10) {
    dmuxc(1, 1) = 2.0 * 0.5 * (dnu + dnd);
    return;
  }
  const double m[3] = {mx, my, mz};
  const double dzs = 0.5 * (dzu + dzd), dzdiff = 0.5 * (dzu - dzd);
  // Row is the potential, column the density. At fixed m, d zeta / d rho = -zeta / rho, and at
  // fixed rho, d zeta / d m_k = u_k / rho; these two factors produce the zeta terms in the first
  // row and column.
  dmuxc(1, 1) = 0.5 * (dnu + dnd) - zeta / rho * dzs;
  for (int k = 0; k < 3; ++k) {
    const double u = m[k] / amag;
    dmuxc(1, k + 2) = u / rho * dzs;
    dmuxc(k + 2, 1) = u * (0.5 * (dnu - dnd) - zeta / rho * dzdiff);
  }
  const double amag3 = amag * amag * amag;
  for (int k = 0; k < 3; ++k) {
    for (int l = 0; l < 3; ++l) {
      const double mm = m[k] * m[l];
      const double delta = k == l ? amag * amag : 0.0;
      // Derivative of vs * m_k / |m|. The vs part turns the direction and acts across m; the
      // dzdiff part changes the length and acts along m. For m along z, the xx element is vs / |m|
      // and the zz element dzdiff / rho.
      dmuxc(k + 2, l + 2) = ((delta - mm) * vs + mm * amag / rho * dzdiff) / amag3;
    }
  }
  for (int j = 1; j <= 4; ++j)
    for (int i = 1; i <= 4; ++i) dmuxc(i, j) *= 2.0;
}

void evxc_t_vec(fview<const double, 2> rho, fview<const double, 1> rho_core, int lsd, int length,
                fview<double, 2> v, fview<double, 1> e) {
  const bool want_v = v.data() != nullptr, want_e = e.data() != nullptr;
  if (lsd == 0) {
    for (int i = 1; i <= length; ++i) {
      // The absolute value lets a slightly negative density pass through as a small positive one.
      const double a = std::abs(rho(i, 1) + rho_core(i));
      double ex = 0, ec = 0, vx = 0, vc = 0;
      if (a > 1e-30) xc(a, ex, ec, vx, vc);
      if (want_v) v(i, 1) = 2.0 * (vx + vc);
      if (want_e) e(i) = 2.0 * (ex + ec);
    }
    return;
  }

  farray<double, 1> rhotot(length), zeta(length), rs(length);
  farray<double, 2> xres(length, 3), cres(length, 3);  // v_up, v_dw, eps of each part
  for (int i = 1; i <= length; ++i) {
    // The core charge enters the total but not the difference, so it dilutes the polarization:
    // spin densities 0.3 and 0.1 with core 0.6 give zeta = 0.2.
    rhotot(i) = std::abs(rho(i, 1) + rho(i, 2) + rho_core(i));
    zeta(i) = rhotot(i) > 1e-30 ? (rho(i, 1) - rho(i, 2)) / rhotot(i) : 0.0;
    zeta(i) = std::min(1.0, std::max(-1.0, zeta(i)));
  }

  const double scale = exchange_scale();
  switch (funct::iexch) {
    case 1:
      slater_spin_vec(rhotot.view(), zeta.view(), xres.view(), length);
      break;
    case 2:
      // The scalar kernels return the energy first, but column 3 holds it, hence the argument
      // order.
      for (int i = 1; i <= length; ++i)
        slater1_spin(rhotot(i), zeta(i), xres(i, 3), xres(i, 1), xres(i, 2));
      break;
    case 3:
      for (int i = 1; i <= length; ++i)
        slater_rxc_spin(rhotot(i), zeta(i), xres(i, 3), xres(i, 1), xres(i, 2));
      break;
    case 4:
    case 5:
    case 6:
    case 7:
      slater_spin_vec(rhotot.view(), zeta.view(), xres.view(), length);
      // Runs over all three columns, so the energy is scaled together with both potentials.
      for (double& x : xres) x *= scale;
      break;
    default:
      break;
  }

  // Nearly empty points get a harmless rs of 1.0 to avoid dividing by zero; their kernel results
  // are discarded below.
  for (int i = 1; i <= length; ++i)
    rs(i) = rhotot(i) > small ? pi34 / std::pow(rhotot(i), 1.0 / 3.0) : 1.0;

  switch (funct::icorr) {
    case 0:
      break;
    case 1:
      for (int i = 1; i <= length; ++i) pz_spin(rs(i), zeta(i), cres(i, 3), cres(i, 1), cres(i, 2));
      break;
    case 2:
      for (int i = 1; i <= length; ++i)
        vwn_spin(rs(i), zeta(i), cres(i, 3), cres(i, 1), cres(i, 2));
      break;
    case 3:
      for (int i = 1; i <= length; ++i)
        lsd_lyp(rhotot(i), zeta(i), cres(i, 3), cres(i, 1), cres(i, 2));
      break;
    case 4:
      pw_spin_vec(rs.view(), zeta.view(), cres.view(), length);
      break;
    default:
      errore("lsda_functional (xc_spin_vec)", "not implemented", funct::icorr);
  }

  for (int i = 1; i <= length; ++i) {
    // Must come before the sums: the kernels ran at these points too, with a placeholder rs or a
    // vanishing density.
    if (rhotot(i) <= small)
      for (int k = 1; k <= 3; ++k) xres(i, k) = cres(i, k) = 0.0;
    if (want_v) {
      v(i, 1) = 2.0 * (xres(i, 1) + cres(i, 1));
      v(i, 2) = 2.0 * (xres(i, 2) + cres(i, 2));
    }
    if (want_e) e(i) = 2.0 * (xres(i, 3) + cres(i, 3));
  }
}

}  // namespace sorvane
