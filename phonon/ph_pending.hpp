// Stages of the phonon program that are not built yet: each stops the run with
// "<routine>: not yet available" (routine = its name, code 1) when a run reaches it. They live
// in ph_pending so that each can be replaced by the real operation, under the same name in
// namespace sorvane, without a clash; the callers then drop the "ph_pending::".
#pragma once

#include <array>
#include <complex>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::ph_pending {

// Per-q set-up, recovery, summary, work files and tables.
// The Wannier electron-phonon mode: the k+q of the irreducible set equivalent to each k+q.
void get_equivalent_kpq();
// Field tasks after the dielectric tensor: effective charges from the field response, Raman
// and electro-optic tensors, the polarizability at imaginary frequencies; the augmentation part
// of the field response density.
void zstar_eu();
void summarize_zeu();
void solve_e_fpol(double iu);
void polariz(double iu, int iiu);
void addusddense();
// Symmetrization of a single-mode bare matrix.
void symdyn_munu_new();
// Terms of the response cycle not built yet: the Fermi-energy shift of metals at q = 0, the PAW
// one-centre response, the effective charges from the displacement responses.
void localdos_paw();
void ef_shift();
void paw_dpotential();
void add_zstar_ue();
void add_zstar_ue_us();
// Electron-phonon coupling.
void elphel();
void ep_matrix_element_wannier();
void elphon();
void elphsum();
void elphsum_simple();
void elph_yambo_eval_and_io();
void elphsum_wannier(int iq);
// The pool's own k points of the electron-phonon elements collected over all pools.
void el_ph_distribute(fview<std::complex<double>, 4> pool, fview<const std::complex<double>, 4> all,
                      int nksqtot, int nksq, int npe);

}  // namespace sorvane::ph_pending
