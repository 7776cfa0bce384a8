// Ion-ion force by the Ewald method: a Gaussian-screened sum over G vectors plus the
// complementary real-space sum over lattice vectors.
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/potentials/ewald.hpp"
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
constexpr double e2 = 2.0;  // squared electron charge, Rydberg units

}  // namespace

// The reciprocal sum is first gathered in forceion without its prefactor, then scaled in place,
// and only then does the real-space part subtract its own terms, which already carry full units.
// Moving the real-space part ahead of the scaling would multiply it by the wrong factor. Positions
// are in units of alat and G vectors in units of 2 pi/alat.
void force_ew(double alat, int nat, int ntyp, fview<const int, 1> ityp, std::span<const double> zv,
              fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau,
              double omega, fview<const double, 2> g, fview<const double, 1> gg, int ngm,
              int first_nonzero_g, bool gamma_only, double gcutm, fview<const cplx, 2> strf,
              fview<double, 2> forceion) {
  for (int na = 1; na <= nat; ++na)
    for (int i = 1; i <= 3; ++i) forceion(i, na) = 0.0;
  if (nat < 1) return;
  const double tpiba2 = (tpi / alat) * (tpi / alat);
  double charge = 0.0;
  for (int na = 1; na <= nat; ++na) charge += zv[ityp(na) - 1];

  // The widest Gaussian whose reciprocal sum is complete inside the cut-off.
  double alpha = 1.0;
  // alpha falls from 1.0 in steps of 0.1, and the first value whose estimated truncation error is
  // at most 1e-6 is kept. Step 9 tries 0.1; step 10 would give zero, so the error call stands
  // before the division by alpha.
  for (int step = 0;; ++step) {
    alpha = 1.0 - 0.1 * step;
    if (step >= 10) errore("force_ew", "optimal alpha not found", 1);
    const double upperbound = e2 * charge * charge * std::sqrt(2.0 * alpha / tpi) *
                              sv_erfc(std::sqrt(tpiba2 * gcutm / 4.0 / alpha));
    if (upperbound <= 1.0e-6) break;
  }

  // Reciprocal space: aux(G) = sum_nt zv conj(S_nt(G)) exp(-G^2/4 alpha)/G^2.
  const double fact = gamma_only ? 4.0 : 2.0;
  for (int ig = first_nonzero_g; ig <= ngm; ++ig) {
    cplx aux = 0.0;
    for (int nt = 1; nt <= ntyp; ++nt) aux += zv[nt - 1] * std::conj(strf(ig, nt));
    aux *= std::exp(-gg(ig) * tpiba2 / alpha / 4.0) / (gg(ig) * tpiba2);
    for (int na = 1; na <= nat; ++na) {
      const double arg =
          tpi * (g(1, ig) * tau(1, na) + g(2, ig) * tau(2, na) + g(3, ig) * tau(3, na));
      // This is the imaginary part of aux exp(-i arg), where aux already holds the summed
      // structure factors of all species. Each atom therefore costs one pass over G instead of one
      // pass per pair of atoms.
      const double sumnb = std::cos(arg) * aux.imag() - std::sin(arg) * aux.real();
      for (int i = 1; i <= 3; ++i) forceion(i, na) += g(i, ig) * sumnb;
    }
  }
  for (int na = 1; na <= nat; ++na) {
    const double z = zv[ityp(na) - 1];
    for (int i = 1; i <= 3; ++i)
      forceion(i, na) = -z * fact * e2 * tpi * tpi / omega / alat * forceion(i, na);
  }

  // Real space, counted once: on the process that holds G = 0.
  if (first_nonzero_g == 2) {
    // At this radius the argument sqrt(alpha) rr is 5, where erfc is about 1.5e-12, so farther
    // vectors can be dropped. A smaller alpha gives a longer radius. It is in units of alat, as
    // are the positions.
    const double rmax = 5.0 / (std::sqrt(alpha) * alat);
    constexpr int mxr = 50;
    farray<double, 2> r(3, mxr);
    farray<double, 1> r2(mxr);
    for (int na = 1; na <= nat; ++na)
      for (int nb = 1; nb <= nat; ++nb) {
        // An atom and its own periodic images are skipped: images at R and -R pull equally in
        // opposite directions.
        if (nb == na) continue;
        const std::array<double, 3> dtau = {tau(1, na) - tau(1, nb), tau(2, na) - tau(2, nb),
                                            tau(3, na) - tau(3, nb)};
        int nrm = 0;
        rgen(dtau, rmax, mxr, at, bg, r.view(), r2.view(), nrm);
        const double zz = zv[ityp(na) - 1] * zv[ityp(nb) - 1];
        for (int n = 1; n <= nrm; ++n) {
          const double rr = std::sqrt(r2(n)) * alat;
          // This is minus the radial derivative of zz e2 erfc(sqrt(alpha) r)/r, divided by r. The
          // factor sqrt(8 alpha/tpi) equals 2 sqrt(alpha/pi), which comes from differentiating
          // erfc. The last alat converts r(i, n) to a length.
          const double factor = zz * e2 / (rr * rr) *
                                (sv_erfc(std::sqrt(alpha) * rr) / rr +
                                 std::sqrt(8.0 * alpha / tpi) * std::exp(-alpha * rr * rr)) *
                                alat;
          for (int i = 1; i <= 3; ++i) forceion(i, na) -= r(i, n) * factor;
        }
      }
  }
  mp::mp_sum(forceion, mp_bands::bgrp_comm);
}

}  // namespace sorvane
