/*
 * Evaluates PBE exchange for a restricted part of the electron interaction, as energy density and
 * two potentials. range_frame turns rho and the squared gradient grho into s, bounds it, and asks
 * a factor routine for Fx and its slopes; one routine differentiates the screened hole with dual
 * numbers, the other by hand. Slopes by s travel already divided by s, so nothing is divided by a
 * vanishing gradient. The spin forms run the same kernels per channel. No state is kept between
 * calls, and rho must be positive.
 */
#include "xc/screened_exchange.hpp"

#include <cmath>

#include "numeric/error_functions.hpp"
#include "xc/dual.hpp"

namespace sorvane {

namespace {

constexpr double pi = 3.141592653589793;
constexpr double sqrt_pi = 1.7724538509055159;
constexpr double s_factor = 0.1616204596739955;  // s = s_factor |grad rho| / rho^(4/3)

// An enhancement factor with dFx/drho at fixed s and (dFx/ds)/s, the latter finite at s = 0.
struct factor {
  // Multiply the third member by s to get dFx/ds, or by s^2 to get the s dFx/ds that the density
  // potential needs.
  double fx, dfx_drho, dfx_ds_s;
};

// The screened hole model. Its s dependence enters through sigma = s^2 and the hole function
// H(s); the derivatives are carried along w = omega/kF, sigma and H.
factor wpbe_factor(double rho, double s, double omega) {
  using d3 = dual<3>;
  constexpr double A = 1.0161144, B = -0.37170836, C = -0.077215461, D = 0.57786348,
                   E = -0.051955731;
  // ea1..ea3 enter only through the held products below.
  constexpr double ea5 = -0.568861079687373, ea6 = 0.246880514820192, ea7 = -0.065032363850763,
                   ea8 = 0.008401793031216;
  constexpr double e15 = -0.779335965, e5 = -0.25977865499999997;  // 15 E, 5 E
  constexpr double half_a = 0.5080572, three_sqrt_pi = 5.317361552716548;

  const double kf = std::cbrt(29.608813203268074 * rho);
  const double wv = omega / kf;
  // The logarithm and E1 below diverge when w and s vanish together, so this corner is answered
  // before either is formed.
  if (wv == 0.0 && s <= 0.0) return {1.0, 0.0, 0.0};  // the unscreened hole at zero gradient

  const double s2 = s * s, s4 = s2 * s2;
  const double hn = 0.00979681 * s2 + 0.0410834 * s4;
  const double hd = 1.0 + 0.18744 * s4 + 0.00120824 * s4 * s + 0.0347188 * s4 * s2;
  // One power of s is divided out by hand, which keeps the expression finite at s = 0, where it
  // equals 2 * 0.00979681.
  const double dh_s =
      ((2.0 * 0.00979681 + 4.0 * 0.0410834 * s2) * hd -
       hn * (4.0 * 0.18744 * s2 + 5.0 * 0.00120824 * s2 * s + 6.0 * 0.0347188 * s4)) /
      (hd * hd);  // (dH/ds)/s

  // sigma and H are treated as independent variables although both follow from s; the return line
  // joins their slopes by the chain rule.
  const d3 w = d3::var(wv, 0), sig = d3::var(s2, 1), h = d3::var(hn / hd, 2);
  const d3 f = 6.4753871 * h + 0.4796583;
  const double c = wv > 14.0 ? 2.0 : 1.455915450052607;
  const d3 w2 = w * w;
  const d3 hs = sig * h;
  const d3 dhs = D + hs;
  const d3 hsbw = hs + c * w2;
  const d3 dhsbw = D + hsbw;
  const d3 dhsw = dhs + w2;

  d3 eg;
  // For small s the sum 3 pi/4 + ga nearly cancels while gb goes to zero, so the quotient loses
  // its digits; the polynomial in sigma takes over there.
  if (s > 0.08) {
    // exp(z^2) erfc(z) at z = (3/2) s sqrt(H/A), with d/dz = 2 z f - 2/sqrt(pi).
    const d3 z = 1.5 * sqrt(hs / A);
    const double gz = std::exp(z.v * z.v) * sv_erfc(z.v);
    const d3 ez = d3::chain(z, gz, 2.0 * z.v * gz - 2.0 / sqrt_pi);
    const d3 dhs72 = pow(dhs, 3.5);
    const d3 ga = sqrt_pi *
                      (e15 + 6.0 * C * (1.0 + f * sig) * dhs + 4.0 * B * dhs * dhs +
                       8.0 * A * dhs * dhs * dhs) /
                      (16.0 * dhs72) -
                  2.3751029502456897 * ez;          // (3 pi/4) sqrt(A)
    const d3 gb = 1.661675485223921 * sig / dhs72;  // 15 sqrt(pi)/16
    eg = -(2.356194490192345 + ga) / gb;            // 3 pi/4
  } else {
    eg = -0.0262841788 - 0.07117647788 * sig + 0.08534541323 * sig * sig;
  }

  const d3 term2 = (B * dhs * dhs + C * dhs + 2.0 * E + C * f * sig * dhs + 2.0 * sig * eg) /
                   (2.0 * dhs * dhs * dhs);
  d3 term345;
  // Terms 3 to 5 carry odd powers of w and vanish at w = 0. Their slope by w is not needed there
  // either, since the return multiplies it by wv.
  if (wv > 0.0) {
    const d3 dhsw52 = pow(dhsw, 2.5);
    const d3 w3 = w2 * w, w5 = w3 * w2;
    const d3 term3 = -w *
                     (4.0 * B * dhsw * dhsw + 6.0 * C * dhsw + e15 + 6.0 * C * f * sig * dhsw +
                      15.0 * sig * eg) /
                     (8.0 * dhs * dhsw52);
    const d3 term4 =
        -w3 * (C * dhsw + e5 + C * f * sig * dhsw + 5.0 * sig * eg) / (2.0 * dhs * dhs * dhsw52);
    const d3 term5 = -w5 * (E + sig * eg) / (dhs * dhs * dhs * dhsw52);
    term345 = term3 + term4 + term5;
  }

  const d3 t10 = (s > 0.0 || wv > 0.0) ? half_a * log(hsbw / dhsbw) : d3(0.0);

  // p = pi e^x erfc(sqrt x), q = -e^x E1(x), with dp/dx = p - sqrt(pi/x), dq/dx = q + 1/x.
  const d3 x = 2.25 * hsbw / A;
  d3 p, q;
  // exp(x) overflows a double slightly above x = 709 while erfc and E1 underflow, so large x uses
  // closed forms of the products, which stay finite.
  if (x.v < 700.0) {
    const double ex = std::exp(x.v);
    const double pv = pi * ex * sv_erfc(std::sqrt(x.v));
    const double qv = -ex * expint(1, x.v);
    p = d3::chain(x, pv, pv - std::sqrt(pi / x.v));
    q = d3::chain(x, qv, qv + 1.0 / x.v);
  } else {
    const d3 sx = sqrt(x);
    p = pi * (1.0 / (sqrt_pi * sx) - 1.0 / (2.0 * sqrt_pi * sx * x) +
              3.0 / (4.0 * sqrt_pi * sx * x * x));
    q = -(1.0 / x) * (x * x + 4.0364 * x + 1.15198) / (x * x + 5.03627 * x + 4.1916);
  }

  d3 term1;
  // At w = 0, np1 and t29 vanish and np2 is -A, so the long form would reduce to this same
  // expression. Above 14 the fit polynomial is dropped, together with the switch to c = 2.
  if (wv == 0.0 || wv > 14.0) {
    term1 = t10 - half_a * q;
  } else {
    const d3 w4 = w2 * w2, w6 = w4 * w2, w8 = w4 * w4;
    // The products of the fit coefficients and powers of A, held ready-made.
    const d3 np1 = 1.7059169152930058 * w - 33.56538208353883 * (w2 * w) / 8.064199997519903 +
                   138.23324236403164 * (w4 * w) / 32.77659896783975 -
                   142.22577974161868 * (w6 * w) / 133.21909677698844;
    const d3 np2 = -A + 3.2686565979666846 * w2 - 78.71781172536367 * w4 / 16.2578304 +
                   179.97589530391997 * w6 / 66.07926232879103 -
                   55.124164077808175 * w8 / 268.5763599746484;
    const d3 t1 = 0.5 * (np1 * p + np2 * q);

    const d3 sdb = sqrt(dhsbw), shb = sqrt(hsbw);
    const d3 dhsbw2 = dhsbw * dhsbw, hsbw2 = hsbw * hsbw;
    const d3 dhsbw52 = dhsbw2 * sdb, dhsbw72 = dhsbw52 * dhsbw;
    const d3 hsbw32 = hsbw * shb, hsbw52 = hsbw32 * hsbw;
    const d3 f2 = -1.015974622806803 / sdb;
    const d3 f3 = 0.7380731195219908 / dhsbw;
    const d3 f4 = -2.203447804854941 * (0.2540286 / (dhsbw * sdb) - 9.0 / (8.0 * shb));
    const d3 f5 = 0.007592381532153133 * (64.0 * A / dhsbw2 - 144.0 / hsbw);
    const d3 f6 = three_sqrt_pi * ea5 *
                  (3.0 * dhsbw52 * (9.0 * hsbw - 2.0 * A) + 4.0 * hsbw32 * A * A) /
                  (32.0 * dhsbw52 * hsbw32 * A);
    const d3 f7 = ea6 / 32.0 * (32.0 * A / (dhsbw2 * dhsbw) + (81.0 * hs / A - 36.0) / hsbw2);
    const d3 f8 = -three_sqrt_pi * ea7 *
                  (9.0 * dhsbw72 * (27.0 * hsbw2 - 6.0 * hsbw * A + 4.0 * A * A) -
                   40.0 * hsbw52 * A * A * A) /
                  (128.0 * dhsbw72 * hsbw52 * A * A);
    const d3 dhsbw4 = dhsbw2 * dhsbw2;
    const d3 f9 = (79.98928680174221 * c * dhsbw4 * hsbw * A +
                   ea8 * (384.0 * hsbw2 * hsbw * A * A * A +
                          dhsbw4 * (324.0 * hsbw * A - 729.0 * hsbw2 - 297.35668047955966))) /
                  (128.0 * dhsbw4 * hsbw2 * hsbw * A * A);
    const d3 t29 =
        w * (f2 + w * (f3 + w * (f4 + w * (f5 + w * (f6 + w * (f7 + w * (f8 + w * f9)))))));
    term1 = t1 + t29 + t10;
  }

  const d3 fx = -8.0 / 9.0 * (term1 + term2 + term345);
  // w goes as rho^(-1/3), so dw/drho = -w/(3 rho) at fixed s. The last entry uses (d sigma/ds)/s =
  // 2 and the prepared (dH/ds)/s.
  return {fx.v, fx.d[0] * (-wv / (3.0 * rho)), 2.0 * fx.d[1] + fx.d[2] * dh_s};
}

factor gau_factor(double rho, double s, double alpha) {
  const double kf = std::cbrt(29.608813203268074 * rho);
  const double dd = 1.0 + 0.21951 * s * s / 0.804;
  const double fpbe = 1.804 - 0.804 / dd;
  const double dfpbe_s = 2.0 * 0.21951 / (dd * dd);  // (dFPBE/ds)/s
  const double b = std::sqrt(alpha * fpbe) / kf;
  const double p = 2.0 / 3.0 * std::sqrt(pi / alpha);
  const double ib2 = 1.0 / (b * b);
  // For b above 100 the exponential is so near 1 that subtracting 1 would cancel leading digits;
  // the series gives the difference directly.
  const double e = std::abs(ib2) < 1e-4 ? tayexp(-ib2) : std::exp(-ib2) - 1.0;
  double n = p * b * (sqrt_pi * sv_erf(1.0 / b) + (b - 2.0 * b * b * b) * e - 2.0 * b);
  double n_b = n / b, fx;
  // n multiplies the full PBE factor. Rounding noise near 0 is cut to 0 and a value reaching 1 is
  // set to 1, with n/b changed alongside so that the slope uses the same n.
  if (std::abs(n) < 1e-15) {
    n = 0.0;
    n_b = 0.0;
    fx = 0.0;
  } else if (1.0 - std::abs(n) < 1e-15) {
    n = 1.0;
    n_b = 1.0 / b;
    fx = fpbe;
  } else {
    fx = fpbe * n;
  }
  // Product rule on n = p b (...): the first part is n/b, and the derivative of the bracket
  // collapses to -3 (2 + (1 + 2 b^2) e).
  const double dn_db = n_b - 3.0 * p * b * (2.0 + (1.0 + 2.0 * b * b) * e);
  const double db_ds_s = b / (2.0 * fpbe) * dfpbe_s;
  return {fx, -fpbe * dn_db * b / (3.0 * rho), n * dfpbe_s + fpbe * dn_db * db_ds_s};
}

// sx = rho ex0 Fx(s') with the bounded gradient s'; the potentials use s' and the derivatives
// there, without the slope of the bounding map.
template <class Factor>
void range_frame(double rho, double grho, double s_of(double), Factor fac, double& sx, double& v1x,
                 double& v2x) {
  const double r13 = std::cbrt(rho);
  const double r43 = rho * r13;
  const double s = s_factor * std::sqrt(grho) / r43;
  const double sb = s_of(s);
  const factor f = fac(sb);
  const double rex = -0.7385587663820224 * r43;
  const double ratio = sb == s ? 1.0 : sb / s;  // s'/s, 1 also at s = 0
  sx = rex * f.fx;
  // s falls as rho^(-4/3), hence -4/3 s'^2/rho times (dFx/ds)/s; the leading constant is 4/3 of
  // the one in rex.
  v1x = -0.9847450218426964 * r13 * f.fx +
        rex * (f.dfx_drho - 4.0 / 3.0 * (sb * sb / rho) * f.dfx_ds_s);
  v2x = rex * (s_factor / r43) * (s_factor / r43) * f.dfx_ds_s * ratio;
}

// Both pieces give 8.3 at s = 8.3 (18.796223/68.89 = 0.272844), and the mapped value stays below
// 8.572844.
double sr_bound(double s) { return s > 8.3 ? 8.572844 - 18.796223 / (s * s) : s; }
double gau_bound(double s) { return s > 10.0 ? 10.0 : s; }

template <class Kernel>
void spin_scaled(double rho_up, double rho_dw, double grho_up, double grho_dw, double& sx,
                 double& v1x_up, double& v2x_up, double& v1x_dw, double& v2x_dw, Kernel kernel) {
  // Uses E[up, dw] = (E[2 up] + E[2 dw])/2; doubling a density makes its squared gradient four
  // times as large. The half cancels the 2 in v1x, but half of 4 leaves the factor 2 applied to
  // v2x. The zeros set here are the result of a skipped channel.
  double sxu = 0.0, sxd = 0.0;
  v1x_up = v2x_up = v1x_dw = v2x_dw = 0.0;
  if (rho_up > 1e-20 && grho_up > 1e-20) kernel(2.0 * rho_up, 4.0 * grho_up, sxu, v1x_up, v2x_up);
  if (rho_dw > 1e-20 && grho_dw > 1e-20) kernel(2.0 * rho_dw, 4.0 * grho_dw, sxd, v1x_dw, v2x_dw);
  sx = 0.5 * (sxu + sxd);
  v2x_up *= 2.0;
  v2x_dw *= 2.0;
}

}  // namespace

void pbexsr(double rho, double grho, double omega, double& sx, double& v1x, double& v2x) {
  range_frame(
      rho, grho, sr_bound, [&](double s) { return wpbe_factor(rho, s, omega); }, sx, v1x, v2x);
}

void pbexgau(double rho, double grho, double alpha, double& sx, double& v1x, double& v2x) {
  range_frame(
      rho, grho, gau_bound, [&](double s) { return gau_factor(rho, s, alpha); }, sx, v1x, v2x);
}

void pbexsr_lsd(double rho_up, double rho_dw, double grho_up, double grho_dw, double& sx,
                double& v1x_up, double& v2x_up, double& v1x_dw, double& v2x_dw, double omega) {
  spin_scaled(rho_up, rho_dw, grho_up, grho_dw, sx, v1x_up, v2x_up, v1x_dw, v2x_dw,
              [=](double r, double g, double& s, double& v1, double& v2) {
                pbexsr(r, g, omega, s, v1, v2);
              });
}

void pbexgau_lsd(double rho_up, double rho_dw, double grho_up, double grho_dw, double& sx,
                 double& v1x_up, double& v2x_up, double& v1x_dw, double& v2x_dw, double alpha) {
  spin_scaled(rho_up, rho_dw, grho_up, grho_dw, sx, v1x_up, v2x_up, v1x_dw, v2x_dw,
              [=](double r, double g, double& s, double& v1, double& v2) {
                pbexgau(r, g, alpha, s, v1, v2);
              });
}

void wpbe_analy_erfc_approx_grad(double rho, double s, double omega, double& fx, double& dfx_drho,
                                 double& dfx_ds) {
  const factor f = wpbe_factor(rho, s, omega);
  fx = f.fx;
  dfx_drho = f.dfx_drho;
  // Restoring the factor s gives 0 at s = 0. Here s is used as passed in, without the bounding map
  // of pbexsr.
  dfx_ds = f.dfx_ds_s * s;
}

void pbe_gauscheme(double rho, double s, double alpha, double& fx, double& dfx_drho,
                   double& dfx_ds) {
  const factor f = gau_factor(rho, s, alpha);
  fx = f.fx;
  dfx_drho = f.dfx_drho;
  dfx_ds = f.dfx_ds_s * s;
}

// Starting the sum at x instead of 1 keeps the relative accuracy for tiny x; gau_factor calls it
// only for |x| below 1e-4.
double tayexp(double x) {
  double term = x, sum = x;
  for (int i = 2; i <= 16; ++i) {
    term *= x / i;
    sum += term;
  }
  return sum;
}

}  // namespace sorvane
