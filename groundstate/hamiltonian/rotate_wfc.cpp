// The entry of the subspace rotation and its workers with replicated subspace matrices.
#include "groundstate/hamiltonian/rotate_wfc.hpp"

#include <algorithm>
#include <new>
#include <span>

#include "groundstate/driver/electronic_algorithms.hpp"
#include "groundstate/hamiltonian/subspace_kinds.hpp"
#include "platform/farray.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/control_flags.hpp"

namespace sorvane {

namespace {

using namespace subspace;

// Solves the same problem as the distributed worker, but with full nstart x nstart matrices in
// each calling process. aux is reused for H psi, S psi and the rotated vectors, so hc must be
// built before s_psi runs.
template <class K>
void rotate_serial(const K& kind, int nstart, int nbnd, cplx* psi, bool overlap, cplx* evc,
                   double* e, const band_operator& h_psi, const band_operator& s_psi) {
  using T = typename K::scalar;
  const int kdmx = kind.kdmx;
  // The G = 0 fix comes before the operators are applied, so that hc, sc and the rotated vectors
  // all derive from the same psi.
  for (int j = 0; j < nstart; ++j) kind.fix_g0(psi + static_cast<std::size_t>(j) * kdmx);
  farray<cplx, 2> aux(kdmx, nstart);
  farray<T, 2> hc(nstart, nstart), sc(nstart, nstart), vc(nstart, nstart);
  farray<double, 1> en(nstart);

  h_psi(kind.npwx, kind.npw, nstart, psi, aux.data());
  kind.overlap(nstart, nstart, psi, aux.data(), hc.data(), nstart);
  // kind.overlap gives this process's contribution; the matrix is complete, and fit for the
  // solver, only after the sum over the band group.
  mp::mp_sum(hc, mp_bands::bgrp_comm);
  if (overlap) {
    s_psi(kind.npwx, kind.npw, nstart, psi, aux.data());
    kind.overlap(nstart, nstart, psi, aux.data(), sc.data(), nstart);
  } else {
    kind.overlap(nstart, nstart, psi, psi, sc.data(), nstart);
  }
  // One sum serves both branches, since each leaves only a local contribution in sc.
  mp::mp_sum(sc, mp_bands::bgrp_comm);

  diaghg(nstart, nbnd, hc.data(), sc.data(), nstart, en.data(), vc.data());
  std::copy(en.data(), en.data() + nbnd, e);
  // Combines the nstart trial vectors with the leading nbnd eigenvectors. With nstart = 8 and nbnd
  // = 4, eight columns of psi give four columns in aux, and 4 * kdmx values are then copied to
  // evc.
  kind.rotate(nbnd, nstart, psi, vc.data(), nstart, 0.0, aux.data());
  std::copy(aux.data(), aux.data() + static_cast<std::size_t>(nbnd) * kdmx, evc);
}

}  // namespace

// The wfcrot clock is started and stopped here and not in the workers, so a worker called directly
// is not counted under it.
void rotate_wfc(int npwx, int npw, int nstart, int gfirst, int nbnd, cplx* psi, int npol,
                bool overlap, cplx* evc, double* e, const band_operator& h_psi,
                const band_operator& s_psi) {
  start_clock("wfcrot");
  const bool gamma = control_flags::gamma_only;
  if (electronic_algorithms::parallel_diag) {
    if (gamma)
      protate_wfc_gamma(npwx, npw, nstart, gfirst, nbnd, psi, overlap, evc, e, h_psi, s_psi);
    else
      protate_wfc_k(npwx, npw, nstart, nbnd, npol, psi, overlap, evc, e, h_psi, s_psi);
  } else {
    if (gamma)
      rotate_wfc_gamma(npwx, npw, nstart, gfirst, nbnd, psi, overlap, evc, e, h_psi, s_psi);
    else
      rotate_wfc_k(npwx, npw, nstart, nbnd, npol, psi, overlap, evc, e, h_psi, s_psi);
  }
  stop_clock("wfcrot");
}

// The try block spans the whole function, so a failed allocation of the work arrays in
// rotate_serial ends in allocation_failed; other exceptions pass through.
void rotate_wfc_k(int npwx, int npw, int nstart, int nbnd, int npol, cplx* psi, bool overlap,
                  cplx* evc, double* e, const band_operator& h_psi,
                  const band_operator& s_psi) try {
  rotate_serial(kpoint_kind(npw, npwx, npol), nstart, nbnd, psi, overlap, evc, e, h_psi, s_psi);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void rotate_wfc_gamma(int npwx, int npw, int nstart, int gfirst, int nbnd, cplx* psi, bool overlap,
                      cplx* evc, double* e, const band_operator& h_psi,
                      const band_operator& s_psi) try {
  rotate_serial(gamma_kind(npw, npwx, gfirst), nstart, nbnd, psi, overlap, evc, e, h_psi, s_psi);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
