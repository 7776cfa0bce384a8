/*
 * Splits the ion-ion energy into a reciprocal sum over Gaussian-smeared charges and a short-ranged
 * real-space sum, then adds the shares of the band group. One width alpha, fixed first from the
 * cut-off, enters both sums and the self term, so they have to change together. Each process sums
 * its own G vectors, while the terms that exist once are left to the process with gstart 2.
 */
#include "groundstate/potentials/ewald.hpp"

#include <array>
#include <cmath>
#include <numbers>

#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "numeric/error_functions.hpp"
#include "numeric/lattice_vectors.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;
constexpr double tpi = 2.0 * pi;

}  // namespace

double ewald(double alat, int nat, int ntyp, fview<const int, 1> ityp, std::span<const double> zv,
             fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
             double omega, fview<const double, 2> /*g*/, fview<const double, 1> gg, int ngm,
             double gcutm, int gstart, bool gamma_only, fview<const cplx, 2> strf) {
  const double tpiba2 = (tpi / alat) * (tpi / alat);
  double charge = 0.0;
  for (int na = 1; na <= nat; ++na) charge += zv[ityp(na) - 1];

  // The Gaussian width: the widest for which the reciprocal sum inside the cut-off is complete.
  double alpha = 2.8;
  for (;;) {
    // Estimate of the neglected tail beyond the cut-off. For charge 8 and tpiba2 * gcutm = 100,
    // alpha = 2.8 gives about 3e-3, so alpha steps down.
    const double bound = 2.0 * charge * charge * std::sqrt(2.0 * alpha / tpi) *
                         sv_erfc(std::sqrt(tpiba2 * gcutm / 4.0 / alpha));
    if (bound <= 1e-7) break;
    alpha -= 0.1;
    if (alpha <= 0.0) errore("ewald", "optimal alpha not found", 1);
  }

  // Finite remainder of the G = 0 term. The loop below starts at gstart and so never divides by gg
  // = 0.
  double ewaldg = gstart == 2 ? -charge * charge / alpha / 4.0 : 0.0;
  // At Gamma one vector stands for both G and -G; G = 0 stays outside the loop and is not doubled.
  const double fact = gamma_only ? 2.0 : 1.0;
  for (int ng = gstart; ng <= ngm; ++ng) {
    cplx rhon = 0.0;
    for (int nt = 1; nt <= ntyp; ++nt) rhon += zv[nt - 1] * std::conj(strf(ng, nt));
    ewaldg += fact * std::norm(rhon) * std::exp(-gg(ng) * tpiba2 / alpha / 4.0) / gg(ng) / tpiba2;
  }
  // The volume factor belongs to the reciprocal part only, so it is applied before the self term
  // is subtracted.
  ewaldg *= 2.0 * tpi / omega;

  // Self term and the real-space sum, counted once: on the process that holds G = 0.
  double ewaldr = 0.0;
  if (gstart == 2) {
    double z2 = 0.0;
    for (int na = 1; na <= nat; ++na) z2 += zv[ityp(na) - 1] * zv[ityp(na) - 1];
    ewaldg -= std::sqrt(8.0 / tpi * alpha) * z2;

    // At this radius the erfc argument is 4, where erfc is about 1.5e-8.
    const double rmax = 4.0 / std::sqrt(alpha) / alat;
    constexpr int mxr = 50;
    farray<double, 2> r(3, mxr);
    farray<double, 1> r2(mxr);
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb) {
        const std::array<double, 3> dtau = {tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                            tau(3, na) - tau(3, nb)};
        int nrm = 0;
        // For na = nb the list must not contain the zero vector, because rr is a divisor below.
        rgen(dtau, rmax, mxr, at, bg, r.view(), r2.view(), nrm);
        const double zz = zv[ityp(na) - 1] * zv[ityp(nb) - 1];
        for (int nr = 1; nr <= nrm; ++nr) {
          const double rr = std::sqrt(r2(nr)) * alat;
          ewaldr += zz * sv_erfc(std::sqrt(alpha) * rr) / rr;
        }
      }
  }
  double energy = ewaldg + ewaldr;
  // Added before mp_sum, so it has to be this process's share.
  if (isolated_systems::martyna_tuckerman_on)
    energy += martyna_tuckerman::wg_corr_ewald(omega, ntyp, ngm, zv, strf);
  mp::mp_sum(energy, mp_bands::bgrp_comm);
  return energy;
}

}  // namespace sorvane
