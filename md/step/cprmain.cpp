/*
 * Runs the molecular dynamics loop: cprmain moves electrons, cell and ions together until the step
 * limit, a stop request or a converged relaxation ends it, and hands back energy, positions and
 * forces. A step goes from thermostat velocities and phases through the autopilot to the electron
 * move, then to the cell and ion moves with the orthonormalisation at the new positions, and last
 * to the energy sums and the report. Only after the report are new values shifted to present and
 * present to past. Much of the state lives in module variables that the step functions share, so
 * their order matters.
 */
#include "md/step/cprmain.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "input/input_parameters.hpp"
#include "md/cg/cg_module.hpp"
#include "md/cg/edft_inner_loop.hpp"
#include "md/cg/ensemble_dft.hpp"
#include "md/corrections/cluster_volume.hpp"
#include "md/corrections/hubbard_u.hpp"
#include "md/corrections/sic_pres_settings.hpp"
#include "md/driver/cpr_loop.hpp"
#include "md/driver/init_run.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/thermostats.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/efield/efield_calc.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/energy/energies.hpp"
#include "md/step/cp_autopilot.hpp"
#include "md/step/step_report.hpp"
#include "md/tables/local_pseudo.hpp"
#include "numeric/constants.hpp"
#include "numeric/wavefunctions_module.hpp"
#include "platform/edit_format.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp.hpp"
#include "runtime/mp_bands.hpp"
#include "runtime/mp_world.hpp"
#include "structure/cell_base.hpp"
#include "structure/cell_dynamics.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"
#include "structure/scaled_coordinates.hpp"
#include "xc/funct.hpp"

namespace sorvane::swirl {

namespace {

namespace cf = control_flags;
namespace ip = input_parameters;
namespace ipos = ions_positions;
namespace ib = ions_base;
namespace cb = cell_base;
namespace wf = wavefunctions_module;

void copy3(fview<const double, 2> from, fview<double, 2> to) {
  for (int j = 1; j <= 3; ++j)
    for (int i = 1; i <= 3; ++i) to(i, j) = from(i, j);
}

// The switches of the step, read once per call.
struct switches {
  // The member initialisers read the flags, so each switches{} is a fresh snapshot. cprmain takes
  // one on entry and another after each autopilot call; between the two, a changed flag is not
  // seen through s.
  bool tmove_ions = cf::ions_in_motion, tsd_ions = cf::ions_by_sd, tnosep = cf::tnosep;
  bool tcp = cf::tcp, tsd_electrons = cf::electrons_by_sd;
  bool tnose_electrons = cf::electron_thermostat, tcg = ip::tcg;
  bool tmove_cell = cf::cell_in_motion, tnose_cell = cf::cell_nose;
  bool tstress_calc = cf::stress_on, tortho_iterative = cf::ortho_iterative;
  bool tcpwf = cf::wannier_on, tconstraints = cf::constraints_on;
  bool text_forces = cf::external_forces, remove_rigid_rot = cf::remove_rigid_rot;
  bool lda_plus_u = ip::lda_plus_u, force_pairing = cf::force_pairing;
  bool tefield = ip::tefield, tefield2 = ip::tefield2, tlondon = cf::dftd2_on;
};

// The largest single component in absolute value, not the longest vector: a force of (3, -4, 0)
// counts as 4, not 5. Without atoms the result is 0.
double largest_force(fview<const double, 2> f, int nat) {
  double m = 0.0;
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) m = std::max(m, std::abs(f(k, a)));
  return m;
}

}  // namespace

// Adds the external forces and then takes the mean of the total off each atom, so that no net
// force pushes the system as a whole. Two atoms with x forces of 1 and 3 after the addition end
// with -1 and 1. mean holds the sum until it is divided by nat in the second loop, which does not
// run for nat = 0.
void add_external_forces(fview<double, 2> fion, fview<const double, 2> extfor, int nat) {
  std::array<double, 3> mean{};
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      fion(k, a) += extfor(k, a);
      mean[k - 1] += fion(k, a);
    }
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) fion(k, a) -= mean[k - 1] / nat;
}

bool relaxation_converged(const control_flags::convergence_criteria& cc, double ekinc,
                          double delta_etot, bool tmove_ions, bool tmove_cell,
                          fview<const double, 2> fion, int nat) {
  // Ions at rest have no force test: fmax is 0 and the last condition below is met without a
  // comparison. fthr is then only a number for the printout.
  const double fmax = tmove_ions ? largest_force(fion, nat) : 0.0;
  const double fthr = (tmove_ions || tmove_cell) ? cc.maxforce_thr : 1.0e10;
  // Written as the negation of passed tests, so a NaN energy or kinetic energy, which fails any
  // comparison, counts as not converged. A value equal to its threshold does not pass either.
  if (!(ekinc < cc.ekinc_thr && delta_etot < cc.detot_thr && (!tmove_ions || fmax < fthr)))
    return false;
  if (io_roles.image_io) {
    const int out = io_roles.out_unit;
    edit::writef(out,
                 "(/,3X,'MAIN:',10X,'EKINC   (thr)',  10X,'DETOT   (thr)',7X,'MAXFORCE   "
                 "(thr)')");
    edit::writef(out, "(3X,'MAIN: ',3(D14.6,1X,D8.1))", ekinc, cc.ekinc_thr, delta_etot,
                 cc.detot_thr, fmax, fthr);
    edit::writef(out, "(3X,'MAIN: convergence achieved for system relaxation')");
  }
  return true;
}

void cprmain(fview<double, 2> tau_out, fview<double, 2> fion_out, double& etot_out) {
  namespace mv = cp_main_variables;
  namespace ts = time_step;
  switches s;
  const int nat = ib::nat, nsp = ib::nsp;
  const bool io = io_roles.image_io;
  const int out = io_roles.out_unit;

  start_clock("cpr_total");
  etot_out = 0.0;
  farray<double, 2> stress(3, 3), thstress(3, 3), h_start(3, 3);
  // References, not copies: what is written through these names is what other code sees in the
  // shared cell arrays.
  auto& hgamma = cell_coupling;
  auto& velh = cell_velocity;
  std::vector<double> pmass(static_cast<std::size_t>(std::max(nsp, 1)), 0.0);
  // Masses go to atomic units once here; the loop below uses pmass throughout.
  for (int is = 0; is < nsp; ++is) pmass[is] = ib::amass[is] * amu_au;

  std::vector<double> temps(static_cast<std::size_t>(std::max(nsp, 1)), 0.0);
  const std::span<const int> na(ib::na.data(), static_cast<std::size_t>(std::max(nsp, 0)));
  // The thermostat of each atom, one for all when the thermostats were never set up.
  farray<int, 1> atm2nhp(std::max(nat, 1));
  int nhpdim = 1;
  std::vector<double> ekin2nhp;
  // A lambda because it runs again after each autopilot call, which may have rebuilt the
  // thermostats with another count. If the map is shorter than nat, every atom goes to thermostat
  // 1, and ekin2nhp is resized to at least one entry.
  const auto thermostat_map = [&] {
    for (int a = 1; a <= nat; ++a)
      atm2nhp(a) = ions_nose::nhp_of_atom.size() >= static_cast<std::size_t>(nat)
                       ? ions_nose::nhp_of_atom(a)
                       : 1;
    nhpdim = std::max(ions_nose::nhpdim, 1);
    ekin2nhp.assign(static_cast<std::size_t>(nhpdim), 0.0);
  };
  thermostat_map();

  bool first_step = true, last_step = false, converged = false;
  // The huge start value of etot_prev makes the first energy change far too large to pass for
  // convergence.
  double etot_prev = 1.0e9, ekinc = 0.0, ekinc_start = 0.0, ekinp = 0.0, tempp = 0.0;
  double ekinh = 0.0, temphc = 0.0, enthal = 0.0;
  // The scale of the multipliers' printout at the end: that of the last orthonormalisation.
  double last_xscale = ts::dt * ts::dt / cf::emass;

  while (true) {
    start_clock("main_loop");
    start_clock("cpr_md");
    // Formed anew each step, as an earlier autopilot call may have changed dt or emass.
    const double dt2_over_emass = ts::dt * ts::dt / cf::emass;
    ++mv::nfi;
    const int nfi = mv::nfi;
    // Convergence found at the end of one step makes the next one the last, so a converged run
    // does one more step, with printing and report on through last_step.
    last_step = reaches_step_limit(nfi, cf::step_limit) || converged;
    // The test for a positive interval also guards the remainder against a division by zero. With
    // iprint = 10 the steps 10, 20 and so on are printed; an iprint rule applied further down in
    // this step counts from the next one.
    const bool tfile = cf::iprint > 0 && nfi % cf::iprint == 0;
    const bool tprint = tfile || last_step;
    cf::tprint = tprint;
    const bool report_step = (iprint_stdout > 0 && nfi % iprint_stdout == 0) || last_step;
    // Kept for the report: cb::h takes the new cell in the first ionic pass, long before the
    // report is made.
    copy3(cb::h.view(), h_start.view());
    if (s.tcpwf) efcalc::ef_field_update(nfi);
    // The pressure ramp of the cluster option: from P_in on the first step, one equal increment
    // per step towards P_fin over the step limit (a restarted run goes on from where it is).
    if (pres_ai_mod::abivol && pres_ai_mod::pvar) {
      namespace pa = pres_ai_mod;
      // With P_in = 0, P_fin = 10 and a limit of 100 steps, step 1 has pressure 0, step 2 has 0.1
      // and step 100 has 9.9.
      if (nfi == 1)
        pa::P_ext = pa::P_in;
      else if (cf::step_limit > 0)
        pa::P_ext += (pa::P_fin - pa::P_in) / cf::step_limit;
    }

    if (report_step && io) edit::writef(out, "(/,\" * Physical Quantities at step:\",I6)", nfi);

    // Damps the electronic update: a friction of 0.25 gives 1 / 1.25 = 0.8. An electron thermostat
    // takes precedence over the plain friction, and steepest descent without a thermostat keeps
    // the factor 1.
    double friction_coeff = 1.0;
    if (s.tnose_electrons)
      friction_coeff = 1.0 / (1.0 + 0.5 * ts::dt * electrons_nose::vnhe);
    else if (!s.tsd_electrons)
      friction_coeff = 1.0 / (1.0 + electron_dynamics_settings::electron_friction);

    if (s.tnosep) step::ions_nosevel();
    if (s.tnose_electrons) step::electrons_nosevel();
    if (s.tnose_cell) {
      step::cell_nosevel();
      // Extrapolates the cell velocity to the present time: twice the mean velocity of the last
      // step less the velocity stored one step earlier. With h = 10.2, hold = 10.0, dt = 1 and an
      // old velocity of 0.15 the new one is 0.4 - 0.15 = 0.25.
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          velh(i, j) = 2.0 * (cb::h(i, j) - swirl_cell::hold(i, j)) / ts::dt - velh(i, j);
    }
    if ((uspp::okvan || uspp::any_core_correction) && (s.tmove_ions || s.tmove_cell || first_step))
      step::small_boxes();
    // Ions at rest in a fixed cell keep their phases, so nothing is redone for them. The form
    // factors depend on the cell alone and are renewed only when it moves.
    if (s.tmove_ions || s.tmove_cell) {
      step::phases(ipos::taus.view());
      if (s.tmove_cell) formf(first_step, energies::eself);
    }
    if (s.tefield || s.tefield2) step::field_projections();
    cp_autopilot::pilot(nfi);
    // The autopilot may have changed the switches and set up the ionic thermostats again.
    s = switches{};
    thermostat_map();
    if ((s.tmove_ions || first_step) && (s.tefield || s.tefield2)) step::efield_update();
    // Hubbard occupations, energy, band term and forces of the bands of the start of the step.
    if (s.lda_plus_u) step::hubbard(tfile);
    if (s.force_pairing) step::pair_states();
    // The electrons' fictitious kinetic energy before the move; each ionic pass averages it with
    // the value found after the move.
    if (!s.tcg) ekinc_start = step::fake_kinetic();

    electron_move em;
    em.nfi = nfi;
    em.first_step = first_step;
    em.last_step = last_step;
    em.friction_coeff = friction_coeff;
    em.dt2_over_emass = dt2_over_emass;
    em.stress = stress.view();
    move_electrons_x(em, wf::c0_bgrp.view(), wf::cm_bgrp.view(), wf::phi_bgrp.view());
    enthal = em.enthal;
    if (s.lda_plus_u)
      for (int a = 1; a <= nat; ++a)
        for (int k = 1; k <= 3; ++k) ipos::fion(k, a) += ldau_cp::forceh(k, a);
    // DFT-D2 joins the energy and the enthalpy; its forces when the ions move or the forces are
    // printed, its stress when the stress is computed.
    if (s.tlondon) {
      // A null pointer tells dispersion_d2 to leave the stress out.
      fview<double, 2> sv = stress.view();
      energies::evdw =
          step::dispersion_d2(s.tmove_ions || cf::tprnfor, s.tstress_calc ? &sv : nullptr);
      // enthal was copied out of em above and does not follow etot, so the term has to be added to
      // both; otherwise it would be absent from the constant of motion.
      energies::etot += energies::evdw;
      enthal += energies::evdw;
    }

    if (s.tstress_calc) {
      step::constraint_stress(stress.view());
      // The kinetic share of the ions, and the pressures on a report step.
      ib::ions_thermal_stress(stress.view(), thstress.view(), pmass, cb::omega, cb::h.view(),
                              ipos::vels.view(), nsp, na);
      if (report_step && io) {
        // A pressure is a third of the trace: diagonal elements of 1, 2 and 3 give 2 before the
        // conversion to GPa.
        edit::writef(out, "(5X,\"Pressure of Nuclei (GPa)\",F20.5,I7)",
                     (thstress(1, 1) + thstress(2, 2) + thstress(3, 3)) / 3.0 * au_gpa, nfi);
        edit::writef(out, "(5X,\"Pressure Total (GPa)\",F20.5,I7)",
                     (stress(1, 1) + stress(2, 2) + stress(3, 3)) / 3.0 * au_gpa, nfi);
      }
    }

    // Cleared each step, so a fixed cell contributes no coupling through this array.
    hgamma.fill(0.0);
    if (s.tmove_cell) {
      step::cell_move(stress.view(), hgamma.view());
      // A central difference over two steps, so it is the velocity at the present cell: hold =
      // 10.0, hnew = 10.4 and dt = 2 give 0.1. It must be formed here, before the first ionic pass
      // overwrites hold.
      for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i)
          velh(i, j) = (swirl_cell::hnew(i, j) - swirl_cell::hold(i, j)) / (2.0 * ts::dt);
    }

    // The ionic part: three passes with a Nose chain on the ions, one otherwise. The external
    // forces are added once per step, in the first pass.
    const int first_pass = s.tnosep ? 0 : 2;
    // Ions at rest in a moving cell keep their scaled positions.
    if (s.tmove_cell && !s.tmove_ions) {
      ipos::tausp = ipos::taus;
      // Uses hnew because cb::h still holds the old cell at this point.
      cb::s_to_r3(ipos::tausp.view(), ipos::taup.view(), na, nsp, swirl_cell::hnew.view());
    }
    // Ion and chain velocities depend on each other and are brought into agreement by repetition:
    // each pass measures the kinetic energies, updates the chain from them, and the next pass
    // moves the ions again. Without a chain only pass 2 runs, which is then both the first and the
    // last.
    for (int pass = first_pass; pass <= 2; ++pass) {
      const bool new_positions_pass = pass == first_pass;
      if (s.tmove_ions) {
        if (s.tcpwf && new_positions_pass) efcalc::ef_force(ipos::fion.view());
        if (s.text_forces && new_positions_pass)
          add_external_forces(ipos::fion.view(), std::as_const(ib::extfor).view(), nat);
        if (s.remove_rigid_rot) step::remove_tot_torque();
        if (s.tconstraints) step::remove_constr_force();
        step::ions_move();
        if (s.tconstraints) step::check_constraint();
        std::array<double, 3> cdm{};
        ib::ions_cofmass(ipos::tausp.view(), pmass, na, nsp, cdm);
        // Shifting all atoms back to the reference centre would also displace those that must stay
        // put, so it is done only when nothing is fixed or frozen.
        if (ib::nat_fixed == 0 && ib::ndof_frozen == 0)
          ib::ions_cofmsub(ipos::tausp.view(), ib::iforce.view(), nat, cdm, cdm_reference);
        // In the first pass a moving cell has to be read from hnew, as cb::h is replaced only
        // further down; in later passes both hold the same cell.
        const fview<const double, 2> hnext = s.tmove_cell ? swirl_cell::hnew.view() : cb::h.view();
        cb::s_to_r3(ipos::tausp.view(), ipos::taup.view(), na, nsp, hnext);
      }
      // The cell advances once per step. Repeated in a later pass, the copies would put the new
      // cell into hold as well, and the old one would be lost.
      if (new_positions_pass) {
        if (s.tmove_cell) {
          // The present cell must be saved to hold before hnew overwrites it.
          copy3(cb::h.view(), swirl_cell::hold.view());
          copy3(swirl_cell::hnew.view(), cb::h.view());
          step::new_cell();
        } else if (s.tmove_ions) {
          // In a fixed cell hold is set to h because the kinetic energy and temperature below read
          // the cell from hold.
          copy3(cb::h.view(), swirl_cell::hold.view());
        }
      }
      // Repeated in each pass, since each ion move gives other positions; the orthonormalisation
      // below needs the projectors of the final ones.
      if (s.tmove_ions || s.tmove_cell) step::projectors(ipos::tausp.view());
      // Waits for the last pass, when the ion positions are settled. Conjugate gradients skip it.
      if (pass == 2 && !s.tcg) {
        // With dt = 5, emass = 400 and a friction factor of 0.8 the scale is 0.8 * 25 / 400 =
        // 0.05.
        const double xscale = friction_coeff * dt2_over_emass;
        last_xscale = xscale;
        if (s.tortho_iterative)
          step::ortho(xscale);
        else
          step::gram();
        if (cf::verbose_high) step::print_lambda(xscale);
        if (s.tortho_iterative) step::updatc(xscale);
        if (s.force_pairing) step::pair_after_ortho();
        // Comes last in this block so that the projections belong to the orthonormalised states.
        step::new_projections();
      }
      // Reset in each pass, so only the last pass counts and ions at rest report zero.
      ekinp = 0.0;
      tempp = 0.0;
      std::fill(temps.begin(), temps.end(), 0.0);
      if (s.tmove_ions) {
        ib::ions_vel3(ipos::vels.view(), ipos::tausp.view(), ipos::tausm.view(), na, nsp, ts::dt);
        // The velocities come from the positions one step before and one step after, so they
        // belong to the start of the step; hold is the cell of that same moment.
        ib::ions_kinene(ekinp, ipos::vels.view(), na, nsp, swirl_cell::hold.view(), pmass);
        double ekinpr = 0.0;
        ib::ions_temp(tempp, temps, ekinpr, ipos::vels.view(), na, nsp, swirl_cell::hold.view(),
                      pmass, ions_nose::ndega, nhpdim, std::span<const int>(atm2nhp.data(), nat),
                      ekin2nhp);
        // The chain update reads the kinetic energy of each thermostat's atoms.
        for (int j = 1; j <= nhpdim && j <= static_cast<int>(ions_nose::nhp_ekin.size()); ++j)
          ions_nose::nhp_ekin(j) = ekin2nhp[j - 1];
      }
      ekinc = 0.0;
      // The mean of the values before and after the move places the energy at the present time:
      // 0.02 and 0.04 give 0.03. With conjugate gradients it stays 0.
      if (!s.tcg) ekinc = 0.5 * (ekinc_start + step::fake_kinetic());
      ekinh = 0.0;
      temphc = 0.0;
      if (s.tmove_cell) {
        farray<double, 2> temphh(3, 3);
        cb::cell_kinene(ekinh, temphh.view(), velh.view());
        // Only cell elements free to move count as degrees of freedom; with none free the
        // temperature is set to 0 rather than divided by zero.
        int free = 0;
        for (int j = 1; j <= 3; ++j)
          for (int i = 1; i <= 3; ++i) free += cb::cell_dof_mask(i, j) == 1 ? 1 : 0;
        temphc = free > 0 ? 2.0 / k_boltzmann_au * ekinh / free : 0.0;
      }
      if (s.tnosep) step::ions_noseupd();
      if (s.tnose_electrons) step::electrons_noseupd(ekinc);
      if (s.tnose_cell) step::cell_noseupd();
    }

    if (s.tcp && s.tmove_ions && !s.tmove_cell) {
      // Rescales only outside the tolerance window: with a target of 300 and tolp = 50,
      // temperatures of 360 and 240 are rescaled and 320 is left alone. Zero is skipped because no
      // factor can heat resting ions.
      if (tempp > ions_nose::tempw + cf::tolp ||
          (tempp < ions_nose::tempw - cf::tolp && tempp != 0.0))
        step::ions_vrescal(tempp);
    }
    if (tprint) {
      if (s.tortho_iterative) {
        if (s.force_pairing) {
          step::pair_multipliers();
          step::print_occupations("(\"Occupations in CPR:\")");
        }
        step::eigenvalues(nfi);
      } else if (io)
        edit::writef(out, "(\"NOTE: eigenvalues are not computed without ortho\")");
    }
    if (s.tcpwf) efcalc::ef_enthalpy(enthal, std::as_const(ipos::tau0).view());
    if (ensemble_dft::edft_on && tprint) step::print_occupations("(\"Occupations  :\")");

    // Bookkeeping of the step.
    const double epot = energies::eht + energies::epseu + energies::exc;
    // With conjugate gradients the electrons carry no kinetic energy: the constant of motion is
    // the (free) energy plus the ionic kinetic energy.
    const double cg_energy = ensemble_dft::edft_on ? ensemble_dft::free_energy : energies::etot;
    const double econs = s.tcg ? cg_energy + ekinp : ekinp + ekinh + enthal;
    // econs leaves out the fictitious electron energy and the thermostats; econt adds them and is
    // the quantity to watch for drift. With enthal = -10, ekinp = 0.2, ekinc = 0.1 and no cell
    // motion or thermostats, econs is -9.8 and econt -9.7.
    double econt = s.tcg ? econs : econs + ekinc;
    if (s.tnosep) econt += step::ions_nose_nrg();
    if (s.tnose_electrons) econt += step::electrons_nose_nrg();
    if (s.tnose_cell) econt += step::cell_nose_nrg();
    ts::simulation_time_ps += ts::dt * au_ps;
    if (report_step && electrons_base::nspin == 2) step::spinsq();

    // Filled and printed before the shift below: positions, velocities and forces go in as views
    // of the module arrays, and tau0 would afterwards show the next step's positions.
    step_report_args r;
    r.nfi = nfi;
    r.tfirst = first_step;
    r.tfile = tfile;
    r.tprint = tprint;
    r.tps = ts::simulation_time_ps;
    r.h = h_start.view();
    r.stress = stress.view();
    r.tau0 = ipos::tau0.view();
    r.vels = ipos::vels.view();
    r.fion = ipos::fion.view();
    r.ekinc = ekinc;
    r.temphc = temphc;
    r.tempp = tempp;
    r.temps = temps;
    // The report shows etot without the pressure and surface terms of the cluster option.
    r.etot = energies::etot;
    if (pres_ai_mod::abivol) r.etot -= pres_ai_mod::P_ext * pres_ai_mod::cluster_volume;
    if (pres_ai_mod::abisur) r.etot -= pres_ai_mod::surf_t * pres_ai_mod::cluster_surface;
    r.enthal = enthal;
    if (s.tcg) r.atot = cg_energy;
    r.econs = econs;
    r.econt = econt;
    r.vnhh = cell_nose::vnhh(3, 3);
    r.xnhh0 = cell_nose::xnhh0(3, 3);
    // Shows the first member of the first chain only; the size test keeps the report's default
    // when the arrays were never allocated.
    if (ions_nose::vnhp.size() > 0) r.vnhp = ions_nose::vnhp(1, 1);
    if (ions_nose::xnhp0.size() > 0) r.xnhp0 = ions_nose::xnhp0(1, 1);
    r.ekin = energies::ekin;
    r.epot = epot;
    r.print_forces = cf::tprnfor;
    r.print_stress = s.tstress_calc;
    r.tstdout = report_step;
    printout_new_x(r);

    if (s.tmove_ions) {
      // Positions, scaled positions and velocities have to shift together, or the next step would
      // mix values of different times.
      ib::ions_shiftvar(ipos::taup.view(), ipos::tau0.view(), ipos::taum.view());
      ib::ions_shiftvar(ipos::tausp.view(), ipos::taus.view(), ipos::tausm.view());
      ib::ions_shiftvar(ipos::velsp.view(), ipos::vels.view(), ipos::velsm.view());
      // The thermostat positions shift with the ions only.
      if (s.tnosep) step::ions_nose_shiftvar();
      if (s.tnose_electrons) step::electrons_nose_shiftvar();
      if (s.tnose_cell) step::cell_nose_shiftvar();
    } else if (s.tmove_cell) {
      ipos::tau0 = ipos::taup;  // the same scaled positions in the new cell
    }
    step::bcast_ionic_state(s.tmove_ions);
    mv::ekincm = ekinc;
    if (s.tcg) {
      cg_module::cg_update(first_step, nfi, wf::c0_bgrp.view(), electrons_base::nbsp);
      // On the print steps of moving ions the electrons are minimised once more at the new
      // positions, and the previous states projected on the result.
      if (s.tmove_ions && !ensemble_dft::edft_on && tprint) {
        // After the shift taus holds the new positions, so boxes, phases and form factors are
        // rebuilt before the second electron move uses them.
        if (uspp::okvan || uspp::any_core_correction) step::small_boxes();
        step::phases(ipos::taus.view());
        if (s.tmove_cell) formf(false, energies::eself);
        if (s.tefield || s.tefield2) step::efield_update();
        mv::lambdam = mv::lambda;
        electron_move again;
        again.nfi = nfi;
        again.last_step = last_step;
        again.friction_coeff = friction_coeff;
        again.dt2_over_emass = dt2_over_emass;
        again.stress = stress.view();
        again.cg_flag = true;
        move_electrons_x(again, wf::c0_bgrp.view(), wf::cm_bgrp.view(), wf::phi_bgrp.view());
      }
    } else {
      // Exchanges the two sets for the next step: what stood in c0 is passed as cm in the next
      // call, and the other way round. In the conjugate gradient branch cg_update stands in this
      // place.
      std::swap(wf::c0_bgrp, wf::cm_bgrp);
    }
    first_step = false;
    stop_clock("main_loop");

    // The periodic save below the step limit, then the stop decision: a run stopped by the
    // soft stop or the time limit on a save step is saved again by the end of the loop.
    if (cf::isave > 0 && nfi % cf::isave == 0 && nfi < cf::step_limit) step::writefile();
    // The frictions fade geometrically: 0.2 with a factor of 0.9 becomes 0.18 and then 0.162, and
    // a factor of 1 keeps them constant. A friction set by an autopilot rule fades in the same
    // way.
    electron_dynamics_settings::electron_friction *= electron_dynamics_settings::grease;
    ion_dynamics_settings::ion_friction *= ion_dynamics_settings::greasp;
    cb::cell_friction *= cb::greash;
    const double delta_etot = std::abs(energies::etot - etot_prev);
    const auto& cc = cf::ion_convergence;
    // A hybrid relaxation begins without exact exchange, which joins once the energy change is
    // within 100 times its threshold: with detot_thr = 1e-6, below 1e-4. It is started once, as
    // the first condition fails from then on.
    if (!funct::exx_is_active() && funct::dft_is_hybrid() && cc.test_on &&
        delta_etot < 100.0 * cc.detot_thr) {
      if (io) edit::writef(out, "(/,3X,\"Exact Exchange is turned on ...\")");
      funct::start_exx();
    }
    // The call stands left of the || so that it is made on the last step too.
    const bool stop_now = check_stop::check_stop_now() || last_step;
    if (cc.test_on && relaxation_converged(cc, ekinc, delta_etot, s.tmove_ions, s.tmove_cell,
                                           std::as_const(ipos::fion).view(), nat))
      converged = true;
    // Placed before the break so that the final step gets it as well.
    if (s.tcpwf) step::wf_closing_options(nfi);
    if (stop_now) break;
    stop_clock("cpr_md");
    etot_prev = energies::etot;
  }

  etot_out = energies::etot;
  for (int a = 1; a <= nat; ++a)
    for (int k = 1; k <= 3; ++k) {
      // ind_srt leads from the internal atom order back to the caller's: if ind_srt(1) is 3,
      // internal atom 1 fills column 3.
      tau_out(k, ib::ind_srt(a)) = ipos::tau0(k, a);
      fion_out(k, ib::ind_srt(a)) = ipos::fion(k, a);
    }
  run_loop_ended = true;
  step::writefile();
  if (cf::verbose_high) step::print_lambda(last_xscale);
  stop_clock("cpr_total");
}

}  // namespace sorvane::swirl
