// Smooth-medium (bc4) real-space pieces: the pair interaction beyond the screened Coulomb term as
// an integral over the in-plane wave number of a kernel times a Bessel function, the Romberg
// integrator, the Bessel functions and the in-plane lattice vectors.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "groundstate/esm/esm.hpp"
#include "groundstate/esm/esm_internal.hpp"
#include "groundstate/esm/esm_terms.hpp"
#include "numeric/hpsort.hpp"
#include "platform/file_units.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/fatal_stop.hpp"
#include "structure/cell_base.hpp"

namespace sorvane::esm {

namespace {
using namespace detail;
}  // namespace

// Undoes the factor g carried by g_times_pair_term, so g must not be zero here; a caller that
// needs the limit g = 0 has to work with the product form instead.
double bc4_pair_term(double g, double a, double s, double z1, double zi, double zj) {
  return g_times_pair_term(g, a, s, z1, zi, zj) / g;
}

// The unnamed last argument takes rho and ignores it. It gives the function the seven-argument
// shape with which qromb calls its kernel.
double vl11(double g, double a, double s, double z1, double z, double zp, double) {
  return vl11_t(g, a, s, z1, z, zp);
}
double vl22(double g, double a, double s, double z1, double z, double zp, double) {
  return vl22_t(g, a, s, z1, z, zp);
}

namespace {
double vl12(double g, double a, double s, double z1, double z, double zp, double) {
  return vl12_t(g, a, s, z1, z, zp);
}
double vl21(double g, double a, double s, double z1, double z, double zp, double) {
  return vl21_t(g, a, s, z1, z, zp);
}
// d/dzp [f(z, zp) + h(zp, z)], the symmetrised kernel's derivative in the second height.
template <class F, class H>
double sym_dzp(F f, H h, double z, double zp) {
  // Only zp is seeded with derivative 1, so .d of the sum collects the zp dependence from both
  // places where it enters: the second argument of f and the first of h.
  const dual zd(zp, 1.0);
  return (f(dual(z), zd) + h(zd, dual(z))).d;
}
}  // namespace

// With both heights in the same region, swapping them leads back to the same kernel, so k serves
// as both f and h.
double dvl11(double g, double a, double s, double z1, double z, double zp, double) {
  auto k = [&](dual x, dual y) { return vl11_t(g, a, s, z1, x, y); };
  return sym_dzp(k, k, z, zp);
}
double dvl22(double g, double a, double s, double z1, double z, double zp, double) {
  auto k = [&](dual x, dual y) { return vl22_t(g, a, s, z1, x, y); };
  return sym_dzp(k, k, z, zp);
}
// The Bessel factor does not depend on zp, so it can multiply the finished derivative.
double dvl11j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  return dvl11(g, a, s, z1, z, zp, rho) * dbesj0(g * rho);
}
// For a mixed pair, swapping the heights also swaps the regions, so the mirrored term has to come
// from vl21_t. Passing vl12_t twice would evaluate it with its heights in the wrong order.
double dvl12j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  auto f = [&](dual x, dual y) { return vl12_t(g, a, s, z1, x, y); };
  auto h = [&](dual x, dual y) { return vl21_t(g, a, s, z1, x, y); };
  return sym_dzp(f, h, z, zp) * dbesj0(g * rho);
}
double dvl21j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  auto f = [&](dual x, dual y) { return vl21_t(g, a, s, z1, x, y); };
  auto h = [&](dual x, dual y) { return vl12_t(g, a, s, z1, x, y); };
  return sym_dzp(f, h, z, zp) * dbesj0(g * rho);
}
double dvl22j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  return dvl22(g, a, s, z1, z, zp, rho) * dbesj0(g * rho);
}

double vl11j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  return vl11(g, a, s, z1, z, zp, rho) * dbesj0(g * rho);
}
double vl12j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  return vl12(g, a, s, z1, z, zp, rho) * dbesj0(g * rho);
}
double vl21j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  return vl21(g, a, s, z1, z, zp, rho) * dbesj0(g * rho);
}
double vl22j0(double g, double a, double s, double z1, double z, double zp, double rho) {
  return vl22(g, a, s, z1, z, zp, rho) * dbesj0(g * rho);
}
// Since d/drho J0(g rho) = -g J1(g rho), this is minus the rho derivative of vl11j0 summed over
// both orders of the heights.
double vl11j1(double g, double a, double s, double z1, double z, double zp, double rho) {
  return (vl11(g, a, s, z1, z, zp, rho) + vl11(g, a, s, z1, zp, z, rho)) * g * dbesj1(g * rho);
}
double vl12j1(double g, double a, double s, double z1, double z, double zp, double rho) {
  return (vl12(g, a, s, z1, z, zp, rho) + vl21(g, a, s, z1, zp, z, rho)) * g * dbesj1(g * rho);
}
double vl21j1(double g, double a, double s, double z1, double z, double zp, double rho) {
  return (vl21(g, a, s, z1, z, zp, rho) + vl12(g, a, s, z1, zp, z, rho)) * g * dbesj1(g * rho);
}
double vl22j1(double g, double a, double s, double z1, double z, double zp, double rho) {
  return (vl22(g, a, s, z1, z, zp, rho) + vl22(g, a, s, z1, zp, z, rho)) * g * dbesj1(g * rho);
}

// Romberg integration of the kernel over g from 0 to b: trapezoid sums on ever finer grids,
// extrapolated to zero step. The kernel is evaluated at g = 0 itself and must be finite there. The
// result is written only on convergence; otherwise the run stops.
void qromb(esm_kernel kernel, double a, double s, double z1, double z, double zp, double rho,
           double b, double& result) {
  // Twenty levels allow at most 2^19 + 1 = 524289 kernel evaluations.
  constexpr int jmax = 20, k = 5;
  // Single-precision thresholds.
  const double eps = static_cast<double>(1.0e-12f), eps_abs = static_cast<double>(1.0e-8f);
  // Both arrays are used from index 1, and the last pass writes h[jmax + 1], hence jmax + 2
  // entries.
  double h[jmax + 2], st[jmax + 2];
  auto f = [&](double g) { return kernel(g, a, s, z1, z, zp, rho); };
  h[1] = 1.0;
  double trap = 0.0;
  for (int j = 1; j <= jmax; ++j) {
    if (j == 1) {
      trap = 0.5 * b * (f(0.0) + f(b));
    } else {
      // Level j adds only the midpoints of the previous grid: j = 2 adds b/2, j = 3 adds b/4 and
      // 3b/4. Averaging their sum with the old value gives the refined trapezoid without
      // evaluating old points again.
      const long n = 1L << (j - 2);
      const double del = b / n;
      double sum = 0.0, x = 0.5 * del;
      for (long i = 0; i < n; ++i, x += del) sum += f(x);
      trap = 0.5 * (trap + b * sum / n);
    }
    st[j] = trap;
    if (j >= k) {
      // Neville extrapolation of the last five levels to step 0.
      const double* xa = &h[j - k + 1];
      const double* ya = &st[j - k + 1];
      double c[k], dd[k];
      // The abscissas shrink towards 0, so the search ends at ns = 4, the finest level. y then
      // starts from the newest trapezoid sum and the corrections are taken along the lower edge of
      // the tableau.
      int ns = 0;
      double dif = std::abs(xa[0]);
      for (int i = 0; i < k; ++i) {
        const double dift = std::abs(xa[i]);
        if (dift < dif) {
          ns = i;
          dif = dift;
        }
        c[i] = dd[i] = ya[i];
      }
      double y = ya[ns--], dy = 0.0;
      for (int m = 1; m < k; ++m) {
        for (int i = 0; i < k - m; ++i) {
          const double den = xa[i] - xa[i + m];
          if (den == 0.0) plain_stop("qromb", "failure in polint");
          const double q = (c[i + 1] - dd[i]) / den;
          dd[i] = xa[i + m] * q;
          c[i] = xa[i] * q;
        }
        // dy ends as the last correction added, which serves as the error estimate in the
        // convergence test.
        dy = 2 * (ns + 1) < k - m ? c[ns + 1] : dd[ns--];
        y += dy;
      }
      // The absolute test accepts a result of tiny size whatever dy is. An integral that cancels
      // to nearly zero could hardly meet the relative test.
      if (std::abs(y) <= eps_abs || std::abs(dy) <= eps * std::abs(y)) {
        result = y;
        return;
      }
    }
    // h stands for the squared step relative to b. The trapezoid error runs in even powers of the
    // step, so halving the step divides h by four and the extrapolation is a polynomial in h.
    h[j + 1] = 0.25 * h[j];
  }
  plain_stop("qromb", "too many steps in qromb");
}

namespace {

// J0 and J1 together: power series for |x| < 8, Miller's backward recurrence normalised by
// J0 + 2 (J2 + J4 + ...) = 1 up to 25, the asymptotic Hankel expansion beyond.
void bessel01(double x, double& j0, double& j1) {
  const double ax = std::abs(x);
  if (ax < 8.0) {
    // Each term follows from the one before through q = -x^2/4. For x = 2, q = -1 and J0 = 1 - 1 +
    // 0.25 - 0.0278 + ... = 0.2239. Near 8 the largest terms reach about 114, so cancellation
    // already costs some digits.
    const double q = -0.25 * ax * ax;
    double t0 = 1.0, t1 = 0.5 * ax, s0 = 1.0, s1 = t1;
    for (int k = 1; k < 60; ++k) {
      t0 *= q / (double(k) * k);
      t1 *= q / (double(k) * (k + 1));
      s0 += t0;
      s1 += t1;
      if (std::abs(t0) < 1e-18 && std::abs(t1) < 1e-18) break;
    }
    j0 = s0;
    j1 = x < 0 ? -s1 : s1;
    return;
  }
  if (ax < 25.0) {
    // The starting order is even and far above ax, where J is negligible: ax = 9 gives m = 52.
    // Running downwards keeps the recurrence stable, and the arbitrary seed 1e-30 drops out in the
    // normalisation.
    const int m = 2 * (static_cast<int>(ax + 20.0 + std::sqrt(60.0 * ax)) / 2);
    double jp = 0.0, jc = 1.0e-30, sum = 0.0, b0 = 0.0, b1 = 0.0;
    for (int k = m; k >= 1; --k) {
      const double jm = 2.0 * k / ax * jc - jp;  // J_(k-1)
      jp = jc;
      jc = jm;
      // All quantities still in use are scaled by the same factor, so their ratios to sum survive.
      // b1 is included because one more step follows after it is stored.
      if (std::abs(jc) > 1e200) {
        jc *= 1e-200;
        jp *= 1e-200;
        sum *= 1e-200;
        b1 *= 1e-200;
      }
      if (k - 1 == 1) b1 = jc;
      // Order 0 is left out here because it enters the normalisation once, not twice; it is added
      // after the loop.
      if ((k - 1) % 2 == 0 && k - 1 > 0) sum += 2.0 * jc;
    }
    b0 = jc;
    sum += b0;
    j0 = b0 / sum;
    j1 = (x < 0 ? -b1 : b1) / sum;
    return;
  }
  auto hankel = [&](int n, double& v) {
    const double mu = 4.0 * n * n, e = 8.0 * ax;
    double p = 0.0, qq = 0.0, term = 1.0;
    for (int k = 0; k < 40; ++k) {
      if (k > 0) {
        const double odd = 2.0 * k - 1.0;
        const double next = term * (mu - odd * odd) / (k * e);
        // The expansion is asymptotic: beyond some order its terms grow again, so the sum ends
        // before the first growing one.
        if (std::abs(next) > std::abs(term)) break;
        term = next;
      }
      // Signs follow the pattern +P, +Q, -P, -Q, with even orders in p and odd orders in qq.
      const int r = k % 4;
      if (r == 0) p += term;
      if (r == 1) qq += term;
      if (r == 2) p -= term;
      if (r == 3) qq -= term;
      if (std::abs(term) < 1e-18) break;
    }
    const double chi = ax - (0.5 * n + 0.25) * std::numbers::pi;
    v = std::sqrt(2.0 / (std::numbers::pi * ax)) * (p * std::cos(chi) - qq * std::sin(chi));
  };
  hankel(0, j0);
  hankel(1, j1);
  // J1 is odd and J0 even, so only j1 takes the sign of x.
  if (x < 0) j1 = -j1;
}

}  // namespace

double dbesj0(double x) {
  double j0 = 0, j1 = 0;
  bessel01(x, j0, j1);
  return j0;
}
double dbesj1(double x) {
  double j0 = 0, j1 = 0;
  bessel01(x, j0, j1);
  return j1;
}

// Lists the vectors R - d0 no longer than rmax, shortest first, where R runs over the in-plane
// lattice and d0 is the folded offset. rmax = 0 gives an empty list.
void esm_rgen_2d(std::span<const double, 3> dtau, double rmax, int mxr, fview<const double, 2> at,
                 fview<const double, 2> bg, fview<double, 2> r, fview<double, 1> r2, int& nrm) {
  nrm = 0;
  if (rmax == 0.0) return;
  // The in-plane part of the offset, folded to the nearest lattice point.
  double d0[3] = {0, 0, 0}, c[3];
  const double dt[3] = {dtau[0], dtau[1], 0.0};
  for (int i = 0; i < 3; ++i) {
    // Products with bg give the offset as multiples of the columns of at; subtracting the nearest
    // integer folds 0.8 to -0.2.
    c[i] = dt[0] * bg(1, i + 1) + dt[1] * bg(2, i + 1) + dt[2] * bg(3, i + 1);
    c[i] -= std::round(c[i]);
  }
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 3; ++i) d0[k] += at(k + 1, i + 1) * c[i];
  auto norm = [&](int v) {
    return std::sqrt(bg(1, v) * bg(1, v) + bg(2, v) * bg(2, v) + bg(3, v) * bg(3, v));
  };
  // Folding shifts an index by at most one half and the cast drops less than one, so the extra 2
  // keeps the circle inside the loop ranges.
  const int n1 = static_cast<int>(rmax * norm(1)) + 2, n2 = static_cast<int>(rmax * norm(2)) + 2;
  for (int i = -n1; i <= n1; ++i)
    for (int j = -n2; j <= n2; ++j) {
      double t[3], tt = 0.0;
      for (int k = 0; k < 3; ++k) {
        t[k] = i * at(k + 1, 1) + j * at(k + 1, 2) - d0[k];
        tt += t[k] * t[k];
      }
      if (tt <= rmax * rmax && tt > 1.0e-10) {
        ++nrm;
        if (nrm > mxr) errore("esm_rgen_2d", "too many r-vectors", nrm);
        for (int k = 0; k < 3; ++k) r(k + 1, nrm) = t[k];
        r2(nrm) = tt;
      }
    }
  if (nrm > 1) {
    std::vector<int> irr(static_cast<std::size_t>(nrm));
    fview<int, 1> ind(irr.data(), nrm);
    ind(1) = 0;
    hpsort(nrm, fview<double, 1>(&r2(1), nrm), ind);
    // hpsort has reordered r2 only. The vectors follow through a copy, since permuting r in place
    // would overwrite columns still to be read.
    std::vector<double> tmp(3 * static_cast<std::size_t>(nrm));
    for (int v = 1; v <= nrm; ++v)
      for (int k = 1; k <= 3; ++k) tmp[3 * (v - 1) + (k - 1)] = r(k, ind(v));
    for (int v = 1; v <= nrm; ++v)
      for (int k = 1; k <= 3; ++k) r(k, v) = tmp[3 * (v - 1) + (k - 1)];
  }
}

namespace detail {

// Must run after esm_rgen_2d with the same dtau, as it extends that list. The zero vector goes to
// the end, so r2 is no longer ascending afterwards.
void add_stacked_pair(int a, int b, std::span<const double, 3> dtau, int mxr, fview<double, 2> r,
                      fview<double, 1> r2, int& nrm) {
  if (a == b) return;
  const auto& at = cell_base::at;
  const auto& bg = cell_base::bg;
  double d0[3] = {0, 0, 0};
  for (int i = 1; i <= 3; ++i) {
    double c = dtau[0] * bg(1, i) + dtau[1] * bg(2, i);
    c -= std::round(c);
    for (int k = 1; k <= 3; ++k) d0[k - 1] += at(k, i) * c;
  }
  d0[2] = 0.0;  // the in-plane part only, as the generator uses it
  // The same cut on the squared length as in the generator, so the vector added is one that the
  // generator dropped.
  if (d0[0] * d0[0] + d0[1] * d0[1] > 1.0e-10) return;
  ++nrm;
  if (nrm > mxr) errore("esm_rgen_2d", "too many r-vectors", nrm);
  for (int k = 1; k <= 3; ++k) r(k, nrm) = 0.0;
  r2(nrm) = 0.0;
}

}  // namespace detail

}  // namespace sorvane::esm
