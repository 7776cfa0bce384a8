// The kernels of the slab integrals: Bessel functions, the z integration rules and the
// two-dimensional Fourier-Bessel transform of a projector.
#include <cmath>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "transport/cond_state.hpp"
#include "transport/scatter_forw.hpp"

namespace sorvane::cond_scatter {

namespace cs = cond_state;

// The library's cylindrical Bessel functions carry full double precision, which the classical
// rational approximations (about 1e-8) do not.
double bessj0(double x) { return std::cyl_bessel_j(0.0, x); }
double bessj1(double x) { return std::cyl_bessel_j(1.0, x); }
double bessj(int n, double x) {
  if (n == 0) return bessj0(x);
  if (n == 1) return bessj1(x);
  // J_n(0) = 0 for every n >= 2, so no library call is needed.
  if (x == 0.0) return 0.0;
  return std::cyl_bessel_j(static_cast<double>(n), x);
}

// One forward and one backward pass replace a double sum over sub-slices. The current sub-slice is
// left out of both sums, since int2d integrates it exactly; hence the zeros at the first cl and
// the last cr.
void setint(const cplx* f, cplx* cl, cplx* cr, const cplx* ep, const cplx* em, int nz) {
  cl[0] = 0.0;
  for (int j = 1; j <= nz - 1; ++j) cl[j] = cl[j - 1] + em[j - 1] * f[j - 1];
  cr[nz - 1] = 0.0;
  for (int j = nz; j >= 2; --j) cr[j - 2] = cr[j - 1] + f[j - 1] * ep[j - 1];
}

// Sums the wave at the far edge of each sub-slice, then applies the exact integral of the
// exponential over one sub-slice as a common factor. The result is a length in bohr, since h 2 pi
// / tpiba converts from alat.
cplx int1d(const cplx* f, cplx k, double d, double h, int nz, double tpiba, int s) {
  const double twopi = 2.0 * M_PI;
  const cplx c = cplx(0.0, twopi * s) * k * h;
  const cplx e = std::exp(c);
  cplx ej = 1.0, sum = 0.0;
  for (int j = 1; j <= nz; ++j) {
    ej *= e;
    sum += std::conj(f[j - 1]) * ej;
  }
  // For k near 0 the closed form would be 0/0; its limit is the plain sum times the sub-slice
  // thickness.
  if (std::abs(k.real()) + std::abs(k.imag()) <= 1.0e-8) return sum * h * twopi / tpiba;
  cplx r = -(cplx(0.0, s) * sum * (1.0 - std::exp(-c))) / (tpiba * k);
  // For s = -1 the sum was taken with exp(-i kappa Z) from the left end; this factor turns it into
  // exp(i kappa (d - Z)), measured from the right end.
  if (s < 0) r *= std::exp(cplx(0.0, twopi) * k * d);
  return r;
}

// p collects pairs of different sub-slices and q the pairs within one. Each has its own exact
// factor because |Z - Z'| has a kink only when both points share a sub-slice.
cplx int2d(const cplx* fa, const cplx* fb, const cplx* cl, const cplx* cr, const cplx* ep,
           const cplx* em, cplx k, double h, double tpiba, int nz) {
  cplx p = 0.0, q = 0.0;
  for (int j = 0; j < nz; ++j) {
    p += std::conj(fa[j]) * (cl[j] * ep[j] + cr[j] * em[j]);
    q += std::conj(fa[j]) * fb[j];
  }
  const cplx c = cplx(0.0, 2.0 * M_PI) * k * h;
  const cplx qk = tpiba * k;
  // Both factors are differences that cancel to second order in c, so for small c their common
  // limit, the squared sub-slice thickness, is used.
  if (std::abs(c) > 1.0e-8) {
    const cplx ec = std::exp(c);
    return (2.0 * q * (1.0 + c - ec) + (2.0 - ec - 1.0 / ec) * p) / (qk * qk);
  }
  const double hb = h * 2.0 * M_PI / tpiba;
  return hb * hb * (q + p);
}

// At a fixed height the in-plane integral becomes one over r from |zeta| outwards, since rho drho
// = r dr; the factor r is already inside beta. The radial integrals depend only on |g|, so they
// are computed once per shell and height, and only the angular factors vary within the shell.
void four(farray<cplx, 3>& wfb, double z0, double d, const int tblm_o[4], const double taunew_o[4],
          const double* r, const double* rab, const double* beta) {
  const int l = tblm_o[2];
  if (l > 2) errore("four", "ls not programmed ", 1);
  const int nz1 = cs::nz1;
  const double alat = cell_base::alat, tpiba = cell_base::tpiba;
  const double rc = alat * taunew_o[3];
  // ic becomes the first mesh point beyond the sphere. The check below also guarantees that ic + 1
  // exists, which the integration limit may need.
  int ic = 1;
  while (ic < cs::ndmx && r[ic - 1] <= rc + 1.0e-10) ++ic;
  // The integrals run to the first mesh point past the sphere and one beyond it.
  if (ic >= cs::ndmx || !(r[ic - 1] > rc))
    errore("four", "the radial mesh of the projector ends inside its sphere", 1);
  const double sarea = cs::sarea, cc = 2.0 * M_PI / sarea;
  const double dd = -(M_PI / sarea) * 1.0925484305920792;
  wfb.fill(cplx(0.0, 0.0));
  std::vector<double> f1(cs::ndmx), f2(cs::ndmx), f3(cs::ndmx), f4(cs::ndmx);
  // Integrates mesh points i0 to iend (1-based, inclusive) by passing windows into f and rab.
  auto simp = [&](std::vector<double>& f, int i0, int iend) {
    double s = 0.0;
    simpson(iend - i0 + 1, fview<const double, 1>(f.data() + i0 - 1, fbounds(iend - i0 + 1)),
            fview<const double, 1>(rab + i0 - 1, fbounds(iend - i0 + 1)), s);
    return s;
  };
  int ig0 = 0;
  for (int sh = 1; sh <= cs::ngpsh; ++sh) {
    const double g = cs::gnsh(sh);
    const int count = cs::ninsh(sh);
    for (int j = 1; j <= nz1; ++j) {
      // Signed height in bohr of a sub-slice's midpoint above the atom. With z0 = 0, d = 0.2 and
      // nz1 = 4, j = 1 lies at 0.025 alat before the atom's height is subtracted.
      const double zeta = alat * (z0 + (j - 0.5) * d / nz1 - taunew_o[2]);
      const double az = std::abs(zeta);
      double x1 = 0.0, x2 = 0.0, x3 = 0.0, x4 = 0.0;
      if (az + 1.0e-8 <= rc) {
        int i0 = 1;
        while (i0 < cs::ndmx && r[i0 - 1] <= az + 1.0e-10) ++i0;
        // Keeps the number of points odd, as Simpson's rule needs: i0 = 10 and ic = 15 would give
        // 6 points, so iend = 16 and there are 7.
        const int iend = ((ic - i0) % 2 != 0) ? ic + 1 : ic;
        for (int i = i0; i <= iend; ++i) {
          const double ri = r[i - 1], rho = std::sqrt(std::max(ri * ri - zeta * zeta, 0.0));
          const double b = beta[i - 1], j0 = bessj0(g * rho);
          if (l == 0) {
            f1[i - 1] = b * j0;
          } else if (l == 1) {
            f1[i - 1] = b * bessj1(g * rho) * rho / ri;
            f2[i - 1] = b * j0 / ri;
          } else {
            f1[i - 1] = b * bessj(2, g * rho) * rho * rho / (ri * ri);
            f2[i - 1] = b * bessj1(g * rho) * rho / (ri * ri);
            f3[i - 1] = b * j0 / (ri * ri);
            f4[i - 1] = b * j0;
          }
        }
        // beta at |zeta|, linear between the neighbouring mesh points (0 at the origin).
        const double rlo = i0 > 1 ? r[i0 - 2] : 0.0, blo = i0 > 1 ? beta[i0 - 2] : 0.0;
        // Between mesh points r = 1.0 and 1.2 with beta 0.2 and 0.4, |zeta| = 1.05 gives 0.25; the
        // trapezoid in piece then covers the remaining gap of 0.15. Its near end has rho = 0,
        // where J1 and J2 vanish, hence the zeros passed below.
        const double bz = blo + (beta[i0 - 1] - blo) * (az - rlo) / (r[i0 - 1] - rlo);
        const double gap = r[i0 - 1] - az;
        auto piece = [&](double fend, double fi0) { return 0.5 * (fend + fi0) * gap; };
        // |zeta| is below the first mesh point and may be 0, so the quotients by it are not formed
        // and their end value is taken as 0.
        const bool origin = i0 == 1;
        if (l == 0) {
          x1 = simp(f1, i0, iend) + piece(bz, f1[i0 - 1]);
        } else if (l == 1) {
          x1 = simp(f1, i0, iend) + piece(0.0, f1[i0 - 1]);
          x2 = simp(f2, i0, iend) + piece(origin ? 0.0 : bz / az, f2[i0 - 1]);
        } else {
          x1 = simp(f1, i0, iend) + piece(0.0, f1[i0 - 1]);
          x2 = simp(f2, i0, iend) + piece(0.0, f2[i0 - 1]);
          x3 = simp(f3, i0, iend) + piece(origin ? 0.0 : bz / (zeta * zeta), f3[i0 - 1]);
          x4 = simp(f4, i0, iend) + piece(origin ? 0.0 : bz, f4[i0 - 1]);
        }
      }
      for (int ig = ig0 + 1; ig <= ig0 + count; ++ig) {
        double cphi = 0.0, sphi = 0.0;
        // g = 0 has no direction; cphi and sphi stay 0, which removes the components that depend
        // on the in-plane angle.
        if (g > 1.0e-8) {
          cphi = tpiba * cs::gper(1, ig) / g;
          sphi = tpiba * cs::gper(2, ig) / g;
        }
        const double c2 = cphi * cphi - sphi * sphi, s2 = 2.0 * sphi * cphi;
        const cplx im(0.0, 1.0);
        if (l == 0) {
          wfb(j, ig, 1) = (cc / 3.5449077018110318) * x1;
        } else if (l == 1) {
          const double y = cc * 0.4886025119029199;
          wfb(j, ig, 1) = y * zeta * x2;
          wfb(j, ig, 2) = im * y * x1 * cphi;
          wfb(j, ig, 3) = im * y * x1 * sphi;
        } else {
          wfb(j, ig, 1) = cc * 0.31539156525252005 * (3.0 * zeta * zeta * x3 - x4);
          wfb(j, ig, 2) = -2.0 * im * dd * zeta * x2 * cphi;
          wfb(j, ig, 3) = -2.0 * im * dd * zeta * x2 * sphi;
          wfb(j, ig, 4) = dd * x1 * c2;
          wfb(j, ig, 5) = dd * x1 * s2;
        }
      }
    }
    // The g vectors of a shell must be stored consecutively, in the same shell order as gnsh and
    // ninsh.
    ig0 += count;
  }
}

}  // namespace sorvane::cond_scatter
