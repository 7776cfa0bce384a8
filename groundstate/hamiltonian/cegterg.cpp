// Davidson with the reduced matrices replicated on every process of the band group.
#include "groundstate/hamiltonian/cegterg.hpp"

#include <cblas.h>

#include <algorithm>
#include <span>

#include "groundstate/hamiltonian/davidson_common.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using namespace subspace;

// Each pass turns the residuals of the unconverged bands into new basis vectors, extends the
// reduced matrices by their columns and diagonalizes again; a full basis collapses to the current
// Ritz vectors. All processes of the band group must run the same passes, since every reduced sum
// is collective.
template <class K>
void davidson(const K& kind, const davidson_names& names, int nvec, int nvecx, cplx* evc,
              double ethr, bool uspp, double* e, const int* btype, int& notcnv, bool lrotated,
              int& iter_count, const band_operator& h_psi, const band_operator& s_psi,
              const band_preconditioner& g_psi) {
  using T = typename K::scalar;
  start_clock(names.timer);
  // The first pass can add nvec corrections to the nvec starting vectors, and a collapse uses
  // columns nvec+1..2*nvec of psi as scratch. The division truncates: with nvecx = 9, nvec = 4
  // passes and nvec = 5 stops.
  if (nvec > nvecx / 2) errore(names.small_routine, "nvecx is too small", 1);
  const double empty_ethr = empty_band_threshold(ethr);
  const int kdmx = kind.kdmx;
  const MPI_Comm comm = mp_bands::bgrp_comm;

  basis_arrays& work = davidson_work();
  const char* ar = names.alloc_routine;
  auto basis = [&](const char* routine, const char* name, farray<cplx, 2>& a) -> farray<cplx, 2>& {
    return allocated(routine, name, [&]() -> farray<cplx, 2>& { return zeroed(a, kdmx, nvecx); });
  };
  farray<cplx, 2>& psi = basis(ar, "psi", work.psi);
  farray<cplx, 2>& hpsi = basis(ar, "hpsi", work.hpsi);
  // Stays unallocated without uspp; start_basis, grow_basis and end_or_collapse touch spsi only
  // when uspp is set.
  farray<cplx, 2> no_spsi;
  farray<cplx, 2>& spsi = uspp ? basis(names.spsi_routine, "spsi", work.spsi) : no_spsi;
  const bool r = names.real_matrices;
  auto square = [&](const char* name) {
    return allocated(ar, name, [&] { return farray<T, 2>(nvecx, nvecx); });
  };
  farray<T, 2> sc = square(r ? "sr" : "sc"), hc = square(r ? "hr" : "hc"),
               vc = square(r ? "vr" : "vc");
  // Has two uses: diaghg fills the leading nvec entries with eigenvalues, then ew(nbase+1..)
  // carries the estimates of the bands being corrected. grow_basis overwrites ew(1..notcnv) with
  // squared norms, so until the next diaghg only e holds the Ritz values.
  farray<double, 1> ew = allocated(ar, "ew", [&] { return farray<double, 1>(nvecx); });
  farray<bool, 1> conv = allocated(ar, "conv", [&] { return farray<bool, 1>(nvec); });
  auto col = [kdmx](farray<cplx, 2>& a, int j) { return block_column(a, j, kdmx); };
  auto sum_columns = [&](farray<T, 2>& a, int first, int count) {
    if (count > 0)
      mp::mp_sum(std::span<T>(&a(1, first), static_cast<std::size_t>(nvecx) * count), comm);
  };
  // The basis S psi: spsi, or psi itself when S is the identity.
  farray<cplx, 2>& sbasis = uspp ? spsi : psi;

  notcnv = nvec;
  int nbase = nvec;
  conv.fill(false);
  start_basis(kind, evc, nvec, uspp, psi, hpsi, spsi, h_psi, s_psi);

  kind.overlap(nbase, nbase, psi.data(), hpsi.data(), hc.data(), nvecx);
  sum_columns(hc, 1, nbase);
  kind.overlap(nbase, nbase, psi.data(), sbasis.data(), sc.data(), nvecx);
  sum_columns(sc, 1, nbase);

  // With lrotated the starting vectors are taken as S-orthonormal Ritz vectors already: the
  // diagonal of hc gives e and the identity stands for the eigenvectors, which saves one
  // diagonalization.
  if (lrotated) {
    for (int n = 1; n <= nbase; ++n) {
      e[n - 1] = real_part(hc(n, n));
      vc(n, n) = T(1);
    }
  } else {
    diaghg(nbase, nvec, hc.data(), sc.data(), nvecx, ew.data(), vc.data());
    std::copy(ew.data(), ew.data() + nvec, e);
  }

  for (int kter = 1; kter <= davidson_maxter; ++kter) {
    iter_count = kter;
    start_clock(names.update);
    // The eigenvectors of the unconverged bands to the leading columns of vc.
    int np = 0;
    // Packing to the left is safe in place because np never exceeds n. With nvec = 4 and bands 1
    // and 3 converged, column 2 moves to 1 and column 4 to 2, while ew(nbase+1) and ew(nbase+2)
    // take e[1] and e[3]. The vc columns lose their band order until diaghg refills them.
    for (int n = 1; n <= nvec; ++n) {
      if (conv(n)) continue;
      ++np;
      if (np != n) std::copy(&vc(1, n), &vc(1, n) + nvecx, &vc(1, np));
      ew(nbase + np) = e[n - 1];
    }
    const int nb1 = nbase + 1;
    // Residuals (H - e S) psi~ of the unconverged Ritz pairs.
    kind.rotate(notcnv, nbase, sbasis.data(), vc.data(), nvecx, 0.0, col(psi, nb1));
    // The new columns hold S psi~ here; scaling by -e first lets the next rotation, with factor
    // 1.0, add H psi~ on top.
    for (np = 1; np <= notcnv; ++np) {
      const cplx f = -ew(nbase + np);
      cblas_zscal(kdmx, &f, col(psi, nbase + np), 1);
    }
    kind.rotate(notcnv, nbase, hpsi.data(), vc.data(), nvecx, 1.0, col(psi, nb1));
    stop_clock(names.update);

    // nnew can be below notcnv, even 0, because corrections of negligible norm are dropped; what
    // follows must count with nnew.
    const int nnew =
        grow_basis(kind, nbase, notcnv, uspp, psi, hpsi, spsi, ew, h_psi, s_psi, g_psi);
    start_clock(names.overlap);
    // Only the new columns are computed, over all rows down to the new diagonal block: nbase = 8
    // and nnew = 3 give rows 1..11 of columns 9..11. The older block stays valid since its basis
    // vectors did not change.
    kind.overlap(nbase + nnew, nnew, psi.data(), col(hpsi, nb1), &hc(1, nb1), nvecx);
    sum_columns(hc, nb1, nnew);
    kind.overlap(nbase + nnew, nnew, psi.data(), col(sbasis, nb1), &sc(1, nb1), nvecx);
    sum_columns(sc, nb1, nnew);
    stop_clock(names.overlap);
    nbase += nnew;

    // Exactly Hermitian, from the upper triangle.
    for (int n = 1; n <= nbase; ++n) {
      hc(n, n) = real_part(hc(n, n));
      sc(n, n) = real_part(sc(n, n));
      for (int m = n + 1; m <= nbase; ++m) {
        hc(m, n) = conj_of(hc(n, m));
        sc(m, n) = conj_of(sc(n, m));
      }
    }
    diaghg(nbase, nvec, hc.data(), sc.data(), nvecx, ew.data(), vc.data());

    // Must run before e is overwritten, as it compares the new ew with the previous e.
    notcnv = convergence_test(nvec, ew, e, btype, ethr, empty_ethr, conv);
    std::copy(ew.data(), ew.data() + nvec, e);

    // Also taken when the next corrections might not fit: with nvecx = 16, nbase = 14 and notcnv =
    // 3 would need 17 columns.
    if (notcnv == 0 || nbase + notcnv > nvecx || iter_count == davidson_maxter) {
      start_clock(names.last);
      // Has to precede end_or_collapse, which copies evc over the leading columns of psi and so
      // destroys the basis being rotated.
      kind.rotate(nvec, nbase, psi.data(), vc.data(), nvecx, 0.0, evc);
      auto ritz = [&](const cplx* basis, cplx* out) {
        kind.rotate(nvec, nbase, basis, vc.data(), nvecx, 0.0, out);
      };
      if (end_or_collapse(names, notcnv, iter_count, evc, nvec, kdmx, uspp, psi, hpsi, spsi, ritz))
        break;
      nbase = nvec;
      // In the collapsed basis of Ritz vectors H is diagonal with e and S is the identity. vc is
      // reset only now because the collapse still rotated hpsi and spsi with it.
      std::fill(hc.data(), &hc(1, nvec + 1), T(0));
      std::fill(sc.data(), &sc(1, nvec + 1), T(0));
      std::fill(vc.data(), &vc(1, nvec + 1), T(0));
      for (int n = 1; n <= nvec; ++n) {
        hc(n, n) = e[n - 1];
        sc(n, n) = T(1);
        vc(n, n) = T(1);
      }
      // Reached only after a collapse; on the way out end_or_collapse has already stopped this
      // timer.
      stop_clock(names.last);
    }
  }
  stop_clock(names.timer);
}

}  // namespace

namespace subspace {
basis_arrays& davidson_work() {
  static basis_arrays work;
  return work;
}
}  // namespace subspace

// Call it only between solver runs, since a running solver holds references to these arrays. The
// next run allocates them again through zeroed.
void release_davidson_work() { subspace::davidson_work() = {}; }

void cegterg(int npw, int npwx, int nvec, int nvecx, int npol, cplx* evc, double ethr, bool uspp,
             double* e, const int* btype, int& notcnv, bool lrotated, int& iter_count,
             const band_operator& h_psi, const band_operator& s_psi,
             const band_preconditioner& g_psi) {
  // The null warning format makes this variant silent about unconverged bands; the caller learns
  // of them from notcnv.
  static const davidson_names names{"cegterg",      "cegterg:update", "cegterg:overlap",
                                    "cegterg:last", "cegterg",        nullptr,
                                    " cegterg ",    " cegterg ",      false};
  davidson(kpoint_kind(npw, npwx, npol), names, nvec, nvecx, evc, ethr, uspp, e, btype, notcnv,
           lrotated, iter_count, h_psi, s_psi, g_psi);
}

void regterg(int npw, int npwx, int nvec, int nvecx, cplx* evc, double ethr, bool uspp, int gfirst,
             double* e, const int* btype, int& notcnv, bool lrotated, int& iter_count,
             const band_operator& h_psi, const band_operator& s_psi,
             const band_preconditioner& g_psi) {
  // Unlike cegterg, this set has a warning format, printed with notcnv when the last iteration
  // leaves bands unconverged.
  static const davidson_names names{"regterg",
                                    "regterg:update",
                                    "regterg:overlap",
                                    "regterg:last",
                                    "regter",
                                    "(5X,'WARNING: ',I5,' eigenvalues not converged in regterg')",
                                    "regterg ",
                                    " regterg ",
                                    true};
  davidson(gamma_kind(npw, npwx, gfirst), names, nvec, nvecx, evc, ethr, uspp, e, btype, notcnv,
           lrotated, iter_count, h_psi, s_psi, g_psi);
}

}  // namespace sorvane
