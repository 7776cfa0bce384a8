/*
 * Evaluates gradient corrections to the correlation energy at one density point, with potentials
 * obtained by differentiating each energy expression by hand, so a changed energy coefficient
 * usually has a derivative partner to change too. The Perdew-Wang 91 and PBE kernels first fetch
 * the local correlation and its potentials, then pass them to pbe_like, the gradient term they
 * share; pw91_gradient adds a second term to it. The Perdew 86, Lee-Yang-Parr and HCTH kernels
 * work without pbe_like. Nothing is kept between calls, and results are written through the
 * reference arguments.
 */
#include "xc/gga_correlation.hpp"

#include <cmath>

#include "runtime/error_handler.hpp"
#include "xc/lda_kernels.hpp"

namespace sorvane {

namespace {

constexpr double pi34 = 0.6203504908994;  // (3/(4 pi))^(1/3)
constexpr double third = 1.0 / 3.0;

// The spin scaling phi = ((1+z)^(2/3) + (1-z)^(2/3))/2 and (1-z) phi', (1+z) phi', written so
// that a fully polarized zeta gives the finite limit for the occupied channel.
struct spin_scaling {
  double phi, dphi_up, dphi_dw;
};
// The factors (1-z) and (1+z) are multiplied in before the cube roots can divide by zero. At zeta
// = 1, phi = 0.7937 and dphi_up = (0/1.26 - 0)/3 = 0, while dphi_dw holds 2/0 and is infinite. At
// zeta = 0 both derivatives are 0.
spin_scaling phi_of(double zeta) {
  const double p = 1.0 + zeta, m = 1.0 - zeta;
  const double cp = std::cbrt(p), cm = std::cbrt(m);
  return {0.5 * (cp * cp + cm * cm), (m / cp - cm * cm) / 3.0, (cp * cp - p / cm) / 3.0};
}

// The Perdew-Burke-Ernzerhof-type gradient term H = gamma phi^3 ln(1 + (beta/gamma) t^2 xy(A t^2))
// over the local correlation ec (potentials vc_up, vc_dw). Returns H per electron and the
// potentials of rho H: v1_up, v1_dw and v2 = 2 d(rho H)/d grho.
struct gradient_term {
  double h, v1_up, v1_dw, v2;
};
// The caller must supply ec, vc_up and vc_dw from the same rho and zeta, because the potentials
// here use vc - ec as rho times the density derivative of ec.
gradient_term pbe_like(double rho, double zeta, double grho, double beta, double gamma, double ec,
                       double vc_up, double vc_dw) {
  const double rs = pi34 / std::cbrt(rho);
  const double kf = 1.919158292677513 / rs;
  const double ks = 1.128379167095513 * std::sqrt(kf);
  const spin_scaling sp = phi_of(zeta);
  const double phi = sp.phi, phi3 = phi * phi * phi;
  const double t2 = grho / (4.0 * phi * phi * ks * ks * rho * rho);
  const double bg = beta / gamma;
  // A negative ec gives e > 1 and hence a > 0. At ec = 0 the next line would divide by zero.
  const double e = std::exp(-ec / (gamma * phi3));
  const double a = bg / (e - 1.0);
  const double y = a * t2;
  const double den = 1.0 + y + y * y;
  const double xy = (1.0 + y) / den;
  // qy is -y d(xy)/dy, so xy - qy is the derivative of t2 xy with respect to t2. That combination
  // appears in v2 and in the t2 part of both potentials.
  const double qy = y * y * (2.0 + y) / (den * den);
  const double s1 = 1.0 + bg * t2 * xy;
  gradient_term r;
  r.h = gamma * phi3 * std::log(s1);
  r.v2 = beta * phi / (2.0 * ks * ks * rho) * (xy - qy) / s1;
  const double bt = beta * phi3 * t2 / s1;
  // Logarithmic derivative of a with respect to ec: da/dec = a ae. It carries the local potentials
  // into v1_up and v1_dw.
  const double ae = a * e / (beta * phi3);
  // dH/dphi at fixed ec and density: phi enters through the phi^3 prefactor, through t2 ~ phi^-2
  // and through the exponent inside a.
  const double zb =
      3.0 * r.h / phi - (beta * t2 * phi * phi / s1) * (2.0 * xy - (3.0 * ae * ec + 2.0) * qy);
  // The -7/3 comes from t2 ~ rho^(-7/3), as ks^2 contributes rho^(1/3) and rho^2 the rest. The
  // signs of the last terms differ because rho dzeta/drho_up = 1 - zeta but rho dzeta/drho_dw =
  // -(1 + zeta).
  r.v1_up = r.h + bt * (-7.0 / 3.0 * xy - qy * (ae * (vc_up - ec) - 7.0 / 3.0)) + sp.dphi_up * zb;
  r.v1_dw = r.h + bt * (-7.0 / 3.0 * xy - qy * (ae * (vc_dw - ec) - 7.0 / 3.0)) - sp.dphi_dw * zb;
  return r;
}

// Form 3 shares the beta of form 1, since its extra term is added afterwards in pbec. With allow3
// false it falls through to the error, which is how pbec_spin rejects it.
double pbe_beta(const char* routine, int iflag, bool allow3) {
  switch (iflag) {
    case 1:
      return 0.066725;
    case 2:
      return 0.046;
    case 3:
      if (allow3) return 0.066725;
      [[fallthrough]];
    default:
      errore(routine, "unknown form", 1);
      return 0.0;
  }
}

// Perdew 1986 C(rs) = 0.001667 + N/B, and rs dC/drs.
void p86_coefficient(double rs, double& cn, double& rs_dcn, double& dcn_drs) {
  // At rs = 0 this gives n/b = 0.002568 and cn = 0.004235, the constant that pw91_gradient
  // subtracts from cn.
  const double n = 0.002568 + rs * (0.023266 + rs * 7.389e-06);
  const double b = 1.0 + rs * (8.723 + rs * (0.472 + rs * 0.07389));
  cn = 0.001667 + n / b;
  // Quotient rule on n/b: 1.4778e-05, 0.944 and 0.22167 are 2, 2 and 3 times the matching
  // coefficients above and must follow them.
  dcn_drs = (0.023266 + 1.4778e-05 * rs) / b - n * (8.723 + rs * (0.944 + rs * 0.22167)) / (b * b);
  rs_dcn = rs * dcn_drs;
}

// The Perdew-Wang 1991 correlation gradient term over a local correlation.
void pw91_gradient(double rho, double zeta, double grho, double ec, double vc_up, double vc_dw,
                   double& sc, double& v1c_up, double& v1c_dw, double& v2c) {
  // beta equals nu times 0.004235, the same constant subtracted from cn below, so the three
  // numbers belong together.
  constexpr double beta = 0.06672632268006112, k = 0.024735567435575777;  // k = beta^2/(2 alpha)
  constexpr double nu = 15.755920349483144;
  const gradient_term h0 = pbe_like(rho, zeta, grho, beta, k, ec, vc_up, vc_dw);

  const double rs = pi34 / std::cbrt(rho);
  const double kf = 1.919158292677513 / rs;
  const double ks2 = 1.2732395447351628 * kf;  // 4 kF / pi
  const spin_scaling sp = phi_of(zeta);
  const double phi = sp.phi;
  // Keeping t^2 / grho as its own factor lets v2c be formed without dividing by grho, so it stays
  // finite at zero gradient.
  const double tg = 1.0 / (4.0 * phi * phi * ks2 * rho * rho);  // t^2 / grho
  const double t2 = grho * tg;
  double cn, rs_dcn, dcn;
  p86_coefficient(rs, cn, rs_dcn, dcn);
  // The exponent scales as phi^2 (phi^4 times the phi^-2 of t2) and as rho^(-8/3). The derivatives
  // below rest on these two powers.
  const double ee = -100.0 * phi * phi * phi * phi * (ks2 / (kf * kf)) * t2;
  const double w = nu * phi * phi * phi * std::exp(ee);
  const double h1 = w * (cn - 0.004235 + 0.0007144285714285714) * t2;
  // rho dH1/drho at fixed zeta: t2 contributes -7/3, the exponent -8/3 ee, and cn enters through
  // rs ~ rho^(-1/3).
  const double dh1 = -third * (h1 * (7.0 + 8.0 * ee) + w * t2 * rs_dcn);
  const double zh1 = h1 * (1.0 + 2.0 * ee) / phi;  // d H1 / d phi
  sc = rho * (h0.h + h1);
  // h0.v1_up already contains h0.h from differentiating rho H, so only h1 has to be added beside
  // its own derivative.
  v1c_up = h0.v1_up + h1 + dh1 + sp.dphi_up * zh1;
  v1c_dw = h0.v1_dw + h1 + dh1 - sp.dphi_dw * zh1;
  v2c = h0.v2 + 2.0 * w * (cn - 0.004235 + 0.0007144285714285714) * tg * (1.0 + ee) * rho;
}

}  // namespace

void perdew86(double rho, double grho, double& sc, double& v1c, double& v2c) {
  const double r13 = std::cbrt(rho);
  const double rs = pi34 / r13;
  double cn, rs_dcn, dcn;
  p86_coefficient(rs, cn, rs_dcn, dcn);
  const double r43 = rho * r13;
  // The damping exponent, proportional to |grad rho| rho^(-7/6) / cn. Since it depends on cn, the
  // cn derivative in v1c picks up the factor 1 + phi.
  const double phi =
      0.0008131200000000001 * std::sqrt(grho) / (rho * std::pow(rho, 1.0 / 6.0) * cn);
  const double e = std::exp(-phi);
  sc = e * cn * grho / r43;
  // The exponent grows as the square root of grho, so 2 d sc / d grho gives 2 - phi instead of 2.
  v2c = cn * e * (2.0 - phi) / r43;
  // drs/drho = -rs/(3 rho), written with rho^(4/3).
  const double drs = -0.20678349696646664 / r43;
  // Logarithmic derivative of sc times sc, which makes v1c vanish with the gradient.
  v1c = sc * ((dcn * drs) * (1.0 + phi) / cn - (4.0 / 3.0 - 7.0 / 6.0 * phi) / rho);
}

void perdew86_spin(double rho, double zeta, double grho, double& sc, double& v1c_up, double& v1c_dw,
                   double& v2c) {
  double sc0, v1, v20;
  perdew86(rho, grho, sc0, v1, v20);
  // a and b are the up and down fractions of the density.
  const double a = 0.5 * (1.0 + zeta), b = 0.5 * (1.0 - zeta);
  // Spin factor dividing the unpolarized result: 1 at zeta = 0, where a^(5/3) + b^(5/3) = 0.63,
  // and 1.26 at zeta = 1. The leading 2^(1/3) is what makes the unpolarized limit exact.
  const double d = 1.2599210498948732 * std::sqrt(std::pow(a, 5.0 / 3.0) + std::pow(b, 5.0 / 3.0));
  sc = sc0 / d;
  v2c = v20 / d;
  // dd is sc (dd/dzeta)/d for the factor d, that is -d sc / d zeta at fixed rho, hence the minus
  // sign for the up channel.
  const double dd =
      (std::pow(a, 2.0 / 3.0) - std::pow(b, 2.0 / 3.0)) * 1.9842513149602494 / (3.0 * d) * sc / d;
  const double v1s = v1 / d;  // sc times the density bracket of perdew86
  v1c_up = v1s - (1.0 - zeta) * dd / rho;
  v1c_dw = v1s + (1.0 + zeta) * dd / rho;
}

void ggac(double rho, double grho, double& sc, double& v1c, double& v2c) {
  double ec, vc, v1dw;
  pw_unpolarized(pi34 / std::cbrt(rho), 1, ec, vc);
  // At zeta = 0 with equal local potentials the two channel potentials coincide, so v1dw only
  // receives the duplicate.
  pw91_gradient(rho, 0.0, grho, ec, vc, vc, sc, v1c, v1dw, v2c);
}

void ggac_spin(double rho, double zeta, double grho, double& sc, double& v1c_up, double& v1c_dw,
               double& v2c) {
  double ec, vu, vd;
  pw_spin(pi34 / std::cbrt(rho), zeta, ec, vu, vd);
  pw91_gradient(rho, zeta, grho, ec, vu, vd, sc, v1c_up, v1c_dw, v2c);
}

void pbec(double rho, double grho, int iflag, double& sc, double& v1c, double& v2c) {
  const double beta = pbe_beta("pbec", iflag, true);
  double ec, vc;
  pw_unpolarized(pi34 / std::cbrt(rho), 1, ec, vc);
  // The up potential serves as v1c because zeta = 0 makes both channels equal. Only the gradient
  // part is returned; ec and vc are inputs to it and are not added to the results.
  const gradient_term h = pbe_like(rho, 0.0, grho, beta, 0.031091, ec, vc, vc);
  sc = rho * h.h;
  v1c = h.v1_up;
  v2c = h.v2;
  // cpbe2d subtracts a PBE energy that includes the local part, so its term yields the intended
  // blend only once the local correlation has been added to sc as well.
  if (iflag == 3) {
    double s2, v12, v22;
    cpbe2d(rho, grho, s2, v12, v22);
    sc += s2;
    v1c += v12;
    v2c += v22;
  }
}

void pbec_spin(double rho, double zeta, double grho, int iflag, double& sc, double& v1c_up,
               double& v1c_dw, double& v2c) {
  const double beta = pbe_beta("pbec_spin", iflag, false);
  double ec, vu, vd;
  pw_spin(pi34 / std::cbrt(rho), zeta, ec, vu, vd);
  const gradient_term h = pbe_like(rho, zeta, grho, beta, 0.031091, ec, vu, vd);
  sc = rho * h.h;
  v1c_up = h.v1_up;
  v1c_dw = h.v1_dw;
  v2c = h.v2;
}

void cpbe2d(double rho, double grho, double& sc, double& v1c, double& v2c) {
  sc = v1c = v2c = 0.0;
  const double agrho = std::sqrt(grho);
  const double rs = std::cbrt(0.238732414637843 / rho);
  const double kf = std::cbrt(29.608813203268074 * rho);
  const double ks = std::sqrt(4.0 * kf / 3.141592653589793);
  const double t = agrho / (2.0 * ks * rho);
  // Also taken when t is NaN, leaving the zeros set above. Past this point t, q and agrho appear
  // as divisors.
  if (!(t > 0.0)) return;  // U(t) and its slope vanish at t = 0

  // Unpolarized Perdew-Wang 1992 correlation and d/drs.
  static constexpr double pw[6] = {0.031091, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294};
  double eu, deu;
  pwcorr(rs, pw, eu, deu);

  // Three-dimensional PBE correlation per electron and its partial derivatives in rs and t.
  constexpr double gamma = 0.031091, bg = 2.146119455791065;
  const double e = std::exp(-eu / gamma);
  const double a = bg / (e - 1.0);
  const double da = bg * e / gamma * deu / ((e - 1.0) * (e - 1.0));  // dA/drs
  double l, dl_da, dl_dt;
  if (t <= 10.0) {
    const double t2 = t * t, y = a * t2;
    const double den = 1.0 + y + y * y;
    const double xy = (1.0 + y) / den;
    const double qy = y * y * (2.0 + y) / (den * den);
    l = 1.0 + bg * t2 * xy;
    dl_da = -bg * t2 * qy / a;
    dl_dt = bg * (xy - qy) * 2.0 * t;
  } else {
    // Limit of t^2 xy for large y, which is 1/a. Then l = 1 + bg/a = e, so epbe = eu - eu = 0 and
    // its rs derivative cancels likewise, up to rounding.
    l = 1.0 + bg / a;
    dl_da = -bg / (a * a);
    dl_dt = 0.0;
  }
  const double epbe = eu + gamma * std::log(l);
  const double depbe_rs = deu + gamma / l * dl_da * da;
  const double depbe_t = gamma / l * dl_dt;

  // Two-dimensional correlation in x = 2.4804851761352755 rs^(5/4) sqrt(t).
  const double x = 2.4804851761352755 * std::pow(rs, 1.25) * std::sqrt(t);
  const double sx = std::sqrt(x);
  const double p = x * (0.0863136 + x * (0.057234 + x * 0.003362975));
  const double dp = 0.0863136 + x * (0.114468 + x * 0.010088925);
  const double q = x * (1.0022 - 0.02069 * sx + x * (0.34 + x * 0.01747));
  const double dq = 1.0022 - 0.031035 * sx + x * (0.68 + x * 0.05241);
  const double lg = std::log(1.0 + 1.0 / q);
  const double e2d = -0.1925 + p * lg;
  const double de2d = dp * lg - p * dq / (q * (q + 1.0));

  // The weight U(t) = t^4 (1 + t^2)/(t^6 + 1e6).
  const double t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
  const double ud = t6 + 1.0e6;
  // About 2e-6 at t = 1 and 1.01e6/2e6 = 0.505 at t = 10. It slightly exceeds 1 once t^4 > 1e6 and
  // then tends back to 1, so it is not a weight confined to 0..1.
  const double u = t4 * (1.0 + t2) / ud;
  const double du =
      ((4.0 * t2 * t + 6.0 * t4 * t) * ud - t4 * (1.0 + t2) * 6.0 * t4 * t) / (ud * ud);

  const double diff = e2d - epbe;
  const double ddiff_rs = de2d * 1.25 * x / rs - depbe_rs;
  const double ddiff_t = de2d * 0.5 * x / t - depbe_t;
  const double dsc_dt = rho * (du * diff + u * ddiff_t);  // d sc / dt at fixed rho
  sc = rho * u * diff;
  // t ~ rho^(-7/6) at fixed gradient, rs ~ rho^(-1/3).
  v1c = u * diff - 7.0 / 6.0 * t * dsc_dt / rho - rs / 3.0 * u * ddiff_rs;
  // From dt/dgrho = t/(2 grho), with the factor 2 of the v2c convention.
  v2c = dsc_dt / (2.0 * ks * rho * agrho);
}

void glyp(double rho, double grho, double& sc, double& v1c, double& v2c) {
  constexpr double c = 0.2533, d = 0.349, ab = 0.006491760000000001;
  const double r = 1.0 / std::cbrt(rho);
  // Despite its name dr is the denominator 1 + d r, not a derivative; dom and dxl below are the
  // derivatives of om and xl in r.
  const double dr = 1.0 + d * r;
  const double om = std::exp(-c * r) / dr;
  const double xl = 1.0 + 7.0 / 3.0 * (c * r + d * r / dr);
  const double rm53 = r * r * r * r * r;  // rho^(-5/3)
  const double rm43 = r * r * r * r;
  const double f = ab * grho / 24.0;
  sc = f * rm53 * om * xl;
  // sc is linear in grho, so this does not depend on the gradient.
  v2c = 2.0 * ab / 24.0 * rm53 * om * xl;
  const double dom = -om * (0.6023 + 0.0884017 * r) / dr;
  const double dxl =
      7.0 / 3.0 * (0.6023 + 0.1768034 * r + 0.030852193299999997 * r * r) / (dr * dr);
  // Product rule in r, with dr/drho = -rho^(-4/3)/3 supplying the prefactor and 5 r^4 coming from
  // rho^(-5/3).
  v1c = -third * f * rm43 * (5.0 * rm43 * om * xl + rm53 * dom * xl + rm53 * om * dxl);
}

void lsd_glyp(double rho_up, double rho_dw, double grho_upup, double grho_updw, double grho_dwdw,
              double& sc, double& v1c_up, double& v2c_up, double& v1c_dw, double& v2c_dw,
              double& v2c_ud) {
  constexpr double c = 0.2533, d = 0.349, ab = 0.006491760000000001;
  const double ra = rho_up, rb = rho_dw, rho = ra + rb;
  const double r = 1.0 / std::cbrt(rho);
  const double dd = 1.0 + d * r;
  const double r4 = r * r * r * r;
  const double om = std::exp(-c * r) * r4 * r4 * r * r * r / dd;  // r^11
  const double dl = c * r + d * r / dd;
  const double om1 = -third * r4 * (11.0 / r - c - d / dd);  // (d omega / d rho) / omega
  // d(dl)/drho, algebraically -(r^4/3)(c + d/dd^2); 0.121801 is d^2. It is the same for both spins
  // because dl depends on the total density only.
  const double dl1 = third * (0.12180099999999998 * r4 * r / (dd * dd) - dl / rho);

  const double ra9 = ra * rb / 9.0;
  // Check against glyp: with equal spin densities and all three gradient products equal to grho/4,
  // paa + pab + pbb = -rho^2 (6 + 14 dl)/36, and sc reduces to the glyp value.
  const double paa = ra9 * (1.0 - 3.0 * dl - (dl - 11.0) * ra / rho) - rb * rb;
  const double pab = ra9 * (47.0 - 7.0 * dl) - 4.0 / 3.0 * rho * rho;
  const double pbb = ra9 * (1.0 - 3.0 * dl - (dl - 11.0) * rb / rho) - ra * ra;

  // Partial derivatives of the three brackets in rho_up (a) and rho_dw (b).
  const double qa = 1.0 - 3.0 * dl - (dl - 11.0) * ra / rho;
  const double qb = 1.0 - 3.0 * dl - (dl - 11.0) * rb / rho;
  // The last term's sign follows the ratio being differentiated: ra/rho rises with ra by rb/rho^2
  // and falls with rb by ra/rho^2.
  const double dqa_a = -3.0 * dl1 - dl1 * ra / rho - (dl - 11.0) * rb / (rho * rho);
  const double dqa_b = -3.0 * dl1 - dl1 * ra / rho + (dl - 11.0) * ra / (rho * rho);
  const double dqb_a = -3.0 * dl1 - dl1 * rb / rho + (dl - 11.0) * rb / (rho * rho);
  const double dqb_b = -3.0 * dl1 - dl1 * rb / rho - (dl - 11.0) * ra / (rho * rho);
  const double dpaa_a = rb / 9.0 * qa + ra9 * dqa_a;
  const double dpaa_b = ra / 9.0 * qa + ra9 * dqa_b - 2.0 * rb;
  const double dpbb_a = rb / 9.0 * qb + ra9 * dqb_a - 2.0 * ra;
  const double dpbb_b = ra / 9.0 * qb + ra9 * dqb_b;
  const double dpab_a = rb / 9.0 * (47.0 - 7.0 * dl) - ra9 * 7.0 * dl1 - 8.0 / 3.0 * rho;
  const double dpab_b = ra / 9.0 * (47.0 - 7.0 * dl) - ra9 * 7.0 * dl1 - 8.0 / 3.0 * rho;

  const double laa = -ab * om * paa, lab = -ab * om * pab, lbb = -ab * om * pbb;
  // The cross product enters once, so grho_updw must be passed undoubled.
  sc = laa * grho_upup + lab * grho_updw + lbb * grho_dwdw;
  v2c_up = 2.0 * laa;
  v2c_dw = 2.0 * lbb;
  v2c_ud = lab;
  const double dsc_rho = om1 * sc;  // through omega, common to both spins
  v1c_up = dsc_rho - ab * om * (dpaa_a * grho_upup + dpab_a * grho_updw + dpbb_a * grho_dwdw);
  v1c_dw = dsc_rho - ab * om * (dpaa_b * grho_upup + dpab_b * grho_updw + dpbb_b * grho_dwdw);
}

void hcth(double rho, double grho, double& sx, double& v1x, double& v2x) {
  static constexpr double pwp[6] = {0.015545, 0.20548, 14.1189, 6.1977, 3.3662, 0.62517};
  static constexpr double pwu[6] = {0.031091, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294};
  static constexpr double cx[5] = {1.09163, -0.747215, 5.07833, -4.10746, 1.17173};
  static constexpr double css[5] = {0.489508, -0.260699, 0.432917, -1.99247, 2.48531};
  static constexpr double cab[5] = {0.51473, 6.92982, -24.7073, 23.1098, -11.3234};
  constexpr double two13 = 1.25992105;

  const double r13 = std::cbrt(rho);
  const double r43 = rho * r13;
  // rs of one spin channel, at density rho/2; the next line divides by 2^(1/3) to return to the
  // total density.
  const double rss = 0.781592642 / r13;
  const double rs = 0.7937005259840998 * rss;
  // The same spin-channel reduction for the gradient: (grho/4)/(rho/2)^(8/3) = 2^(2/3)
  // grho/rho^(8/3).
  const double x2g = two13 * two13 / (r43 * r43);  // x^2 / grho
  const double x2 = x2g * grho;

  double ep, dep, eu, deu;
  pwcorr(rss, pwp, ep, dep);
  pwcorr(rs, pwu, eu, deu);
  const double drss = -0.260530881 / r43;
  // ess is the correlation of both channels taken as fully polarized gases; eab is what remains of
  // the unpolarized total, so the two sum to rho eu.
  const double ess = rho * ep, eab = rho * (eu - ep);
  const double dess = ep + rho * dep * drss;
  const double deab = eu + rho * deu * 0.7937005259840998 * drss - dess;
  const double ex = -0.7385587663820223 * r43, dex = -0.9847450218426965 * r13;

  // Must precede the add calls, which accumulate into the outputs.
  sx = v1x = v2x = 0.0;
  auto add = [&](const double* c, double gam, double e, double de) {
    const double den = 1.0 + gam * x2;
    const double u = gam * x2 / den;
    // At zero gradient u = 0 and g = c[0], so exchange becomes 1.09163 times the local value
    // instead of the local value itself.
    const double g = c[0] + u * (c[1] + u * (c[2] + u * (c[3] + u * c[4])));
    const double dg = c[1] + u * (2.0 * c[2] + u * (3.0 * c[3] + u * 4.0 * c[4]));
    // Since 1 - u = 1/den, this is 1/den^2, and gam u1 is du/dx^2 with no division by x2.
    const double u1 = (1.0 - u) / den;  // u (1 - u) / (gam x^2)
    sx += e * g;
    v1x += de * g + e * dg * gam * x2 * u1 * (-8.0 / 3.0) / rho;
    v2x += e * dg * 2.0 * gam * x2g * u1;
  };
  add(cab, 0.006, eab, deab);
  add(css, 0.2, ess, dess);
  add(cx, 0.004, ex, dex);
}

}  // namespace sorvane
