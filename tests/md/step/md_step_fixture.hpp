// A two-atom model for the routines of the step loop of swirl: silicon pair in a cubic cell of
// 10 bohr, stored in the swapped species order (input atom 1 is sorted atom 2), every switch off,
// the forces of the table below.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "input/input_parameters.hpp"
#include "md/driver/cpr_loop.hpp"
#include "md/driver/init_run.hpp"
#include "md/dynamics/dynamics_settings.hpp"
#include "md/dynamics/ion_positions.hpp"
#include "md/dynamics/ions_nose.hpp"
#include "md/dynamics/time_step.hpp"
#include "md/electrons/cp_main_variables.hpp"
#include "md/energy/energies.hpp"
#include "md/step/cprmain.hpp"
#include "md/step/step_report.hpp"
#include "platform/edit_format.hpp"
#include "platform/text_basics.hpp"
#include "pseudo/uspp.hpp"
#include "runtime/clocks.hpp"
#include "runtime/fatal_stop.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/cell_base.hpp"
#include "structure/control_flags.hpp"
#include "structure/electrons_base.hpp"
#include "structure/ions_base.hpp"
#include "structure/ions_kinetics.hpp"

namespace step_model {

using namespace sorvane;
namespace cf = sorvane::control_flags;
namespace ipos = sorvane::ions_positions;
namespace ib = sorvane::ions_base;

// Rows are the x, y and z components, columns the atoms, so atom 1 feels (0.3, 0.2, -0.5). The
// columns do not cancel: the net force is (0.2, 0.6, -0.4).
inline double forces[3][2] = {{0.3, -0.1}, {0.2, 0.4}, {-0.5, 0.1}};  // sorted atom order
inline const double cell = 10.0;
// Scaled coordinates in the same layout. Times the cell edge of 10, atom 1 sits at (1.0, 2.0, 1.5)
// bohr and atom 2 at (3.5, 3.0, 4.0).
inline const double s0[3][2] = {{0.10, 0.35}, {0.20, 0.30}, {0.15, 0.40}};

// Every switch off, nfi 0, the step limit nstep, the pair at s0 with the forces of the table.
inline void reset_model(int nstep) {
  // A fatal stop then arrives as an exception that a test can catch.
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  init_clocks(true);
  // These switches are globals that outlive a test, so each is written here rather than left to
  // its initial value.
  cf::ions_in_motion = cf::ions_by_sd = cf::tnosep = cf::tcp = false;
  cf::electrons_by_sd = cf::electron_thermostat = cf::cell_in_motion = cf::cell_nose = false;
  cf::stress_on = cf::tstress = cf::wannier_on = cf::constraints_on = cf::external_forces = false;
  cf::remove_rigid_rot = cf::force_pairing = cf::dftd2_on = cf::tsvdw_on = false;
  cf::do_makov_payne = false;
  uspp::okvan = uspp::any_core_correction = false;
  cf::ortho_iterative = true;
  cf::tprnfor = false;
  cf::ion_convergence = {};
  cf::iprint = 10;
  cf::isave = 100;
  cf::step_limit = nstep;
  cf::nprint_nfi = -1;
  cf::emass = 400.0;
  input_parameters::tcg = input_parameters::lda_plus_u = false;
  input_parameters::tefield = input_parameters::tefield2 = false;
  input_parameters::abivol = input_parameters::abisur = false;
  input_parameters::verbosity = fixed_text("low", 80);
  swirl::iprint_stdout = 10;
  swirl::acc = {};
  swirl::acc_this_run = {};
  swirl::nfi_run = 0;
  cp_main_variables::nfi = 0;
  time_step::dt = 5.0;
  time_step::simulation_time_ps = 0.0;
  energies::reset_energies();
  electrons_base::nspin = 1;
  ib::nsp = 1;
  ib::nat = 2;
  // Clearing the whole table first keeps counts of further species from an earlier set-up out of
  // this one-species model.
  ib::na = {};
  ib::na[0] = 2;
  ib::amass = {};
  ib::amass[0] = 28.0855;
  ib::atm[0] = "Si ";
  ib::nat_fixed = 0;
  ib::ndof_frozen = 0;
  ib::ind_srt.allocate(2);
  ib::ind_bck.allocate(2);
  // Swapping two atoms is its own inverse, so both index tables hold the same values, 2 then 1.
  ib::ind_srt(1) = 2;
  ib::ind_srt(2) = 1;
  ib::ind_bck(1) = 2;
  ib::ind_bck(2) = 1;
  ib::label_srt.allocate(2);
  ib::label_srt(1) = ib::label_srt(2) = "Si ";
  ib::iforce.allocate(3, 2);
  // All six components are free to move, in agreement with nat_fixed and ndof_frozen at 0 above.
  ib::iforce.fill(1);
  ib::extfor.allocate(3, 2);
  ib::extfor.fill(0.0);
  ipos::allocate_ions_positions(1, 2);
  // Only the diagonals are written below, so the off-diagonal elements must be zeroed here.
  cell_base::h.fill(0.0);
  cell_base::ainv.fill(0.0);
  for (int k = 1; k <= 3; ++k) {
    cell_base::h(k, k) = cell;
    cell_base::ainv(k, k) = 1.0 / cell;
  }
  // Old, new and current cell are equal, so the cell starts without a velocity.
  swirl_cell::hold = cell_base::h;
  swirl_cell::hnew = cell_base::h;
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k) {
      // Current and previous positions coincide, which starts the atoms at rest.
      ipos::taus(k, a) = ipos::tausm(k, a) = s0[k - 1][a - 1];
      ipos::tau0(k, a) = ipos::taum(k, a) = cell * s0[k - 1][a - 1];
    }
  // Reads tau0, so it has to follow the loop that fills it.
  ib::ions_reference_positions(ipos::tau0.view());
  const std::vector<double> m(1, 28.0855);
  // With equal masses the centre is the midpoint, (0.225, 0.25, 0.275) in scaled coordinates.
  ib::ions_cofmass(ipos::taus.view(), m, ib::na, 1, swirl::cdm_reference);
  ions_nose::nhpdim = 1;
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k) ipos::fion(k, a) = forces[k - 1][a - 1];
}

}  // namespace step_model
