// Conjugate-gradient band diagonalization, general k point and Gamma point.
#include "groundstate/hamiltonian/ccgdiagg.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <numbers>
#include <span>
#include <type_traits>
#include <vector>

#include "groundstate/hamiltonian/davidson_common.hpp"
#include "numeric/gvect.hpp"
#include "platform/farray.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"

namespace sorvane {

namespace {

using namespace subspace;

// y = a x + b y on n entries, a and b real.
void axpby(int n, double a, const cplx* x, double b, cplx* y) {
  for (int i = 0; i < n; ++i) y[i] = a * x[i] + b * y[i];
}

// One algorithm for both kinds of k point; kind supplies the scalar type, the inner products and
// the projections. Within a band, hpsi and spsi are kept equal to H and S applied to psi_m, while
// ppsi and scg change their meaning in the course of an iteration. Inner products are local to a
// process until summed over the band group.
template <class K>
void cgdiagg(const K& kind, bool tight_reorder, const char* timer, int nbnd, cplx* psi, double* e,
             const int* btype, const double* precondition, double ethr, int maxter, bool reorder,
             int& notcnv, double& avg_iter, const single_band_hs& h_1psi,
             const single_band_s& s_1psi) {
  using T = typename K::scalar;
  start_clock(timer);
  const int kdmx = kind.kdmx, npwx = kind.npwx, npw = kind.npw;
  // Entries that carry coefficients; the spare rows of a single component stay zero.
  const int nact = kind.nact();
  const MPI_Comm comm = mp_bands::bgrp_comm;
  auto band = [&](int m) { return psi + static_cast<std::size_t>(m - 1) * kdmx; };
  auto sum = [&](double x) {
    mp::mp_sum(x, comm);
    return x;
  };

  std::vector<cplx> hpsi(kdmx), spsi(kdmx), g(kdmx), cg(kdmx), g0(kdmx), ppsi(kdmx), scg(kdmx);
  std::vector<T> lagrange(std::max(nbnd, 1));
  notcnv = 0;
  avg_iter = 0.0;

  for (int m = 1; m <= nbnd; ++m) {
    const double ethr_m = btype[m - 1] == 1 ? ethr : empty_band_threshold(ethr);
    if constexpr (!std::is_same_v<K, gamma_kind>) {
      for (auto* v : {&hpsi, &spsi, &g, &cg, &g0, &ppsi, &scg})
        std::fill(v->begin(), v->end(), 0.0);
      std::fill(lagrange.begin(), lagrange.end(), T(0));
    }
    cplx* psi_m = band(m);

    // S-orthonormal to the bands below.
    s_1psi(npwx, npw, psi_m, spsi.data());
    // The projection covers m bands, so its last coefficient is the overlap of psi_m with itself.
    kind.project(m, psi, spsi.data(), lagrange.data());
    mp::mp_sum(std::span<T>(lagrange.data(), m), comm);
    double psi_norm = real_part(lagrange[m - 1]);
    // As the lower bands are S-orthonormal, the norm left after the projection is the self-overlap
    // minus the squared coefficients: 1.25 with one coefficient 0.5 leaves 1. This spares another
    // application of S, but the starting bands must be linearly independent for the norm to stay
    // positive.
    for (int j = 1; j < m; ++j) psi_norm -= K::modulus2(lagrange[j - 1]);
    kind.subtract(m - 1, psi, lagrange.data(), psi_m);
    cblas_zdscal(kdmx, 1.0 / std::sqrt(psi_norm), psi_m, 1);
    kind.fix_g0(psi_m);

    // spsi is computed afresh, since the earlier one belongs to the band before orthogonalization.
    // With psi_m normalized, the product below is already the Rayleigh quotient.
    h_1psi(npwx, npw, psi_m, hpsi.data(), spsi.data());
    e[m - 1] = sum(kind.dot(psi_m, hpsi.data()));

    double gg0 = 0.0, cg0 = 0.0, theta = 0.0;
    int iter = 1;
    for (; iter <= maxter; ++iter) {
      for (int i = 0; i < nact; ++i) {
        g[i] = hpsi[i] / precondition[i];
        ppsi[i] = spsi[i] / precondition[i];
      }
      double es[2] = {kind.dot(spsi.data(), g.data()), kind.dot(spsi.data(), ppsi.data())};
      mp::mp_sum(std::span<double>(es, 2), comm);
      // The factor es[0] / es[1] makes the preconditioned gradient orthogonal to S psi_m, so a
      // step along it keeps the norm to first order. The length is 2 * kdmx because the complex
      // entries are handled as pairs of doubles.
      cblas_daxpy(2 * kdmx, -es[0] / es[1], reinterpret_cast<const double*>(ppsi.data()), 1,
                  reinterpret_cast<double*>(g.data()), 1);

      // The gradient S-orthogonal to the bands below.
      s_1psi(npwx, npw, g.data(), scg.data());
      if (m > 1) {
        kind.project(m - 1, psi, scg.data(), lagrange.data());
        mp::mp_sum(std::span<T>(lagrange.data(), m - 1), comm);
        kind.subtract(m - 1, psi, lagrange.data(), g.data());
        kind.subtract(m - 1, psi, lagrange.data(), scg.data());
      }
      double gg1 = 0.0;
      // Needs g0 of the previous iteration and must come before g0 is overwritten below.
      if (iter > 1) gg1 = sum(kind.dot(g.data(), g0.data()));
      g0 = scg;
      for (int i = 0; i < nact; ++i) g0[i] *= precondition[i];
      const double gg = sum(kind.dot(g.data(), g0.data()));

      if (iter == 1) {
        gg0 = gg;
        cg = g;
      } else {
        // The Polak-Ribiere form: gg0 = 4, gg = 1 and gg1 = 0.2 give gamma = 0.2. If the new
        // gradient has no overlap with the old one, gg1 vanishes and the plain ratio gg / gg0
        // remains.
        const double gamma = (gg - gg1) / gg0;
        gg0 = gg;
        axpby(kdmx, 1.0, g.data(), gamma, cg.data());
        // The last rotation mixed the old direction into psi_m, which gives the two an S-overlap
        // of cg0 * sin(theta). Subtracting gamma times that keeps the new direction orthogonal to
        // the band. Both cg0 and theta are still those of the previous iteration here.
        const double psi_part = gamma * cg0 * std::sin(theta);
        axpby(kdmx, -psi_part, psi_m, 1.0, cg.data());
      }
      kind.fix_g0(cg.data());

      // From here on ppsi holds H and scg holds S applied to the search direction; their gradient
      // contents are no longer needed.
      h_1psi(npwx, npw, cg.data(), ppsi.data(), scg.data());
      cg0 = std::sqrt(sum(kind.dot(cg.data(), scg.data())));
      // No direction left (the band is an eigenvector already, as for free electrons): the
      // line search would divide by zero.
      if (cg0 <= negligible_residual * std::max(1.0, std::abs(e[m - 1]))) break;

      double ab[2] = {2.0 * kind.dot(psi_m, ppsi.data()) / cg0,
                      kind.dot(cg.data(), ppsi.data()) / (cg0 * cg0)};
      mp::mp_sum(std::span<double>(ab, 2), comm);
      const double a0 = ab[0], b0 = ab[1];

      const double e0 = e[m - 1];
      // Along cos(theta) psi + sin(theta) cg / cg0 the energy is stationary where tan(2 theta) =
      // a0 / (e0 - b0). This gives two angles a quarter turn apart, one the minimum and one the
      // maximum, and atan alone does not tell which.
      theta = 0.5 * std::atan(a0 / (e0 - b0));
      double c = std::cos(theta), s = std::sin(theta);
      const double cos2 = c * c - s * s, sin2 = 2.0 * c * s;
      const double es1 = 0.5 * ((e0 - b0) * cos2 + a0 * sin2 + e0 + b0);
      const double es2 = 0.5 * (-(e0 - b0) * cos2 - a0 * sin2 + e0 + b0);
      // With e0 = 3, b0 = 1 and a0 = 2, theta is pi/8, es1 = 3.41 and es2 = 0.59: the minimum lies
      // at the other angle, so theta turns by pi/2.
      if (es2 < es1) {
        theta += 0.5 * std::numbers::pi;
        c = std::cos(theta);
        s = std::sin(theta);
      }
      e[m - 1] = std::min(es1, es2);

      axpby(kdmx, s / cg0, cg.data(), c, psi_m);
      // Tested after psi_m is rotated, so band and energy agree on leaving. hpsi and spsi may stay
      // behind, as the next band computes its own.
      if (std::abs(e[m - 1] - e0) < ethr_m) break;
      axpby(kdmx, s / cg0, scg.data(), c, spsi.data());
      // H and S are linear, so the same rotation carries hpsi and spsi along without applying the
      // operators to psi_m again.
      axpby(kdmx, s / cg0, ppsi.data(), c, hpsi.data());
    }
    // A band that used up the iterations is counted, also when it met the test at the last one.
    if (iter >= maxter) ++notcnv;
    avg_iter += iter + 1;

    if (m > 1 && reorder) {
      const double t = 2.0 * (tight_reorder ? ethr_m : ethr);
      if (e[m - 1] - e[m - 2] < -t) {
        int p = 1;
        // Searches downwards for the first band that lies lower by more than t; the new band goes
        // just above it. Energies 1, 2, 3 followed by 1.5 give p = 2, and the order becomes 1,
        // 1.5, 2, 3. Differences within t cause no move.
        for (int i = m - 2; i >= 1; --i)
          if (e[m - 1] - e[i - 1] > t) {
            p = i + 1;
            break;
          }
        const double es = e[m - 1];
        std::copy(psi_m, psi_m + kdmx, ppsi.data());
        // Runs from the top down so that each band is copied before its place is overwritten;
        // psi_m waits in ppsi. btype is not moved, so it belongs to positions and not to bands.
        for (int j = m - 1; j >= p; --j) {
          e[j] = e[j - 1];
          std::copy(band(j), band(j) + kdmx, band(j + 1));
        }
        e[p - 1] = es;
        std::copy(ppsi.begin(), ppsi.end(), band(p));
      }
    }
  }
  if (nbnd > 0) avg_iter /= nbnd;
  stop_clock(timer);
}

}  // namespace

void ccgdiagg(int npwx, int npw, int nbnd, int npol, cplx* psi, double* e, const int* btype,
              const double* precondition, double ethr, int maxter, bool reorder, int& notcnv,
              double& avg_iter, const single_band_hs& h_1psi, const single_band_s& s_1psi) try {
  // The true selects the band's own threshold for the reordering tolerance, so loosely converged
  // bands need a larger gap to move.
  cgdiagg(kpoint_kind(npw, npwx, npol), true, "ccgdiagg", nbnd, psi, e, btype, precondition, ethr,
          maxter, reorder, notcnv, avg_iter, h_1psi, s_1psi);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void rcgdiagg(int npwx, int npw, int nbnd, cplx* psi, double* e, const int* btype,
              const double* precondition, double ethr, int maxter, bool reorder, int& notcnv,
              double& avg_iter, const single_band_hs& h_1psi, const single_band_s& s_1psi) try {
  // Here the tolerance uses ethr for each band, whatever its btype.
  cgdiagg(gamma_kind(npw, npwx, gvect::first_nonzero_g), false, "rcgdiagg", nbnd, psi, e, btype,
          precondition, ethr, maxter, reorder, notcnv, avg_iter, h_1psi, s_1psi);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
