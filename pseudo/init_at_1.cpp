/*
 * Tabulates radial Bessel transforms of the atomic wavefunctions, each process computing its share
 * of the q points before a sum completes the table everywhere. The radial grids and the cell
 * volume must be set first, and the values hold for the volume at the time of the call.
 */
#include "pseudo/init_at_1.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "numeric/radial_integration.hpp"
#include "numeric/sph_bes.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/read_pseudo.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"

namespace sorvane {

void init_at_1() {
  start_clock("init_at_1");
  using interpolation_tables::dq;
  using interpolation_tables::tab_at;
  const int ntyp = ions_base::nsp;
  const int nqx = interpolation_tables::nqx;
  auto& upf = uspp_param::upf;
  int nwfcm = 0, mshmax = 1;
  for (int nt = 1; nt <= ntyp; ++nt) {
    nwfcm = std::max(nwfcm, upf(nt).number_of_wfc);
    // The work arrays are sized once for the longest species grid; shorter species use views of
    // their first msh points.
    mshmax = std::max(mshmax, read_pseudo_mod::msh(nt));
  }
  // Written in place: a missing or undersized table would be written out of bounds.
  if (!tab_at.allocated() || tab_at.extent(1) < nqx || tab_at.extent(2) < nwfcm ||
      tab_at.extent(3) < ntyp)
    errore("init_at_1", "tab_at not allocated with its run sizes", 1);
  std::vector<double> aux_v, vchi_v;
  try {
    aux_v.resize(mshmax);
    vchi_v.resize(mshmax);
  } catch (const std::bad_alloc&) {
    allocation_failed();
  }
  // An empty range to begin with; divide sets the real bounds.
  int startq = 1, lastq = 0;
  divide(mp_bands::bgrp_comm, nqx, startq, lastq);
  // Processes write only their own q rows, so the rest must be zero for the final sum to be right.
  // Columns skipped for negative oc stay zero too.
  tab_at.fill(0.0);
  const double pref = 12.566370614359172 / std::sqrt(cell_base::omega);
  for (int nt = 1; nt <= ntyp; ++nt) {
    const auto& grid = read_pseudo_mod::rgrid(nt);
    const fview<const double, 1> r = grid.r, rab = grid.rab;
    const int msh = read_pseudo_mod::msh(nt);
    fview<double, 1> aux(aux_v.data(), msh), vchi(vchi_v.data(), msh);
    for (int n = 1; n <= upf(nt).number_of_wfc; ++n) {
      if (upf(nt).oc(n) < 0.0) continue;
      const int l = upf(nt).lchi(n);
      for (int iq = startq; iq <= lastq; ++iq) {
        sph_bes(msh, r, (iq - 1) * dq, l, aux);
        for (int ir = 1; ir <= msh; ++ir) vchi(ir) = upf(nt).chi(ir, n) * aux(ir) * r(ir);
        double v = 0.0;
        simpson(msh, vchi, rab, v);
        tab_at(iq, n, nt) = v * pref;
      }
    }
  }
  // Collective, so it is reached even by a process whose range of q points was empty.
  mp::mp_sum(tab_at, mp_bands::bgrp_comm);
  stop_clock("init_at_1");
}

}  // namespace sorvane
