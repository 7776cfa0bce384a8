// Radial projector values and their derivatives with respect to |q| from the interpolation table
// interpolation_tables::tab (four-point Lagrange on q = (i - 1) dq, or cubic splines with
// spline_ps), shared by the projector-derivative builders.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <span>

#include "numeric/gvect.hpp"
#include "numeric/splinelib.hpp"
#include "platform/farray.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/uspp.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"

namespace sorvane::projector_table {

// The abscissae of the table, for the spline forms.
inline farray<double, 1> abscissae() {
  namespace it = interpolation_tables;
  farray<double, 1> x(std::max(it::nqx, 1));
  for (int i = 1; i <= it::nqx; ++i) x(i) = (i - 1) * it::dq;
  return x;
}

// out(p) = beta_nb(qt(p)) of species nt (derivative false) or d beta_nb/dq (derivative true),
// qt in bohr^-1, p = 1..n.
inline void lookup(int nt, int nb, int n, const farray<double, 1>& qt, const farray<double, 1>& x,
                   bool derivative, double* out) {
  namespace it = interpolation_tables;
  const double* tab = &it::tab(1, nb, nt);
  if (it::spline_ps) {
    const std::span<const double> y(tab, static_cast<std::size_t>(it::nqx));
    const std::span<const double> d2y(&it::tab_d2y(1, nb, nt), static_cast<std::size_t>(it::nqx));
    for (int p = 1; p <= n; ++p)
      out[p - 1] = derivative ? splinelib::splint_deriv(x, y, d2y, qt(p))
                              : splinelib::splint(x, y, d2y, qt(p));
    return;
  }
  for (int p = 1; p <= n; ++p) {
    const double t = qt(p) / it::dq;
    const double tr = std::trunc(t);
    const long i0 = static_cast<long>(tr);  // zero-based index of table point trunc(t) + 1
    const double px = t - tr, ux = 1.0 - px, vx = 2.0 - px, wx = 3.0 - px;
    const double t0 = tab[i0], t1 = tab[i0 + 1], t2 = tab[i0 + 2], t3 = tab[i0 + 3];
    if (derivative) {
      out[p - 1] =
          (t0 * (-vx * wx - ux * wx - ux * vx) / 6.0 + t1 * (vx * wx - px * wx - px * vx) / 2.0 -
           t2 * (ux * wx - px * wx - px * ux) / 2.0 + t3 * (ux * vx - px * vx - px * ux) / 6.0) /
          it::dq;
    } else {
      out[p - 1] = t0 * ux * vx * wx / 6.0 + t1 * px * vx * wx / 2.0 - t2 * px * ux * wx / 2.0 +
                   t3 * px * ux * vx / 6.0;
    }
  }
}

// Columns of the projector derivatives at k point ik in the layout of vkb (species, their atoms,
// their beta functions): dvkb(p, j) = (-i)^l radial(p, nb, nt) angular(p, lm) exp(-i (k+G).tau).
// Returns the number of columns written.
inline int assemble_columns(int ik, int npw, const farray<double, 3>& radial,
                            const farray<double, 2>& angular, fview<std::complex<double>, 2> dvkb) {
  using cplx = std::complex<double>;
  const auto& mill = gvect::mill;
  const double xk[3] = {kpoint_set::xk(1, ik), kpoint_set::xk(2, ik), kpoint_set::xk(3, ik)};
  farray<cplx, 1> sk(std::max(npw, 1));
  const cplx minus_i(0.0, -1.0);
  int j = 0;
  for (int nt = 1; nt <= ions_base::nsp; ++nt) {
    for (int na = 1; na <= ions_base::nat; ++na) {
      if (ions_base::ityp(na) != nt) continue;
      const double phi = 2.0 * std::numbers::pi *
                         (xk[0] * ions_base::tau(1, na) + xk[1] * ions_base::tau(2, na) +
                          xk[2] * ions_base::tau(3, na));
      const cplx phase(std::cos(phi), -std::sin(phi));
      for (int p = 1; p <= npw; ++p) {
        const int ig = kpoint_set::igk_k(p, ik);
        sk(p) = gvect::eigts1(mill(1, ig), na) * gvect::eigts2(mill(2, ig), na) *
                gvect::eigts3(mill(3, ig), na) * phase;
      }
      for (int ih = 1; ih <= uspp_param::nh(nt); ++ih) {
        ++j;
        cplx pref = 1.0;
        for (int l = 0; l < uspp::nhtol(ih, nt); ++l) pref *= minus_i;
        const int nb = uspp::indv(ih, nt), lm = uspp::nhtolm(ih, nt);
        for (int p = 1; p <= npw; ++p)
          dvkb(p, j) = radial(p, nb, nt) * sk(p) * angular(p, lm) * pref;
      }
    }
  }
  return j;
}

}  // namespace sorvane::projector_table
