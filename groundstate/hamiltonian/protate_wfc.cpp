// The distributed workers of the subspace rotation: the subspace matrices in blocks on the
// diagonalization grid, the rotation streamed one eigenvector block at a time.
#include <algorithm>
#include <new>

#include "groundstate/hamiltonian/distributed_subspace.hpp"
#include "groundstate/hamiltonian/rotate_wfc.hpp"
#include "runtime/allocation_failure.hpp"

namespace sorvane {

namespace {

using namespace subspace;

// Only the nstart x nstart matrices are spread over the grid; psi and aux hold all nstart columns
// on the calling process. aux serves three times, for H psi, for S psi and for the rotated
// vectors, so each compute_distmat has to be done with it before the next step overwrites it.
template <class K>
void rotate_distributed(const K& kind, int nstart, int nbnd, cplx* psi, bool overlap, cplx* evc,
                        double* e, const band_operator& h_psi, const band_operator& s_psi) {
  using T = typename K::scalar;
  const int kdmx = kind.kdmx;
  grid_layout g;
  // desc_init has to fill g first, because local_block takes the shape of hc, sc and vc from it.
  desc_init(nstart, g);
  for (int j = 0; j < nstart; ++j) kind.fix_g0(psi + static_cast<std::size_t>(j) * kdmx);
  farray<cplx, 2> aux(kdmx, nstart);
  farray<T, 2> hc = local_block<T>(g), sc = local_block<T>(g), vc = local_block<T>(g);
  farray<double, 1> en(nstart);

  h_psi(kind.npwx, kind.npw, nstart, psi, aux.data());
  compute_distmat(kind, g, hc, psi, aux.data());
  if (overlap) {
    s_psi(kind.npwx, kind.npw, nstart, psi, aux.data());
    compute_distmat(kind, g, sc, psi, aux.data());
  } else {
    // With S the identity, sc becomes the overlap matrix of psi with itself, so the trial vectors
    // need not be orthonormal.
    compute_distmat(kind, g, sc, psi, psi);
  }
  pdiaghg(nstart, hc.data(), sc.data(), g.nx, en.data(), vc.data(), g.desc);
  // en has room for all nstart eigenvalues, but e receives just the first nbnd.
  std::copy(en.data(), en.data() + nbnd, e);
  rotate_by_blocks(kind, g, vc, psi, nbnd, aux.data());
  // evc is written after the last read of psi, which is what lets both be the same array.
  std::copy(aux.data(), aux.data() + static_cast<std::size_t>(nbnd) * kdmx, evc);
}

}  // namespace

void protate_wfc_k(int npwx, int npw, int nstart, int nbnd, int npol, cplx* psi, bool overlap,
                   cplx* evc, double* e, const band_operator& h_psi,
                   const band_operator& s_psi) try {
  rotate_distributed(kpoint_kind(npw, npwx, npol), nstart, nbnd, psi, overlap, evc, e, h_psi,
                     s_psi);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void protate_wfc_gamma(int npwx, int npw, int nstart, int gfirst, int nbnd, cplx* psi, bool overlap,
                       cplx* evc, double* e, const band_operator& h_psi,
                       const band_operator& s_psi) try {
  rotate_distributed(gamma_kind(npw, npwx, gfirst), nstart, nbnd, psi, overlap, evc, e, h_psi,
                     s_psi);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
