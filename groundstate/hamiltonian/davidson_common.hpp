// What the replicated and the distributed Davidson solvers share: names, thresholds, the
// normalization of the correction vectors and the convergence test.
#pragma once

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "groundstate/hamiltonian/subspace_kinds.hpp"
#include "platform/farray.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"

namespace sorvane::subspace {

inline constexpr int davidson_maxter = 20;

struct davidson_names {
  const char* timer;
  const char* update;
  const char* overlap;
  const char* last;
  const char* small_routine;  // routine of "nvecx is too small"
  const char* warning;        // format of the non-convergence line; nullptr: silent
};

inline double empty_band_threshold(double ethr) {
  const double t = 5.0 * ethr;
  return std::isnan(t) ? 1.0e-5 : std::max(t, 1.0e-5);
}

// Below this norm, relative to max(1, |eigenvalue estimate|), a correction vector is rounding
// left over from an exact eigenpair (a free-electron band, say): normalizing it would divide
// by zero or add a copy of the band itself to the basis.
inline constexpr double negligible_residual = 1.0e-13;

// Normalizes the ncorr correction vectors psi(:, nbase+1..) (their estimates in
// ew(nbase+1..)), using ew(1..ncorr) for the squared norms summed over the band group. Vectors
// of negligible norm are dropped and the others packed to the front; returns how many remain.
template <class K>
int normalize_corrections(const K& kind, farray<cplx, 2>& psi, int nbase, int ncorr,
                          farray<double, 1>& ew) {
  const int kdmx = kind.kdmx;
  auto col = [&](int j) { return psi.data() + static_cast<std::size_t>(j - 1) * kdmx; };
  for (int n = 1; n <= ncorr; ++n) ew(n) = kind.norm2(col(nbase + n));
  if (ncorr > 0) mp::mp_sum(std::span<double>(&ew(1), ncorr), mp_bands::bgrp_comm);
  int kept = 0;
  for (int n = 1; n <= ncorr; ++n) {
    const double floor = negligible_residual * std::max(1.0, std::abs(ew(nbase + n)));
    if (ew(n) <= floor * floor) continue;
    ++kept;
    cplx* c = col(nbase + kept);
    if (kept != n) std::copy(col(nbase + n), col(nbase + n) + kdmx, c);
    cblas_zdscal(kdmx, 1.0 / std::sqrt(ew(n)), c, 1);
    kind.fix_g0(c);
  }
  return kept;
}

// conv(n) from the change of each Ritz value; the flags of band group 0 hold for all groups.
inline int convergence_test(int nvec, const farray<double, 1>& ew, const double* e,
                            const int* btype, double ethr, double empty_ethr,
                            farray<bool, 1>& conv) {
  for (int n = 1; n <= nvec; ++n) {
    const double thr = btype[n - 1] == 1 ? ethr : empty_ethr;
    conv(n) = std::abs(ew(n) - e[n - 1]) < thr;
  }
  if (mp_bands::nbgrp > 1) mp::mp_bcast(conv, 0, mp_bands::bgrp_cross_comm);
  int notcnv = 0;
  for (int n = 1; n <= nvec; ++n)
    if (!conv(n)) ++notcnv;
  return notcnv;
}

}  // namespace sorvane::subspace
