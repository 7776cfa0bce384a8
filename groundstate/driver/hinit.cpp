/*
 * Builds the parts of the Hamiltonian that follow the species, the cell and the atoms. hinit0 is
 * the first pass, called by init_run: species tables and plane-wave lists, then an optional change
 * to the saved cell, then structure factors, local potential and core charge. hinit1 is the pass
 * after an ionic move: it refreshes the local terms and then those that also need a density and an
 * SCF potential. Results pass from step to step through module-level arrays, so the order of the
 * calls matters.
 */
#include <span>
#include <utility>

#include "fft/fft_base.hpp"
#include "groundstate/density/compute_becsum.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/density/set_rhoc.hpp"
#include "groundstate/driver/allocate_pw.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/ionic_motion.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/dynamics/scale_h.hpp"
#include "groundstate/fields/martyna_tuckerman.hpp"
#include "groundstate/hamiltonian/hamiltonian_terms.hpp"
#include "groundstate/hamiltonian/kpoint_basis.hpp"
#include "groundstate/hubbard/orthoatwfc.hpp"
#include "groundstate/paw/paw_onecenter.hpp"
#include "groundstate/paw/paw_symmetry.hpp"
#include "groundstate/paw/paw_variables.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "numeric/gvect.hpp"
#include "numeric/lattice_vectors.hpp"
#include "platform/edit_format.hpp"
#include "pseudo/hubbard_pseudo.hpp"
#include "pseudo/init_at_1.hpp"
#include "pseudo/init_us_1.hpp"
#include "pseudo/init_vloc.hpp"
#include "pseudo/interpolation_tables.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/realus.hpp"
#include "pseudo/struc_fact.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

// Relies on the three components of a column lying next to each other in memory, the first index
// running fastest.
std::span<double, 3> column3(farray<double, 2>& a, int j) {
  return std::span<double, 3>(&a(1, j), 3);
}

// A variable-cell run restarted from its saved configuration: the saved cell (kept in start_at,
// start_omega by the input transfer) becomes current, the input cell the reference; the
// positions keep their crystal coordinates.
void swap_in_saved_cell() {
  namespace cb = cell_base;
  const int nat = ions_base::nat;
  // The crystal coordinates have to be taken with the input cell's bg, hence before the swap. In a
  // cubic cell of side 1.0, an atom at 0.5 has crystal coordinate 0.5; with a saved side of 1.02
  // it ends at 0.51.
  cryst_to_cart(nat, ions_base::tau.view(), cb::bg.view(), -1);
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) std::swap(cb::at(i, j), ions_mover::start_at(i, j));
  std::swap(cb::omega, ions_mover::start_omega);
  cryst_to_cart(nat, ions_base::tau.view(), cb::at.view(), 1);
  // bg still belongs to the input cell up to here; struc_fact in hinit0 takes both the new bg and
  // the new positions.
  recips(column3(cb::at, 1), column3(cb::at, 2), column3(cb::at, 3), column3(cb::bg, 1),
         column3(cb::bg, 2), column3(cb::bg, 3));
  scale_h();
}

}  // namespace

// Leaves out what needs the SCF potential, which does not exist yet: init_run calls potinit and
// newd afterwards.
void hinit0() {
  namespace kp = kpoint_set;
  init_vloc();
  init_us_1();
  if (ldaU::lda_plus_u && trim_trailing(ldaU::u_projection) == "pseudo" && ldaU::q_ae.size() == 0)
    init_q_aeps();
  // Species without atomic wavefunctions leave an empty table: nothing to tabulate.
  if (interpolation_tables::tab_at.size() > 0) init_at_1();

  // Entries that gk_sort leaves unwritten stay 0, which is no valid index in arrays counted from
  // 1.
  kp::igk_k.fill(0);
  {
    // Scratch space shared by the k points; the kinetic energies are dropped at the end of the
    // block, only ngk and igk_k remain.
    farray<double, 1> kinetic(kpoint_basis::npwx);
    for (int ik = 1; ik <= kp::nks; ++ik)
      gk_sort(std::span<const double, 3>(&kp::xk(1, ik), 3), gvect::ngm, gvect::g.view(),
              gvecw::gcut_wave, kp::ngk(ik), kp::igk_k.column(ik), kinetic.view());
  }

  // Placed after gk_sort, so the plane waves are selected with the input cell, and before
  // struc_fact, so the phases belong to the final positions. start_config is stored padded to 30
  // characters, hence the trimming.
  if (control_flags::variable_cell && trim_trailing(control_flags::start_config) == "file")
    swap_in_saved_cell();

  struc_fact(ions_base::nat, ions_base::tau.view(), ions_base::nsp, ions_base::ityp.view(),
             gvect::ngm, gvect::g.view(), cell_base::bg.view(), fft_base::dfft_dense.nr1,
             fft_base::dfft_dense.nr2, fft_base::dfft_dense.nr3, local_potential::strf.view(),
             gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view());
  plugin_init_ions();
  plugin_init_cell();
  setlocal();
  set_rhoc();
  if (run_switches::tqr) realus::generate_qpointlist();
  if (run_switches::real_space) {
    realus::init_realspace_vars();
    realus::betapointlist();
    edit::writef(io_roles.out_unit, "(5x,'Real space initialisation completed')");
  }
}

void hinit1() {
  setlocal();
  plugin_init_ions();
  plugin_init_cell();
  plugin_scf_potential(scf_state::rho.r_space.view(), false, -1.0);
  // The local potential has just changed with the atoms, so the total vrs is put together again
  // from vltot and the SCF part.
  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);
  if (run_switches::tqr) realus::generate_qpointlist();
  // The projector points follow the atoms as the augmentation points do.
  if (run_switches::real_space) realus::betapointlist();
  // The order is a chain: paw_potential works from becsum and fills ddd_paw, the symmetrization
  // acts on that result, and newd below reads ddd_paw. Calling newd earlier would give it the
  // coefficients of the previous positions.
  if (paw_variables::paw_enabled) {
    compute_becsum(1);
    paw_onecenter::paw_potential(scf_state::rho.becsum.view(), paw_variables::ddd_paw.view(),
                                 &scf_state::energy_terms.paw);
    paw_symmetry::paw_symmetrize_ddd(paw_variables::ddd_paw);
  }
  newd();
  if (ldaU::lda_plus_u) orthouwfc();
  // Orthonormalized for the Wannier projections.
  if (exx_settings::use_wannier) orthoatwfc(true);
  if (isolated_systems::martyna_tuckerman_on) martyna_tuckerman::tag_wg_corr_as_obsolete();
}

}  // namespace sorvane
