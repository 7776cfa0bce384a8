/*
 * Adds the gradient-correction part of the xc stress to sigmaxc. The core charge is put into the
 * caller's density arrays, the gradients are taken from the G-space density, and products of
 * gradient components weighted by the functional's gradient derivatives are summed over the grid.
 * The sum is completed over the band group and divided by the number of grid points. The core
 * charge is taken out again before returning.
 */
#include <algorithm>
#include <cmath>
#include <complex>

#include "groundstate/forces_stress/stress.hpp"
#include "groundstate/potentials/gradutils.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/noncollin_module.hpp"
#include "xc/funct.hpp"
#include "xc/xc_gradient.hpp"

namespace sorvane {

void stres_gradcorr(fview<double, 2> rhor, fview<std::complex<double>, 2> rhog,
                    fview<const double, 1> rho_core, fview<const std::complex<double>, 1> rhog_core,
                    int nspin, int nr1, int nr2, int nr3, int nrxx, fview<const int, 1> nl, int ngm,
                    fview<const double, 2> g, double alat, double omega, fview<double, 2> sigmaxc) {
  (void)alat;
  (void)omega;
  // Without a gradient correction sigmaxc is left as it was; the routine adds to it and never
  // zeroes it.
  if (!funct::dft_is_gradient()) return;
  if (noncollin_module::noncolin)
    errore("stres_gradcorr", "noncollinear stress + GGA not implemented", 1);
  constexpr double e2 = 2.0, epsr = 1.0e-6, epsg = 1.0e-10;
  const int igcc = funct::get_igcc();
  farray<double, 2> sigma_gc(3, 3);

  // Valence plus core, per channel.
  const int nch = nspin == 4 ? 1 : nspin;
  // Each spin channel receives an equal share of the core: a half for nspin 2, all of it for a
  // single channel.
  const double fac = nspin == 4 ? 1.0 : 1.0 / nspin;
  farray<double, 3> grho(3, std::max(nrxx, 1), nch);
  for (int is = 1; is <= nch; ++is) {
    // Both forms of the density need the core: rhor feeds the functional and rhog the gradient.
    // They are the caller's arrays, so a return added between here and the subtraction at the end
    // would leave the core in them.
    for (int r = 1; r <= nrxx; ++r) rhor(r, is) += fac * rho_core(r);
    for (int ig = 1; ig <= ngm; ++ig) rhog(ig, is) += fac * rhog_core(ig);
    gradrho(nrxx, fview<const std::complex<double>, 1>(&rhog(1, is), ngm), ngm, g, nl,
            fview<double, 2>(&grho(1, 1, is), 3, std::max(nrxx, 1)));
  }

  if (nch == 1) {
    for (int k = 1; k <= nrxx; ++k) {
      const double grho2 = grho(1, k, 1) * grho(1, k, 1) + grho(2, k, 1) * grho(2, k, 1) +
                           grho(3, k, 1) * grho(3, k, 1);
      // epsg applies to the squared gradient, so points with |grad rho| up to 1e-5 are skipped, as
      // are those with |rho| up to 1e-6.
      if (std::abs(rhor(k, 1)) <= epsr || grho2 <= epsg) continue;
      double sx, sc, v1x, v2x, v1c, v2c;
      gcxc(rhor(k, 1), grho2, sx, sc, v1x, v2x, v1c, v2c);
      for (int l = 0; l < 3; ++l)
        for (int m = 0; m <= l; ++m)
          sigma_gc(l + 1, m + 1) += grho(l + 1, k, 1) * grho(m + 1, k, 1) * e2 * (v2x + v2c);
    }
  } else {
    for (int k = 1; k <= nrxx; ++k) {
      const double rup = rhor(k, 1), rdw = rhor(k, 2);
      double gup2 = 0, gdw2 = 0, gud = 0, gtot2 = 0;
      for (int i = 1; i <= 3; ++i) {
        gup2 += grho(i, k, 1) * grho(i, k, 1);
        gdw2 += grho(i, k, 2) * grho(i, k, 2);
        gud += grho(i, k, 1) * grho(i, k, 2);
        const double t = grho(i, k, 1) + grho(i, k, 2);
        gtot2 += t * t;
      }
      // Only where both spin densities and both gradients are above the thresholds.
      if (std::abs(rup) <= epsr || gup2 <= epsg || std::abs(rdw) <= epsr || gdw2 <= epsg) continue;
      double sx, v1xup, v1xdw, v2xup, v2xdw;
      gcx_spin(rup, rdw, gup2, gdw2, sx, v1xup, v1xdw, v2xup, v2xdw);
      double v2cup = 0, v2cdw = 0, v2cud = 0;
      const double rh = rup + rdw;
      // The channels were tested by absolute value, so their sum can still be zero or negative:
      // 0.3 and -0.3 give rh = 0. Such a point keeps its exchange part, and correlation stays
      // zero, which also avoids dividing by rh.
      if (rh > epsr) {
        double sc, v1cup, v1cdw;
        if (igcc == 3) {
          gcc_spin_more(rup, rdw, gup2, gdw2, gud, sc, v1cup, v1cdw, v2cup, v2cdw, v2cud);
        } else {
          // Polarization of the point: 0.3 and 0.1 give zeta = 0.5.
          double zeta = (rup - rdw) / rh, v2c = 0.0;
          gcc_spin(rh, zeta, gtot2, sc, v1cup, v1cdw, v2c);
          // This form depends on the total gradient only. With three equal coefficients the
          // correlation terms below add up to v2c (al + bl)(am + bm).
          v2cup = v2cdw = v2cud = v2c;
        }
      }
      for (int l = 0; l < 3; ++l)
        for (int m = 0; m <= l; ++m) {
          const double al = grho(l + 1, k, 1), am = grho(m + 1, k, 1);
          const double bl = grho(l + 1, k, 2), bm = grho(m + 1, k, 2);
          sigma_gc(l + 1, m + 1) +=
              e2 * (v2xup * al * am + v2xdw * bl * bm) +
              e2 * (v2cup * al * am + v2cdw * bl * bm + v2cud * (al * bm + am * bl));
        }
    }
  }

  // Only l >= m was accumulated; the upper triangle is copied from it.
  for (int l = 0; l < 3; ++l)
    for (int m = 0; m < l; ++m) sigma_gc(m + 1, l + 1) = sigma_gc(l + 1, m + 1);
  mp::mp_sum(sigma_gc, mp_bands::bgrp_comm);
  // The product is formed in double because it can exceed the int range: 1500^3 is 3.375e9. It
  // counts the points of the whole grid, so it matches the sum over processes.
  const double npts = static_cast<double>(nr1) * nr2 * nr3;
  for (int l = 1; l <= 3; ++l)
    for (int m = 1; m <= 3; ++m) sigmaxc(l, m) += sigma_gc(l, m) / npts;

  // The density record as it was.
  for (int is = 1; is <= nch; ++is) {
    // Has to mirror the addition above, with the same fac, channels and ranges.
    for (int r = 1; r <= nrxx; ++r) rhor(r, is) -= fac * rho_core(r);
    for (int ig = 1; ig <= ngm; ++ig) rhog(ig, is) -= fac * rhog_core(ig);
  }
}

}  // namespace sorvane
