// The Car-Parrinello step loop of swirl (cprmain, declared with the run loop in cpr_loop.hpp):
// the order of the operations of one step and their conditions, the bookkeeping after the step
// (constants of motion, report, time levels, restart save, frictions, stop decision) and the end
// of the loop. The operations the step calls on the run's module arrays are in `step`.
#pragma once

#include <complex>
#include <span>
#include <string_view>

#include "platform/farray.hpp"
#include "structure/control_flags.hpp"

namespace sorvane::swirl {

// What move_electrons_x gives back to the step: the forces are in ions_positions::fion, the new
// (not yet orthonormal) states in cm_bgrp, the energy terms in the energies module.
struct electron_move {
  int nfi = 0;
  bool first_step = false, last_step = false;
  double friction_coeff = 1.0, dt2_over_emass = 0.0;
  double verlet_coeff = 0.0;     // out: friction_coeff dt2_over_emass
  double enthal = 0.0;           // out
  double enb = 0.0, enbi = 0.0;  // out: Berry-phase energies
  fview<double, 2> stress{};     // (3, 3) in and out
  bool cg_flag = false;          // conjugate gradients: project the previous states afterwards
};

// The step report's arguments (Hartree atomic units; tau0, vels, fion (3, nat) species order,
// vels scaled).
struct step_report_args {
  int nfi = 0;
  bool tfirst = false, tfile = false, tprint = false;
  double tps = 0.0;
  fview<const double, 2> h{}, stress{}, tau0{}, vels{}, fion{};
  double ekinc = 0.0, temphc = 0.0, tempp = 0.0;
  std::span<const double> temps{};
  double etot = 0.0, enthal = 0.0, econs = 0.0, econt = 0.0;
  double vnhh = 0.0, xnhh0 = 0.0, vnhp = 0.0, xnhp0 = 0.0;
  double atot = 0.0, ekin = 0.0, epot = 0.0;
  bool print_forces = false, print_stress = false, tstdout = false;
};

// One electronic step on the run's module arrays: the density of c0_bgrp, potentials, energies
// and forces (into ions_positions::fion, never cleared here), one step of the states into
// cm_bgrp (not yet orthonormal), the multipliers of the next step and the constraint
// directions phi_bgrp. Timer "move_electrons". Collective.
void move_electrons_x(electron_move& m, fview<std::complex<double>, 2> c0_bgrp,
                      fview<std::complex<double>, 2> cm_bgrp,
                      fview<std::complex<double>, 2> phi_bgrp);

// The operations of the step on the run's module arrays (step_callees.cpp).
namespace step {
// Geometry: the small boxes from tau0 (initbox, phbox); phases and structure factors from
// scaled positions (phfacs_x, strucf_x); the projectors vkb for scaled positions (phfacs_x,
// prefor_x).
void small_boxes();
void phases(fview<const double, 2> taus);
void projectors(fview<const double, 2> taus);
// Fields: calbec_x of c0 for the Berry phases; efield_update / efield_update2.
void field_projections();
void efield_update();
// elec_fakekine_x of cm_bgrp and c0_bgrp.
double fake_kinetic();
// Hubbard U: new_ns of the bands into vupsi and the Hubbard forces, write_ns when print.
void hubbard(bool print);
// Force pairing: the spin-2 states of c0_bgrp and cm_bgrp copied from spin 1 (start of the
// step); after the orthonormalisation the same in c0_bgrp, cm_bgrp and phi_bgrp, with the
// spin-2 block of lambda; before the eigenvalues the spin-2 blocks of lambda and lambdap.
void pair_states();
void pair_after_ortho();
void pair_multipliers();
// DFT-D2 at tau0: the energy in Hartree (half the Rydberg value); with forces its forces added
// to ions_positions::fion, with a stress its stress added to it.
double dispersion_d2(bool forces, fview<double, 2>* stress);
// Ionic forces and motion: the torque removal on the sorted atoms with their masses, the
// constraint forces and check (input atom order on the I/O process, broadcast over the image),
// the ionic move, the velocity rescaling to the target temperature.
void remove_tot_torque();
void remove_constr_force();
void ions_move();
void check_constraint();
void ions_vrescal(double tempp);
// Cell: cell_force, cell_move, cell_gamma (into hnew and the gamma matrix); newinit_x and
// newnlinit after a new cell.
void cell_move(fview<const double, 2> stress, fview<double, 2> hgamma);
void new_cell();
// The orthonormality constraints' share of the stress (nlfh_x), added to the stress.
void constraint_stress(fview<double, 2> stress);
// Orthonormality: ortho_x, updatc, gram_bgrp (with verbosity 'debug' the overlap check
// dotcsc_x after it), calbec_bgrp_x of cm_bgrp (and caldbec). xscale: the friction factor
// times dt^2 / emass.
void ortho(double xscale);
void updatc(double xscale);
void gram();
void new_projections();
// print_lambda_x of the multipliers: the 9 x 9 corner of each spin scaled by xscale.
void print_lambda(double xscale);
// With several band groups, the ionic positions, velocities and the thermostat positions of
// the first band group given to the others.
void bcast_ionic_state(bool tmove_ions);
// On the I/O process the title (an edit format) and the occupations of the states, ten a line.
void print_occupations(std::string_view title_format);
void eigenvalues(int nfi);  // cp_eigs_x
// Thermostats of the ions, electrons and cell: velocities, positions, energies, shifts.
void ions_nosevel();
void electrons_nosevel();
void cell_nosevel();
void ions_noseupd();
void electrons_noseupd(double ekinc);
void cell_noseupd();
double ions_nose_nrg();
double electrons_nose_nrg();
double cell_nose_nrg();
void ions_nose_shiftvar();
void electrons_nose_shiftvar();
void cell_nose_shiftvar();
// spinsq of c0_bgrp (all bands, also with band groups).
void spinsq();
// Conjugate gradients: cg_update of c0_bgrp (the history of the states).
void cg_history(bool first_step, int nfi);
// The restart save of the run's state.
void writefile();
// The closing Wannier options at the end of a step of a Wannier run (after the exchange).
void wf_closing_options(int nfi);
}  // namespace step

// The cell coupling matrix of the ionic step (zero for a fixed cell).
inline farray<double, 2> cell_coupling(3, 3);
// The cell velocity (3, 3) of the step loop.
inline farray<double, 2> cell_velocity(3, 3);
// Set when the step loop has ended (the report and the Wannier code read it).
inline bool run_loop_ended = false;

// The external forces added to fion (3, nat), then the mean force taken off: the forces of the
// ionic move sum to zero.
void add_external_forces(fview<double, 2> fion, fview<const double, 2> extfor, int nat);
// The convergence test of a relaxation: ekinc, the energy change and, with moving ions, the
// largest force component below their thresholds (the force threshold 1e10 without motion of
// ions or cell). When met, the three MAIN lines of the test on the I/O process.
bool relaxation_converged(const control_flags::convergence_criteria& cc, double ekinc,
                          double delta_etot, bool tmove_ions, bool tmove_cell,
                          fview<const double, 2> fion, int nat);

// The step limit test: the last step is the one that reaches or passes the limit.
inline bool reaches_step_limit(int nfi, int step_limit) { return nfi >= step_limit; }

}  // namespace sorvane::swirl
