/*
 * Evaluates the spectrum of a Lanczos chain, whole or restricted to empty states. green runs the
 * fraction from its deepest level up to the first, starting from the last diagonal or from the
 * constant tail of lastterm, and continued_fraction takes its imaginary part. paste_fermi
 * integrates green along a vertical line through the Fermi level and keeps the node values in a
 * cut_cache, so that later energies of the same chain reuse them. determine_polycut stands apart
 * and just solves for a cubic.
 */
#include "xray/continued_fraction.hpp"

#include <cmath>
#include <numbers>
#include <string>

#include "runtime/error_handler.hpp"
#include "xray/absorbix_input.hpp"

namespace sorvane::absorbix {

cplx smith_divide(cplx num, cplx den) {
  const double c = den.real(), d = den.imag(), p = num.real(), q = num.imag();
  // Dividing by the larger component keeps |r| at most 1. For 1/(3 + 4i) the second branch has r =
  // 0.75, s = 6.25 and gives 0.12 - 0.16i.
  if (std::abs(c) >= std::abs(d)) {
    const double r = d / c, s = c + d * r;
    return {(p + q * r) / s, (q - p * r) / s};
  }
  const double r = c / d, s = c * r + d;
  return {(p * r + q) / s, (q * r - p) / s};
}

// Solves the quadratic in closed form: u and v are the sizes of the real and imaginary parts of
// sqrt((x - i gamma)^2 - 4 b2). With x = 0, b2 = 1, gamma = 0 they are 0 and 2, so the result is
// -i.
cplx lastterm(double x, double b2, double gamma) {
  const double s = x * x - gamma * gamma - 4.0 * b2;
  const double d = 2.0 * x * gamma;
  const double r = std::sqrt(s * s + d * d);
  // Rounding can leave r slightly smaller than |s|; the clamp keeps the square root from yielding
  // NaN.
  const double u = std::sqrt(std::max(0.0, (r + s) / 2.0));
  const double v = std::sqrt(std::max(0.0, (r - s) / 2.0));
  // signbit also sees a negative zero: x = -3 with gamma = 0 makes d = -0.0, and sigma = -1 then
  // picks the root of larger size, as for x = 3.
  const double sigma = std::signbit(d) ? -1.0 : 1.0;
  if (gamma >= 0.0) return {(x + sigma * u) / 2.0, -(gamma + v) / 2.0};
  // For negative gamma this is the complex conjugate of the result for -gamma.
  return {(x - sigma * u) / 2.0, (v - gamma) / 2.0};
}

cplx green(std::span<const double> a, std::span<const double> b, cplx z, int m, bool term) {
  const char* routine = "green";
  const long n = static_cast<long>(std::min(a.size(), b.size()));
  if (m < 1) errore(routine, "a continued fraction needs at least one level", 1);
  if (m > n) errore(routine, "more levels asked for than the chain holds", m);
  const double x = z.real(), y = z.imag();
  cplx res;
  if (term) {
    const int p = xcheck_conv / 2;
    if (p < 1) errore(routine, "the terminator needs xcheck_conv of at least 2", 1);
    if (m <= p)
      errore(routine,
             "a chain of " + std::to_string(m) +
                 " levels is too short for the terminator average of " + std::to_string(p) +
                 " levels",
             1);
    double abar = 0.0, bbar = 0.0;
    // The mean covers levels m-p to m-1: with xcheck_conv = 10 and m = 50, levels 45 to 49. The m
    // <= p test above keeps the index from running below the first level.
    for (int k = m - 1; k >= m - p; --k) abar += a[k - 1], bbar += b[k - 1];
    abar /= p;
    bbar /= p;
    res = lastterm(abar - x, bbar * bbar, y);
  } else {
    res = {a[m - 1] - x, y};
  }
  // Runs from the tail upwards because each level needs the finished value of the one below it.
  for (int k = m - 1; k >= 1; --k)
    res = cplx(a[k - 1] - x, -y) - smith_divide(cplx(b[k - 1] * b[k - 1], 0.0), res);
  return smith_divide(cplx(1.0, 0.0), res);
}

double continued_fraction(std::span<const double> a, std::span<const double> b, double e,
                          double gamma, int m, bool term) {
  return green(a, b, cplx(e, gamma), m, term).imag();
}

cut_parameters cut_parameters_from_input() {
  cut_parameters p;
  p.startt = cut_startt;
  p.stepu = cut_stepu;
  p.stepl = cut_stepl;
  p.tsup = cut_tsup;
  p.tinf = cut_tinf;
  p.ierror = cut_ierror;
  p.nmemu = cut_nmemu;
  p.nmeml = cut_nmeml;
  return p;
}

double paste_fermi(double e, double ef, std::span<const double> a, std::span<const double> b,
                   double gamma, int m, bool term, bool& first, const cut_parameters& p,
                   cut_cache& cache) {
  // The mesh moves away from its start and passes both ends only with these.
  if (!(p.startt > 0.0 && p.stepu > 0.0 && p.stepl > 0.0 && p.stepl < 1.0 && p.tinf > 0.0 &&
        std::isfinite(p.tsup) && p.ierror > 0.0))
    errore("paste_fermi", "cut parameters for which the contour integral would not end", 1);
  // The cached values hold for one chain, Fermi level, m, term and set of parameters; a change in
  // any of them needs first = true again. The cache must also be built with the nmemu and nmeml
  // passed in p, which bound the writes.
  if (first) {
    cache.memu.fill(cplx{});
    cache.meml.fill(cplx{});
    cache.last_u = cache.last_l = 0;
    first = false;
  }
  const cplx w(e, gamma);
  const double g1 = 0.5 * (1.0 - 1.0 / std::sqrt(3.0)), g2 = 0.5 * (1.0 + 1.0 / std::sqrt(3.0));
  // The value of green at the mirrored point is taken as conj(g), so one evaluation per node
  // serves both halves of the line.
  auto integrand = [&](double tau, cplx g) {
    const cplx z(ef, tau), zbar(ef, -tau);
    return smith_divide(g, z - w) + smith_divide(std::conj(g), zbar - w);
  };
  // One part of the contour: from startt by steps of `step` tau, up (dir +1) or down (-1).
  auto part = [&](int dir, double step, double limit, farray<cplx, 2>& mem, int nmem, int& last) {
    double sum = 0.0, tau = p.startt;
    double delta = 2.0 * p.ierror + 1.0;
    // A part ends only when its limit is passed and the last contribution is small. The default
    // parameters need at least 463 steps upwards, since 1.01^463 is just above 100. The starting
    // delta exceeds ierror, so the first step is always made.
    for (int n = 1; delta > p.ierror || (dir > 0 ? tau < limit : tau > limit); ++n) {
      const double h = step * tau;
      const double t1 = tau + dir * h * g1, t2 = tau + dir * h * g2;
      cplx v1, v2;
      if (n <= last) {
        v1 = mem(n, 1);
        v2 = mem(n, 2);
      } else {
        v1 = green(a, b, cplx(ef, t1), m, term);
        v2 = green(a, b, cplx(ef, t2), m, term);
        // Steps beyond the cache length are still summed but evaluated anew for each energy. As n
        // grows by one, last advances without gaps.
        if (n < nmem) {
          mem(n, 1) = v1;
          mem(n, 2) = v2;
          last = n;
        }
      }
      const cplx d = 0.5 * h * (integrand(t1, v1) + integrand(t2, v2));
      // The modulus is tested, not the imaginary part alone, which could pass through zero and end
      // the part early.
      delta = std::abs(d);
      sum += d.imag();
      tau += dir * h;
    }
    return sum;
  };
  const double upper = part(+1, p.stepu, p.tsup, cache.memu, p.nmemu, cache.last_u);
  const double lower = part(-1, p.stepl, p.tinf, cache.meml, p.nmeml, cache.last_l);
  return (upper + lower) / (2.0 * std::numbers::pi);
}

std::array<double, 4> determine_polycut(double x1, double x2, double y1, double y2, double d1,
                                        double d2) {
  const double dd = x2 - x1;
  if (dd == 0.0) errore("determine_polycut", "the two ends of the cubic coincide", 1);
  std::array<double, 4> c{};
  // Solved from the highest coefficient down, each line using those before it. Ends (0, 0) and (1,
  // 1) with zero slopes give c[3] = -2, c[2] = 3 and the rest 0, that is 3x^2 - 2x^3.
  c[3] = ((d1 + d2) * dd - 2.0 * (y2 - y1)) / (dd * dd * dd);
  c[2] = (d2 - d1) / (2.0 * dd) - 1.5 * (x1 + x2) * c[3];
  c[1] = d1 - 2.0 * x1 * c[2] - 3.0 * x1 * x1 * c[3];
  c[0] = y1 - x1 * c[1] - x1 * x1 * c[2] - x1 * x1 * x1 * c[3];
  return c;
}

}  // namespace sorvane::absorbix
