// The electronic half of a step: density, potentials, energies and forces of the current states,
// then one step of the fictitious electron dynamics and what the orthonormality correction of
// the step needs (the constraint directions and the multipliers of the next step).
#include <string>
#include <utility>

#include "input/input_parameters.hpp"
#include "md/cg/cg_minimise.hpp"
#include "md/density/charge_density.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/efield/berry_phase.hpp"
#include "md/efield/efield_calc.hpp"
#include "md/efield/efield_driver.hpp"
#include "md/efield/efield_module.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/electrons/electron_forces.hpp"
#include "md/electrons/nonlocal_projections.hpp"
#include "md/electrons/wave_ops.hpp"
#include "md/energy/augmentation_potential.hpp"
#include "md/energy/energies.hpp"
#include "md/energy/energy_evaluation.hpp"
#include "md/energy/stress_terms.hpp"
#include "md/exx/exx_kernel.hpp"
#include "md/geometry/phase_factors.hpp"
#include "md/geometry/small_boxes.hpp"
#include "md/ortho/constraint_forces.hpp"
#include "md/ortho/ortho_base.hpp"
#include "md/step/cprmain.hpp"
#include "md/tables/core_charge.hpp"
#include "md/wannier/wannier_subroutines.hpp"
#include "numeric/gvect.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "xc/funct.hpp"

namespace sorvane::swirl {

namespace {

namespace cf = control_flags;
namespace ip = input_parameters;
namespace mv = cp_main_variables;
namespace wf = wavefunctions_module;

// Whole-array assignment: the target takes the source's shape when they differ.
template <class T, int R>
void assign(farray<T, R>& to, const farray<T, R>& from) {
  to = from;
}

// The stress of the step from the cell derivative of the energy; none without a stress request.
void stress_of_step(fview<double, 2> stress) {
  if (cf::stress_on)
    compute_stress_x(stress, stress_pieces::detot.view(), cell_base::h.view(), cell_base::omega);
  else
    stress.fill(0.0);
}

void copy_first_spin(farray<double, 3>& a) {
  if (a.extent(3) < 2) return;
  for (int j = 1; j <= a.extent(2); ++j)
    for (int i = 1; i <= a.extent(1); ++i) a(i, j, 2) = a(i, j, 1);
}

// The ionic forces of the fields' augmentation terms, after the projection derivatives exist.
void field_ion_forces() {
  namespace ef = efield_module;
  const fview<const double, 2> bec = std::as_const(mv::bec_bgrp).view();
  const fview<const double, 3> becdr = std::as_const(mv::becdr_bgrp).view();
  if (ef::tefield)
    ef::bforceion(ions_positions::fion.view(), true, ef::berry_dir, ef::qmat, bec, becdr, ef::gqq,
                  ef::berry_field);
  if (ef::tefield2)
    ef::bforceion(ions_positions::fion.view(), true, ef::berry_dir2, ef::qmat2, bec, becdr,
                  ef::gqq2, ef::berry_field2);
}

}  // namespace

void move_electrons_x(electron_move& m, fview<std::complex<double>, 2> c0_bgrp,
                      fview<std::complex<double>, 2> cm_bgrp,
                      fview<std::complex<double>, 2> phi_bgrp) {
  namespace ipos = ions_positions;
  start_clock("move_electrons");
  if (ip::tcg) {
    // One full minimisation of the electrons in place of the electron step; then the stress.
    cg_sub::runcg_uspp(m.nfi, m.first_step, m.last_step, c0_bgrp, cm_bgrp, phi_bgrp, m.cg_flag);
    stress_of_step(m.stress);
    stop_clock("move_electrons");
    return;
  }
  if (cf::wannier_on)
    wannier_subroutines::get_wannier_center(m.first_step, cm_bgrp, mv::bec_bgrp.view());

  rhoofr_cp(m.nfi, c0_bgrp, mv::irb.view(), mv::eigrb.view(), mv::bec_bgrp.view(), mv::dbec.view(),
            uspp::becsum.view(), mv::rhor.view(), mv::drhor.view(), mv::rhog.view(),
            mv::drhog.view(), mv::rhos.view(), energies::enl, stress_pieces::denl.view(),
            energies::ekin, stress_pieces::dekin);
  if (funct::dft_is_hybrid() && funct::exx_is_active()) {
    start_clock("exact_exchange");
    // The centres come from the localisation at the end of each step, or from the restart.
    exx_kernel::exx_gs(m.nfi, c0_bgrp);
    stop_clock("exact_exchange");
  }
  if (uspp::any_core_correction) set_cc(mv::irb.view(), mv::eigrb.view(), core::rhoc.view());
  if (cf::wannier_on) {
    efcalc::write_charge_and_exit(std::as_const(mv::rhog).view());
    efcalc::ef_tune(std::as_const(mv::rhog).view(), std::as_const(ipos::tau0).view());
  }

  assign(mv::vpot, mv::rhor);
  vofrho_x(m.nfi, mv::vpot.view(), mv::rhog.view(), mv::rhos.view(), core::rhoc.view(),
           m.first_step, gvect::eigts1.view(), gvect::eigts2.view(), gvect::eigts3.view(),
           mv::irb.view(), mv::eigrb.view(), mv::sfac.view(), ipos::tau0.view(), ipos::fion.view());

  if (cf::wannier_on) wannier_subroutines::wf_options(m.nfi, cm_bgrp, mv::bec_bgrp.view());
  stress_of_step(m.stress);
  m.enthal = energies::etot + cell_base::press * cell_base::omega;
  // The field energies join etot but not the enthalpy of the step.
  if (ip::tefield) {
    double enb = 0.0, enbi = 0.0;
    efield_module::berry_energy(enb, enbi, std::as_const(mv::bec_bgrp).view(), c0_bgrp,
                                ipos::fion.view());
    energies::etot += enb + enbi;
  }
  if (ip::tefield2) {
    double enb = 0.0, enbi = 0.0;
    efield_module::berry_energy2(enb, enbi, std::as_const(mv::bec_bgrp).view(), c0_bgrp,
                                 ipos::fion.view());
    energies::etot += enb + enbi;
  }

  newd(mv::vpot.view(), mv::irb.view(), mv::eigrb.view(), uspp::becsum.view(), ipos::fion.view());
  prefor_x(mv::eigr.view(), uspp::vkb.view());

  double verlet_coeff = 0.0;
  if (!cf::force_pairing) {
    runcp_uspp_x(m.nfi, m.friction_coeff, verlet_coeff, mv::ema0bg.view(), m.dt2_over_emass,
                 mv::rhos.view(), mv::bec_bgrp.view(), uspp::vkb.view(), c0_bgrp, cm_bgrp);
  } else {
    double unpaired_term = 0.0;
    runcp_uspp_force_pairing_x(m.nfi, m.friction_coeff, verlet_coeff, mv::ema0bg.view(),
                               m.dt2_over_emass, mv::rhos.view(), mv::bec_bgrp.view(),
                               uspp::vkb.view(), c0_bgrp, cm_bgrp, unpaired_term);
  }
  m.verlet_coeff = verlet_coeff;

  const bool forces = cf::ions_in_motion || cf::tprnfor;
  if (forces)
    nlfq_bgrp_x(c0_bgrp, mv::eigr.view(), mv::bec_bgrp.view(), mv::becdr_bgrp.view(),
                ipos::fion.view());
  if (forces) field_ion_forces();

  if (cf::force_pairing) {
    copy_first_spin(mv::lambda);
    copy_first_spin(mv::lambdam);
  }
  if (cf::ions_in_motion || cf::cell_in_motion)
    interpolate_lambda_x(mv::lambdap.view(), mv::lambda.view(), mv::lambdam.view());
  else
    assign(mv::lambdam, mv::lambda);
  orthogonalize_base::calphi_bgrp(c0_bgrp, gvecw::ngw, mv::bec_bgrp.view(), uspp::nkb,
                                  uspp::vkb.view(), phi_bgrp, electrons_base::nbspx_bgrp,
                                  mv::ema0bg.data());
  if (forces)
    nlfl_bgrp_x(mv::bec_bgrp.view(), mv::becdr_bgrp.view(), mv::lambda.view(), mv::descla,
                ipos::fion.view());
  stop_clock("move_electrons");
}

}  // namespace sorvane::swirl
