/*
 * Projections of bands on atomic orbitals are loaded from a file, then combined into squared
 * overlaps between the states of two systems. The reader takes the sizes from the header first,
 * since all its arrays depend on them, and folds two spins into one k index. The weights work on
 * two such loaded structures and pair them by that index alone, so both must list the same k
 * points and spins in the same order.
 */
#include "postproc/utilities/fragproj.hpp"

#include <cmath>

#include "postproc/utilities/plot_stop.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/text_helpers.hpp"
#include "toolkit/strata_copy.hpp"
#include "toolkit/strata_dat.hpp"
#include "toolkit/strata_files.hpp"
#include "toolkit/strata_scan.hpp"
#include "toolkit/strata_unit.hpp"

namespace sorvane::fragproj {

void readprojfile(const std::string& filename, projfile& p) {
  int u = 0, ierr = 0;
  strata_free_unit(u, &ierr);
  if (ierr == 0) strata_open_read(u, std::string(trim_spaces(filename)), {.ierr = &ierr});
  if (ierr != 0) plot_stop("readprojfile", "error reading file");
  bool noncolin = false;
  double nelec = 0.0, efermi = 0.0;
  strata_scan_begin(u, "HEADER");
  strata_scan_dat(u, "NUMBER_OF_BANDS", p.nbnd);
  strata_scan_dat(u, "NUMBER_OF_K-POINTS", p.num_k_points);
  strata_scan_dat(u, "NUMBER_OF_SPIN_COMPONENTS", p.nspin);
  strata_scan_dat(u, "NON-COLINEAR_CALCULATION", noncolin);
  if (noncolin) plot_stop("readprojfile", "noncolin not implemented in fragproj");
  strata_scan_dat(u, "NUMBER_OF_ATOMIC_WFC", p.natomwfc);
  strata_scan_dat(u, "NUMBER_OF_ELECTRONS", nelec);
  strata_scan_dat(u, "FERMI_ENERGY", efermi);
  strata_scan_end(u, "HEADER");
  // Every size must be at least 1 before it shapes an array or bounds a loop.
  if (p.nbnd < 1 || p.num_k_points < 1 || p.natomwfc < 1 || p.nspin < 1)
    errore("fragproj", "empty projection file " + std::string(trim_spaces(filename)), 1);
  const int nk = p.num_k_points;
  // Only et and projs have the doubled index; xk and wk stay at nk because both spins share the k
  // points. With nk = 4, the second spin of k point 3 is at index 7.
  p.nkstot = p.nspin == 2 ? 2 * nk : nk;
  p.xk = farray<double, 2>(3, nk);
  p.wk = farray<double, 1>(nk);
  p.et = farray<double, 2>(p.nbnd, p.nkstot);
  p.projs = farray<cplx, 3>(p.natomwfc, p.nbnd, p.nkstot);
  strata_scan_dat(u, "K-POINTS", p.xk);
  strata_scan_dat(u, "WEIGHT_OF_K-POINTS", p.wk);
  // One k point and spin at a time passes through this buffer, so it must be copied out before the
  // next scan overwrites it.
  farray<double, 1> eig(p.nbnd);
  const auto put_eig = [&](int ik) {
    for (int n = 1; n <= p.nbnd; ++n) p.et(n, ik) = eig(n);
  };
  strata_scan_begin(u, "EIGENVALUES");
  for (int ik = 1; ik <= nk; ++ik) {
    const std::string kname = "K-POINT" + strata_index(ik);
    strata_scan_begin(u, kname);
    if (p.nspin == 2) {
      strata_scan_dat(u, "EIG.1", eig);
      put_eig(ik);
      strata_scan_dat(u, "EIG.2", eig);
      put_eig(ik + nk);
    } else {
      strata_scan_dat(u, "EIG", eig);
      put_eig(ik);
    }
    strata_scan_end(u, kname);
  }
  strata_scan_end(u, "EIGENVALUES");
  farray<cplx, 1> v(p.nbnd);
  const auto read_atmwfc = [&](int ik) {
    for (int i = 1; i <= p.natomwfc; ++i) {
      strata_scan_dat(u, "ATMWFC" + strata_index(i), v);
      // A record holds one orbital over all bands, whereas projs has the orbital index first,
      // which keeps the orbital sums of fragproj_weights contiguous.
      for (int n = 1; n <= p.nbnd; ++n) p.projs(i, n, ik) = v(n);
    }
  };
  strata_scan_begin(u, "PROJECTIONS");
  for (int ik = 1; ik <= nk; ++ik) {
    const std::string kname = "K-POINT" + strata_index(ik);
    strata_scan_begin(u, kname);
    if (p.nspin == 2) {
      strata_scan_begin(u, "SPIN.1");
      read_atmwfc(ik);
      strata_scan_end(u, "SPIN.1");
      strata_scan_begin(u, "SPIN.2");
      read_atmwfc(ik + nk);
      strata_scan_end(u, "SPIN.2");
    } else {
      read_atmwfc(ik);
    }
    strata_scan_end(u, kname);
  }
  strata_scan_end(u, "PROJECTIONS");
  strata_close_read(u);
}

// The starting indices are 1-based and nothing is checked here: the ranges must fit both
// structures, and part needs at least full.nkstot k indices. With atw_full = 9, atw_part = 1 and
// natw = 4, orbitals 9 to 12 of the full system meet 1 to 4 of the fragment.
farray<double, 3> fragproj_weights(const projfile& full, const projfile& part, int atw_full,
                                   int atw_part, int natw, int bnd_full, int nf, int bnd_part,
                                   int np) {
  farray<double, 3> w(np, nf, full.nkstot);
  for (int ik = 1; ik <= full.nkstot; ++ik)
    for (int n = 1; n <= nf; ++n)
      for (int m = 1; m <= np; ++m) {
        cplx c = 0.0;
        for (int a = 0; a < natw; ++a)
          c += std::conj(part.projs(atw_part + a, bnd_part + m - 1, ik)) *
               full.projs(atw_full + a, bnd_full + n - 1, ik);
        // std::norm is the squared modulus, so the arbitrary phase of either state drops out.
        w(m, n, ik) = std::norm(c);
      }
  return w;
}

}  // namespace sorvane::fragproj
