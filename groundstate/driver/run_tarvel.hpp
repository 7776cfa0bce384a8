// The ground-state program tarvel: its entry, the driver of one calculation (input transfer,
// set-up, initialization, the loop over ionic steps, the final save) and the exit statuses.
#pragma once

#include <string_view>

#include "platform/farray.hpp"
#include "structure/deviatoric_constraints.hpp"

namespace sorvane {

// The state the ionic loop shares with the input transfer and the ion movers.
namespace ionic_loop {
inline farray<double, 2> sigma(3, 3);  // stress tensor, Ry/bohr^3
inline int ionic_step = 0;             // counter of the ion mover (dynamics runs)
inline bool fix_volume = false;        // variable-cell run at fixed volume
inline bool fix_area = false;          // variable-cell run at fixed in-plane area
inline bool ions_failed = false;       // the mover gave up: the loop ends, ions not converged
}  // namespace ionic_loop

// The operations of the driver: input transfer into the model; set-up of the run's dimensions;
// initialization of every array, table, potential and starting wavefunction; the electronic
// step, self-consistent or at fixed potential (both set control_flags::scf_converged); forces;
// stress into ionic_loop::sigma; the ionic history file (on the image's I/O process); one ionic
// move of step istep (clears control_flags::ions_converged while the ions must move on); the
// extrapolation of density and wavefunctions to the new positions; the rebuild of what depends
// on the positions; the save of the restart data (what = "config") or of the whole data
// directory ("all").
enum class tarvel_step {
  iosys,
  setup,
  init_run,
  electrons,
  non_scf,
  forces,
  stress,
  update_file,
  move_ions,
  update_pot,
  hinit1,
  punch
};
void tarvel_run_step(tarvel_step step, int istep = 0, std::string_view what = {});

// Kept for the tests of the ionic loop: which saves, stops and exit statuses follow from chosen
// outcomes of the electronic step and the mover is a question of order that whole runs reach
// for few of the cases. Null (always, outside those tests): run_tarvel calls tarvel_run_step.
inline void (*tarvel_step_hook)(tarvel_step step, int istep, std::string_view what) = nullptr;

// Exit statuses of run_tarvel.
inline constexpr int status_success = 0;
inline constexpr int status_scf_not_converged = 2;
inline constexpr int status_ions_not_converged = 3;
inline constexpr int status_stopped = 255;  // stop file or time limit

// One calculation from the transferred input to the final save. Sets exit_status and returns;
// it never ends the process (the multi-instance launcher calls it too). Collective over the
// image.
void run_tarvel(int& exit_status);

// Status of the process for an exit status: 0, 1 to 4, 254 and 255 as they are, -1 as 255,
// any other as 128.
int process_status(int exit_status);
// Ends the process with process_status(exit_status); nothing is printed.
[[noreturn]] void do_stop(int exit_status);

// The program: process layout, start banner, input, run_tarvel, stop_run, do_stop.
int tarvel_main();

}  // namespace sorvane
