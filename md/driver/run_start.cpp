// The two starts of a swirl run: from scratch (random states made orthonormal and one first
// electronic step, so that the step loop finds the states of two time levels) and from a
// restart (the saved state with the input's overrides, and everything that depends on the
// positions and the cell rebuilt).
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "fft/fft_base.hpp"
#include "input/input_parameters.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/density/charge_density.hpp"
#include "md/driver/init_run.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostats.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_driver.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/electrons/electrons_module.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/electrons/wave_base.hpp"
#include "md/electrons/wave_ops.hpp"
#include "md/energy/augmentation_potential.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/energy_evaluation.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/ortho/gram_schmidt.hpp"
#include "md/ortho/ortho_base.hpp"
#include "md/ortho/ortho_driver.hpp"
#include "md/step/cprmain.hpp"
#include "md/step/printout_base.hpp"
#include "md/tables/core_charge.hpp"
#include "md/tables/local_pseudo.hpp"
#include "numeric/gvect.hpp"
#include "numeric/matrix_inversion.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/list_io.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"
#include "structure/scaled_coordinates.hpp"

namespace sorvane::swirl {

namespace {

namespace cf = control_flags;
namespace ip = input_parameters;
namespace ipos = ions_positions;
namespace ib = ions_base;
namespace cb = cell_base;
namespace eb = electrons_base;
namespace mv = cp_main_variables;
namespace wf = wavefunctions_module;
using cplx = std::complex<double>;

// A view on the first nsp entries of na, not a copy: it follows later changes of na and must not
// outlive that array.
std::span<const int> species_counts() { return {ib::na.data(), static_cast<std::size_t>(ib::nsp)}; }

bool any_species_displaced() {
  for (int is = 0; is < ib::nsp; ++is)
    if (cf::random_displacement[is]) return true;
  return false;
}

// randpos on the scaled positions of the species chosen for a random displacement.
void displace_at_random() {
  // The inverse cell is refreshed from the current h first, because randpos is handed ainv, and
  // from_scratch has not inverted h by this point.
  matrix_inversion::invmat_r(3, cb::h.view(), cb::ainv.view(), &swirl_cell::deth);
  bool flags[ib::ntypx] = {};
  for (int is = 0; is < ib::nsp; ++is) flags[is] = cf::random_displacement[is];
  // The displacement changes taus in place and leaves tau0 as it was, so a caller has to convert
  // taus to tau0 afterwards; both starts do so with s_to_r3.
  ib::randpos(ipos::taus.view(), species_counts(), ib::nsp,
              std::span<const bool>(flags, static_cast<std::size_t>(ib::nsp)),
              std::span<const double>(cf::random_displacement_amplitude.data(),
                                      static_cast<std::size_t>(ib::nsp)),
              cb::ainv.view(), ib::iforce.view());
}

// Works on the scaled positions taus, so it must follow any displacement. phfacs_x comes first
// because strucf_x builds sfac from the eigts1 to eigts3 it fills; eigr is filled in the same call
// and later feeds prefor_x and the projections.
void phases_and_structure_factors() {
  const auto& d = fft_base::dfft_dense;
  phfacs_x(gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(), mv::eigr.view(),
           gvect::mill.view(), ipos::taus.view(), d.nr1, d.nr2, d.nr3, ib::nat);
  strucf_x(mv::sfac.view(), gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(),
           gvect::mill.view(), gvecs::ngms);
}

// Needs tau0 up to date, unlike the phase factors, which take taus. initbox places the small boxes
// (taub, irb), and phbox then derives the box phases eigrb from taub.
void boxes() {
  initbox(ipos::tau0.view(), cb::alat, cb::at.view(), cb::ainv.view(), mv::taub.view(),
          mv::irb.view());
  phbox(mv::taub.view(), cf::iverbosity, mv::eigrb.view());
}

// Overwrites bec_bgrp with the projections of c on all species and, with stress_on, dbec with
// their cell derivatives. Whatever needs the projections of earlier states has to use or copy them
// before this call. The test on stress_on also covers a moving cell, since cell_flags switches
// stress_on on with cell_in_motion.
void calbec_all(fview<const cplx, 2> c) {
  calbec_bgrp_x(1, ib::nsp, mv::eigr.view(), c, mv::bec_bgrp.view());
  if (cf::stress_on) caldbec_bgrp_x(mv::eigr.view(), c, mv::dbec.view(), mv::descla);
}

// The Berry-phase field energies of the states c join etot (their direct ionic forces fion).
void field_energies(fview<const cplx, 2> c) {
  // The same two variables serve both fields, so the first pair is added to etot before the second
  // call is given them. Both fields may be on together, and then both contribute. bec_bgrp must
  // already belong to c.
  double enb = 0.0, enbi = 0.0;
  if (ip::tefield) {
    efield_module::berry_energy(enb, enbi, std::as_const(mv::bec_bgrp).view(), c,
                                ipos::fion.view());
    energies::etot += enb + enbi;
  }
  if (ip::tefield2) {
    efield_module::berry_energy2(enb, enbi, std::as_const(mv::bec_bgrp).view(), c,
                                 ipos::fion.view());
    energies::etot += enb + enbi;
  }
}

}  // namespace

// Control splits on tcg. With conjugate gradients the start ends once c0_bgrp is a copy of
// cm_bgrp. Otherwise the density, the potential and one electron step follow, with cm_bgrp as the
// earlier time level and c0_bgrp as the new one, and then the velocities, thermostats and
// multiplier histories are set for the step loop.
void from_scratch() {
  start_clock("from_scratch");
  mv::nfi = 0;
  const bool forces = cf::ions_in_motion || cf::tprnfor;
  const bool stress = cf::cell_in_motion || cf::stress_on;
  // Steepest descent takes the full dt2_over_emass. The other dynamics take half of it: starting
  // from rest, a second-order step moves by force * dt^2 / (2 * mass), as there is no earlier time
  // level to difference against.
  const double friction_coeff = cf::electrons_by_sd ? 1.0 : 0.5;
  const double dt2_over_emass = time_step::dt * time_step::dt / cf::emass;
  double verlet_coeff = 0.0;
  farray<double, 2> stress_tensor(3, 3);
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;
  const int ngw = gvecw::ngw;

  // Displacing comes before anything that depends on the positions: the phases, boxes, projectors
  // and form factors below are all built from the result. tau0 is rebuilt here because
  // displace_at_random moves taus alone.
  if (ib::nsp > 0 && any_species_displaced()) {
    displace_at_random();
    cb::s_to_r3(ipos::taus.view(), ipos::tau0.view(), species_counts(), ib::nsp, cb::h.view());
  }
  phases_and_structure_factors();
  if (uspp::okvan || uspp::any_core_correction) boxes();
  // No plug-in acts on the ions here.

  wave_rand_init_x(wf::cm_bgrp.view());
  if (io) edit::writef(out, "(//,3X, \"Wave Initialization: random initial wave-functions\" )");
  // vkb is built from eigr and must exist before gram_bgrp, which uses it to orthonormalise the
  // random states and leaves their projections in bec_bgrp.
  prefor_x(mv::eigr.view(), uspp::vkb.view());
  gram_bgrp(uspp::vkb.view(), mv::bec_bgrp.view(), uspp::nkb, wf::cm_bgrp.view(), ngw);
  if (cf::force_pairing) pair_spin_states(wf::cm_bgrp.view());
  if (cf::iverbosity > 1) dotcsc_x(mv::eigr.view(), wf::cm_bgrp.view(), ngw, eb::nbsp);
  electrons_module::occn_info(
      std::span<const double>(eb::f.data(), static_cast<std::size_t>(eb::nbsp)));

  // The previous cell is set equal to the current one, so the cell starts at rest.
  swirl_cell::hold = cb::h;
  cell_velocity.fill(0.0);
  ipos::fion.fill(0.0);

  // Ionic velocities: those of the input (kept as given), or a start at rest.
  farray<double, 2> vel_start(3, std::max(ib::nat, 1));
  // Input velocities are converted to scaled ones with ainv as it stands. This function recomputes
  // ainv only when a species is displaced, so it has to match h on entry.
  if (cf::ion_velocities_input && cf::ions_in_motion)
    cb::r_to_s3(ib::vel_srt.view(), vel_start.view(), species_counts(), ib::nsp, cb::ainv.view());
  ipos::start_velocities(ipos::tausm.view(), ipos::taus.view(), ipos::vels.view(),
                         ipos::velsm.view(), vel_start.view(), ib::iforce.view(), ib::nat,
                         time_step::dt);

  formf(true, energies::eself);
  if (ip::tefield) efield_module::efield_berry_setup(std::as_const(mv::eigr).view());
  if (ip::tefield2) efield_module::efield_berry_setup2(std::as_const(mv::eigr).view());

  // calbec_all must run first: rhoofr_cp takes bec_bgrp and dbec of the same cm_bgrp to build the
  // density, becsum, and the kinetic and nonlocal energies. Conjugate gradients skip this.
  if (!ip::tcg) {
    calbec_all(wf::cm_bgrp.view());
    rhoofr_cp(mv::nfi, wf::cm_bgrp.view(), mv::irb.view(), mv::eigrb.view(), mv::bec_bgrp.view(),
              mv::dbec.view(), uspp::becsum.view(), mv::rhor.view(), mv::drhor.view(),
              mv::rhog.view(), mv::drhog.view(), mv::rhos.view(), energies::enl,
              stress_pieces::denl.view(), energies::ekin, stress_pieces::dekin);
  }
  // irb and eigrb are valid here because boxes() has run under a condition that includes
  // any_core_correction.
  if (uspp::any_core_correction) set_cc(mv::irb.view(), mv::eigrb.view(), core::rhoc.view());

  if (ip::tcg) {
    wf::c0_bgrp = wf::cm_bgrp;
  } else {
    if (ensemble_dft::edft_on) {
      // The entropy is computed for the occupation of the first state and multiplied by nbsp,
      // which takes all states as equally occupied at the start. For example, with nbsp = 8 it is
      // eight times the value for f(1).
      ensemble_dft::compute_entropy(energies::ent, eb::f(1), eb::nspin);
      energies::ent *= eb::nbsp;
    }
    // vofrho_x works on vpot in place, so it is given a copy and rhor still holds the density
    // afterwards. newd and the steps below rely on vpot being the potential.
    mv::vpot = mv::rhor;
    vofrho_x(mv::nfi, mv::vpot.view(), mv::rhog.view(), mv::rhos.view(), core::rhoc.view(), true,
             gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(), mv::irb.view(),
             mv::eigrb.view(), mv::sfac.view(), ipos::tau0.view(), ipos::fion.view());
    field_energies(wf::cm_bgrp.view());
    // The tensor is gathered in two parts: compute_stress_x here, and the share of the
    // orthonormality constraint from nlfh_x once lambda is known.
    stress_tensor.fill(0.0);
    if (stress)
      compute_stress_x(stress_tensor.view(), stress_pieces::detot.view(), cb::h.view(), cb::omega);
    // The constraint share below needs the projections of the same states as dbec (cm_bgrp):
    // the orthonormalisation replaces bec_bgrp by those of c0_bgrp.
    farray<double, 2> bec_start;
    if (stress) bec_start = mv::bec_bgrp;
    if (cf::iverbosity > 1) {
      printout_base::printout_pos(out, ipos::fion.view(), ib::nat, {.head = " fion "});
    }
    newd(mv::vpot.view(), mv::irb.view(), mv::eigrb.view(), uspp::becsum.view(), ipos::fion.view());

    // The first electron step, from cm_bgrp into c0_bgrp.
    if (!cf::force_pairing) {
      runcp_uspp_x(mv::nfi, friction_coeff, verlet_coeff, mv::ema0bg.view(), dt2_over_emass,
                   mv::rhos.view(), mv::bec_bgrp.view(), uspp::vkb.view(), wf::cm_bgrp.view(),
                   wf::c0_bgrp.view(), true);
    } else {
      double unpaired_term = 0.0;
      runcp_uspp_force_pairing_x(mv::nfi, friction_coeff, verlet_coeff, mv::ema0bg.view(),
                                 dt2_over_emass, mv::rhos.view(), mv::bec_bgrp.view(),
                                 uspp::vkb.view(), wf::cm_bgrp.view(), wf::c0_bgrp.view(),
                                 unpaired_term, true);
      // lambda holds one nb by nb block per spin, stored one after the other, so the second spin
      // starts nb * nb elements in: with nb = 4 at element 16, counted from 0. The diagonal
      // element of state n1, the last of the first spin, is set to zero in that block. The
      // descriptor of the first spin is used for it.
      const int n1 = eb::nupdwn[0];
      const int nb = static_cast<int>(mv::lambda.extent(1));
      fview<double, 2> spin2(mv::lambda.data() + static_cast<long>(nb) * nb, nb, nb);
      setval_lambda_x(spin2, n1, n1, 0.0, mv::descla[0]);
    }
    // Has to run while bec_bgrp still belongs to cm_bgrp, before the orthonormalisation replaces
    // it. The becdr_bgrp filled here is used again by nlfl_bgrp_x for the constraint forces.
    if (forces)
      nlfq_bgrp_x(wf::cm_bgrp.view(), mv::eigr.view(), mv::bec_bgrp.view(), mv::becdr_bgrp.view(),
                  ipos::fion.view());
    orthogonalize_base::calphi_bgrp(wf::cm_bgrp.view(), ngw, mv::bec_bgrp.view(), uspp::nkb,
                                    uspp::vkb.view(), wf::phi_bgrp.view(), eb::nbspx_bgrp,
                                    mv::ema0bg.data());
    if (cf::force_pairing) pair_spin_states(wf::phi_bgrp.view());
    // The two schemes finish at different points. gram_bgrp makes c0_bgrp orthonormal at once,
    // whereas ortho_x determines the multipliers lambda and updatc applies them to c0_bgrp further
    // down, after the constraint forces and stress. diff and iter are not read here.
    if (!cf::ortho_iterative) {
      gram_bgrp(uspp::vkb.view(), mv::bec_bgrp.view(), uspp::nkb, wf::c0_bgrp.view(), ngw);
    } else {
      double diff = 0.0;
      int iter = 0;
      ortho_x(mv::eigr.view(), wf::c0_bgrp.view(), wf::phi_bgrp.view(), mv::lambda.view(),
              mv::descla, diff, iter, verlet_coeff, mv::becphi.view(), mv::becp_bgrp.view());
    }
    if (forces)
      nlfl_bgrp_x(mv::bec_bgrp.view(), mv::becdr_bgrp.view(), mv::lambda.view(), mv::descla,
                  ipos::fion.view());
    if (cf::iverbosity > 1)
      print_lambda_x(mv::lambda.view(), mv::descla, eb::nbsp, 9, verlet_coeff);
    // Must come before the caldbec_bgrp_x call below, which overwrites dbec with the derivatives
    // for c0_bgrp; here dbec and bec_start both still belong to cm_bgrp.
    if (stress)
      nlfh_x(stress_tensor.view(), bec_start.view(), mv::dbec.view(), mv::lambda.view(),
             mv::descla);
    if (cf::ortho_iterative)
      orthogonalize_base::updatc(verlet_coeff, mv::lambda.view(), wf::phi_bgrp.view(),
                                 mv::becphi.view(), mv::becp_bgrp.view(), mv::bec_bgrp.view(),
                                 wf::c0_bgrp.view(), mv::descla);
    // The update has changed c0_bgrp since the states were last paired, so the pairing is imposed
    // again on the states and on the multiplier blocks before the projections are recomputed.
    if (cf::force_pairing) {
      pair_spin_states(wf::c0_bgrp.view());
      pair_spin_states(wf::phi_bgrp.view());
      pair_spin_blocks(mv::lambda.view());
    }
    // The ultrasoft species come first; updatc has already refreshed their projections.
    calbec_bgrp_x(uspp_param::n_ultrasoft + 1, ib::nsp, mv::eigr.view(), wf::c0_bgrp.view(),
                  mv::bec_bgrp.view());
    // dbec of the states that bec_bgrp now holds, for the first step of the loop.
    if (stress) caldbec_bgrp_x(mv::eigr.view(), wf::c0_bgrp.view(), mv::dbec.view(), mv::descla);
    if (cf::iverbosity > 1) dotcsc_x(mv::eigr.view(), wf::c0_bgrp.view(), ngw, eb::nbsp_bgrp);

    // Thermostats and histories at rest; vels from the two time levels (half the input
    // velocities, taus - tausm being one time step of them).
    ions_nose::xnhp0.fill(0.0);
    ions_nose::xnhpm.fill(0.0);
    ions_nose::vnhp.fill(0.0);
    ipos::fionm.fill(0.0);
    ib::ions_vel3(ipos::vels.view(), ipos::taus.view(), ipos::tausm.view(), species_counts(),
                  ib::nsp, time_step::dt);
    cell_nose::xnhh0.fill(0.0);
    cell_nose::xnhhm.fill(0.0);
    cell_nose::vnhh.fill(0.0);
    // A finite difference over one step. hold was copied from h near the start, so the velocity is
    // zero as long as h has not changed since.
    for (int j = 1; j <= 3; ++j)
      for (int i = 1; i <= 3; ++i)
        cell_velocity(i, j) = (cb::h(i, j) - swirl_cell::hold(i, j)) / time_step::dt;
    // The fictitious electronic kinetic energy comes from the difference between the two time
    // levels, so c0_bgrp must be final here.
    mv::ekincm = elec_fakekine_x(mv::ema0bg.view(), cf::emass, wf::c0_bgrp.view(),
                                 wf::cm_bgrp.view(), ngw, eb::nbsp_bgrp, 1, time_step::dt);
    electrons_nose::xnhe0 = 0.0;
    electrons_nose::xnhem = 0.0;
    electrons_nose::vnhe = 0.0;
    // Both time levels of the multipliers start equal, so an extrapolation from them begins
    // without a trend.
    mv::lambdam = mv::lambda;
  }
  stop_clock("from_scratch");
}

// The order matters: the inverse cell, then the positions with their overrides, then the
// velocities, then the states, and last the phases, projectors and projections that depend on all
// of these. An override placed after its dependents would leave them describing the saved state.
void from_restart() {
  start_clock("from_restart");
  matrix_inversion::invmat_r(3, cb::h.view(), cb::ainv.view(), &swirl_cell::deth);
  // start_mode 1 continues the saved clock; 0, -1 and -2 (reset counters, input positions or a
  // fresh start) set it back to zero.
  if (cf::start_mode <= 0) time_step::simulation_time_ps = 0.0;
  // The input gives tau0, so here taus is derived from it. Without this override taus from the
  // restart is the source, and tau0 is rebuilt from it below.
  if (cf::positions_from_input)
    cb::r_to_s3(ipos::tau0.view(), ipos::taus.view(), species_counts(), ib::nsp, cb::ainv.view());
  if (ib::nsp > 0 && any_species_displaced()) displace_at_random();
  // Follows the displacement so that tausm is rebuilt from the final taus; zeroing earlier would
  // leave the random displacement between the two levels as a spurious velocity.
  if (cf::ion_velocities_zero && cf::ions_in_motion) {
    ib::vel_srt.fill(0.0);
    ipos::vels.fill(0.0);
    ipos::set_velocities(ipos::tausm.view(), ipos::taus.view(), ipos::vels.view(),
                         ib::iforce.view(), ib::nat, time_step::dt);
    edit::writef(io_roles.out_unit, "(\" Ionic velocities set to zero\")");
  }
  cb::s_to_r3(ipos::taus.view(), ipos::tau0.view(), species_counts(), ib::nsp, cb::h.view());
  // The earlier positions are converted with hold, the cell of their own time level, and not with
  // h.
  cb::s_to_r3(ipos::tausm.view(), ipos::taum.view(), species_counts(), ib::nsp,
              swirl_cell::hold.view());
  if (cf::cell_velocities_zero) {
    swirl_cell::hold = cb::h;
    cell_velocity.fill(0.0);
    swirl_cell::htm = swirl_cell::ht0;
    for (auto& row : swirl_cell::ht0.vec_cols_vel)
      for (double& v : row) v = 0.0;
  }
  ipos::fion.fill(0.0);
  if (cf::force_pairing) {
    pair_spin_states(wf::cm_bgrp.view());
    pair_spin_states(wf::c0_bgrp.view());
    pair_spin_blocks(mv::lambdap.view());
    pair_spin_blocks(mv::lambda.view());
    pair_spin_blocks(mv::lambdam.view());
  }
  // The electronic velocity is the difference of the two levels, so copying c0_bgrp over cm_bgrp
  // stops the electrons. The copy comes after the pairing and thus takes paired states.
  if (cf::zero_electron_velocities) {
    mv::lambdam = mv::lambda;
    wf::cm_bgrp = wf::c0_bgrp;
    edit::writef(io_roles.out_unit, "(\" Electronic velocities set to zero\")");
  }
  if (uspp::okvan || uspp::any_core_correction) boxes();
  phases_and_structure_factors();
  prefor_x(mv::eigr.view(), uspp::vkb.view());
  formf(true, energies::eself);
  if (cf::random_wfc && cf::ampre != 0.0) {
    edit::writef(io_roles.out_unit,
                 "(   3X,'Initial random displacement of el. coordinates',/                  "
                 "3X,'Amplitude = ',F10.6 )",
                 cf::ampre);
    // The noise spoils orthonormality, hence the Gram-Schmidt pass, which needs the vkb built
    // above. Copying the result to cm_bgrp drops any saved electronic velocity; otherwise the
    // noise itself would act as one.
    wave_base::rande_base(wf::c0_bgrp.view(), cf::ampre);
    gram_bgrp(uspp::vkb.view(), mv::bec_bgrp.view(), uspp::nkb, wf::c0_bgrp.view(), gvecw::ngw);
    if (cf::force_pairing) pair_spin_states(wf::c0_bgrp.view());
    wf::cm_bgrp = wf::c0_bgrp;
  }
  // Placed after the optional randomisation so that bec_bgrp and dbec describe the final c0_bgrp.
  calbec_all(wf::c0_bgrp.view());
  if (ip::tefield) efield_module::efield_berry_setup(std::as_const(mv::eigr).view());
  if (ip::tefield2) efield_module::efield_berry_setup2(std::as_const(mv::eigr).view());
  // No plug-in acts on the ions here.

  const bool ion = cf::ion_velocities_zero, elec = cf::zero_electron_velocities,
             cell = cf::cell_velocities_zero;
  // Warns when some velocities are zeroed but not all that matter. Ions and electrons zeroed with
  // a fixed cell give no warning, as the cell need not be zeroed then; the same choice with a
  // moving cell, or ions alone, does.
  if ((ion || elec || cell) && !(ion && elec && (cell || !cf::cell_in_motion)) &&
      io_roles.image_io) {
    listio::writel(io_roles.out_unit,
                   "WARNING setting to ZERO ions, electrons and cell velocities without ");
    listio::writel(io_roles.out_unit,
                   "setting to ZERO all velocities could generate meaningles trajectories ");
  }
  // ion_flags stores previous_dt for ion_velocities "change_step". The velocity is (taus - tausm)
  // / dt, so a new dt needs the difference scaled by r to keep it. With previous_dt = 5 and dt =
  // 10, r = 2: taus = 0.50 and tausm = 0.49 give tausm = 0.48, and both 0.01 / 5 and 0.02 / 10 are
  // 0.002.
  if (cf::previous_dt > 0.0) {
    const double r = time_step::dt / cf::previous_dt;
    // Without a tausm of matching shape there is no velocity to preserve; the copy makes the
    // difference zero, a start at rest.
    if (ipos::tausm.extent(1) != ipos::taus.extent(1) ||
        ipos::tausm.extent(2) != ipos::taus.extent(2))
      ipos::tausm = ipos::taus;
    for (int a = 1; a <= ipos::taus.extent(2); ++a)
      for (int k = 1; k <= 3; ++k)
        ipos::tausm(k, a) = ipos::taus(k, a) - (ipos::taus(k, a) - ipos::tausm(k, a)) * r;
    auto& x0 = ions_nose::xnhp0;
    auto& xm = ions_nose::xnhpm;
    // The thermostat variables follow the same rule as the positions: a missing or differently
    // shaped earlier level is replaced by the current one, then the difference is scaled by r.
    if (!xm.allocated() || xm.extent(1) != x0.extent(1) || xm.extent(2) != x0.extent(2)) xm = x0;
    for (std::size_t i = 0; i < x0.size(); ++i)
      xm.data()[i] = x0.data()[i] - (x0.data()[i] - xm.data()[i]) * r;
    edit::writef(io_roles.out_unit, "(\" tausm & xnhpm were rescaled \")");
  }
  stop_clock("from_restart");
}

}  // namespace sorvane::swirl
