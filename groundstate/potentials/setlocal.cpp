/*
 * Builds the local potential on the dense grid in reciprocal space, then combines it with the
 * self-consistent part into the potential per spin component. setlocal gathers the terms in one
 * complex work array, transforms it once and stores the real part in the shared vltot, to which
 * the real-space terms are applied afterwards. set_vrs takes vltot as an argument, so setlocal has
 * to run before it whenever the ions have moved. The sum is formed on the dense grid first and
 * only then reduced to the smooth one.
 */
#include "groundstate/potentials/setlocal.hpp"

#include <complex>
#include <new>
#include <vector>

#include "fft/fft_base.hpp"
#include "fft/fft_entry.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/dynamics/qmmm.hpp"
#include "groundstate/esm/esm.hpp"
#include "groundstate/fields/add_efield.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "groundstate/potentials/interpolate.hpp"
#include "numeric/gvect.hpp"
#include "pseudo/local_potential.hpp"
#include "runtime/allocation_failure.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

using cplx = std::complex<double>;

}  // namespace

void setlocal() try {
  namespace lp = local_potential;
  const auto& dense = fft_base::dfft_dense;
  // vltot is not allocated here; the caller must have sized it to this process's nnr, otherwise
  // the run stops.
  if (static_cast<long>(lp::vltot.size()) != dense.nnr)
    errore("setlocal", "vltot not allocated on the dense grid", 1);
  std::vector<cplx> aux(static_cast<std::size_t>(dense.nnr), cplx(0.0, 0.0));
  auto at = [](int position) { return static_cast<std::size_t>(position - 1); };

  // The species are summed in G space, so one transform serves them all.
  for (int nt = 1; nt <= ions_base::nsp; ++nt)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      aux[at(gvect::nl(ig))] += lp::vloc(gvect::igtongl(ig), nt) * lp::strf(ig, nt);
  if (isolated_systems::martyna_tuckerman_on) {
    farray<cplx, 1> v_corr(std::max(gvect::ngm, 1));
    martyna_tuckerman::wg_corr_loc(cell_base::omega, ions_base::nsp, gvect::ngm, ions_base::zv,
                                   lp::strf.view(), v_corr.view());
    for (int ig = 1; ig <= gvect::ngm; ++ig) aux[at(gvect::nl(ig))] += v_corr(ig);
  }
  // Must follow the isolated-system correction, or the -G positions would miss it and the
  // transformed potential would not be real.
  if (control_flags::gamma_only)
    for (int ig = 1; ig <= gvect::ngm; ++ig)
      aux[at(gvect::nlm(ig))] = std::conj(aux[at(gvect::nl(ig))]);
  if (esm::esm_on && trim_trailing(esm::esm_bc) != "pbc") esm::esm_local(aux);

  // Read before the in-place transform overwrites aux. Only the process holding G = 0 sets a
  // nonzero value, so the sum hands that value to the whole band group. The ngm test protects
  // processes without G vectors.
  lp::v_of_0 = 0.0;
  if (gvect::ngm >= 1 && gvect::gg(1) < 1.0e-8) lp::v_of_0 = aux[at(gvect::nl(1))].real();
  mp::mp_sum(lp::v_of_0, mp_bands::bgrp_comm);

  invfft_x("Dense", aux, dense);
  // This assignment discards the old vltot, so the real-space terms have to come after it.
  for (int i = 1; i <= dense.nnr; ++i) lp::vltot(i) = aux[at(i)].real();

  // With the dipole correction the sawtooth is added at every potential update instead; without
  // it the static field is part of the local potential (the density is not read).
  if (sawtooth_field::tefield && !sawtooth_field::dipfield)
    add_efield(lp::vltot.view(), sawtooth_field::efield_energy, fview<const double, 2>{}, true);
  qmmm::qmmm_add_esf(lp::vltot.view(), dense);
  plugin_init_potential(lp::vltot.view());
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void sum_vrs(int nrxx, int nspin, fview<const double, 1> vltot, fview<const double, 2> vr,
             fview<double, 2> vrs) try {
  for (int is = 1; is <= nspin; ++is) {
    // With nspin 2 both components receive vltot; with nspin 4 only component 1 does, since 2..4
    // are field components.
    if (is == 1 || nspin != 4) {
      for (int i = 1; i <= nrxx; ++i) vrs(i, is) = vltot(i) + vr(i, is);
    } else {
      for (int i = 1; i <= nrxx; ++i) vrs(i, is) = vr(i, is);
    }
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void interpolate_vrs(int /*nrxx*/, int nspin, bool doublegrid, fview<double, 2> kedtau,
                     fview<double, 2> kedtaur, fview<double, 2> vrs) try {
  for (int is = 1; is <= nspin; ++is) {
    // In place: afterwards the smooth values fill the start of the column and the rest still holds
    // dense-grid sums.
    if (doublegrid) interpolate(vrs.column(is), vrs.column(is), -1);
    // Runs without doublegrid too, because interpolate then copies kedtaur into kedtau.
    if (funct::dft_is_meta()) interpolate(kedtaur.column(is), kedtau.column(is), -1);
  }
} catch (const std::bad_alloc&) {
  allocation_failed();
}

void set_vrs(fview<double, 2> vrs, fview<const double, 1> vltot, fview<const double, 2> vr,
             fview<double, 2> kedtau, fview<double, 2> kedtaur, int nrxx, int nspin,
             bool doublegrid) try {
  sum_vrs(nrxx, nspin, vltot, vr, vrs);
  interpolate_vrs(nrxx, nspin, doublegrid, kedtau, kedtaur, vrs);
} catch (const std::bad_alloc&) {
  allocation_failed();
}

}  // namespace sorvane
