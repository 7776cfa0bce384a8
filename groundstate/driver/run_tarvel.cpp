/*
 * Drives one ground-state calculation and turns its outcome into a process status. run_tarvel
 * transfers the input, sets up and initializes the run, then repeats electronic step, forces,
 * stress and ion move until the ions are converged, the mover gives up or the steps run out. Its
 * main operations pass through run_step, which a test hook can intercept, and share their verdicts
 * through control_flags and ionic_loop. tarvel_main wraps this between the start-up of the process
 * and its exit.
 */
#include "groundstate/driver/run_tarvel.hpp"

#include <cstdlib>
#include <string>

#include "fft/fft_base.hpp"
#include "groundstate/casino/tarvel2casino.hpp"
#include "groundstate/density/scf_state.hpp"
#include "groundstate/driver/electrons.hpp"
#include "groundstate/driver/init_run.hpp"
#include "groundstate/driver/iosys.hpp"
#include "groundstate/driver/plugin_hooks.hpp"
#include "groundstate/driver/run_flags.hpp"
#include "groundstate/driver/setup.hpp"
#include "groundstate/driver/stop_run.hpp"
#include "groundstate/dynamics/extrapolation.hpp"
#include "groundstate/dynamics/move_ions.hpp"
#include "groundstate/dynamics/qmmm.hpp"
#include "groundstate/forces_stress/forces.hpp"
#include "groundstate/forces_stress/stress.hpp"
#include "groundstate/restart/pw_restart.hpp"
#include "input/input_parameters.hpp"
#include "input/read_input.hpp"
#include "platform/edit_format.hpp"
#include "runtime/check_stop.hpp"
#include "runtime/clocks.hpp"
#include "runtime/environment.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_global.hpp"
#include "runtime/mp_images.hpp"
#include "runtime/mp_world.hpp"
#include "runtime/plugin_arguments.hpp"
#include "structure/control_flags.hpp"
#include "structure/ions_base.hpp"
#include "structure/kpoint_grid.hpp"
#include "structure/spin_layout.hpp"

namespace sorvane {

namespace {

constexpr int lmaxx = 3;  // largest angular momentum of a pseudopotential

void print_dimensions() {
  edit::writef(io_roles.out_unit,
               "(/5x,'Current dimensions of program TARVEL are:',"
               "/5x,'Max number of different atomic species (ntypx) = ',i2,"
               "/5x,'Max number of k-points (npk) = ',i6,"
               "/5x,'Max angular momentum in pseudopotentials (lmaxx) = ',i2)",
               ions_base::ntypx, kpoint_set::npk, lmaxx);
}

}  // namespace

// istep reaches move_ions alone and what reaches punch alone; the other steps ignore both.
void tarvel_run_step(tarvel_step step, int istep, std::string_view what) {
  switch (step) {
    case tarvel_step::iosys:
      return iosys();
    case tarvel_step::setup:
      return setup();
    case tarvel_step::init_run:
      return init_run();
    case tarvel_step::electrons:
      return electrons();
    case tarvel_step::non_scf:
      return non_scf();
    case tarvel_step::forces:
      return forces();
    case tarvel_step::stress:
      return stress(ionic_loop::sigma);
    case tarvel_step::update_file:
      // The position history lives on the image's I/O process.
      if (io_roles.image_io) extrapolation::update_file();
      return;
    case tarvel_step::move_ions:
      return move_ions(istep);
    case tarvel_step::update_pot:
      return extrapolation::update_pot();
    case tarvel_step::hinit1:
      return hinit1();
    case tarvel_step::punch:
      return punch(what);
  }
}

namespace {

// A set hook replaces the operation entirely; it must itself set the flags the loop reads, such as
// scf_converged and ions_converged.
void run_step(tarvel_step step, int istep = 0, std::string_view what = {}) {
  if (tarvel_step_hook) {
    tarvel_step_hook(step, istep, what);
  } else {
    tarvel_run_step(step, istep, what);
  }
}

}  // namespace

void run_tarvel(int& exit_status) {
  namespace cf = control_flags;
  using ionic_loop::sigma;

  exit_status = status_success;
  if (io_roles.image_io) {
    print_dimensions();
    plugin_arguments();
  }
  // Collective over the image: it stands outside the I/O block above so that the other processes
  // take part in the broadcast.
  plugin_arguments_bcast(io_roles.image_io_rank, mp_images::image_comm);
  qmmm::qmmm_initialization();
  // The input transfer comes before the first read of the control flags, gamma_only just below
  // among them.
  run_step(tarvel_step::iosys);
  if (cf::gamma_only)
    edit::writef(io_roles.out_unit, "(/5x,'gamma-point specific algorithms are used')");

  plugin_initialization();
  check_stop::check_stop_init(input_parameters::max_seconds);
  run_step(tarvel_step::setup);
  qmmm::qmmm_update_positions();
  run_step(tarvel_step::init_run);

  // A stop asked for before the first electronic step: save what a restart needs, no more.
  if (check_stop::check_stop_now()) {
    run_step(tarvel_step::punch, 0, "config");
    exit_status = status_stopped;
    return;
  }

  // The launcher may call the driver again in the same process: no earlier run's verdict may
  // stand for this one.
  cf::ions_converged = false;
  ionic_loop::ions_failed = false;
  // The number of passes is fixed here. A mover that changes cf::nstep affects the save test
  // inside the loop but not the loop bound.
  const int nsteps = cf::nstep;
  for (int istep = 1; istep <= nsteps; ++istep) {
    if (cf::scf_run) {
      run_step(tarvel_step::electrons);
    } else {
      run_step(tarvel_step::non_scf);
    }

    if (check_stop::check_stop_now() || !cf::scf_converged) {
      // The stop check keeps its answer, so asking again costs nothing.
      if (check_stop::check_stop_now()) exit_status = status_stopped;
      // Tested last, so a step that is both stopped and unconverged reports status 2, not 255.
      if (!cf::scf_converged) exit_status = status_scf_not_converged;
      cf::collect_wfc = false;
      run_step(tarvel_step::punch, 0, "config");
      return;
    }

    start_clock("ions");
    // Assumed until move_ions clears it. A run without ion motion therefore leaves the loop after
    // its first pass with the ions counted as converged.
    cf::ions_converged = true;
    tarvel2casino(cf::md_run ? ionic_loop::ionic_step : 0);
    if (cf::want_forces) run_step(tarvel_step::forces);
    if (cf::want_stress) run_step(tarvel_step::stress);
    qmmm::qmmm_update_forces(force_mod::force.view(), scf_state::rho.r_space.view(),
                             spin_layout::nspin, fft_base::dfft_dense);
    if (cf::md_run || cf::relax_run) {
      // The constraints act on sigma after stress has filled it and before move_ions, which has to
      // see the constrained tensor.
      if (ionic_loop::fix_volume) impose_deviatoric_stress(sigma);
      if (ionic_loop::fix_area) impose_deviatoric_stress_2d(sigma);
      run_step(tarvel_step::update_file);
      run_step(tarvel_step::move_ions, istep);
      // The mover may change the step budget; a restart resumes from the last configuration.
      if (istep <= cf::nstep && !cf::ions_converged) run_step(tarvel_step::punch, 0, "config");
    }
    stop_clock("ions");
    // A mover that gave up leaves ions_converged false, so the loop ends here but the status below
    // becomes 3.
    if (cf::ions_converged || ionic_loop::ions_failed) break;

    qmmm::qmmm_update_positions();
    if (cf::md_run || cf::relax_run) {
      run_step(tarvel_step::update_pot);
      run_step(tarvel_step::hinit1);
    }
    // Later electronic steps start from an extrapolated density, so the diagonalization threshold
    // is reset to a fixed small value instead of the one the last cycle ended with.
    cf::ethr = 1.0e-6;
  }

  // Also after a loop that made no pass (nstep < 1): the data directory of the starting state.
  run_step(tarvel_step::punch, 0, "all");
  qmmm::qmmm_shutdown();
  // Steps used up without convergence end here as well. With nstep < 1 the flag is still false
  // from its reset, which also gives status 3.
  if (!cf::ions_converged) exit_status = status_ions_not_converged;
}

// Maps to the range a process can return: 3 stays 3, -1 becomes 255, and 5 or 300 become 128
// instead of being cut to their low eight bits by the system.
int process_status(int exit_status) {
  switch (exit_status) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 254:
    case 255:
      return exit_status;
    case -1:
      return 255;
    default:
      return 128;
  }
}

void do_stop(int exit_status) { std::exit(process_status(exit_status)); }

int tarvel_main() {
  mp_global::mp_startup({.diag_in_band_group = true});
  environment::environment_start("TARVEL");
  read_input::read_input_file("PW", command_line_options::cmd_input_file);
  int exit_status = 0;
  // The status is kept in a local because stop_run and do_stop both need it, and do_stop does not
  // return.
  run_tarvel(exit_status);
  stop_run(exit_status);
  do_stop(exit_status);
  return 0;
}

}  // namespace sorvane
