/*
 * Evaluates TPSS and M06-L exchange and correlation at one point by writing only the energies as
 * formulas over dual numbers and reading the potentials from the derivative slots. Each energy
 * function seeds its inputs as independent variables. Parts that come with ready-made potentials,
 * such as the local and PBE pieces, are joined in through the chain rule. The public functions
 * apply the thresholds, call an energy function and rescale its slots to the v1, v2, v3
 * conventions. The factors of two there follow from v2 being twice the derivative along the
 * squared gradient and from spin scaling.
 */
#include "xc/metagga_kernels.hpp"

#include <cmath>

#include "runtime/error_handler.hpp"
#include "xc/dual.hpp"
#include "xc/gga_correlation.hpp"
#include "xc/lda_kernels.hpp"

namespace sorvane {

namespace {

using d3 = dual<3>;  // along (rho, grho, tau)
using d6 = dual<6>;

constexpr double pi34 = 0.6203504908994;  // (3/(4 pi))^(1/3)
// Threshold for densities, kinetic-energy densities and gradient moduli. Gradient tests take the
// square root first, so a squared gradient counts down to 1e-20.
constexpr double small = 1e-10;
constexpr double zeta_single = 0.9999999999;  // stands for a fully polarized channel in PBE

// The root r = sqrt((0.36 z^2 + p^2)/2) of TPSS. At z = p = 0 (zero gradient) it
// is a cone in (z, p); both grow linearly with the gradient there, so each partial derivative
// is the cone evaluated along that input's direction.
template <int N>
dual<N> tpss_root(const dual<N>& z, const dual<N>& p) {
  const dual<N> arg = 0.5 * (0.36 * z * z + p * p);
  // The ordinary square root divides by its own value in the derivative, so it is used only away
  // from zero. At zero, an input with z.d = 0 and p.d = 2 gets the slope sqrt(0.5 * 4) = 1.414.
  if (arg.v > 0.0) return sqrt(arg);
  dual<N> r(0.0);
  for (int k = 0; k < N; ++k) r.d[k] = std::sqrt(0.5 * (0.36 * z.d[k] * z.d[k] + p.d[k] * p.d[k]));
  return r;
}

// TPSS exchange enhancement factor.
d3 tpss_fx(const d3& rho, const d3& grho, const d3& tau) {
  constexpr double kappa = 0.804;
  const d3 r83 = pow(rho, 8.0 / 3.0);
  const d3 tauw = grho / (8.0 * rho);
  const d3 z = tauw / tau;
  const d3 p = grho / (38.28312000250924 * r83);
  const d3 tauunif = 2.8712340001881933 * pow(rho, 5.0 / 3.0);
  // The absolute value keeps alpha non-negative when tau falls below the von Weizsaecker value
  // tauw.
  const d3 alpha = abs(tau - tauw) / tauunif;
  // The radicand is smallest at alpha = 0.5, where it is 0.9, so the root never reaches zero. In a
  // uniform gas p = 0 and alpha = 1, which makes q zero.
  const d3 q = 0.45 * (alpha - 1.0) / sqrt(1.0 + 0.4 * alpha * (alpha - 1.0)) + 2.0 / 3.0 * p;
  const d3 z2 = z * z;
  const d3 opz = 1.0 + z2;
  const d3 num = (0.12345679012345678 + 1.59096 * z2 / (opz * opz)) * p +
                 0.07209876543209877 * q * q - 0.18024691358024691 * q * tpss_root(z, p) +
                 0.01895718784525778 * p * p + 0.11020071474751965 * z2 + 0.33738687 * p * p * p;
  const d3 den = 1.0 + 1.239758040909596 * p;
  const d3 x = num / (den * den);
  // Interpolates between 1 at x = 0, the uniform gas, and the upper bound 1.804 for large x.
  return 1.804 - kappa / (1.0 + x / kappa);
}

// TPSS exchange energy per volume of an unpolarized density. The Slater potential is d(rho ex)/d
// rho = ex + rho ex', so the slope of the energy per electron handed to the chain rule is (vx -
// ex)/rho.
d3 tpss_x_energy(double rho, double grho, double tau) {
  const d3 r = d3::var(rho, 0), g = d3::var(grho, 1), t = d3::var(tau, 2);
  double ex0, vx0;
  slater(pi34 / std::cbrt(rho), ex0, vx0);
  const d3 ex = d3::chain(r, ex0, (vx0 - ex0) / rho);
  return r * ex * tpss_fx(r, g, t);
}

// Local correlation per electron of pw_spin at (rs of rho, zeta) as a function of the spin
// densities: rho eps has the partial derivatives v_up, v_dw.
template <int N>
dual<N> pw_eps(const dual<N>& ru, const dual<N>& rd, double zeta) {
  // zeta arrives as a plain number and must agree with ru and rd. Its variation is not lost,
  // because vu and vd are full derivatives of rho eps; dividing by the dual density then gives the
  // slopes of eps itself.
  const double rho = ru.v + rd.v;
  double ec, vu, vd;
  pw_spin(pi34 / std::cbrt(rho), zeta, ec, vu, vd);
  return dual<N>::chain(ru, rd, rho * ec, vu, vd) / (ru + rd);
}

// pbec_spin form 1 per electron at zeta (held fixed), as a function of the spin densities and
// of the squared total gradient.
template <int N>
dual<N> pbe_gc_eps(const dual<N>& ru, const dual<N>& rd, const dual<N>& grho, double zeta) {
  const double rho = ru.v + rd.v;
  double sc, vu, vd, v2;
  pbec_spin(rho, zeta, grho.v, 1, sc, vu, vd, v2);
  dual<N> r(sc);
  // v2 is twice the derivative along the squared gradient, hence the factor 0.5. The three-input
  // chain rule is written out slot by slot.
  for (int k = 0; k < N; ++k) r.d[k] = vu * ru.d[k] + vd * rd.d[k] + 0.5 * v2 * grho.d[k];
  return r / (ru + rd);
}

// One fully polarized channel of density r and squared gradient g: its PW plus PBE correlation
// per electron. The PBE part is taken at the fixed zeta = +-(1 - 1e-10).
template <int N>
dual<N> single_spin_eps(const dual<N>& r, const dual<N>& g, bool up) {
  const dual<N> zero(0.0);
  // The empty channel is a constant zero with no derivative slots set, so the result varies only
  // with the occupied channel.
  dual<N> e = up ? pw_eps(r, zero, 1.0) : pw_eps(zero, r, -1.0);
  if (std::sqrt(std::abs(g.v)) > small) {
    const double zs = up ? zeta_single : -zeta_single;
    double sc, vu, vd, v2;
    pbec_spin(r.v, zs, g.v, 1, sc, vu, vd, v2);
    // At fixed zeta a change of the density splits between the spins as (1 + zs)/2 and (1 - zs)/2.
    // For an up channel these weights are about 1 and 5e-11, so v1 is practically vu.
    const double v1 = 0.5 * ((1.0 + zs) * vu + (1.0 - zs) * vd);  // d sc / d rho at fixed zeta
    e = e + dual<N>::chain(r, g, sc, v1, 0.5 * v2) / r;
  }
  return e;
}

// TPSS correlation energy per volume of an unpolarized density. The two spins are identical, so
// one single-channel evaluation stands for both and the spin sum reduces to etil.
d3 tpss_c_energy(double rho, double grho, double tau) {
  const d3 r = d3::var(rho, 0), g = d3::var(grho, 1), t = d3::var(tau, 2);
  // Half the density has half the gradient and so a quarter of its square: rho = 2 and grho = 4
  // give rs = 1 and gs = 1.
  const d3 rs = 0.5 * r, gs = 0.25 * g;
  d3 etil(0.0);
  if (rs.v > small) etil = single_spin_eps(rs, gs, true);

  double ec, vc, sc, v1c, v2c;
  pw_unpolarized(pi34 / std::cbrt(rho), 1, ec, vc);
  pbec(rho, grho, 1, sc, v1c, v2c);
  // The two parts are normalized differently: ec is per electron, while sc is per volume and has
  // to be divided by the density.
  const d3 epbe = d3::chain(r, ec, (vc - ec) / rho) + d3::chain(r, g, sc, v1c, 0.5 * v2c) / r;
  // Takes the larger of the two energies. The whole dual is assigned, so the derivatives switch
  // branch together with the value.
  if (etil.v < epbe.v) etil = epbe;

  const d3 z = g / (8.0 * r * t);
  const d3 w = z * z;
  // The coefficients are C = 0.53 and 1 + C = 1.53. At z = 0 the result is epbe; at z = 1 with
  // etil equal to epbe it is 1.53 epbe - 1.53 epbe = 0, which is how self-correlation cancels.
  const d3 erev = epbe * (1.0 + 0.53 * w) - 1.53 * w * etil;
  return r * erev * (1.0 + 2.8 * z * w * erev);
}

// Polarized TPSS correlation along (rho_up, rho_dw, g_upup, g_updw, g_dwdw, tau).
d6 tpss_c_spin_energy(double rho, double zeta, const vec3& gu, const vec3& gd, double tau) {
  auto dot = [](const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  // The spin densities are seeded, not rho and zeta, so slots 0 and 1 are directly the two spin
  // potentials. For example rho = 2 and zeta = 0.5 give 1.5 and 0.5.
  const d6 ru = d6::var(0.5 * rho * (1.0 + zeta), 0), rd = d6::var(0.5 * rho * (1.0 - zeta), 1);
  const d6 guu = d6::var(dot(gu, gu), 2), gud = d6::var(dot(gu, gd), 3),
           gdd = d6::var(dot(gd, gd), 4), t = d6::var(tau, 5);
  const d6 r = ru + rd;
  // The polarization again, now carrying derivatives; the plain zeta serves only for the branches
  // and the library-style calls.
  const d6 z6 = (ru - rd) / r;
  const d6 gtot = guu + 2.0 * gud + gdd;

  // A fully polarized zeta is evaluated as the single channels are, at 1 - 1e-10: the PBE
  // potential of the empty channel diverges there.
  d6 epbe = pw_eps(ru, rd, zeta);
  if (std::sqrt(std::abs(gtot.v)) > small && zeta <= 1.0) {
    const double zc = std::abs(zeta) > zeta_single ? std::copysign(zeta_single, zeta) : zeta;
    epbe = epbe + pbe_gc_eps(ru, rd, gtot, zc);
  }

  d6 sum(0.0);  // sum over spins of (rho_s/rho) eps~_s
  // A channel at or below the threshold adds nothing. For the others the maximum with epbe is
  // taken per spin, before weighting by the spin's share of the density.
  if (ru.v > small) {
    d6 e = single_spin_eps(ru, guu, true);
    if (e.v < epbe.v) e = epbe;
    sum = sum + ru / r * e;
  }
  if (rd.v > small) {
    d6 e = single_spin_eps(rd, gdd, false);
    if (e.v < epbe.v) e = epbe;
    sum = sum + rd / r * e;
  }

  d6 c(0.0);
  // Beyond this polarization c stays zero, because the power -4/3 of the vanishing 1 - |zeta|
  // below would diverge. The energy then becomes epbe - w * sum, which still cancels at z = 1 when
  // sum equals epbe.
  if (std::abs(zeta) <= zeta_single) {
    // This is rho^4 |grad zeta|^2 / 4 written with the three gradient products, which avoids
    // differentiating zeta. For equal spins with equal gradients it is 1 - 2 + 1 = 0 times a
    // common factor, so c returns to the unpolarized 0.53.
    const d6 num = rd * rd * guu - 2.0 * ru * rd * gud + ru * ru * gdd;
    const d6 xi2 = num / (9.570780000627307 * pow(r, 14.0 / 3.0));
    const d6 zz = z6 * z6;
    const d6 c0 = 0.53 + zz * (0.87 + zz * (0.5 + zz * 2.26));
    const d6 b = 1.0 + 0.5 * xi2 * (pow(1.0 + z6, -4.0 / 3.0) + pow(1.0 - z6, -4.0 / 3.0));
    const d6 b2 = b * b;
    c = c0 / (b2 * b2);
  }

  const d6 z = gtot / (8.0 * r * t);
  const d6 w = z * z;
  const d6 erev = epbe * (1.0 + c * w) - (1.0 + c) * w * sum;
  return r * erev * (1.0 + 2.8 * z * w * erev);
}

// Turns derivatives along the gradient products into vectors along each spin gradient: g_upup
// contributes 2 gu and g_updw contributes the other spin's gradient. With slots 2 and 3 equal to
// 0.1 and 0.3, gu = 1 and gd = 2 along one axis, v2u is 0.2 + 0.6 = 0.8.
void spin_outputs(const d6& sc, const vec3& gu, const vec3& gd, double& v1u, double& v1d, vec3& v2u,
                  vec3& v2d, double& v3) {
  v1u = sc.d[0];
  v1d = sc.d[1];
  for (int k = 0; k < 3; ++k) {
    v2u[k] = 2.0 * sc.d[2] * gu[k] + sc.d[3] * gd[k];
    v2d[k] = 2.0 * sc.d[4] * gd[k] + sc.d[3] * gu[k];
  }
  v3 = sc.d[5];
}

// ---- M06-L ----

constexpr double cf = 9.115599744691192;  // (3/5)(6 pi^2)^(2/3)

// The leading coefficients of each pair of tables add up to 1: 0.3987756 + 0.6012244 here, and
// likewise css with dss and cab with dab. At zero gradient and uniform-gas tau only these survive,
// so the local spin-density energy is recovered; changing one alone breaks that limit.
constexpr double m06_a[12] = {0.3987756, 0.2548219, 0.3923994, -2.103655, -6.302147, 10.97615,
                              30.97273,  -23.18489, -56.7348,  21.60364,  34.21814,  -9.049762};
constexpr double m06_dx[6] = {0.6012244,     0.004748822,  -0.008635108,
                              -9.308062e-06, 4.482811e-05, 0.0};
constexpr double m06_alpha_x = 0.00186726;
constexpr double m06_css[5] = {0.5349466, 0.539662, -31.61217, 51.49592, -29.19613};
constexpr double m06_dss[6] = {0.4650534, 0.1617589, 0.1833657, 0.00046921, -0.004990573, 0.0};
constexpr double m06_cab[5] = {0.6042374, 177.6783, -251.3252, 76.35173, -12.55699};
constexpr double m06_dab[6] = {0.3957626, -0.5614546, 0.01403963, 0.0009831442, -0.003577176, 0.0};

// Lifts the plain-number gvt4 to duals, so its analytic derivatives must stay in step with its
// value.
template <int N>
dual<N> vs98(const dual<N>& x2, const dual<N>& z, const double d[6], double alpha) {
  double h, hx, hz;
  gvt4(x2.v, z.v, d, alpha, h, hx, hz);
  return dual<N>::chain(x2, z, h, hx, hz);
}

template <int N>
dual<N> series(const double c[5], double gamma, const dual<N>& x2) {
  double g, dg;
  gfunc(c, gamma, x2.v, g, dg);
  return dual<N>::chain(x2, g, dg);
}

// One channel's exchange along (rho_s, grho_s, tau2_s).
d3 m06_x_energy(double rho, double grho, double tau2) {
  const d3 r = d3::var(rho, 0), g = d3::var(grho, 1), t = d3::var(tau2, 2);
  const d3 r53 = pow(r, 5.0 / 3.0);
  const d3 x2 = g / pow(r, 8.0 / 3.0);
  const d3 z = t / r53 - cf;
  d3 h(0.0);
  // The tested quantity is the denominator inside gvt4, and h stays zero if it is not clearly
  // positive. For non-negative gradient and tau2, z is at least -cf, so it is no smaller than
  // about 0.98.
  if (1.0 + m06_alpha_x * (x2.v + z.v) >= small) h = vs98(x2, z, m06_dx, m06_alpha_x);
  const d3 exlsda = -0.9305257363491002 * pow(r, 4.0 / 3.0);
  double sxp, v1p, v2p;
  // Spin scaling: half the unpolarized energy at doubled density and fourfold squared gradient.
  // The potentials need no factor, since 0.5 * 2 = 1 for v1p, and 0.5 * 4 cancels against the 2
  // already contained in v2p.
  pbex_m06l(2.0 * rho, 4.0 * grho, sxp, v1p, v2p);
  const d3 ep = exlsda + d3::chain(r, g, 0.5 * sxp, v1p, v2p);
  // w = (t - 1)/(t + 1) with t = cf rho^(5/3)/tau2, written without dividing by tau2.
  const d3 a = cf * r53;
  // w is 0 at the uniform-gas tau2, 1 at tau2 = 0 and tends to -1 for large tau2, so the
  // polynomial below stays bounded.
  const d3 w = (a - t) / (a + t);
  d3 f(m06_a[11]);
  for (int i = 10; i >= 0; --i) f = f * w + m06_a[i];
  return ep * f + exlsda * h;
}

// Correlation along (rho_up, rho_dw, g_up, g_dw, tau2_up, tau2_dw).
d6 m06_c_energy(double rho_up, double rho_dw, double grho_up, double grho_dw, double tau2_up,
                double tau2_dw) {
  const d6 r[2] = {d6::var(rho_up, 0), d6::var(rho_dw, 1)};
  const d6 g[2] = {d6::var(grho_up, 2), d6::var(grho_dw, 3)};
  const d6 t[2] = {d6::var(tau2_up, 4), d6::var(tau2_dw, 5)};
  const d6 zero(0.0);
  d6 x2[2] = {zero, zero}, z[2] = {zero, zero}, re[2] = {zero, zero};
  d6 sc(0.0);
  for (int s = 0; s < 2; ++s) {
    // A skipped channel leaves its x2, z and re at zero, and the opposite-spin term below reads
    // those values.
    if (r[s].v < small && t[s].v < small) continue;
    const d6 r53 = pow(r[s], 5.0 / 3.0);
    x2[s] = g[s] / pow(r[s], 8.0 / 3.0);
    z[s] = t[s] / r53 - cf;
    re[s] = r[s] * (s == 0 ? pw_eps(r[0], zero, 1.0) : pw_eps(zero, r[1], -1.0));
    // Since z + cf is tau2/rho^(5/3), this equals 1 - g/(4 rho tau2). A single orbital has tau2 =
    // g/(4 rho), for instance g = 4, rho = 1, tau2 = 1, so its same-spin correlation vanishes.
    const d6 dd = 1.0 - x2[s] / (4.0 * (z[s] + cf));
    const d6 h = vs98(x2[s], z[s], m06_dss, 0.00515088);
    const d6 gg = series(m06_css, 0.06, x2[s]);
    sc = sc + re[s] * (gg + h) * dd;
  }
  if (!(rho_up < small && rho_dw < small)) {
    const double rho = rho_up + rho_dw;
    // Opposite-spin correlation is the energy of both channels together minus that of each alone.
    // It therefore needs re from the loop above.
    const d6 pair = (r[0] + r[1]) * pw_eps(r[0], r[1], (rho_up - rho_dw) / rho) - re[0] - re[1];
    const d6 xs = x2[0] + x2[1];
    const d6 hab = vs98(xs, z[0] + z[1], m06_dab, 0.00304966);
    const d6 gab = series(m06_cab, 0.0031, xs);
    sc = sc + pair * (gab + hab);
  }
  return sc;
}

}  // namespace

// ---- TPSS ----

void metafx(double rho, double grho, double tau, double& fx, double& f1x, double& f2x,
            double& f3x) {
  // No threshold is applied here, and the factor divides by both rho and tau, so the caller has to
  // pass non-zero values.
  const d3 f = tpss_fx(d3::var(rho, 0), d3::var(grho, 1), d3::var(tau, 2));
  fx = f.v;
  f1x = f.d[0];
  f2x = 2.0 * f.d[1];
  f3x = f.d[2];
}

void metax(double rho, double grho, double tau, double& sx, double& v1x, double& v2x, double& v3x) {
  sx = v1x = v2x = v3x = 0.0;
  if (std::abs(tau) < small) return;
  const d3 e = tpss_x_energy(rho, grho, tau);
  sx = e.v;
  v1x = e.d[0];
  v2x = 2.0 * e.d[1];
  v3x = e.d[2];
}

void metac(double rho, double grho, double tau, double& sc, double& v1c, double& v2c, double& v3c) {
  sc = v1c = v2c = v3c = 0.0;
  if (std::abs(tau) < small) return;
  const d3 e = tpss_c_energy(rho, grho, tau);
  sc = e.v;
  v1c = e.d[0];
  v2c = 2.0 * e.d[1];
  v3c = e.d[2];
}

void tpsscxc(double rho, double grho, double tau, double& sx, double& sc, double& v1x, double& v2x,
             double& v3x, double& v1c, double& v2c, double& v3c) {
  sx = sc = v1x = v2x = v3x = v1c = v2c = v3c = 0.0;
  // The density test belongs here because metax and metac check only tau, yet both divide by rho.
  if (rho <= small || std::abs(tau) < small) return;
  metax(rho, grho, tau, sx, v1x, v2x, v3x);
  metac(rho, grho, tau, sc, v1c, v2c, v3c);
}

void tpsscx_spin(double rho_up, double rho_dw, double grho_up, double grho_dw, double tau_up,
                 double tau_dw, double& sx, double& v1x_up, double& v1x_dw, double& v2x_up,
                 double& v2x_dw, double& v3x_up, double& v3x_dw) {
  double sxu = 0.0, sxd = 0.0;
  v1x_up = v1x_dw = v2x_up = v2x_dw = v3x_up = v3x_dw = 0.0;
  // A channel without density, gradient or kinetic-energy density contributes nothing.
  if (rho_up > small && std::sqrt(std::abs(grho_up)) > small && std::abs(tau_up) > small)
    metax(2.0 * rho_up, 4.0 * grho_up, 2.0 * tau_up, sxu, v1x_up, v2x_up, v3x_up);
  if (rho_dw > small && std::sqrt(std::abs(grho_dw)) > small && std::abs(tau_dw) > small)
    metax(2.0 * rho_dw, 4.0 * grho_dw, 2.0 * tau_dw, sxd, v1x_dw, v2x_dw, v3x_dw);
  sx = 0.5 * (sxu + sxd);
  // With sx = 0.5 * metax(2 rho_s, 4 grho_s, 2 tau_s), the inner factors give 0.5 * 4 = 2 for the
  // gradient derivative but 0.5 * 2 = 1 for v1x and v3x, which stay as they are.
  v2x_up *= 2.0;
  v2x_dw *= 2.0;
}

void metac_spin(double rho, double zeta, const vec3& grad_up, const vec3& grad_dw, double tau,
                double& sc, double& v1c_up, double& v1c_dw, vec3& v2c_up, vec3& v2c_dw,
                double& v3c) {
  const d6 e = tpss_c_spin_energy(rho, zeta, grad_up, grad_dw, tau);
  sc = e.v;
  spin_outputs(e, grad_up, grad_dw, v1c_up, v1c_dw, v2c_up, v2c_dw, v3c);
}

void tpsscc_spin(double rho, double zeta, const vec3& grad_up, const vec3& grad_dw, double tau,
                 double& sc, double& v1c_up, double& v1c_dw, vec3& v2c_up, vec3& v2c_dw,
                 double& v3c_up, double& v3c_dw) {
  sc = v1c_up = v1c_dw = v3c_up = v3c_dw = 0.0;
  v2c_up = v2c_dw = vec3{0.0, 0.0, 0.0};
  vec3 gtot;
  for (int k = 0; k < 3; ++k) gtot[k] = grad_up[k] + grad_dw[k];
  const double agrho = std::sqrt(gtot[0] * gtot[0] + gtot[1] * gtot[1] + gtot[2] * gtot[2]);
  // A zeta outside -1..1 would make one spin density negative: rho = 1 and zeta = 1.2 give -0.1
  // for the down channel. The outputs are already zero at this return.
  if (rho <= small || std::abs(zeta) > 1.0 || agrho <= small || std::abs(tau) < small) return;
  metac_spin(rho, zeta, grad_up, grad_dw, tau, sc, v1c_up, v1c_dw, v2c_up, v2c_dw, v3c_up);
  v3c_dw = v3c_up;
}

// ---- M06-L ----

void pbex_m06l(double rho, double grho, double& sx, double& v1x, double& v2x) {
  constexpr double ax = -0.7385587663820223, c1 = 0.005733858681988629, c2 = 0.00713166502734904;
  const double r13 = std::cbrt(rho);
  const double r43 = rho * r13, r83 = r43 * r43;
  const double x = grho / r83;
  const double d = 1.0 + c2 * x;
  // f1 rises linearly with x and saturates at c1/c2 = 0.804.
  const double f1 = c1 * x / d;
  const double df = c1 / (d * d);
  sx = ax * r43 * f1;
  v2x = 2.0 * (ax * r43) * df / r83;
  // The first factor is 4/3 of ax. The second term comes from dx/d rho = -8/3 x/rho, whose minus
  // sign is carried by (-ax).
  v1x = -0.9847450218426964 * r13 * f1 + 8.0 / 3.0 * (x / rho) * (-ax) * r43 * df;
}

void gvt4(double x2, double z, const double d[6], double alpha, double& h, double& dh_dx2,
          double& dh_dz) {
  const double g = 1.0 + alpha * (x2 + z);
  const double g2 = g * g, g3 = g2 * g, g4 = g3 * g;
  const double b = d[1] * x2 + d[2] * z;
  const double c = d[3] * x2 * x2 + d[4] * x2 * z + d[5] * z * z;
  h = d[0] / g + b / g2 + c / g3;
  // g depends on x2 and z only through their sum, so the part of the derivative that comes from
  // the denominators is the same for both.
  const double common = -d[0] * alpha / g2 - 2.0 * alpha * b / g3 - 3.0 * alpha * c / g4;
  dh_dx2 = common + d[1] / g2 + (2.0 * d[3] * x2 + d[4] * z) / g3;
  dh_dz = common + d[2] / g2 + (d[4] * x2 + 2.0 * d[5] * z) / g3;
}

void gfunc(const double c[5], double gamma, double x2, double& g, double& dg_dx2) {
  const double den = 1.0 + gamma * x2;
  const double u = gamma * x2 / den;
  g = c[0] + u * (c[1] + u * (c[2] + u * (c[3] + u * c[4])));
  // The polynomial's slope times du/dx2 = gamma/den^2. With gamma = 0.06 and x2 = 50, den is 4, u
  // is 0.75 and du/dx2 is 0.00375.
  dg_dx2 = (c[1] + u * (2.0 * c[2] + u * (3.0 * c[3] + u * 4.0 * c[4]))) * gamma / (den * den);
}

void m06lx(double rho, double grho, double tau2, double& ex, double& v1x, double& v2x,
           double& v3x) {
  ex = v1x = v2x = v3x = 0.0;
  if (rho < small && tau2 < small) return;
  const d3 e = m06_x_energy(rho, grho, tau2);
  ex = e.v;
  v1x = e.d[0];
  v2x = 2.0 * e.d[1];
  // The energy was differentiated along tau2 = 2 tau_s, so the derivative along tau_s is twice as
  // large.
  v3x = 2.0 * e.d[2];
}

void m06lc(double rho_up, double rho_dw, double grho_up, double grho_dw, double tau2_up,
           double tau2_dw, double& sc, double& v1c_up, double& v2c_up, double& v3c_up,
           double& v1c_dw, double& v2c_dw, double& v3c_dw) {
  const d6 e = m06_c_energy(rho_up, rho_dw, grho_up, grho_dw, tau2_up, tau2_dw);
  sc = e.v;
  v1c_up = e.d[0];
  v1c_dw = e.d[1];
  v2c_up = 2.0 * e.d[2];
  v2c_dw = 2.0 * e.d[3];
  v3c_up = 2.0 * e.d[4];
  v3c_dw = 2.0 * e.d[5];
}

void m06lxc(double rho, double grho, double tau, double& sx, double& sc, double& v1x, double& v2x,
            double& v3x, double& v1c, double& v2c, double& v3c) {
  // Each spin has half of tau, and the channel functions expect twice the channel's value, so ts
  // equals tau.
  const double rs = 0.5 * rho, gs = 0.25 * grho, ts = 2.0 * (0.5 * tau);
  double ex;
  m06lx(rs, gs, ts, ex, v1x, v2x, v3x);
  sx = 2.0 * ex;
  // sx is 2 ex at a quarter of grho, so its gradient derivative is half the channel's. v1x and v3x
  // keep their values, as 2 * 0.5 = 1.
  v2x *= 0.5;
  double v1d, v2d, v3d;
  m06lc(rs, rs, gs, gs, ts, ts, sc, v1c, v2c, v3c, v1d, v2d, v3d);
  // Both channels contribute a quarter of their equal gradient derivatives, which together make
  // one half. The down-spin outputs equal the up-spin ones by symmetry and are dropped.
  v2c *= 0.5;
}

void m06lxc_spin(double rho_up, double rho_dw, double grho_up, double grho_dw, double tau_up,
                 double tau_dw, double& sx, double& sc, double& v1x_up, double& v1x_dw,
                 double& v2x_up, double& v2x_dw, double& v3x_up, double& v3x_dw, double& v1c_up,
                 double& v1c_dw, double& v2c_up, double& v2c_dw, double& v3c_up, double& v3c_dw) {
  double exu, exd;
  m06lx(rho_up, grho_up, 2.0 * tau_up, exu, v1x_up, v2x_up, v3x_up);
  m06lx(rho_dw, grho_dw, 2.0 * tau_dw, exd, v1x_dw, v2x_dw, v3x_dw);
  sx = exu + exd;
  m06lc(rho_up, rho_dw, grho_up, grho_dw, 2.0 * tau_up, 2.0 * tau_dw, sc, v1c_up, v2c_up, v3c_up,
        v1c_dw, v2c_dw, v3c_dw);
}

void tb09cxc(double, double, double, double& sx, double& sc, double& v1x, double& v2x, double& v3x,
             double& v1c, double& v2c, double& v3c) {
  sx = sc = v1x = v2x = v3x = v1c = v2c = v3c = 0.0;
  errore("tb09", "need libxc", 1);
}

}  // namespace sorvane
