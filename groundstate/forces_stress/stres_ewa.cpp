/*
 * Computes the Ewald stress of point ions in a uniform background. A Gaussian width alpha splits
 * the sum into a reciprocal part over the local G vectors and a short-ranged real-space part over
 * ion pairs. Both fill the lower triangle with the opposite sign; the tensor is then mirrored,
 * negated and summed over the band group.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "groundstate/forces_stress/stress.hpp"
#include "groundstate/potentials/ewald.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/lattice_vectors.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"

namespace sorvane {

namespace {

constexpr double pi = std::numbers::pi;
constexpr double tpi = 2.0 * pi;
constexpr double e2 = 2.0;

}  // namespace

void stres_ewa(double alat, int nat, int ntyp, fview<const int, 1> ityp, const double* zv,
               fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
               double omega, fview<const double, 2> g, fview<const double, 1> gg, int ngm,
               int gstart, bool gamma_only, double gcutm, fview<double, 2> sigmaewa) {
  (void)ntyp;
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigmaewa(l, m) = 0.0;
  double charge = 0.0;
  for (int na = 1; na <= nat; ++na) charge += zv[ityp(na) - 1];
  const double tpiba2 = (tpi / alat) * (tpi / alat);

  // The Gaussian splitting, as the energy chooses it: 2.8, 2.7, ..., 0.1.
  double alpha = 0.0;
  // Counting down in integer tenths stops at the largest alpha whose G-space truncation bound is
  // small enough, which keeps the real-space sum short. The test on tenths comes first, so alpha =
  // 0 never reaches the divisions.
  for (int tenths = 28;; --tenths) {
    if (tenths < 1) errore("stres_ew", "optimal alpha not found", 1);
    alpha = 0.1 * tenths;
    const double upperbound = 2.0 * charge * charge * std::sqrt(2.0 * alpha / tpi) *
                              sv_erfc(std::sqrt(tpiba2 * gcutm / 4.0 / alpha));
    if (upperbound <= 1e-7) break;
  }

  // Reciprocal space.
  double sdewald = gstart == 2 ? tpi * e2 / 4.0 / alpha * (charge / omega) * (charge / omega) : 0.0;
  const double fact = gamma_only ? 2.0 : 1.0;
  for (int ng = gstart; ng <= ngm; ++ng) {
    const double g2 = gg(ng) * tpiba2;
    const double g2a = g2 / 4.0 / alpha;
    std::complex<double> rhostar = 0.0;
    for (int na = 1; na <= nat; ++na) {
      const double arg =
          tpi * (g(1, ng) * tau(1, na) + g(2, ng) * tau(2, na) + g(3, ng) * tau(3, na));
      rhostar += zv[ityp(na) - 1] * std::complex<double>(std::cos(arg), std::sin(arg));
    }
    rhostar /= omega;
    // Energy density of this G. Its negative goes to the diagonal through sdewald, while the
    // change of |G| under strain gives the tensor part with the factor g2a + 1.
    const double sewald = fact * tpi * e2 * std::exp(-g2a) / g2 * std::norm(rhostar);
    sdewald -= sewald;
    for (int l = 1; l <= 3; ++l)
      for (int m = 1; m <= l; ++m)
        sigmaewa(l, m) += sewald * tpiba2 * 2.0 * g(l, ng) * g(m, ng) / g2 * (g2a + 1.0);
  }
  for (int l = 1; l <= 3; ++l) sigmaewa(l, l) += sdewald;

  // Real space, counted once.
  if (gstart == 2) {
    // In units of alat. At this radius sqrt(alpha) * r is 4, where erfc is about 1.5e-8; alpha = 1
    // and alat = 10 give 0.4, that is 4 bohr. A larger radius means more vectors per pair to fit
    // into mxr.
    const double rmax = 4.0 / std::sqrt(alpha) / alat;
    constexpr int mxr = 50;
    farray<double, 2> r(3, mxr);
    farray<double, 1> r2(mxr);
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb) {
        const std::array<double, 3> dtau = {tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                            tau(3, na) - tau(3, nb)};
        int nrm = 0;
        rgen(dtau, rmax, mxr, at, bg, r.view(), r2.view(), nrm);
        for (int nr = 1; nr <= nrm; ++nr) {
          const double rr = std::sqrt(r2(nr)) * alat;
          // Both (na, nb) and (nb, na) are visited, hence the factor 1/2. alat^2 turns the
          // products of r components into bohr^2, and the division needs rr > 0, also for na ==
          // nb.
          const double fac = -e2 / 2.0 / omega * alat * alat * zv[ityp(na) - 1] * zv[ityp(nb) - 1] /
                             (rr * rr * rr) *
                             (sv_erfc(std::sqrt(alpha) * rr) +
                              rr * std::sqrt(8.0 * alpha / tpi) * std::exp(-alpha * rr * rr));
          for (int l = 1; l <= 3; ++l)
            for (int m = 1; m <= l; ++m) sigmaewa(l, m) += fac * r(l, nr) * r(m, nr);
        }
      }
  }
  for (int l = 1; l <= 3; ++l)
    for (int m = 1; m < l; ++m) sigmaewa(m, l) = sigmaewa(l, m);
  for (int m = 1; m <= 3; ++m)
    for (int l = 1; l <= 3; ++l) sigmaewa(l, m) = -sigmaewa(l, m);
  mp::mp_sum(sigmaewa, mp_bands::bgrp_comm);
}

}  // namespace sorvane
