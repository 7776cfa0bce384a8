/*
 * Evaluates exchange gradient corrections at one density point, together with their density and
 * gradient potentials. Most kernels supply only an enhancement factor in s, as F - 1 and F'/s, and
 * leave the conversion to energy and potentials to reduced_gradient_exchange. The Becke, SOGGA,
 * Perdew-Wang 91 and OPTX kernels carry out their own chain rule in their own variables. pbex
 * picks a factor by form number, and pbex_vec applies it over arrays with a threshold. No state is
 * kept between calls.
 */
#include "xc/gga_exchange.hpp"

#include <cmath>

#include "runtime/error_handler.hpp"

namespace sorvane {

namespace {

// An enhancement factor at s: F(s) - 1 and F'(s)/s. Carrying F'/s instead of F' keeps v2x
// finite at zero gradient, where F' and |grad rho| vanish together.
struct enhancement {
  double f1;
  double fs;
};

// sx = rho ex0 (F - 1), v1x = (4/3) ex0 [(F - 1) - s F'], v2x = ex0 F' / (2 kF |grad rho|)
// with ex0 = -(3/(4 pi)) kF the exchange energy per electron of the uniform gas.
template <class Factor>
void reduced_gradient_exchange(double rho, double grho, Factor factor, double& sx, double& v1x,
                               double& v2x) {
  // Since s ~ rho^(-4/3) and rho ex0 ~ rho^(4/3), both parts of v1x carry the factor 4/3. A factor
  // function therefore needs to know nothing about the density.
  const double r13 = std::cbrt(rho);
  const double kf = 3.093667726280136 * r13;  // (3 pi^2 rho)^(1/3)
  const double s = std::sqrt(grho) / (6.18733545256027 * rho * r13);
  const double ex0 = -0.238732414637843 * kf;
  const enhancement e = factor(s);
  sx = rho * ex0 * e.f1;
  v1x = ex0 * e.f1 + ex0 * e.f1 / 3.0 - 4.0 / 3.0 * s * s * ex0 * e.fs;
  // F' = s fs with s = |grad rho|/(2 kF rho), so the |grad rho| of the denominator cancels and no
  // division by the gradient is left.
  v2x = ex0 * e.fs / (4.0 * kf * kf * rho);
}

enhancement pbe_form(double s, double mu, double kappa) {
  const double u = s * s;
  const double d = 1.0 + mu * u / kappa;
  // F - 1 starts as mu s^2 and saturates at kappa. With mu = 0.21951, kappa = 0.804 and s = 1: d =
  // 1.273, F - 1 = 0.172 and F'/s = 0.271.
  return {kappa - kappa / d, 2.0 * mu / (d * d)};
}

// PBEsol joined to the large-gradient form 0.5217 s^(-1/2) by the weight s^4 (1+s^2)/(s^6+100).
enhancement q2d_form(double s) {
  constexpr double mu = 0.12345679012345678;
  const double u = s * s;
  const double dsol = 1.0 + mu * u / 0.804;
  const double fsol1 = 0.804 - 0.804 / dsol;
  const double dfsol = mu / (dsol * dsol);  // d Fsol / d s^2
  // Must come before f2 and df2, whose inverse powers of s are infinite here and would turn the
  // products with the zero weight into NaN.
  if (s == 0.0) return {0.0, 2.0 * dfsol};  // the weight and its slope vanish there
  const double f2 = 0.5217 / std::sqrt(s);
  const double df2 = -0.25 * 0.5217 / (u * std::sqrt(s));  // d F2 / d s^2
  const double den = u * u * u + 100.0;
  // Passes 1 at s^2 = 10 (s = 4 gives 4352/4196 = 1.037) and then tends back to 1, so 1 - w can be
  // slightly negative.
  const double w = u * u * (1.0 + u) / den;
  const double dw = ((2.0 * u + 3.0 * u * u) * den - 3.0 * u * u * u * u * (1.0 + u)) / (den * den);
  const double fsol = 1.0 + fsol1;
  // Everything here is differentiated in u = s^2; the factor 2 on return converts to F'/s, because
  // dF/ds = 2 s dF/du.
  const double dfdu = dfsol * (1.0 - w) + dw * (f2 - fsol) + w * df2;
  return {fsol1 + w * (f2 - fsol), 2.0 * dfdu};
}

// optB88 in the reduced gradient; the coefficients are the single-precision 0.22 and 0.22/1.2.
enhancement optb88_form(double s) {
  constexpr double a = 0.2199999988079071, b = 0.1833333323399226, c = 7.795554328053268;
  const double cs = c * s;
  const double as = std::asinh(cs);
  const double d = 1.0 + b * s * as;
  // The second term is the derivative of s asinh(c s) in the denominator. Dividing F' by s leaves
  // one power of s in it, so at s = 0 only 2a remains.
  return {a * s * s / d, 2.0 * a / d - a * s / (d * d) * b * (as + cs / std::sqrt(1.0 + cs * cs))};
}

// optB86b; mu is the single-precision 0.1234.
enhancement optb86b_form(double s) {
  constexpr double mu = 0.1234000027179718;
  const double u = s * s;
  const double p = 1.0 + mu * u;
  // The derivative collapses because p - 0.8 mu u = 1 + 0.2 mu u; the leading 0.2468 is 2 mu and
  // must change with it.
  return {mu * u / std::pow(p, 0.8),
          0.2468000054359436 * (1.0 + 0.19999999999999996 * mu * u) / std::pow(p, 1.8)};
}

// Engel-Vosko Pade form in s^2.
enhancement ev93_form(double s) {
  const double u = s * s;
  const double p = 1.0 + u * (1.647127 + u * (0.980118 + u * 0.017399));
  const double q = 1.0 + u * (1.523671 + u * (0.367229 + u * 0.011282));
  const double dp = 1.647127 + u * (1.960236 + u * 0.05219700000000001);
  const double dq = 1.523671 + u * (0.734458 + u * 0.033846);
  // Quotient rule arranged to reuse p/q; dp and dq are derivatives in s^2, hence the factor 2.
  return {p / q - 1.0, 2.0 * (dp - dq * p / q) / q};
}

// (1 + a1 s^2 + a2 s^4 + a3 s^6)^(1/15), the Perdew-Wang 86 family; d1, d2, d3 are the held
// derivative coefficients 2 a1, 4 a2, 6 a3.
enhancement pw86_family(double s, double a1, double a2, double a3, double d1, double d2,
                        double d3) {
  const double u = s * s;
  // The d arguments are not derived from a1, a2 and a3, so a caller changing one set must change
  // the other. For rpw86_form, 2 x 1.851 = 3.702, 4 x 17.33 = 69.32 and 6 x 0.163 = 0.978.
  const double f = std::pow(1.0 + u * (a1 + u * (a2 + u * a3)), 1.0 / 15.0);
  const double f14 = std::pow(f, 14.0);
  return {f - 1.0, (d1 + u * (d2 + u * d3)) / (15.0 * f14)};
}

enhancement rpw86_form(double s) {
  return pw86_family(s, 1.851, 17.33, 0.163, 3.702, 69.32, 0.978);
}

}  // namespace

void pbex(double rho, double grho, int iflag, double& sx, double& v1x, double& v2x) {
  // Indexed by iflag - 1, for forms 1 to 3 only. Form 2 differs from form 1 in kappa, form 3 in
  // mu.
  static constexpr double mu[3] = {0.21951, 0.21951, 0.12345679012345678};
  static constexpr double kappa[3] = {0.804, 1.245, 0.804};
  switch (iflag) {
    case 1:
    case 2:
    case 3: {
      const double m = mu[iflag - 1], k = kappa[iflag - 1];
      reduced_gradient_exchange(
          rho, grho, [=](double s) { return pbe_form(s, m, k); }, sx, v1x, v2x);
      return;
    }
    case 4:
      reduced_gradient_exchange(rho, grho, q2d_form, sx, v1x, v2x);
      return;
    case 5:
      reduced_gradient_exchange(rho, grho, optb88_form, sx, v1x, v2x);
      return;
    case 6:
      reduced_gradient_exchange(rho, grho, optb86b_form, sx, v1x, v2x);
      return;
    case 7:
      reduced_gradient_exchange(rho, grho, ev93_form, sx, v1x, v2x);
      return;
    default:
      // This branch writes none of the outputs.
      errore("pbex", "unknown form of the enhancement factor", 1);
  }
}

void pbex_vec(fview<const double, 1> rho, fview<const double, 1> grho, int iflag,
              fview<double, 1> sx, fview<double, 1> v1x, fview<double, 1> v2x, int m,
              double thresh) {
  // Comes before the form check, so an empty range returns without an error even for an unknown
  // form.
  if (m < 1) return;
  if (iflag < 1 || iflag > 3) errore("pbex_vec", "unknown form of the enhancement factor", 1);
  // Raw pointers indexed with unit stride: the views have to be contiguous and hold at least m
  // points.
  const double* r = rho.data();
  const double* g = grho.data();
  double* s = sx.data();
  double* v1 = v1x.data();
  double* v2 = v2x.data();
  for (int i = 0; i < m; ++i) {
    // grho is a squared gradient, hence thresh squared. Both comparisons are false for NaN, so
    // such a point gets zeros as well.
    if (r[i] > thresh && g[i] > thresh * thresh) {
      pbex(r[i], g[i], iflag, s[i], v1[i], v2[i]);
    } else {
      s[i] = v1[i] = v2[i] = 0.0;
    }
  }
}

void c09x(double rho, double grho, double& sx, double& v1x, double& v2x) {
  reduced_gradient_exchange(
      rho, grho,
      [](double s) {
        // Differentiating in u and doubling turns 0.0617 into 0.1234 and gives 1.245 x 0.0483 =
        // 0.0601335 for the second term, so these constants change in pairs.
        const double u = s * s, y = 0.0483 * u;
        const double e = std::exp(-y), eh = std::exp(-0.5 * y);
        return enhancement{0.0617 * u * e + 1.245 * (1.0 - eh),
                           0.1234 * (1.0 - y) * e + 0.060133500000000006 * eh};
      },
      sx, v1x, v2x);
}

void wcx(double rho, double grho, double& sx, double& v1x, double& v2x) {
  reduced_gradient_exchange(
      rho, grho,
      [](double s) {
        constexpr double kappa = 0.804, c = 0.00793746933516;
        const double u = s * s, e = std::exp(-u);
        // Takes the place of mu s^2 in the PBE form. Near s = 0 its slope in s^2 is 0.123457 +
        // 0.096058 = 0.219515, close to the PBE mu, and the exponential then switches the second
        // part off.
        const double x =
            0.123456790123 * u + 0.0960581826415171 * u * e + std::log(1.0 + c * u * u);
        const double d = 1.0 + x / kappa;
        const double dx = 0.123456790123 + 0.0960581826415171 * e * (1.0 - u) +
                          0.01587493867032 * u / (1.0 + c * u * u);  // (dX/ds)/(2s)
        return enhancement{kappa - kappa / d, 2.0 * dx / (d * d)};
      },
      sx, v1x, v2x);
}

void rpw86(double rho, double grho, double& sx, double& v1x, double& v2x) {
  reduced_gradient_exchange(rho, grho, rpw86_form, sx, v1x, v2x);
}

void pw86(double rho, double grho, double& sx, double& v1x, double& v2x) {
  reduced_gradient_exchange(
      rho, grho,
      [](double s) { return pw86_family(s, 1.296, 14.0, 0.2, 2.592, 56.0, 1.2000000000000002); },
      sx, v1x, v2x);
}

void cx13(double rho, double grho, double& sx, double& v1x, double& v2x) {
  reduced_gradient_exchange(
      rho, grho,
      [](double s) {
        const double u = s * s;
        const double a = 0.021789 * u * u * u;
        const enhancement r = rpw86_form(s);
        const double f86 = 1.0 + r.f1;
        // Blend from the Pade form at small s to rPW86 at large s. The weight reaches 1/2 where
        // s^6 = 1.15/0.021789 = 52.8, at s about 1.94.
        const double w = a / (1.15 + a);
        // First the slope of w times F86, using 1 - w = 1.15/(1.15 + a), then the slope of the
        // Pade part, then that of rPW86 weighted by w. 0.130734 is 6 x 0.021789 and 0.18868 is 2 x
        // 0.09434.
        const double fs = 0.130734 * u * u * f86 / (1.15 + a) * (1.0 - w) +
                          (0.18868 * (1.0 + a) - 0.130734 * u * u * (1.0 + 0.09434 * u)) /
                              ((1.0 + a) * (1.0 + a)) +
                          r.fs * w;
        return enhancement{(1.0 + 0.09434 * u) / (1.0 + a) + w * f86 - 1.0, fs};
      },
      sx, v1x, v2x);
}

void b86b(double rho, double grho, int iflag, double& sx, double& v1x, double& v2x) {
  static constexpr double mus[3] = {0.2449, 0.1234, 0.1234};
  static constexpr double kappas[3] = {0.5757, 1.0, 0.711357};
  // Has to run before the tables are indexed with iflag - 1.
  if (iflag < 1 || iflag > 3) errore("b86b", "unknown parameter row", 1);
  const double mu = mus[iflag - 1], kappa = kappas[iflag - 1];
  reduced_gradient_exchange(
      rho, grho,
      [=](double s) {
        const double u = s * s;
        const double p = 1.0 + mu * u / kappa;
        // With kappa = 1 (row 2) this is the optb86b_form expression, with mu in double precision.
        return enhancement{mu * u / std::pow(p, 0.8),
                           2.0 * mu * (1.0 + 0.2 * mu * u / kappa) / std::pow(p, 1.8)};
      },
      sx, v1x, v2x);
}

void sogga(double rho, double grho, double& sx, double& v1x, double& v2x) {
  // c equals 0.552 x 0.005842246407168371. dfdx uses c for the slope of the exponential part, so
  // the identity has to hold for the potentials to match sx.
  constexpr double c = 0.003224920016756941;
  const double r13 = std::cbrt(rho);
  const double r43 = rho * r13;
  const double x = grho / (r43 * r43);
  const double y = 0.005842246407168371 * x;
  const double ey = std::exp(-y);
  const double f1 = 0.5 * (0.552 * (1.0 - ey) + c * x / (1.0 + y));
  const double dfdx = 0.5 * (c * ey + c / ((1.0 + y) * (1.0 + y)));
  sx = -0.7385587663820223 * r43 * f1;
  v2x = 2.0 * (-0.7385587663820223 * r43) * dfdx / (r43 * r43);
  // The first term differentiates rho^(4/3), the second x ~ rho^(-8/3).
  v1x = -0.9847450218426964 * r13 * f1 + 8.0 / 3.0 * (x / rho) * 0.7385587663820223 * r43 * dfdx;
}

void becke88(double rho, double grho, double& sx, double& v1x, double& v2x) {
  constexpr double beta = 0.0042, two13 = 1.259921049894873;
  const double r13 = std::cbrt(rho);
  const double r43 = rho * r13;
  // The 2^(1/3) makes x the reduced gradient of one spin channel holding half the density and half
  // the gradient. The result thus equals 2 becke88_spin(rho/2, grho/4).
  const double x = two13 * std::sqrt(grho) / r43;
  const double a = std::sqrt(1.0 + x * x);
  const double d = 1.0 + 0.0252 * x * std::log(x + a);
  // e is x d' - d with d' the x derivative of d; the logarithms cancel. At x = 0, e = -1 and d =
  // 1, so v2x tends to a finite negative value while v1x vanishes.
  const double e = 0.0252 * x * x / a - 1.0;
  sx = -two13 * (grho / r43) * beta / d;
  v1x = -1.0582673679787997 * beta * x * x * r13 * e / (d * d);
  v2x = 0.005291668409558466 * (e - d) / (r43 * d * d);
}

void becke88_spin(double rho, double grho, double& sx, double& v1x, double& v2x) {
  constexpr double beta = 0.0042;
  const double r13 = std::cbrt(rho);
  const double r43 = rho * r13;
  // No 2^(1/3) here, because rho and grho already belong to a single channel.
  const double x = std::sqrt(grho) / r43;
  const double a = std::sqrt(1.0 + x * x);
  const double d = 1.0 + 0.0252 * x * std::log(x + a);
  const double e = 0.0252 * x * x / a - 1.0;
  sx = -beta * (grho / r43) / d;
  v1x = -4.0 / 3.0 * beta * x * x * r13 * e / (d * d);
  v2x = beta * (e - d) / (r43 * d * d);
}

void becke86b(double rho, double grho, double& sx, double& v1x, double& v2x) {
  // rs is the density of one spin channel and gs its squared gradient, for an unpolarized system;
  // rs is not a radius here.
  const double rs = 0.5 * rho, gs = 0.25 * grho;
  const double b = rs * std::cbrt(rs);
  const double x2 = gs / (b * b);
  const double p = 1.0 + 0.007 * x2;
  const double f = std::pow(p, -0.8);
  sx = -0.0075 * (gs / b) * f;
  const double gbr = gs / (b * rs);
  // Half the energy prefactor: sx sums two equal channels, and a change in rho changes each
  // channel density by half as much. The 0.0149333 is 0.8 x 0.007 x 8/3.
  v1x = -0.00375 * (gbr * x2 * 0.014933333333333333 * f / p - 4.0 / 3.0 * gbr * f);
  v2x = -0.00375 * (f / b - x2 * 0.005600000000000001 * f / (p * b));
}

void ggax(double rho, double grho, double& sx, double& v1x, double& v2x) {
  constexpr double c = -0.019292021296426;
  const double rm43 = 1.0 / (rho * std::cbrt(rho));
  const double s = 0.161620459673995 * std::sqrt(grho) * rm43;
  const double s2 = s * s;
  // The Gaussian lowers the numerator at small s: at s = 0, n = 0.2743 - 0.1508 = 0.1235.
  const double e = 0.1508 * std::exp(-100.0 * s2);
  const double root = std::sqrt(1.0 + 60.771379360000005 * s2);
  const double as = std::log(7.7956 * s + root);
  const double n = 0.2743 - e - 0.004 * s2;
  const double m = 1.0 + 0.19645 * s * as + 0.004 * s2 * s2;
  sx = c * grho * rm43 * n / m;
  // Logarithmic derivative of n/m in s. Both potentials reuse it as s q, since s varies as
  // sqrt(grho) and as rho^(-4/3).
  const double q =
      (200.0 * e - 0.008) * s / n - (0.19645 * (7.7956 * s / root + as) + 0.016 * s2 * s) / m;
  v2x = c * rm43 * (n / m) * (2.0 + s * q);
  v1x = -4.0 / 3.0 * (sx / rho) * (1.0 + s * q);
}

void optx(double rho, double grho, double& sx, double& v1x, double& v2x) {
  constexpr double two13 = 1.259921049894873, gam = 0.006, a2 = 1.43169;
  if (rho <= 1e-30) {
    sx = v1x = v2x = 0.0;
    return;
  }
  // ag has to be reset together with g, as x is built from ag while v2x divides by g; 1.2599e-05
  // is 2^(1/3) sqrt(1e-10).
  double g = grho, ag = two13 * std::sqrt(grho);
  if (!(g >= 1e-10)) {  // also a NaN
    g = 1e-10;
    ag = 1.259921049894873e-05;
  }
  const double r43 = rho * std::cbrt(rho);
  const double x = ag / r43;
  const double den = 1.0 + gam * x * x;
  const double u = gam * x * x / den;
  sx = -(0.9784571170284421 + a2 * u * u) * r43 / two13;
  // c is -g v2x. v1x can reuse it because x^2 ~ g rho^(-8/3) ties the density derivative to the
  // gradient derivative.
  const double c = r43 * a2 * u * u * 3.174802103936399 / den;
  v2x = -c / g;
  v1x = 4.0 / 3.0 * (c + sx) / rho;
}

}  // namespace sorvane
