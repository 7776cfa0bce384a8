// Radial projector values and their derivatives with respect to |q| from the interpolation table
// interpolation_tables::tab (four-point Lagrange on q = (i - 1) dq, or cubic splines with
// spline_ps), shared by the projector-derivative builders.
#pragma once

#include <cmath>
#include <span>

#include "numeric/splinelib.hpp"
#include "platform/farray.hpp"
#include "pseudo/interpolation_tables.hpp"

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

}  // namespace sorvane::projector_table
