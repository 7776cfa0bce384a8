/*
 * Prepares the state of one q point: potentials, symmetry of q, displacement patterns and the list
 * of representations to compute. phq_setup settles the symmetry flags first, since the patterns
 * depend on them, then reads or computes the patterns, and from these chooses the work and marks
 * the atoms that move. Results go to the shared namespaces modes, partial and control_ph, and the
 * response sums are cleared before the status is written. The small group of q must have been
 * found beforehand.
 */
#include "phonon/qpoint/phq_setup.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/density/compute_ux.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/magnetic_settings.hpp"
#include "groundstate/driver/physics_switches.hpp"
#include "groundstate/potentials/setlocal.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "numeric/gvect.hpp"
#include "phonon/driver/phcom.hpp"
#include "phonon/output/io_pattern.hpp"
#include "phonon/planning/init_representations.hpp"
#include "phonon/planning/ph_restart.hpp"
#include "phonon/symmetry/mode_symmetry.hpp"
#include "phonon/symmetry/set_irr.hpp"
#include "pseudo/local_potential.hpp"
#include "pseudo/uspp.hpp"
#include "response/dv_of_drho.hpp"
#include "response/lr_setup.hpp"
#include "response/setup_dgc.hpp"
#include "response/small_group_q.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/io_files.hpp"
#include "runtime/kpoint_pools.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_pools.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/noncollin_module.hpp"
#include "structure/spin_layout.hpp"
#include "structure/symm_base.hpp"
#include "xc/funct.hpp"

namespace sorvane {

namespace {

namespace cp = control_ph;
namespace qp = qpoint;
namespace ls = lr_symm_base;
using cplx = std::complex<double>;

constexpr std::string_view routine = "phq_setup";

// The patterns of the current q from the symmetrized random matrix, broadcast over the image.
void compute_patterns() {
  q_symmetry q;
  q.xq = qp::xq;
  q.lgamma = qp::lgamma;
  q.nsym = symm_base::nsym;
  q.nsymq = modes::nsymq;
  q.minus_q = modes::minus_q;
  q.minus_q_op = ls::isym_minus_q;
  q.nat = ions_base::nat;
  q.s = symm_base::s.view();
  q.invs = symm_base::inv_op.view();
  q.irt = symm_base::atom_map.view();
  q.sr = symm_base::s_cart.view();
  q.rtau = modes::rtau.view();
  q.at = cell_base::at.view();
  q.bg = cell_base::bg.view();
  // Copies the masses from the zero-based store to an array counted from 1. It is a local whose
  // view goes into opt, so it has to live until find_irrep returns.
  farray<double, 1> amass(ions_base::nsp);
  for (int nt = 1; nt <= ions_base::nsp; ++nt) amass(nt) = ions_base::amass[nt - 1];
  pattern_options opt;
  opt.tau = ions_base::tau.view();
  opt.amass = amass.view();
  opt.ityp = ions_base::ityp.view();
  opt.ntyp = ions_base::nsp;
  opt.search_sym = cp::search_sym;
  opt.iverbosity = cp::iverbosity;
  farray<double, 1> eigen(3 * ions_base::nat);
  // The views point into modes, and nirr is passed by address, so find_irrep leaves its results
  // directly in the shared state.
  pattern_views out{modes::u.view(), modes::npert.view(), &modes::nirr, modes::num_rap_mode.view(),
                    modes::name_rap_mode.view()};
  find_irrep(q, opt, out, cp::lgamma_gamma, cp::modenum, mp_images::image_comm,
             mp_images::image_root);
}

// The Gamma-Gamma tricks: the classes of equivalent sites and the atom of the sum rule.
void equivalent_sites() {
  const int nat = ions_base::nat;
  modes::has_equivalent.allocate({1, nat});
  modes::with_symmetry.allocate({1, 3 * nat});
  modes::n_equiv_atoms.allocate({1, nat});
  modes::equiv_atoms.allocate({1, nat}, {1, nat});
  find_equiv_sites(nat, symm_base::nsym, symm_base::atom_map.view(), modes::has_equivalent.view(),
                   modes::n_diff_sites, modes::n_equiv_atoms.view(), modes::equiv_atoms.view());
  // At least one class must exist, and there cannot be more classes than atoms.
  if (modes::n_diff_sites <= 0 || modes::n_diff_sites > nat)
    errore(routine, "problem with n_diff_sites", 1);
  // Zero means that no atom is left to the sum rule.
  modes::asr_atom = 0;
  if (cp::asr && modes::n_diff_sites > 1) {
    // Takes the first class with a single member. For the classes {1, 2} and {3} the sizes are 2
    // and 1, so asr_atom becomes 3. With one class only, nothing is chosen, since no other
    // computed atom would remain.
    for (int na = 1; na <= modes::n_diff_sites; ++na)
      if (modes::n_equiv_atoms(na) == 1) {
        modes::asr_atom = modes::equiv_atoms(na, 1);
        break;
      }
  }
}

// comp_irr, the Gamma-Gamma choice of modes and the atoms that move in a computed pattern.
void representations_to_compute(int last_irr_eff) {
  namespace pa = partial;
  const int nat = ions_base::nat, nmodes = 3 * nat;
  // Clears all 3 nat entries, since nirr can be smaller and entries of an earlier q point could
  // survive beyond it.
  for (int irr = 0; irr <= nmodes; ++irr) pa::comp_irr(irr) = false;
  for (int irr = 0; irr <= modes::nirr; ++irr)
    pa::comp_irr(irr) = disp::comp_irr_iq(irr, cp::current_iq);
  // Copied before the Gamma-Gamma choice below rewrites comp_irr, so comp_elph keeps the selection
  // made for this q point.
  if (el_phon::elph)
    for (int irr = 1; irr <= modes::nirr; ++irr) el_phon::comp_elph(irr) = pa::comp_irr(irr);

  if (cp::lgamma_gamma) {
    // Starts with every mode marked as obtained by symmetry; the modes of the atoms chosen below
    // get 0.
    modes::with_symmetry.fill(1);
    for (int irr = 0; irr <= nmodes; ++irr) pa::comp_irr(irr) = false;
    pa::comp_irr(0) = true;
    for (int na = 1; na <= nat; ++na) {
      if (modes::has_equivalent(na) != 0) continue;
      // The three Cartesian modes of atom na: atom 2 has modes 4, 5 and 6. Atoms with
      // has_equivalent set are skipped above, as another atom of their class represents them.
      for (int m = 3 * (na - 1) + 1; m <= 3 * na; ++m) {
        pa::comp_irr(m) = true;
        modes::with_symmetry(m) = 0;
      }
    }
    if (modes::asr_atom > 0)
      for (int m = 3 * (modes::asr_atom - 1) + 1; m <= 3 * modes::asr_atom; ++m) {
        // These modes are neither computed nor marked as given by symmetry; they are left to the
        // acoustic sum rule.
        pa::comp_irr(m) = false;
        modes::with_symmetry(m) = 0;
      }
    // Cuts the choice to the requested window: with limits 4 and 6 only modes 4 to 6 can stay on,
    // and entry 0 is untouched. An empty window, with start_irr above the last one, cuts nothing.
    if (cp::start_irr <= last_irr_eff) {
      for (int m = 1; m <= cp::start_irr - 1; ++m) pa::comp_irr(m) = false;
      for (int m = last_irr_eff + 1; m <= nmodes; ++m) pa::comp_irr(m) = false;
    }
  }

  farray<bool, 1> moves(nat);
  moves.fill(false);
  int imode0 = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr) {
    if (pa::comp_irr(irr))
      for (int ipert = 1; ipert <= modes::npert(irr); ++ipert)
        for (int na = 1; na <= nat; ++na)
          for (int ipol = 1; ipol <= 3; ++ipol)
            if (std::abs(modes::u(3 * (na - 1) + ipol, imode0 + ipert)) > 1.0e-12) moves(na) = true;
    // Advances for skipped representations too, because their columns still take up space in u.
    // With npert 1 and 2, the second representation uses columns 2 and 3.
    imode0 += modes::npert(irr);
  }
  pa::nat_todo = 0;
  for (int na = 1; na <= nat; ++na)
    if (moves(na)) pa::atomo(++pa::nat_todo) = na;

  pa::all_irreps_requested = true;
  for (int irr = 1; irr <= modes::nirr; ++irr)
    if (!pa::comp_irr(irr)) pa::all_irreps_requested = false;
  // The modes switched off by the Gamma-Gamma choice come from symmetry or the sum rule, so they
  // do not count as missing.
  if (cp::lgamma_gamma) pa::all_irreps_requested = true;
}

}  // namespace

void phq_setup() {
  start_clock("phq_setup");
  const int nat = ions_base::nat, ntyp = ions_base::nsp;
  if (funct::dft_is_gradient() && (ramanm::lraman || ramanm::elop))
    errore(routine, "third order derivatives not implemented with GGA", 1);
  // A zero count shows that the caller has not set up the group of q, which is not computed here.
  if (modes::nsymq == 0)
    errore(routine, "The small group of q is no more calculated in phq_setup", 1);
  if (cp::patterns_on_file) {
    int ierr = 0;
    ph_restart::ph_readfile("data_u", cp::current_iq, 0, ierr);
    if (ierr != 0) errore(routine, "problem with modes file", 1);
  }

  set_vrs(local_potential::vrs.view(), local_potential::vltot.view(), scf_state::v.r_space.view(),
          local_potential::kedtau.view(), scf_state::v.kin_r_space.view(), fft_base::dfft_dense.nnr,
          spin_layout::nspin, gvecs::smooth_differs);

  // Reset first, as one species with a core correction is enough to set it. phq_init relies on
  // this flag and on drc being allocated with it.
  nlcc_ph::core_correction_present = false;
  for (int nt = 1; nt <= ntyp; ++nt)
    if (uspp_param::upf(nt).core_correction) nlcc_ph::core_correction_present = true;
  if (nlcc_ph::core_correction_present) nlcc_ph::drc.allocate({1, gvect::ngm}, {1, ntyp});

  if (!modes::m_loc.allocated()) modes::m_loc.allocate({1, 3}, {1, nat});
  const bool magnetic = noncollin_module::noncolin && noncollin_module::domag;
  if (magnetic) {
    for (int na = 1; na <= nat; ++na) {
      const int nt = ions_base::ityp(na);
      const double m = magnetic_settings::starting_magnetization[nt - 1];
      const double theta = magnetic_settings::angle1[nt - 1];
      const double phi = magnetic_settings::angle2[nt - 1];
      // Spherical angles of the species applied to each atom: m = 1, theta = pi/2 and phi = 0 give
      // a moment along x.
      modes::m_loc(1, na) = m * std::sin(theta) * std::cos(phi);
      modes::m_loc(2, na) = m * std::sin(theta) * std::sin(phi);
      modes::m_loc(3, na) = m * std::cos(theta);
    }
    // Stays zero unless a gradient functional is in use, where compute_ux derives it from the
    // moments just set.
    noncollin_module::ux = {0.0, 0.0, 0.0};
    if (funct::dft_is_gradient()) compute_ux(modes::m_loc.view(), noncollin_module::ux, nat);
  }

  setup_dmuxc();
  setup_dgc();
  symm_base::inverse_s();
  setup_nbnd_occ();
  setup_alpha_pv();

  // The crystal's time-reversal flag.
  pw_restart::saved_time_reversal = !run_switches::noinv && !magnetic;
  const bool time_reversal = pw_restart::saved_time_reversal;
  modes::nmodes = 3 * nat;

  // phq_init indexes xk_col over the k points of the whole run, so the pools must merge their
  // parts. With a single pool the local list is already complete and is copied.
  if (mp_pools::npool > 1) {
    xk_collect(qp::xk_col.view(), kpoint_set::xk.view(), kpoint_set::nkstot, kpoint_set::nks);
  } else {
    for (int ik = 1; ik <= kpoint_set::nkstot; ++ik)
      for (int i = 1; i <= 3; ++i) qp::xk_col(i, ik) = kpoint_set::xk(i, ik);
  }

  // At q = 0 every operation of the crystal leaves q unchanged, so the small group is the full
  // group. This assignment must come before the two tests below, which may withdraw minus_q again.
  if (qp::lgamma && cp::modenum == 0) {
    modes::nsymq = symm_base::nsym;
    modes::minus_q = true;
  }
  if (!time_reversal) modes::minus_q = false;
  // A single mode is not analysed by symmetry, and its pattern need not be compatible with the q
  // to -q operation.
  if (cp::modenum > 0) {
    cp::search_sym = false;
    modes::minus_q = false;
  }
  sgam_ph_new(cell_base::at.view(), cell_base::bg.view(), symm_base::nsym, symm_base::s.view(),
              symm_base::atom_map.view(), ions_base::tau.view(), modes::rtau.view(), nat);
  // Needs the final nsymq and minus_q. It supplies the G shifts used by the test below and the
  // operation isym_minus_q that compute_patterns passes on.
  set_giq(qp::xq, symm_base::s.view(), modes::nsymq, symm_base::nsym, ls::isym_minus_q,
          modes::minus_q, ls::g_shift.view(), ls::g_shift_minus_q);

  if (cp::search_sym)
    cp::search_sym =
        symmorphic_or_nzb(modes::nsymq, symm_base::frac_tr_grid.view(), ls::g_shift.view());
  // Marks every mode as not classified, which stays true when the symmetry search is off.
  modes::num_rap_mode.fill(-1);
  if (cp::search_sym)
    prepare_sym_analysis(modes::nsymq, symm_base::s_cart.view(), symm_base::t_rev.view(), magnetic);

  if (!cp::patterns_on_file) {
    // Patterns are computed only when they were not read above, and then stored under the current
    // q index.
    compute_patterns();
    int ierr = 0;
    ph_restart::ph_writefile("data_u", cp::current_iq, 0, ierr);
  }
  find_irrep_sym();

  if (cp::lgamma_gamma) equivalent_sites();

  if (!trim_trailing(output::fildrho).empty() && io_roles.image_io) {
    std::array<double, 3> xq = qpoint::xq;
    io_pattern(ions_base::nat, output::fildrho, modes::nirr, modes::npert.view(), modes::u.view(),
               xq, io_files::tmp_dir, +1);
  }

  if (cp::start_irr < 0) errore(routine, "wrong start_irr", 1);
  int last_irr_eff = cp::last_irr;
  // A negative or too large limit means up to the last representation: with nirr 6 both -1 and 10
  // become 6. The input value last_irr is not changed.
  if (last_irr_eff > modes::nirr || last_irr_eff < 0) last_irr_eff = modes::nirr;

  for (int it = 2; it <= cp::niter_ph && it <= static_cast<int>(cp::alpha_mix.size()); ++it)
    if (cp::alpha_mix[it - 1] == 0.0) cp::alpha_mix[it - 1] = cp::alpha_mix[it - 2];
  cp::mixing_file = fixed_text(cp::reduce_io ? "" : "mixd", ph_lengths::name);

  // Has to follow the patterns and equivalent_sites, whose tables it reads.
  representations_to_compute(last_irr_eff);

  // phq_init returns at once while this flag is set, so it must be cleared for the new q point.
  cp::q_all_done = false;
  partial::done_irr.fill(false);
  if (el_phon::elph) el_phon::done_elph.fill(false);
  modes::npertx = 0;
  for (int irr = 1; irr <= modes::nirr; ++irr)
    modes::npertx = std::max(modes::npertx, modes::npert(irr));

  // Cleared so that nothing from the previous q point remains in the sums.
  dynmat::dyn.fill(cplx{});
  dynmat::dyn00.fill(cplx{});
  dynmat::dyn_rec.fill(cplx{});
  // Each tensor is cleared only when it is requested and not yet done, so results already obtained
  // are kept.
  if (cp::epsil && !efield_mod::done_epsil) efield_mod::epsilon.fill(0.0);
  if (cp::zeu && !efield_mod::done_zeu) efield_mod::zstareu.fill(0.0);
  if (ramanm::lraman && !ramanm::done_lraman) ramanm::ramtns.fill(0.0);
  if (ramanm::elop && !ramanm::done_elop) ramanm::eloptns.fill(0.0);

  // Both values are set before the status file is written, so that it records this stage of the
  // run.
  cp::stopped_in = fixed_text("phq_setup.", ph_lengths::stopped_in);
  cp::recover_code = -40;
  int ierr = 0;
  ph_restart::ph_writefile("status_ph", cp::current_iq, 0, ierr);
  stop_clock("phq_setup");
}

}  // namespace sorvane
