// What the replicated and the distributed Davidson solvers share: names, thresholds, the
// starting basis, the normalization of the correction vectors and the growth of the basis, the
// convergence test and the end of an iteration (its stop or the collapse of the basis).
#pragma once

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <span>
#include <string>

#include "groundstate/hamiltonian/solver_operators.hpp"
#include "groundstate/hamiltonian/subspace_kinds.hpp"
#include "platform/edit_format.hpp"
#include "platform/farray.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane::subspace {

inline constexpr int davidson_maxter = 20;

struct davidson_names {
  const char* timer;
  const char* update;
  const char* overlap;
  const char* last;
  const char* small_routine;  // routine of "nvecx is too small"
  const char* warning;        // format of the non-convergence line; nullptr: silent
  const char* alloc_routine;  // routine of a failed allocation of a work array
  const char* spsi_routine;   // ... of spsi
  bool real_matrices;         // the reduced matrices are named hr, sr, vr
};

// make() allocates one work array of a solver and returns it; a failed allocation stops the
// run with the routine name and " cannot allocate <name> ".
template <class F>
decltype(auto) allocated(const char* routine, const char* name, F&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    errore(routine, std::string(" cannot allocate ") + name + " ", 1);
    throw;
  }
}

// The same for the work blocks that have no message of their own.
template <class F>
decltype(auto) allocated(const char* routine, F&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    errore(routine, "Allocation would exceed memory limit", 1);
    throw;
  }
}

// The basis and H and S times it: kept between calls (davidson_work, defined with cegterg),
// because fresh arrays of that size would map and zero new pages on every call, about a tenth
// of a second per call for 64 silicon atoms. Every call starts from zeros, as fresh arrays do.
struct basis_arrays {
  farray<cplx, 2> psi, hpsi, spsi;
};
basis_arrays& davidson_work();

// a as a rows x cols array of zeros, its storage kept when the shape is the same.
inline farray<cplx, 2>& zeroed(farray<cplx, 2>& a, int rows, int cols) {
  if (a.allocated() && a.extent(1) == rows && a.extent(2) == cols)
    std::fill_n(a.data(), a.size(), cplx{});
  else
    a = farray<cplx, 2>(rows, cols);
  return a;
}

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

// Column j (from 1) of a wavefunction block of kdmx rows.
inline cplx* block_column(farray<cplx, 2>& a, int j, int kdmx) {
  return a.data() + static_cast<std::size_t>(j - 1) * kdmx;
}

// The starting basis: psi(:, 1..nvec) = evc (with the G = 0 fix of the kind), its H psi and,
// with uspp, its S psi.
template <class K>
void start_basis(const K& kind, const cplx* evc, int nvec, bool uspp, farray<cplx, 2>& psi,
                 farray<cplx, 2>& hpsi, farray<cplx, 2>& spsi, const band_operator& h_psi,
                 const band_operator& s_psi) {
  const int kdmx = kind.kdmx;
  for (int j = 1; j <= nvec; ++j) {
    std::copy(evc + static_cast<std::size_t>(j - 1) * kdmx,
              evc + static_cast<std::size_t>(j) * kdmx, block_column(psi, j, kdmx));
    kind.fix_g0(block_column(psi, j, kdmx));
  }
  h_psi(kind.npwx, kind.npw, nvec, psi.data(), hpsi.data());
  if (uspp) s_psi(kind.npwx, kind.npw, nvec, psi.data(), spsi.data());
}

// The notcnv residuals in psi(:, nbase+1..) preconditioned, normalized and (those kept) given
// their H psi and S psi; returns how many join the basis.
template <class K>
int grow_basis(const K& kind, int nbase, int notcnv, bool uspp, farray<cplx, 2>& psi,
               farray<cplx, 2>& hpsi, farray<cplx, 2>& spsi, farray<double, 1>& ew,
               const band_operator& h_psi, const band_operator& s_psi,
               const band_preconditioner& g_psi) {
  const int kdmx = kind.kdmx, npwx = kind.npwx, npw = kind.npw, nb1 = nbase + 1;
  const int npol = kdmx / std::max(npwx, 1);
  g_psi(npwx, npw, notcnv, npol, block_column(psi, nb1, kdmx), &ew(nb1));
  const int nnew = normalize_corrections(kind, psi, nbase, notcnv, ew);
  if (nnew > 0) {
    h_psi(npwx, npw, nnew, block_column(psi, nb1, kdmx), block_column(hpsi, nb1, kdmx));
    if (uspp) s_psi(npwx, npw, nnew, block_column(psi, nb1, kdmx), block_column(spsi, nb1, kdmx));
  }
  return nnew;
}

// After the Ritz vectors went to evc: true when the iterations end here (every band converged,
// or the last iteration, with the warning of the names), the "last" timer stopped. Otherwise
// the basis collapses to the nvec Ritz vectors with their H psi and S psi, rotate(basis, out)
// writing the nvec Ritz combinations of a basis block to out; the reduced matrices are reset
// by the caller, which stops the timer.
template <class Rotate>
bool end_or_collapse(const davidson_names& names, int notcnv, int iter_count, const cplx* evc,
                     int nvec, int kdmx, bool uspp, farray<cplx, 2>& psi, farray<cplx, 2>& hpsi,
                     farray<cplx, 2>& spsi, const Rotate& rotate) {
  if (notcnv == 0) {
    stop_clock(names.last);
    return true;
  }
  if (iter_count == davidson_maxter) {
    if (names.warning) edit::writef(io_roles.out_unit, names.warning, notcnv);
    stop_clock(names.last);
    return true;
  }
  cplx* spare = block_column(psi, nvec + 1, kdmx);
  const std::size_t block = static_cast<std::size_t>(nvec) * kdmx;
  std::copy(evc, evc + block, psi.data());
  if (uspp) {
    rotate(spsi.data(), spare);
    std::copy(spare, spare + block, spsi.data());
  }
  rotate(hpsi.data(), spare);
  std::copy(spare, spare + block, hpsi.data());
  return false;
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
