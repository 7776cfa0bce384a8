// The Car-Parrinello step loop of swirl (cprmain, declared with the run loop in cpr_loop.hpp):
// the order of the operations of one step and their conditions, the bookkeeping after the step
// (constants of motion, report, time levels, restart save, frictions, stop decision) and the end
// of the loop. Every operation the step calls is a replaceable function of `step_seam`, the real
// one by default; tests script them to drive the loop and put the defaults back with
// `step_seam = {}`.
#pragma once

#include <complex>
#include <functional>
#include <span>

#include "platform/farray.hpp"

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

struct step_operations {
  step_operations();
  // Geometry: the small boxes from tau0 (initbox, phbox); phases and structure factors from
  // scaled positions (phfacs_x, strucf_x); formf(first); the projectors vkb for scaled
  // positions (phfacs_x, prefor_x).
  std::function<void()> small_boxes;
  std::function<void(fview<const double, 2> taus)> phases;
  std::function<void(bool first)> formf;
  std::function<void(fview<const double, 2> taus)> projectors;
  // Fields: calbec_x of c0 for the Berry phases; efield_update / efield_update2.
  std::function<void()> field_projections, efield_update;
  std::function<void(int nfi)> pilot;
  // elec_fakekine_x of cm_bgrp and c0_bgrp.
  std::function<double()> fake_kinetic;
  // Hubbard U: new_ns of the bands into vupsi and the Hubbard forces, write_ns when print.
  std::function<void(int nfi, bool print)> hubbard;
  std::function<void(electron_move&)> move_electrons;
  // Force pairing: the spin-2 states of c0_bgrp and cm_bgrp copied from spin 1 (start of the
  // step); after the orthonormalisation the same in c0_bgrp, cm_bgrp and phi_bgrp, with the
  // spin-2 block of lambda; before the eigenvalues the spin-2 blocks of lambda and lambdap.
  std::function<void()> pair_states, pair_after_ortho, pair_multipliers;
  // DFT-D2 at tau0: the energy in Hartree (half the Rydberg value); with forces its forces added
  // to ions_positions::fion, with a stress its stress added to it.
  std::function<double(bool forces, fview<double, 2>* stress)> dispersion_d2;
  // Ionic forces and motion.
  std::function<void()> remove_tot_torque, remove_constr_force, ions_move, check_constraint;
  std::function<void(double tempp)> ions_vrescal;
  // Cell: cell_force, cell_move, cell_gamma (into hnew and the gamma matrix); newinit_x and
  // newnlinit after a new cell.
  std::function<void(fview<const double, 2> stress, fview<double, 2> hgamma)> cell_move;
  std::function<void()> new_cell;
  // The orthonormality constraints' share of the stress (nlfh_x), added to the stress.
  std::function<void(fview<double, 2> stress)> constraint_stress;
  // Orthonormality: ortho_x, gram_bgrp, updatc, calbec_bgrp_x of cm_bgrp (and caldbec).
  // xscale: the friction factor times dt^2 / emass.
  std::function<void(double xscale)> ortho, updatc;
  std::function<void()> gram, new_projections;
  std::function<void(int nfi)> eigenvalues;  // cp_eigs_x
  // Thermostats of the ions, electrons and cell: velocities, positions, energies, shifts.
  std::function<void()> ions_nosevel, electrons_nosevel, cell_nosevel;
  std::function<void()> ions_noseupd, cell_noseupd;
  std::function<void(double ekinc)> electrons_noseupd;
  std::function<double()> ions_nose_nrg, electrons_nose_nrg, cell_nose_nrg;
  std::function<void()> ions_nose_shiftvar, electrons_nose_shiftvar, cell_nose_shiftvar;
  // Bookkeeping: spinsq, the report, c0/cm exchanged, the restart save, the soft stop.
  std::function<void()> spinsq;
  std::function<void(const step_report_args&)> report;
  std::function<void()> swap_wavefunctions;
  // Conjugate gradients: cg_update of c0_bgrp (the history of the states) in place of the swap.
  std::function<void(bool first_step, int nfi)> cg_history;
  std::function<void()> writefile;
  std::function<bool()> check_stop_now;
  // The closing Wannier options at the end of a step of a Wannier run (after the exchange).
  std::function<void(int nfi)> wf_closing_options;
};
extern step_operations step_seam;

// The cell coupling matrix of the ionic step (zero for a fixed cell).
inline farray<double, 2> cell_coupling(3, 3);
// The cell velocity (3, 3) of the step loop.
inline farray<double, 2> cell_velocity(3, 3);
// Set when the step loop has ended (the report and the Wannier code read it).
inline bool run_loop_ended = false;

// The step limit test: the last step is the one that reaches or passes the limit.
inline bool reaches_step_limit(int nfi, int step_limit) { return nfi >= step_limit; }

}  // namespace sorvane::swirl
