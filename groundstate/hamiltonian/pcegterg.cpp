// Davidson with the reduced matrices in square blocks on the diagonalization grid: no process
// holds a whole reduced matrix; eigenvector blocks travel to the wavefunctions.
#include <cblas.h>

#include <algorithm>
#include <span>
#include <vector>

#include "groundstate/hamiltonian/cegterg.hpp"
#include "groundstate/hamiltonian/davidson_common.hpp"
#include "groundstate/hamiltonian/distributed_subspace.hpp"
#include "platform/edit_format.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"

namespace sorvane {

namespace {

using namespace subspace;

// Block Davidson iteration. Each pass turns the unconverged Ritz vectors into residuals, appends
// them to the basis as corrections, extends the reduced matrices hl and sl, and solves the reduced
// problem again. When the basis is full it collapses to the nvec current Ritz vectors. K supplies
// the reduced scalar type and the band rotation. The grid layout g must match nbase whenever hl,
// sl or vl is used, so each change of nbase comes with a new desc_init.
template <class K>
void pdavidson(const K& kind, const davidson_names& names, int nvec, int nvecx, cplx* evc,
               double ethr, bool uspp, double* e, const int* btype, int& notcnv, bool lrotated,
               int& iter_count, const band_operator& h_psi, const band_operator& s_psi,
               const band_preconditioner& g_psi) {
  using T = typename K::scalar;
  start_clock(names.timer);
  // One expansion can add up to nvec vectors, so there must be room for 2 nvec: nvec = 4 accepts
  // nvecx = 8 and stops at 7.
  if (nvec > nvecx / 2) errore(names.small_routine, "nvecx is too small", 1);
  const double empty_ethr = empty_band_threshold(ethr);
  const int kdmx = kind.kdmx;

  basis_arrays& work = davidson_work();
  const char* ar = names.alloc_routine;
  auto basis = [&](const char* name, farray<cplx, 2>& a) -> farray<cplx, 2>& {
    return allocated(ar, name, [&]() -> farray<cplx, 2>& { return zeroed(a, kdmx, nvecx); });
  };
  farray<cplx, 2>& psi = basis("psi", work.psi);
  farray<cplx, 2>& hpsi = basis("hpsi", work.hpsi);
  farray<cplx, 2> no_spsi;
  farray<cplx, 2>& spsi = uspp ? basis("spsi", work.spsi) : no_spsi;
  // Without an overlap operator S is the identity and psi itself stands for S psi.
  farray<cplx, 2>& sbasis = uspp ? spsi : psi;
  auto col = [kdmx](farray<cplx, 2>& a, int j) { return block_column(a, j, kdmx); };

  // The tables of the grid are made by the first layout; the later ones keep their storage.
  grid_layout g;
  try {
    desc_init(nvec, g);
  } catch (const std::bad_alloc&) {
    // The tables are tested in the order irc, nrc, rank, and the first whose size is not the
    // column count is the one reported.
    const std::size_t cols = static_cast<std::size_t>(std::max(g.desc.grid_cols, 0));
    const char* table = g.irc.size() != cols   ? "irc_ip"
                        : g.nrc.size() != cols ? "nrc_ip"
                                               : "rank_ip";
    errore(ar, std::string(" cannot allocate ") + table + " ", 1);
    throw;
  }
  std::vector<int> ic_notcnv =
      allocated(ar, "ic_notcnv", [&] { return std::vector<int>(g.cols()); });
  std::vector<int> notcnv_ip =
      allocated(ar, "notcnv_ip", [&] { return std::vector<int>(g.cols()); });
  auto block = [&](const char* name) {
    return allocated(ar, name, [&] { return local_block<T>(g); });
  };
  farray<T, 2> vl = block("vl"), sl = block("sl"), hl = block("hl");
  // Entries 1..nbase hold the reduced eigenvalues. The entries after them hold the eigenvalues of
  // the vectors being added, hence the length nvecx.
  farray<double, 1> ew = allocated(ar, "ew", [&] { return farray<double, 1>(nvecx); });
  farray<bool, 1> conv = allocated(ar, "conv", [&] { return farray<bool, 1>(nvec); });

  notcnv = nvec;
  int nbase = nvec;
  conv.fill(false);
  start_basis(kind, evc, nvec, uspp, psi, hpsi, spsi, h_psi, s_psi);
  compute_distmat(kind, g, hl, psi.data(), hpsi.data());
  compute_distmat(kind, g, sl, psi.data(), sbasis.data());

  // The diagonal of a block on the block diagonal, or into it.
  auto diagonal_owner = [&] { return g.la_proc && g.desc.my_row == g.desc.my_col; };
  // Already rotated input makes hl diagonal, so its diagonal holds the eigenvalues. Each diagonal
  // block fills its own slice of e, and the sum over zeros elsewhere gives every process the full
  // list. For first_col = 4, i = 1 writes e[3], the fourth eigenvalue.
  if (lrotated) {
    std::fill(e, e + nbase, 0.0);
    if (diagonal_owner())
      for (int i = 1; i <= g.desc.nc; ++i) e[g.desc.first_col + i - 2] = real_part(hl(i, i));
    mp::mp_sum(std::span<double>(e, nbase), grid_parent());
    set_to_identity(vl, g);
  } else {
    pdiaghg(nbase, hl.data(), sl.data(), g.nx, ew.data(), vl.data(), g.desc);
    std::copy(ew.data(), ew.data() + nvec, e);
  }

  for (int kter = 1; kter <= davidson_maxter; ++kter) {
    iter_count = kter;
    start_clock(names.update);
    // Unconverged eigenvectors packed to the front of each block column.
    std::fill(notcnv_ip.begin(), notcnv_ip.end(), 0);
    // n counts bands and np the unconverged ones. All processes walk all block columns so that
    // their counts agree; only the owners of a column move data.
    int np = 0, n = 0;
    for (int jc = 1; jc <= g.cols(); ++jc) {
      const int c0 = g.irc[jc - 1];
      if (g.nrc[jc - 1] <= 0 || c0 > nvec) continue;
      int q = 0;
      // A block column may reach past nvec: with nvec = 4 and a first block of 5 columns only 4
      // are visited, and the next, starting at 6, is skipped.
      const int nl = std::min(nvec - c0 + 1, g.nrc[jc - 1]);
      for (int l = 1; l <= nl; ++l) {
        ++n;
        if (conv(n)) continue;
        ++np;
        ++q;
        if (q == 1) ic_notcnv[jc - 1] = np;
        ++notcnv_ip[jc - 1];
        // Packing to the left is safe in place because q never exceeds l. With bands 1 and 3 of a
        // block converged, column 2 moves to 1 and column 4 to 2, while ew(nbase + 1) and ew(nbase
        // + 2) take e[1] and e[3].
        if (g.la_proc && g.desc.my_col == jc - 1 && q != l)
          std::copy(&vl(1, l), &vl(1, l) + g.nx, &vl(1, q));
        ew(nbase + np) = e[n - 1];
      }
    }
    const int nb1 = nbase + 1;
    // Residuals of the unconverged Ritz pairs, one block column at a time.
    {
      farray<T, 2> buf = work_block<T>(ar, g.nx);
      farray<cplx, 2> acc = allocated(ar, [&] { return farray<cplx, 2>(kdmx, g.nx); });
      for (int jc = 1; jc <= g.cols(); ++jc) {
        const int k = notcnv_ip[jc - 1];
        if (k <= 0) continue;
        const int c = ic_notcnv[jc - 1];
        acc.fill(0.0);
        // Adds up basis times eigenvectors over the block rows. The broadcast is collective, so
        // every process has to go through the same ir and jc in the same order.
        for (int ir = 1; ir <= g.rows(); ++ir) {
          if (g.owns(ir, jc))
            std::copy(vl.data(), vl.data() + static_cast<std::size_t>(g.nx) * k, buf.data());
          mp::mp_bcast(std::span<T>(buf.data(), static_cast<std::size_t>(g.nx) * k), g.rank(ir, jc),
                       grid_parent());
          const int r0 = g.irc[ir - 1], nr = g.nrc[ir - 1];
          // The first block row overwrites, since the target columns past nbase may hold old data;
          // later ones accumulate. acc was zeroed instead, so it always accumulates.
          kind.rotate(k, nr, column(sbasis.data(), r0, kdmx), buf.data(), g.nx, ir == 1 ? 0.0 : 1.0,
                      col(psi, nb1 + c - 1));
          kind.rotate(k, nr, column(hpsi.data(), r0, kdmx), buf.data(), g.nx, 1.0, acc.data());
        }
        for (int p = 1; p <= k; ++p) {
          const int j = nbase + c + p - 1;
          cplx* t = col(psi, j);
          const cplx* a = &acc(1, p);
          // psi held S psi times the eigenvector, so this leaves the residual (H - e S) psi.
          // Column j and ew(j) belong together because c + p - 1 is the running number np from the
          // packing step.
          for (int i = 0; i < kdmx; ++i) t[i] = a[i] - ew(j) * t[i];
        }
      }
    }
    stop_clock(names.update);

    const int nnew =
        grow_basis(kind, nbase, notcnv, uspp, psi, hpsi, spsi, ew, h_psi, s_psi, g_psi);

    // The old matrices moved into the layout of the grown basis.
    {
      // desc_init overwrites g, and redistribute needs both layouts, so the old one is kept first.
      const grid_layout old = g;
      desc_init(nbase + nnew, g);
      if (g.la_proc) {
        // The old block moves aside because hl is allocated again at the block size of the new
        // layout.
        farray<T, 2> copy = std::move(hl);
        hl = block("hl");
        redistribute(nbase, copy, old, nbase + nnew, hl, g);
        copy = std::move(sl);
        sl = block("sl");
        redistribute(nbase, copy, old, nbase + nnew, sl, g);
      }
      // Nothing is carried over, since the solver below writes new eigenvectors.
      vl = block("vl");
    }
    start_clock(names.overlap);
    // Only rows and columns from nb1 on are new; the redistributed part is reused.
    update_distmat(kind, g, hl, psi.data(), hpsi.data(), nb1);
    update_distmat(kind, g, sl, psi.data(), sbasis.data(), nb1);
    stop_clock(names.overlap);
    nbase += nnew;
    pdiaghg(nbase, hl.data(), sl.data(), g.nx, ew.data(), vl.data(), g.desc);

    // Runs before e is overwritten, because the test compares the new eigenvalues with those of
    // the previous pass.
    notcnv = convergence_test(nvec, ew, e, btype, ethr, empty_ethr, conv);
    std::copy(ew.data(), ew.data() + nvec, e);

    // Stops extending when all bands are converged, the next expansion would not fit, or the
    // passes are used up. With nvecx = 8 and nbase = 6, two unconverged bands still fit but three
    // force a collapse.
    if (notcnv == 0 || nbase + notcnv > nvecx || iter_count == davidson_maxter) {
      start_clock(names.last);
      // Forms the eigenvectors while psi, vl and g still describe the full basis.
      rotate_by_blocks(kind, g, vl, psi.data(), nvec, evc);
      auto ritz = [&](const cplx* basis, cplx* out) {
        rotate_by_blocks(kind, g, vl, basis, nvec, out);
      };
      if (end_or_collapse(names, notcnv, iter_count, evc, nvec, kdmx, uspp, psi, hpsi, spsi, ritz))
        break;
      // The basis is now the nvec Ritz vectors, in which H is diagonal with entries e and S is the
      // identity, so the reduced matrices are set up without any products.
      nbase = nvec;
      desc_init(nvec, g);
      vl = block("vl");
      hl = block("hl");
      sl = block("sl");
      if (diagonal_owner())
        for (int i = 1; i <= g.desc.nc; ++i) hl(i, i) = e[g.desc.first_col + i - 2];
      set_to_identity(vl, g);
      set_to_identity(sl, g);
      stop_clock(names.last);
    }
  }
  stop_clock(names.timer);
}

}  // namespace

// General k point entry: only the kind and the names of clocks and messages differ from pregterg.
// It passes no format for a warning about unconverged eigenvalues.
void pcegterg(int npw, int npwx, int nvec, int nvecx, int npol, cplx* evc, double ethr, bool uspp,
              double* e, const int* btype, int& notcnv, bool lrotated, int& iter_count,
              const band_operator& h_psi, const band_operator& s_psi,
              const band_preconditioner& g_psi) {
  static const davidson_names names{"cegterg",      "cegterg:update", "cegterg:overlap",
                                    "cegterg:last", "pcegterg",       nullptr,
                                    " pcegterg ",   " pcegterg ",     false};
  pdavidson(kpoint_kind(npw, npwx, npol), names, nvec, nvecx, evc, ethr, uspp, e, btype, notcnv,
            lrotated, iter_count, h_psi, s_psi, g_psi);
}

// Gamma point entry. gfirst goes into gamma_kind, and the names carry a format for the warning
// about unconverged eigenvalues.
void pregterg(int npw, int npwx, int nvec, int nvecx, cplx* evc, double ethr, bool uspp, int gfirst,
              double* e, const int* btype, int& notcnv, bool lrotated, int& iter_count,
              const band_operator& h_psi, const band_operator& s_psi,
              const band_preconditioner& g_psi) {
  static const davidson_names names{
      "regterg",      "regterg:update", "regterg:overlap",
      "regterg:last", "regter",         "(5X,'WARNING: ',I5,' eigenvalues not converged')",
      "pregterg ",    "pregterg ",      true};
  pdavidson(gamma_kind(npw, npwx, gfirst), names, nvec, nvecx, evc, ethr, uspp, e, btype, notcnv,
            lrotated, iter_count, h_psi, s_psi, g_psi);
}

}  // namespace sorvane
