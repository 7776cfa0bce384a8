// Radial linear-response kernels of the atomic dipole polarizability.
#include "atomic/allelectron/response_kernels.hpp"

#include <cmath>
#include <string>

#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "xc/funct.hpp"
#include "xc/xc_local.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
// From a perturbing potential, sternheimer finds the first-order change of one state, drho_of_r or
// inc_drho_of_r turns it into a density change, and dv_of_drho turns that into the induced
// potential for the next round. veff_of_rho, dvxc_dn and init_dpot supply the fixed inputs
// beforehand. Wave functions are used as y = u/sqrt(r) on a logarithmic grid, where the radial
// equation has no first derivative and Numerov's three-point rule applies.
constexpr double fpi = 12.566370614359172;

// a / b by Smith's scaled method, which neither overflows nor underflows for large or small
// parts of b.
cplx smith_div(cplx a, cplx b) {
  const double c = b.real(), d = b.imag();
  if (std::abs(c) >= std::abs(d)) {
    const double t = d / c, den = c + d * t;
    return {(a.real() + a.imag() * t) / den, (a.imag() - a.real() * t) / den};
  }
  // Dividing by the larger part keeps |t| at most 1, and c^2 + d^2 is never formed. For 1 / (3 +
  // 4i): t = 0.75, den = 6.25, result 0.12 - 0.16i.
  const double t = c / d, den = c * t + d;
  return {(a.real() * t + a.imag()) / den, (a.imag() * t - a.real()) / den};
}

}  // namespace

// The equation has two boundary conditions, so it is solved from both ends. Each side gets a
// homogeneous and a particular solution, all four are scaled or shifted to 1 at a matching point
// ik, and a single constant then joins them. v must be given relative to the state's level; w
// enters as an imaginary energy.
void sternheimer(double w, int l, int /*l0*/, int mesh, double dx, fview<const double, 1> r,
                 fview<const double, 1> sqr, fview<const double, 1> r2, fview<const double, 1> v,
                 double zed, fview<const double, 1> y, fview<const double, 1> dv,
                 fview<cplx, 1> dy) {
  const double h = dx * dx / 12.0;
  const double lh2 = (l + 0.5) * (l + 0.5);
  farray<cplx, 1> f(mesh), p(mesh), q(mesh), ps(mesh), qs(mesh);
  farray<double, 1> g(mesh);
  for (int i = 1; i <= mesh; ++i) {
    // f is 1 minus dx^2/12 times the coefficient of y, so 12 - 10 f in the recursions is Numerov's
    // 2 + 10 dx^2/12 times that coefficient. (l + 1/2)^2 is the centrifugal term for y =
    // u/sqrt(r).
    f(i) = 1.0 - h * (r2(i) * cplx(v(i), -w) + lh2);
    g(i) = h * r2(i) * dv(i) * y(i);
  }
  // The outermost point where the potential relative to the level turns positive.
  int ik = 2;
  for (int i = 2; i <= mesh; ++i)
    if (v(i) > 0.0 && v(i - 1) < 0.0) ik = i;
  // With ik between 2 and mesh - 1, both neighbours needed for the matching exist, even when no
  // sign change was found.
  ik = std::min(ik, mesh - 1);
  auto src = [&](int i) { return g(i - 1) + 10.0 * g(i) + g(i + 1); };

  // Regular homogeneous solution from the origin.
  for (int i = 1; i <= 2; ++i)
    p(i) = (1.0 - 2.0 * zed * r(i) / (2.0 * (l + 1))) * std::pow(r(i), l + 1) / sqr(i);
  ps(1) = p(1);
  ps(2) = p(2);
  for (int i = 2; i <= ik - 1; ++i) {
    p(i + 1) = smith_div((12.0 - 10.0 * f(i)) * p(i) - f(i - 1) * p(i - 1), f(i + 1));
    ps(i + 1) = smith_div((12.0 - 10.0 * f(i)) * ps(i) - f(i - 1) * ps(i - 1) + src(i), f(i + 1));
  }
  const cplx pik = p(ik);
  for (int i = 1; i <= ik; ++i) p(i) = smith_div(p(i), pik);

  // Decaying homogeneous solution from the end of the grid, rescaled while it grows.
  q(mesh) = dx;
  // The point beyond the grid is taken as zero, so only q(mesh) enters.
  q(mesh - 1) = smith_div((12.0 - 10.0 * f(mesh)) * q(mesh), f(mesh - 1));
  for (int i = mesh - 1; i >= ik + 1; --i) {
    q(i - 1) = smith_div((12.0 - 10.0 * f(i)) * q(i) - f(i + 1) * q(i + 1), f(i - 1));
    if (std::abs(q(i - 1)) > 1e6) {
      // The equation is linear, so the stored tail may be divided by a common factor. The factor
      // is copied first because the loop begins by overwriting that very element.
      const cplx s = q(i - 1);
      for (int j = i - 1; j <= mesh; ++j) q(j) = smith_div(q(j), s);
    }
  }
  const cplx qik = q(ik);
  for (int i = ik; i <= mesh; ++i) q(i) = smith_div(q(i), qik);

  // Particular solutions, each shifted by its homogeneous one to the value 1 at ik.
  const cplx psik = ps(ik);
  // Subtracting a multiple of p leaves a particular solution; since p(ik) = 1, the new ps(ik) is
  // psik - (psik - 1) = 1.
  for (int i = 1; i <= ik; ++i) ps(i) -= (psik - 1.0) * p(i);
  // The inward particular solution starts from the decaying solution's end values; whenever it
  // grows past 1e6 the part that grows inward is taken out, or, where q itself has vanished,
  // the solution restarts from zero.
  qs(mesh) = dx;
  qs(mesh - 1) = smith_div((12.0 - 10.0 * f(mesh)) * q(mesh), f(mesh - 1));
  for (int i = mesh - 1; i >= ik + 1; --i) {
    qs(i - 1) = smith_div((12.0 - 10.0 * f(i)) * qs(i) - f(i + 1) * qs(i + 1) + src(i), f(i - 1));
    if (std::abs(qs(i - 1)) > 1e6) {
      const int j0 = i - 1;
      if (std::abs(q(j0)) > 1e-12) {
        // This choice brings qs(j0) back to 1: with qs = 2e6 and q = 0.5, s = 3999998 and qs - s q
        // = 1.
        const cplx s = smith_div(qs(j0) - 1.0, q(j0));
        for (int j = j0; j <= mesh; ++j) qs(j) -= s * q(j);
      } else {
        for (int j = j0; j <= mesh; ++j) qs(j) = 0.0;
      }
    }
  }
  const cplx qsik = qs(ik);
  for (int i = ik; i <= mesh; ++i) qs(i) -= (qsik - 1.0) * q(i);

  // The combination that obeys the Numerov relation at ik as well.
  auto s_at = [&](int i) { return i <= ik ? ps(i) : qs(i); };
  auto w_at = [&](int i) { return i <= ik ? p(i) : q(i); };
  auto kop = [&](auto z) {
    return (12.0 - 10.0 * f(ik)) * z(ik) - f(ik + 1) * z(ik + 1) - f(ik - 1) * z(ik - 1);
  };
  // Both pieces are continuous at ik but may have a kink there. Requiring the three-point relation
  // with its source for s - c w gives c as this ratio.
  const cplx c = smith_div(kop(s_at) + src(ik), kop(w_at));
  for (int i = 1; i <= mesh; ++i) dy(i) = s_at(i) - c * w_at(i);
}

void dv_of_drho(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> r2,
                fview<const double, 1> n, fview<const double, 1> drho, fview<double, 1> dv,
                fview<const double, 1> dvxc, fview<double, 1> work, bool tf) {
  farray<double, 1> b(mesh);
  double s = 0.0;
  for (int i = 1; i <= mesh; ++i) {
    // The outward sum collects the dipole moment inside r, where r^4 dx stands for r^3 dr; the
    // inward sum in b collects the charge outside. Together they give the dipole potential, and
    // work(mesh) is what frequency_loop reads as alpha.
    s += fpi / 3.0 * drho(i) * std::pow(r(i), 4) * dx;
    work(i) = s;
  }
  s = 0.0;
  for (int i = mesh; i >= 1; --i) {
    s += fpi / 3.0 * drho(i) * r(i) * dx;
    b(i) = s;
  }
  for (int i = 1; i <= mesh; ++i) {
    dv(i) = 2.0 * (b(i) * r(i) + work(i) / r2(i));
    // The derivative of (k n)^(2/3) with respect to n is two thirds of that power divided by n, so
    // n(i) must not be zero.
    if (tf) dv(i) += 2.0 / 3.0 * std::pow(29.608813203268074 * n(i), 2.0 / 3.0) / n(i) * drho(i);
    dv(i) += dvxc(i) * drho(i);
  }
}

void dvxc_dn(int mesh, fview<const double, 1> n, fview<double, 1> dvxc) {
  // dmxc receives the density alone and cannot account for a functional that depends on its
  // gradient.
  if (funct::dft_is_gradient())
    errore("dvxc_dn", "gradient correction to dvxc not yet implemented", 1);
  for (int i = 1; i <= mesh; ++i) dvxc(i) = dmxc(n(i));
}

void init_dpot(fview<const double, 1> r, int mesh, fview<double, 1> dvpot) {
  for (int i = 1; i <= mesh; ++i) dvpot(i) = -2.0 * r(i);
}

void drho_of_r(int mesh, int /*l*/, fview<const double, 1> r, fview<const double, 1> r2,
               fview<const double, 1> y, fview<const cplx, 1> dy, fview<double, 1> drho) {
  // The density belonging to y is y^2 / (4 pi r), so its first-order change is 2 y Re(dy) / (4 pi
  // r).
  for (int i = 1; i <= mesh; ++i) drho(i) = 2.0 * y(i) * dy(i).real() * r(i) / (fpi * r2(i));
}

void inc_drho_of_r(int mesh, int /*l*/, fview<const double, 1> r, fview<const double, 1> r2,
                   fview<const double, 1> y, fview<const cplx, 1> dy, double w,
                   fview<double, 1> drho) {
  for (int i = 1; i <= mesh; ++i) drho(i) += 2.0 * w * y(i) * dy(i).real() * r(i) / (fpi * r2(i));
}

// The potential is found by inverting the equation: phi is known, and the Numerov relation is
// solved for the coefficient that makes it a zero-energy s state. That coefficient also occurs at
// the neighbouring points, so their values come from the previous pass, held in e, and the passes
// repeat until it stops changing.
void veff_of_rho(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> r2,
                 fview<const double, 1> n, fview<double, 1> phi, fview<double, 1> veff) {
  constexpr int max_pass = 10000;
  farray<double, 1> e(mesh);
  for (int i = 1; i <= mesh; ++i) phi(i) = std::sqrt(fpi * n(i) * r(i));
  const double dx2 = dx * dx;
  double mean = 0.0;
  for (int pass = 1; pass <= max_pass; ++pass) {
    for (int i = 2; i <= mesh - 1; ++i)
      veff(i) =
          (phi(i + 1) / phi(i) + phi(i - 1) / phi(i) - 2.0) / dx2 -
          (phi(i + 1) * e(i + 1) / phi(i) + phi(i - 1) * e(i - 1) / phi(i) - 2.0 * e(i)) / 12.0;
    veff(1) = veff(2) + (veff(3) - veff(2)) * (r(1) - r(2)) / (r(3) - r(2));
    const double m = (phi(mesh - 1) / phi(mesh) - 2.0) / dx2 -
                     (phi(mesh - 1) * e(mesh - 1) / phi(mesh) - 2.0 * e(mesh)) / 12.0;
    // m takes phi as zero beyond the grid. If phi vanishes at the last point and m becomes NaN,
    // the neighbour's value is used; otherwise the potential is kept from falling below that
    // neighbour.
    veff(mesh) = std::isnan(m) ? veff(mesh - 1) : std::max(veff(mesh - 1), m);
    mean = 0.0;
    for (int i = 1; i <= mesh; ++i) mean += std::abs(veff(i) - e(i));
    mean /= mesh;
    if (!std::isfinite(mean)) break;
    for (int i = 1; i <= mesh; ++i) e(i) = veff(i);
    if (mean <= 1e-9) {
      // Up to here veff holds r^2 V + 1/4, the 1/4 being (l + 1/2)^2 for l = 0: at r = 2 a value
      // of 1.25 gives V = 0.25.
      for (int i = 1; i <= mesh; ++i) veff(i) = (veff(i) - 0.25) / r2(i);
      return;
    }
  }
  errore("veff_of_rho",
         "no convergence in " + std::to_string(max_pass) +
             " passes, mean change =" + edit::sformat("(1pe10.2)", mean),
         1);
}

}  // namespace sorvane
