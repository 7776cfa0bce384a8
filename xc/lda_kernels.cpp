/*
 * Evaluates exchange and correlation energies and potentials of the uniform electron gas from
 * closed formulas and fits. For a curve eps(rs) the potential is v = eps - (rs/3) d eps/d rs,
 * written out by hand, so a changed energy coefficient needs the matching change in the potential.
 * Spin forms of the correlation fits blend curves for zeta = 0 and zeta = 1 with f(zeta), some
 * with a stiffness curve too, and add (1 - zeta) or -(1 + zeta) times d eps/d zeta.
 * Non-relativistic spin exchange scales the two channels separately, and lsd_lyp works from the
 * two spin densities.
 */
#include "xc/lda_kernels.hpp"

#include <algorithm>
#include <cmath>

namespace sorvane {

namespace {

constexpr double third = 1.0 / 3.0;
// pi34 / rs is the cube root of the density, the variable of wigner.
constexpr double pi34 = 0.6203504908994;  // (3/(4 pi))^(1/3)
// 2^(4/3) - 2, the denominator of the spin-interpolation function.
constexpr double fz_den = 0.5198420997897464;

// A rounding excess of |zeta| over 1 would give the cube root of a negative number.
inline double one_plus(double z) { return std::max(0.0, 1.0 + z); }
inline double one_minus(double z) { return std::max(0.0, 1.0 - z); }

// f(zeta) = ((1+z)^(4/3) + (1-z)^(4/3) - 2)/(2^(4/3) - 2) and its derivative.
inline void fzeta(double z, double& f, double& fp) {
  const double p = one_plus(z), m = one_minus(z);
  const double cp = std::cbrt(p), cm = std::cbrt(m);
  // f runs from 0 at z = 0 to 1 at z = 1 or -1: there the sum is 2 * 2^(1/3) = 2.5198, and 0.5198
  // / 0.5198 = 1.
  f = (p * cp + m * cm - 2.0) / fz_den;
  fp = (4.0 / 3.0) * (cp - cm) / fz_den;
}

// Perdew-Zunger parameters: index 0 the standard set, 1 Ortiz-Ballone.
constexpr double pz_a[2] = {0.0311, 0.031091};
constexpr double pz_b[2] = {-0.048, -0.046644};
constexpr double pz_c[2] = {0.0020, 0.00419};
constexpr double pz_d[2] = {-0.0116, -0.00983};
// gc, b1 and b2 serve the branch rs >= 1 of pz, the four arrays above the logarithmic branch. The
// branches nearly meet at rs = 1: for the standard set b + d = -0.0596, and -0.1423 / 2.3863 =
// -0.0596.
constexpr double pz_gc[2] = {-0.1423, -0.103756};
constexpr double pz_b1[2] = {1.0529, 0.56371};
constexpr double pz_b2[2] = {0.3334, 0.27358};

// One row of the Vosko-Wilk-Nusair Pade fit, with the derived constants.
struct pade_row {
  // With X(x) = x^2 + b x + c, the stored values are q = sqrt(4c - b^2), tbq = 2b/q and bx0fx0 = b
  // x0 / X(x0), so a change to b, c or x0 means recomputing them. In the first VWN row, 4 *
  // 12.9352 - 3.72744^2 = 37.847, whose root is 6.152.
  double x0, q, b, c, a, tbq, bx0fx0;
  // 2(b + 2 x0)/Q
  constexpr double tbxq() const { return tbq + 4.0 * x0 / q; }
};
// Rows 1 paramagnetic, 2 ferromagnetic, 3 spin stiffness (A = -1/(6 pi^2)).
constexpr pade_row vwn_rows[3] = {
    {-0.10498, 6.15199081975908, 3.72744, 12.9352, 0.0310907, 1.21178334272806, -0.03116760867894},
    {-0.325, 4.73092690956011, 7.06042, 18.0578, 0.01554535, 2.98479352354082, -0.14460061018521},
    {-0.0047584, 7.12310891781812, 1.13107, 13.0045, -0.01688686394039, 0.31757762321188,
     -0.00041403379428}};
// In the first row 4c and b^2 nearly cancel (170.8792 - 170.8772), which makes q tiny and
// sensitive to the last digits of b and c.
constexpr pade_row rpa_rows[3] = {{-0.409286, 0.044899888641577, 13.072, 42.7198, 0.0310907,
                                   582.2731590427809, -0.142530524167984},
                                  {-0.743294, 1.171685277708971, 20.1231, 101.578, 0.01554535,
                                   34.34898497546586, -0.171582499414508},
                                  {-0.228344, 6.692072046645942, 1.06835, 11.4813,
                                   -0.01688686394039, 0.319288254087299, -0.021608710360898}};

// The constants a Pade evaluation derives from its row: Q^2, 4b, 4(b + 2 x0), 2(b + 2 x0)/Q.
struct pade_derived {
  double q2, b4, b2x0, tbxq;
};
constexpr pade_derived derived(const pade_row& r) {
  return {r.q * r.q, 4.0 * r.b, 4.0 * (r.b + 2.0 * r.x0), r.tbxq()};
}
// Rows VWN 1 and RPA 1 of the unpolarized forms, whose constants are held ready-made.
constexpr pade_derived vwn1_derived = {37.84699104639999, 14.90976, 14.06992, 1.1435257636284148};
// vwn and vwn1_rpa pass these two sets, while padefit and the spin forms go through derived();
// they have to stay in step with the first rows of the tables.
constexpr pade_derived rpa1_derived = {0.002016000000025997, 52.288, 49.013712, 545.8110641572265};

// Evaluates one fit at x = sqrt(rs), which must be positive because of the logarithm of x^2. The
// x0 of both tables are negative, so x - x0 cannot vanish.
void pade(double x, const pade_row& r, const pade_derived& k, double& g, double& dg) {
  const double xx = x * x + r.b * x + r.c;
  const double t = 2.0 * x + r.b;
  const double th = std::atan(r.q / t);
  g = r.a * (std::log(x * x / xx) + r.tbq * th -
             r.bx0fx0 * (std::log((x - r.x0) * (x - r.x0) / xx) + k.tbxq * th));
  // The arctangent differentiates to -2q / (t^2 + q^2); multiplied by tbq and tbxq, q cancels and
  // the constants b4 and b2x0 remain.
  const double dgdx = r.a * (2.0 / x - t / xx - k.b4 / (t * t + k.q2) -
                             r.bx0fx0 * (2.0 / (x - r.x0) - t / xx - k.b2x0 / (t * t + k.q2)));
  // Since x = sqrt(rs), (rs/3) d/d rs equals (x/6) d/dx, so dg is the potential belonging to g,
  // not its slope.
  dg = g - x * dgdx / 6.0;
}
void pade(double x, const pade_row& r, double& g, double& dg) { pade(x, r, derived(r), g, dg); }

void vwn_spin_rows(const pade_row rows[3], double rs, double zeta, double& ec, double& vc_up,
                   double& vc_dw) {
  constexpr double fz0inv = 0.5848223622634647;  // 1/f''(0)
  const double x = std::sqrt(rs);
  double ep, vp, ef, vf, al, val;
  pade(x, rows[0], ep, vp);
  pade(x, rows[1], ef, vf);
  pade(x, rows[2], al, val);
  const double p = one_plus(zeta), m = one_minus(zeta);
  const double cp = std::cbrt(p), cm = std::cbrt(m);
  // The two factors are 1 / fz_den and 4/3 of that, so f and fp agree with fzeta up to rounding.
  const double f = (p * cp + m * cm - 2.0) * 1.9236610509315362;
  const double fp = (cp - cm) * 2.564881401242048;
  const double z3 = zeta * zeta * zeta, z4 = z3 * zeta;
  const double bb = al * fz0inv, de = ef - ep - bb;
  // At zeta = 0, f is 0 and ep is left. At zeta = 1 or -1, f and z4 are both 1, bb cancels and the
  // result is ef.
  ec = ep + f * (bb + z4 * de);
  const double bv = val * fz0inv, dv = vf - vp - bv;
  const double vbar = vp + f * (bv + z4 * dv);
  // h is d ec/d zeta at fixed rs. It is weighted with n d zeta/d n_up = 1 - zeta and n d zeta/d
  // n_dw = -(1 + zeta).
  const double h = bb * fp + (4.0 * z3 * f + z4 * fp) * de;
  vc_up = vbar + (1.0 - zeta) * h;
  vc_dw = vbar - (1.0 + zeta) * h;
}

// The general Perdew-Wang form with 2A, alpha1, beta1..beta4: eps and eps - (rs/3) d eps/drs.
// a2_3 = 2A/3, held ready-made.
struct pw_curve {
  double a2, a1, b1, b2, b3, b4, a2_3;
};
constexpr pw_curve pw_u = {0.062182, 0.2137, 7.5957, 3.5876, 1.6382, 0.49294, 0.020727333333333334};
constexpr pw_curve pw_p = {
    0.03109, 0.20548, 14.1189, 6.1977, 3.3662, 0.62517, 0.010363333333333332};
constexpr pw_curve pw_a = {
    0.033774, 0.11125, 10.357, 3.6231, 0.88026, 0.49671, 0.011257999999999999};

inline void pw_general(double rs, const pw_curve& p, double& e, double& v) {
  const double rs12 = std::sqrt(rs), rs32 = rs * rs12, rs2 = rs * rs;
  const double om = p.a2 * (p.b1 * rs12 + p.b2 * rs + p.b3 * rs32 + p.b4 * rs2);
  // dom is rs times d om/d rs, so the powers of rs stay and only gain the factors 1/2, 1, 3/2 and
  // 2.
  const double dom = p.a2 * (0.5 * p.b1 * rs12 + p.b2 * rs + 1.5 * p.b3 * rs32 + 2.0 * p.b4 * rs2);
  const double olog = std::log(1.0 + 1.0 / om);
  e = -p.a2 * (1.0 + p.a1 * rs) * olog;
  // Subtracting a third of rs d/d rs leaves 2/3 of the a1 term; the second part comes from
  // differentiating the logarithm.
  v = -p.a2 * (1.0 + 2.0 / 3.0 * p.a1 * rs) * olog -
      p.a2_3 * (1.0 + p.a1 * rs) * dom / (om * (om + 1.0));
}

inline void pw_spin_point(double rs, double zeta, double& ec, double& vc_up, double& vc_dw) {
  constexpr double fz0 = 1.709921;
  double eu, vu, ep, vp, ea, va;
  pw_general(rs, pw_u, eu, vu);
  pw_general(rs, pw_p, ep, vp);
  pw_general(rs, pw_a, ea, va);
  // The stiffness curve enters with its sign reversed.
  const double al = -ea, val = -va;
  const double p = one_plus(zeta), m = one_minus(zeta);
  const double cp = std::cbrt(p), cm = std::cbrt(m);
  const double f = (p * cp + m * cm - 2.0) / fz_den;
  // The divisor is 3 fz_den, which makes this the same derivative as in fzeta.
  const double fp = 4.0 * (cp - cm) / 1.5595262993692391;
  const double z3 = zeta * zeta * zeta, z4 = z3 * zeta;
  // The same blend as in vwn_spin_rows with the terms multiplied out; zd below is its derivative
  // in zeta.
  ec = eu + al * f * (1.0 - z4) / fz0 + (ep - eu) * f * z4;
  const double vbar = vu + val * f * (1.0 - z4) / fz0 + (vp - vu) * f * z4;
  const double zd =
      al / fz0 * ((1.0 - z4) * fp - 4.0 * z3 * f) + (ep - eu) * (z4 * fp + 4.0 * z3 * f);
  vc_up = vbar + (1.0 - zeta) * zd;
  vc_dw = vbar - (1.0 + zeta) * zd;
}

// Non-relativistic unpolarized Slater energy and potential with the relativistic factors at
// beta = k/rs.
inline void rxc_unpolarized(double rs, double k, double& ex, double& vx) {
  // alb is asinh(beta). For small beta both correction factors tend to 1 and the plain Slater
  // values return; for large beta, at high density, both tend to -1/2, so energy and potential
  // change sign.
  const double beta = k / rs;
  const double sb = std::sqrt(1.0 + beta * beta);
  const double alb = std::log(beta + sb);
  const double vn = -2.0 / (3.273927602091437 * rs);
  const double en = 0.75 * vn;
  vx = vn * (1.5 * alb / (beta * sb) - 0.5);
  const double t = (beta * sb - alb) / (beta * beta);
  ex = en * (1.0 - 1.5 * t * t);
}

}  // namespace

// ---- exchange ----

void slater(double rs, double& ex, double& vx) {
  // eps varies as n^(1/3), so the potential is 4/3 of it: 0.45817 * 4/3 = 0.61089.
  ex = -0.45816529328314265 / rs;
  vx = -0.6108870577108568 / rs;
}

void slater1(double rs, double& ex, double& vx) {
  // Both numbers are 3/2 of those in slater.
  ex = -0.687247939924714 / rs;
  vx = -0.9163305865662853 / rs;
}

void slater_rxc(double rs, double& ex, double& vx) {
  rxc_unpolarized(rs, 0.014004774639227655, ex, vx);
}

void slaterkzk(double rs, double vol, double& ex, double& vx) {
  const double l = std::cbrt(vol);
  const double l2 = l * l, l3 = l2 * l;
  // Above this radius the energy is held constant; vol = 1000 gives l = 10 and rc = 4.924.
  const double rc = 0.5 * l * 0.9847450218426965;
  if (rs <= rc) {
    // The factor 0.5 brings the leading term to the slater coefficient, 0.5 * 0.91633 = 0.45817.
    // The potential differentiates at fixed vol.
    ex = 0.5 * (-0.9163305865662853 / rs - 2.2037 * rs / l2 + 0.471 * rs * rs / l3);
    vx = 0.5 * (-3.665322346265141 / rs - 4.4074 * rs / l2 + 0.471 * rs * rs / l3) / 3.0;
  } else {
    // A constant eps has v = eps, hence the equal results. The energy is continuous at rc, while
    // the potential steps.
    ex = 0.5 * (-0.9163305865662853 / rc - 2.2037 * rc / l2 + 0.471 * rc * rc / l3);
    vx = ex;
  }
}

namespace {
inline void slater_spin_scaled(double rho, double zeta, double cv, double ce, double& ex,
                               double& vx_up, double& vx_dw) {
  const double p = one_plus(zeta), m = one_minus(zeta);
  // p * rho is twice the up density, so a channel follows the unpolarized formula at density 2
  // n_up. The energy then weights the channels with their shares p/2 and m/2. At rho = 0 the
  // results are zero, with no division involved.
  const double rp = std::cbrt(p * rho), rm = std::cbrt(m * rho);
  vx_up = cv * rp;
  vx_dw = cv * rm;
  ex = 0.5 * (p * ce * rp + m * ce * rm);
}
}  // namespace

void slater_spin(double rho, double zeta, double& ex, double& vx_up, double& vx_dw) {
  slater_spin_scaled(rho, zeta, -0.9847450218426964, -0.7385587663820223, ex, vx_up, vx_dw);
}

void slater1_spin(double rho, double zeta, double& ex, double& vx_up, double& vx_dw) {
  // Both constants are 3/2 of those in slater_spin.
  slater_spin_scaled(rho, zeta, -1.4771175327640447, -1.1078381495730336, ex, vx_up, vx_dw);
}

void slater_rxc_spin(double rho, double zeta, double& ex, double& vx_up, double& vx_dw) {
  // rs divides by rho, so an empty point has to leave here.
  if (rho <= 0.0) {
    ex = vx_up = vx_dw = 0.0;
    return;
  }
  constexpr double c213 = 1.2599210498948732;  // 2^(1/3)
  const double rs = std::pow(0.238732414637843 / rho, third);
  double ep, vp;
  rxc_unpolarized(rs, 0.014, ep, vp);
  double f, fp;
  fzeta(zeta, f, fp);
  // Full polarization multiplies the exchange energy by 2^(1/3), so r is the gap between the
  // polarized and unpolarized values, about 0.26 ep.
  const double r = (c213 - 1.0) * ep;
  ex = ep + f * r;
  const double vpp = vp + f * (c213 - 1.0) * vp;
  vx_up = vpp + (1.0 - zeta) * fp * r;
  vx_dw = vpp - (1.0 + zeta) * fp * r;
}

void slater_spin_vec(fview<const double, 1> rho, fview<const double, 1> zeta, fview<double, 2> out,
                     int m) {
  if (m < 1) return;
  // The pointers advance by one, so the points must be contiguous, with at least m of them in rho,
  // zeta and the columns of out.
  const double* r = rho.data();
  const double* z = zeta.data();
  double* vu = out.column(1).data();
  double* vd = out.column(2).data();
  double* e = out.column(3).data();
  for (int i = 0; i < m; ++i) slater_spin(r[i], z[i], e[i], vu[i], vd[i]);
}

// ---- correlation ----

void pz(double rs, int iflag, double& ec, double& vc) {
  // An iflag other than 2 selects the standard set.
  const int k = iflag == 2 ? 1 : 0;
  const double a = pz_a[k], b = pz_b[k], c = pz_c[k], d = pz_d[k];
  if (rs < 1.0) {
    const double lnrs = std::log(rs);
    ec = a * lnrs + b + c * rs * lnrs + d * rs;
    // By the rule v = eps - (rs/3) d eps/d rs, a ln rs adds -a/3 and c rs ln rs adds -c rs/3.
    vc = a * lnrs + (b - a / 3.0) + 2.0 / 3.0 * c * rs * lnrs + (2.0 * d - c) / 3.0 * rs;
  } else {
    const double rs12 = std::sqrt(rs);
    const double ox = 1.0 + pz_b1[k] * rs12 + pz_b2[k] * rs;
    // The same rule scales the square-root term by 7/6 and the linear term by 4/3.
    const double dox = 1.0 + 7.0 / 6.0 * pz_b1[k] * rs12 + 4.0 / 3.0 * pz_b2[k] * rs;
    ec = pz_gc[k] / ox;
    vc = ec * dox / ox;
  }
}

void pz_polarized(double rs, double& ec, double& vc) {
  constexpr double a = 0.01555, b = -0.0269, c = 0.0007, d = -0.0048, gc = -0.0843, b1 = 1.3981,
                   b2 = 0.2611;
  if (rs < 1.0) {
    const double lnrs = std::log(rs);
    ec = a * lnrs + b + c * rs * lnrs + d * rs;
    // The constants are multiplied out: b - a/3 = -0.03208, 2c/3 and (2d - c)/3. Those of dox
    // below are 7/6 b1 and 4/3 b2, so they must follow any change of the parameters.
    vc = a * lnrs - 0.03208333333333333 + 0.00046666666666666666 * rs * lnrs -
         0.003433333333333333 * rs;
  } else {
    const double rs12 = std::sqrt(rs);
    const double ox = 1.0 + b1 * rs12 + b2 * rs;
    const double dox = 1.0 + 1.6311166666666665 * rs12 + 0.3481333333333333 * rs;
    ec = gc / ox;
    vc = ec * dox / ox;
  }
}

void pz_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw) {
  double eu, vu, ep, vp, f, fp;
  pz(rs, 1, eu, vu);
  pz_polarized(rs, ep, vp);
  fzeta(zeta, f, fp);
  // One f(zeta) joins the two curves, with no stiffness term as in the VWN and Perdew-Wang forms.
  ec = eu + f * (ep - eu);
  const double vbar = vu + f * (vp - vu);
  vc_up = vbar + (ep - eu) * fp * (1.0 - zeta);
  vc_dw = vbar + (ep - eu) * fp * (-1.0 - zeta);
}

namespace {
// Differentiates vc with respect to rs, then converts to a density derivative. iflag picks the
// density branch here, not the parameter set as in pz, and rs is not tested against it: the caller
// decides.
inline double dpz_curve(double rs, int iflag, double a, double c23, double dc3, double gc,
                        double b1, double b2, double a1, double a2) {
  double dmrs;
  if (iflag == 1) {
    dmrs = a / rs + c23 * (std::log(rs) + 1.0) + dc3;
  } else {
    const double x = std::sqrt(rs);
    const double den = 1.0 + x * (b1 + b2 * x);
    // Slope in x = sqrt(rs) of gc (1 + a1 x + a2 x^2) / den^2, the potential of the branch rs >=
    // 1.
    const double dmx =
        gc * ((a1 + 2.0 * a2 * x) * den - 2.0 * (b1 + 2.0 * b2 * x) * (1.0 + x * (a1 + a2 * x))) /
        (den * den * den);
    dmrs = 0.5 * dmx / x;
  }
  // From n = 3 / (4 pi rs^3) follows d rs/d n = -(4 pi/9) rs^4.
  return -12.566370614359172 / 9.0 * rs * rs * rs * rs * dmrs;
}
}  // namespace

double dpz(double rs, int iflag) {
  // The standard set of pz in derived form: 0.00133 = 2c/3, -0.0084 = (2d - c)/3, 1.22838 = 7/6 b1
  // and 0.44453 = 4/3 b2.
  return dpz_curve(rs, iflag, 0.0311, 0.0013333333333333333, -0.0084, -0.1423, 1.0529, 0.3334,
                   1.2283833333333332, 0.4445333333333333);
}

double dpz_polarized(double rs, int iflag) {
  return dpz_curve(rs, iflag, 0.01555, 0.00046666666666666666, -0.003433333333333333, -0.0843,
                   1.3981, 0.2611, 1.6311166666666665, 0.34813333333333335);
}

void pzkzk(double rs, double vol, double& ec, double& vc) {
  // Fit coefficients of the finite-size term, single-precision values widened to double.
  constexpr double a1 = 0.11819999665021896, a2 = 1.1655999422073364, a3 = -5.288400173187256,
                   a4 = -1.1232999563217163, b3 = -7.932600259780884, b4 = -2.2465999126434326,
                   lin = 2.203700065612793, lin2 = 4.407400131225586;
  const double l = std::cbrt(vol);
  const double l2 = l * l, l3 = l2 * l;
  // rk and rcut split rs into three ranges: the corrected fit, a joining cubic, and zero. For vol
  // = 1000 they are 2.710 and 7.816.
  const double rk = 0.5 * l / 1.8452701486440284;
  const double rcut = 0.781592641796772 * l;
  auto corrected = [&](double x, double& e, double& v) {
    double epz, vpz;
    pz(x, 1, epz, vpz);
    const double lnx = std::log(x);
    const double g = a1 * x * lnx + a2 * x + a3 * x * std::sqrt(x) + a4 * x * x;
    // gp is dg/dx, so b3 = 3/2 a3 and b4 = 2 a4 have to follow a3 and a4.
    const double gp = a1 * (1.0 + lnx) + a2 + b3 * std::sqrt(x) + b4 * x;
    e = epz + 0.5 * (g / l3 + lin * x / l2);
    v = vpz + 0.5 * (g / l3 + lin2 * x / (3.0 * l2) - x * gp / (3.0 * l3));
  };
  if (rk >= rs) {
    corrected(rs, ec, vc);
    return;
  }
  if (rs > rcut) {
    ec = vc = 0.0;
    return;
  }
  double ek, vk;
  corrected(rk, ek, vk);
  const double d = rcut - rk;
  const double t = rcut * rcut - rk * rk;
  // m is d ec/d rs at rk, recovered from ek and vk. The cubic a0 + b rs + u rs^2 + c rs^3 matches
  // value and slope at rk and has zero value and slope at rcut, which keeps both ec and vc
  // continuous at the two ends.
  const double m = 3.0 * (ek - vk) / rk;
  const double ll = 3.0 * ek - rk * m;
  const double u = (2.0 * rcut * rcut * m * d + ll * t) /
                   (4.0 * rcut * d * t - 4.0 * rcut * rcut * d * d - t * t);
  const double b = -(t * u + ll) / (2.0 * d);
  const double c = -(2.0 * d * u + m) / (3.0 * t);
  const double a0 = -rcut * (rcut * u + 2.0 * b) / 3.0;
  ec = a0 + b * rs + u * rs * rs + c * rs * rs * rs;
  // c drops out: rs^3 is proportional to 1/n, so that term adds only a constant to n eps.
  vc = a0 + 2.0 / 3.0 * b * rs + u * rs * rs / 3.0;
}

void padefit(double x, int i, bool rpa, double& g, double& dg) {
  // i counts from 1 and indexes the table directly, so it must be 1, 2 or 3.
  pade(x, (rpa ? rpa_rows : vwn_rows)[i - 1], g, dg);
}

void vwn(double rs, double& ec, double& vc) {
  pade(std::sqrt(rs), vwn_rows[0], vwn1_derived, ec, vc);
}

void vwn1_rpa(double rs, double& ec, double& vc) {
  pade(std::sqrt(rs), rpa_rows[0], rpa1_derived, ec, vc);
}

void vwn_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw) {
  vwn_spin_rows(vwn_rows, rs, zeta, ec, vc_up, vc_dw);
}

void vwn1_rpa_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw) {
  vwn_spin_rows(rpa_rows, rs, zeta, ec, vc_up, vc_dw);
}

void pw_unpolarized(double rs, int iflag, double& ec, double& vc) {
  // This set has its own expansions below rs = 1 and above 100; exactly 1 and 100 take the
  // interpolation. Other iflag values use one curve throughout.
  if (iflag == 2) {
    if (rs < 1.0) {
      const double lnrs = std::log(rs);
      ec = 0.031091 * lnrs - 0.046644 + 0.00664 * rs * lnrs - 0.01043 * rs;
      vc = 0.031091 * lnrs - 0.057007666666666665 + 0.004426666666666666 * rs * lnrs -
           0.009166666666666667 * rs;
      return;
    }
    if (rs > 100.0) {
      const double rsm32 = 1.0 / (rs * std::sqrt(rs));
      ec = 1.4408 * rsm32 - 0.4335 / rs;
      // rs^(-3/2) gains the factor 3/2 and 1/rs the factor 4/3: 1.5 * 1.4408 = 2.1612.
      vc = 2.1612 * rsm32 - 0.578 / rs;
      return;
    }
    constexpr pw_curve ob = {
        0.062182, 0.026481, 7.5957, 3.5876, -0.46647, 0.13354, 0.020727333333333334};
    pw_general(rs, ob, ec, vc);
    return;
  }
  pw_general(rs, pw_u, ec, vc);
}

void pw_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw) {
  pw_spin_point(rs, zeta, ec, vc_up, vc_dw);
}

void pw_spin_vec(fview<const double, 1> rs, fview<const double, 1> zeta, fview<double, 2> out,
                 int m) {
  if (m < 1) return;
  const double* r = rs.data();
  const double* z = zeta.data();
  double* vu = out.column(1).data();
  double* vd = out.column(2).data();
  double* e = out.column(3).data();
  for (int i = 0; i < m; ++i) pw_spin_point(r[i], z[i], e[i], vu[i], vd[i]);
}

// c[0] is A itself, where pw_curve holds 2A, and dg is the plain slope rather than a potential. r
// must be positive, since both sum and rs12 are divisors.
void pwcorr(double r, const double c[6], double& g, double& dg) {
  const double a = c[0], a1 = c[1], b1 = c[2], b2 = c[3], b3 = c[4], b4 = c[5];
  const double rs12 = std::sqrt(r), rs32 = r * rs12, rs2 = r * r;
  const double sum = b1 * rs12 + b2 * r + b3 * rs32 + b4 * rs2;
  const double arg = 1.0 + 1.0 / (2.0 * a * sum);
  g = -2.0 * a * (1.0 + a1 * r) * std::log(arg);
  dg = -2.0 * a * a1 * std::log(arg) +
       (1.0 + a1 * r) * (b1 / (2.0 * rs12) + b2 + 1.5 * b3 * rs12 + 2.0 * b4 * r) /
           (sum * sum * arg);
}

void lyp(double rs, double& ec, double& vc) {
  // 0.2533 and 0.349 times (4 pi/3)^(1/3); 0.132 times the Fermi constant 2.871234.
  constexpr double a = 0.04918, c = 0.4083175619523719, d = 0.5625851919517479;
  // 0.379 is 0.132 * 2.871234. As rs goes to 0, ec stays finite and tends to -0.04918 * 1.379 =
  // -0.0678.
  const double ecrs = 0.3790028880248412 * std::exp(-c * rs);
  const double ox = 1.0 / (1.0 + d * rs);
  ec = -a * ox * (1.0 + ecrs);
  vc = ec - rs / 3.0 * a * ox * (d * ox + ecrs * (d * ox + c));
}

void lsd_lyp(double rho, double zeta, double& ec, double& vc_up, double& vc_dw) {
  constexpr double small = 1e-24;
  constexpr double cc = 0.2533, dd = 0.349;
  constexpr double k = 0.236705143194386;  // 2^(11/3) * 2.871234 * 0.04918 * 0.132
  double ra = 0.5 * rho * (1.0 + zeta);
  double rb = 0.5 * rho * (1.0 - zeta);
  // Full polarization makes one spin density zero, and the floor keeps 1/ra and 1/rb finite. rho
  // itself has no floor and must be positive.
  if (!(ra >= small)) ra = small;  // also replaces a NaN
  if (!(rb >= small)) rb = small;
  const double ra83 = std::pow(ra, 8.0 / 3.0), rb83 = std::pow(rb, 8.0 / 3.0);
  const double rm3 = std::pow(rho, -third);
  const double dr = 1.0 + dd * rm3;
  const double e1 = 0.19672 * ra * rb / (rho * dr);
  const double rm3_4 = rm3 * rm3 * rm3 * rm3;
  const double w = std::exp(-cc * rm3) * std::pow(rm3, 11.0) / dr;
  // dw is d w/d rho, taken through rm3 with d rm3/d rho = -rm3^4 / 3.
  const double dw = -third * rm3_4 * w * (11.0 / rm3 - cc - dd / dr);
  const double s = ra83 + rb83;
  ec = (-e1 - k * w * ra * rb * s) / rho;
  // Derivative of rho ec with respect to ra: 0.11633 is 0.349/3, and 11/3 is 1 + 8/3 from ra *
  // ra83. vc_dw is the same expression with the spins exchanged, so the two change together.
  vc_up = -e1 * (0.11633333333333332 * rm3_4 / dr + 1.0 / ra - 1.0 / rho) -
          k * (dw * ra * rb * s + w * rb * (11.0 / 3.0 * ra83 + rb83));
  vc_dw = -e1 * (0.11633333333333332 * rm3_4 / dr + 1.0 / rb - 1.0 / rho) -
          k * (dw * ra * rb * s + w * ra * (11.0 / 3.0 * rb83 + ra83));
}

void wigner(double rs, double& ec, double& vc) {
  const double x = pi34 / rs;
  const double den = 1.0 + 12.57 * x;
  ec = -0.738 * x * 0.959 / den;
  // 0.943656 is 4/3 * 0.738 * 0.959, and 8.8963 is 12.57 * 0.738 * 0.959.
  vc = -x * (0.943656 + 8.8963 * x) / (den * den);
}

void hl(double rs, double& ec, double& vc) {
  const double x = rs / 21.0;
  const double aln = std::log(1.0 + 21.0 / rs);
  // In eps - (rs/3) d eps/d rs the polynomial terms cancel, which leaves just the logarithm. At rs
  // = 21, x = 1 and vc = -0.0225 ln 2 = -0.0156.
  vc = -0.0225 * aln;
  ec = -0.0225 * ((1.0 + x * x * x) * aln - x * x + 0.5 * x - third);
}

void gl(double rs, double& ec, double& vc) {
  const double x = rs / 11.4;
  const double aln = std::log(1.0 + 1.0 / x);
  vc = -0.0333 * aln;
  // Same form as hl with another length and prefactor. For large x, x^3 aln approaches x^2 - x/2 +
  // 1/3, so the bracket is a small difference of large terms.
  ec = -0.0333 * ((1.0 + x * x * x) * aln - third + x * (0.5 - x));
}

}  // namespace sorvane
