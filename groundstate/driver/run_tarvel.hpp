// The ground-state program tarvel: its entry, the driver of one calculation (input transfer,
// set-up, initialization, the loop over ionic steps, the final save) and the exit statuses.
#pragma once

#include <functional>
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

// Test seam: the operations run_tarvel calls, each the real one by default. Tests script them to
// drive the loop through chosen outcomes and put the defaults back with `tarvel_seam = {}`.
struct tarvel_operations {
  tarvel_operations();
  // Input transfer into the model; set-up of the run's dimensions; initialization of every
  // array, table, potential and starting wavefunction.
  std::function<void()> iosys, setup, init_run;
  // Electronic step: self-consistent ground state, or band energies at fixed potential. Both
  // set control_flags::scf_converged.
  std::function<void()> electrons, non_scf;
  // Forces on the atoms; stress tensor (3 by 3, Ry/bohr^3) into sigma.
  std::function<void()> forces;
  std::function<void(farray<double, 2>& sigma)> stress;
  // Ionic history file for the extrapolation (on the image's I/O process); one ionic move of
  // step `istep` (clears control_flags::ions_converged while the ions must move on);
  // extrapolation of density and wavefunctions to the new positions; rebuild of what depends
  // on the positions.
  std::function<void()> update_file;
  std::function<void(int istep)> move_ions;
  std::function<void()> update_pot, hinit1;
  // Save of the restart data ("config") or of the whole data directory ("all").
  std::function<void(std::string_view what)> punch;
};
extern tarvel_operations tarvel_seam;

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
