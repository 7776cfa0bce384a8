/*
 * Builds the list of atomic orbitals the bands are projected on and merges the results of the
 * k-point pools. The labels are made before the k loop, in the order the rows of the projections
 * follow. After the loop recover_projections completes arrays already sized for the whole k list,
 * of which a pool has filled the leading nks columns, and returns separate full copies of the
 * occupations, coordinates and weights. These copies are taken first, because the run's own k list
 * is then overwritten on the I/O process.
 */
#include "postproc/projections/projections.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "groundstate/driver/band_set.hpp"
#include "pseudo/spin_orbit.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"

namespace sorvane::projections {

farray<double, 2> gathered(int length, int nks, int nkstot, const double* local) {
  farray<double, 2> full(std::max(length, 1), std::max(nkstot, 1));
  full.fill(0.0);
  // The pool's k points go into the leading nks columns, so nks may not exceed nkstot; the other
  // columns stay zero until poolrecover.
  std::copy(local, local + static_cast<long>(length) * nks, full.data());
  poolrecover(full.view(), length, nkstot, nks);
  return full;
}

void gather_complex(farray<std::complex<double>, 3>& a, long length, int nkstot, int nks) {
  // Each complex number is seen as two adjacent doubles, so a column of length 6 becomes one of
  // 12. The doubled length is passed on as an int and has to fit one.
  fview<double, 2> v(reinterpret_cast<double*>(a.data()), fbounds(2 * length),
                     fbounds(std::max(nkstot, 1)));
  poolrecover(v, static_cast<int>(2 * length), nkstot, nks);
}

whole_kpoints recover_projections(bool lwrite_overlaps) {
  namespace kps = kpoint_set;
  const int natomwfc = band_set::natomwfc, nbnd = band_set::nbnd;
  const int nkstot = kps::nkstot, nks = kps::nks;
  poolrecover(band_set::et.view(), nbnd, nkstot, nks);
  {
    fview<double, 2> v(proj.data(), fbounds(static_cast<long>(natomwfc) * nbnd),
                       fbounds(std::max(nkstot, 1)));
    poolrecover(v, natomwfc * nbnd, nkstot, nks);
  }
  gather_complex(proj_aux, static_cast<long>(natomwfc) * nbnd, nkstot, nks);
  if (lwrite_overlaps)
    gather_complex(ovps_aux, static_cast<long>(natomwfc) * natomwfc, nkstot, nks);
  // The occupations of every k point, for the charges: the run keeps only its pool's.
  whole_kpoints w;
  w.wg = gathered(nbnd, nks, nkstot, band_set::wg.data());
  w.xk = gathered(3, nks, nkstot, kps::xk.data());
  w.wk = gathered(1, nks, nkstot, kps::wk.data());
  if (io_roles.image_io)
    for (int ik = 1; ik <= nkstot; ++ik) {
      for (int c = 1; c <= 3; ++c) kps::xk(c, ik) = w.xk(c, ik);
      kps::wk(ik) = w.wk(1, ik);
    }
  return w;
}

void refuse_allocated(bool allocated, const char* name) {
  if (allocated)
    errore("projections",
           std::string("Attempting to allocate already allocated variable '") + name + "'", 1);
}

void memory_exhausted() { allocation_failed(); }

void fill_nlmchi(int natomwfc, int& nwfc, int& lmax_wfc) {
  namespace ncm = noncollin_module;
  refuse_allocated(nlmchi.allocated(), "nlmchi");
  allocate_store(nlmchi, std::max(natomwfc, 0));
  nwfc = 0;
  lmax_wfc = 0;
  // A label past the expected count is counted but not stored: the count check below stops.
  const auto append = [&](const wfc_label& w) {
    ++nwfc;
    if (nwfc <= natomwfc) nlmchi(nwfc) = w;
  };
  const auto spinor_nonzero = [](int l, double j, int m) {
    return std::abs(spin_orbit::spinor(l, j, m, 1)) > 1e-8 ||
           std::abs(spin_orbit::spinor(l, j, m, 2)) > 1e-8;
  };
  for (int na = 1; na <= ions_base::nat; ++na) {
    const auto& upf = uspp_param::upf(ions_base::ityp(na));
    int channel = 0;
    for (int n = 1; n <= upf.number_of_wfc; ++n) {
      if (upf.oc(n) < 0.0) continue;
      const int l = upf.lchi(n);
      lmax_wfc = std::max(lmax_wfc, l);
      if (!ncm::lspinorb) {
        for (int m = 1; m <= 2 * l + 1; ++m) append({na, n, l, m, m, 0.0});
        // For l = 1 the first block takes ind 1 to 3 and this one 4 to 6, with m running from 1 to
        // 3 in both.
        if (ncm::noncolin)
          for (int m = 1; m <= 2 * l + 1; ++m) append({na, n, l, m, 2 * l + 1 + m, 0.0});
      } else if (!upf.has_so) {
        // For l = 0 the value j = -0.5 is passed over and only 0.5 gives a channel. The channel
        // number runs on through the atom, so an s followed by a p takes 1 for the s and 2 and 3
        // for the p.
        for (const double j : {l - 0.5, l + 0.5}) {
          if (j <= 0.0) continue;
          ++channel;
          int ind = 0;
          for (int m = -l - 1; m <= l; ++m)
            if (spinor_nonzero(l, j, m)) append({na, channel, l, m, ++ind, j});
        }
      } else {
        const double j = upf.jchi(n);
        int ind = 0;
        for (int m = -l - 1; m <= l; ++m)
          if (spinor_nonzero(l, j, m)) append({na, n, l, m, ++ind, j});
      }
    }
  }
  if (lmax_wfc > 3) errore("fill_nlmchi", "l > 3 not yet implemented", 1);
  if (nwfc != natomwfc) errore("fill_nlmchi", "wrong # of atomic wfcs", 1);
}

}  // namespace sorvane::projections
