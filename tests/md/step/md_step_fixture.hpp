// A two-atom model for driving the step loop of swirl with scripted operations: silicon pair in a
// cubic cell of 10 bohr, stored in the swapped species order (input atom 1 is sorted atom 2), every
// switch off; every operation of swirl::step_seam logs its name and does what the script says.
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

inline std::vector<std::string> calls;
inline std::vector<swirl::step_report_args> reports;
inline std::vector<std::array<double, 6>> vels_seen;  // vels at each report
inline int marked_step = -1;

// Logs an operation, after a "step n" marker when the step counter moved on.
inline void note(const std::string& what) {
  if (cp_main_variables::nfi != marked_step) {
    marked_step = cp_main_variables::nfi;
    calls.push_back("step " + std::to_string(marked_step));
  }
  calls.push_back(what);
}
// The script.
inline std::function<double(int nfi)> etot_of = [](int) { return -10.0; };
inline double forces[3][2] = {{0.3, -0.1}, {0.2, 0.4}, {-0.5, 0.1}};  // sorted atom order
inline double ekinc_script = 1.0e-3;
inline double step_ds = 0.01;    // scaled displacement of atom 1 per ionic move (atom 2: minus)
inline int soft_stop_step = -1;  // check_stop_now is true at this step
inline std::vector<std::array<double, 6>> fion_seen;  // fion in every ions_move
inline const double cell = 10.0;
inline const double s0[3][2] = {{0.10, 0.35}, {0.20, 0.30}, {0.15, 0.40}};

inline int count(const std::string& what) {
  return static_cast<int>(std::count(calls.begin(), calls.end(), what));
}
// The log of step nfi: from its "step n" marker to the next one.
inline std::vector<std::string> step_log(int nfi) {
  const std::string m = "step " + std::to_string(nfi);
  auto b = std::find(calls.begin(), calls.end(), m);
  if (b == calls.end()) return {};
  auto e = std::find_if(b + 1, calls.end(),
                        [](const std::string& s) { return s.rfind("step ", 0) == 0; });
  return {b + 1, e};
}

inline void set_scripted_operations() {
  auto& o = swirl::step_seam;
  auto logger = [](std::string name) { return [name] { note(name); }; };
  o.small_boxes = logger("small_boxes");
  o.phases = [](fview<const double, 2>) { note("phases"); };
  o.formf = [](bool) { note("formf"); };
  o.projectors = [](fview<const double, 2>) { note("projectors"); };
  o.field_projections = logger("field_projections");
  o.efield_update = logger("efield_update");
  o.pilot = [](int) { note("pilot"); };
  o.fake_kinetic = [] {
    note("fake_kinetic");
    return ekinc_script;
  };
  o.move_electrons = [](swirl::electron_move& m) {
    note("move_electrons");
    energies::etot = etot_of(m.nfi);
    m.enthal = energies::etot;
    for (int a = 1; a <= 2; ++a)
      for (int k = 1; k <= 3; ++k) ipos::fion(k, a) = forces[k - 1][a - 1];
  };
  o.pair_states = logger("pair_states");
  o.pair_after_ortho = logger("pair_after_ortho");
  o.pair_multipliers = logger("pair_multipliers");
  // A dispersion energy of 0.25 and, when asked, a force of 0.5 along x on the first atom.
  o.dispersion_d2 = [](bool forces, fview<double, 2>* stress) {
    note(std::string("dispersion_d2") + (forces ? " forces" : "") + (stress ? " stress" : ""));
    if (forces) ipos::fion(1, 1) += 0.5;
    return 0.25;
  };
  o.remove_tot_torque = logger("remove_tot_torque");
  o.remove_constr_force = logger("remove_constr_force");
  o.check_constraint = logger("check_constraint");
  o.ions_move = [] {
    note("ions_move");
    fion_seen.push_back({ipos::fion(1, 1), ipos::fion(2, 1), ipos::fion(3, 1), ipos::fion(1, 2),
                         ipos::fion(2, 2), ipos::fion(3, 2)});
    for (int k = 1; k <= 3; ++k) {
      ipos::tausp(k, 1) = ipos::taus(k, 1) + step_ds;
      ipos::tausp(k, 2) = ipos::taus(k, 2) - step_ds;
      ipos::velsp(k, 1) = ipos::velsp(k, 2) = 0.0;
    }
  };
  o.ions_vrescal = [](double) { note("ions_vrescal"); };
  o.cell_move = [](fview<const double, 2>, fview<double, 2>) {
    note("cell_move");
    swirl_cell::hnew = cell_base::h;
  };
  o.new_cell = logger("new_cell");
  o.ortho = [](double) { note("ortho"); };
  o.updatc = [](double) { note("updatc"); };
  o.gram = logger("gram");
  o.new_projections = logger("calbec");
  o.eigenvalues = [](int nfi) { note("eigenvalues " + std::to_string(nfi)); };
  o.ions_nosevel = logger("ions_nosevel");
  o.electrons_nosevel = logger("electrons_nosevel");
  o.cell_nosevel = logger("cell_nosevel");
  o.ions_noseupd = logger("ions_noseupd");
  o.electrons_noseupd = [](double) { note("electrons_noseupd"); };
  o.cell_noseupd = logger("cell_noseupd");
  o.ions_nose_nrg = [] { return 0.0; };
  o.electrons_nose_nrg = [] { return 0.0; };
  o.cell_nose_nrg = [] { return 0.0; };
  o.ions_nose_shiftvar = logger("ions_nose_shiftvar");
  o.electrons_nose_shiftvar = logger("electrons_nose_shiftvar");
  o.cell_nose_shiftvar = logger("cell_nose_shiftvar");
  o.spinsq = logger("spinsq");
  o.report = [](const swirl::step_report_args& a) {
    note("report");
    reports.push_back(a);
    vels_seen.push_back(
        {a.vels(1, 1), a.vels(2, 1), a.vels(3, 1), a.vels(1, 2), a.vels(2, 2), a.vels(3, 2)});
  };
  o.swap_wavefunctions = logger("swap");
  o.writefile = [] { note("writefile " + std::to_string(cp_main_variables::nfi)); };
  o.check_stop_now = [] {
    note("check_stop");
    return cp_main_variables::nfi == soft_stop_step;
  };
}

// Every switch off, nfi 0, the step limit nstep, the pair at s0.
inline void reset_model(int nstep) {
  set_fatal_stop_handler(throwing_fatal_stop_handler);
  init_clocks(true);
  calls.clear();
  reports.clear();
  vels_seen.clear();
  marked_step = -1;
  fion_seen.clear();
  etot_of = [](int) { return -10.0; };
  ekinc_script = 1.0e-3;
  step_ds = 0.01;
  soft_stop_step = -1;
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
  ib::na = {};
  ib::na[0] = 2;
  ib::amass = {};
  ib::amass[0] = 28.0855;
  ib::atm[0] = "Si ";
  ib::nat_fixed = 0;
  ib::ndof_frozen = 0;
  ib::ind_srt.allocate(2);
  ib::ind_bck.allocate(2);
  ib::ind_srt(1) = 2;
  ib::ind_srt(2) = 1;
  ib::ind_bck(1) = 2;
  ib::ind_bck(2) = 1;
  ib::label_srt.allocate(2);
  ib::label_srt(1) = ib::label_srt(2) = "Si ";
  ib::iforce.allocate(3, 2);
  ib::iforce.fill(1);
  ib::extfor.allocate(3, 2);
  ib::extfor.fill(0.0);
  ipos::allocate_ions_positions(1, 2);
  cell_base::h.fill(0.0);
  cell_base::ainv.fill(0.0);
  for (int k = 1; k <= 3; ++k) {
    cell_base::h(k, k) = cell;
    cell_base::ainv(k, k) = 1.0 / cell;
  }
  swirl_cell::hold = cell_base::h;
  swirl_cell::hnew = cell_base::h;
  for (int a = 1; a <= 2; ++a)
    for (int k = 1; k <= 3; ++k) {
      ipos::taus(k, a) = ipos::tausm(k, a) = s0[k - 1][a - 1];
      ipos::tau0(k, a) = ipos::taum(k, a) = cell * s0[k - 1][a - 1];
    }
  ib::ions_reference_positions(ipos::tau0.view());
  const std::vector<double> m(1, 28.0855);
  ib::ions_cofmass(ipos::taus.view(), m, ib::na, 1, swirl::cdm_reference);
  ions_nose::nhpdim = 1;
  set_scripted_operations();
}

inline void run(farray<double, 2>& tau, farray<double, 2>& fion, double& etot) {
  tau.allocate(3, 2);
  fion.allocate(3, 2);
  swirl::cprmain(tau.view(), fion.view(), etot);
}

}  // namespace step_model
