// The ground-state program tarvel: its entry, the driver of one calculation (input transfer,
// set-up, initialization, the loop over ionic steps, the final save) and the exit statuses.
#pragma once

#include "platform/farray.hpp"
#include "structure/deviatoric_constraints.hpp"

namespace sorvane {

// What the driver hands between the ionic loop's calls and that no built subsystem owns yet.
namespace ionic_loop {
inline farray<double, 2> sigma(3, 3);  // stress tensor, Ry/bohr^3
inline int ionic_step = 0;             // counter of the ion mover (dynamics runs)
inline bool fix_volume = false;        // variable-cell run at fixed volume
inline bool fix_area = false;          // variable-cell run at fixed in-plane area
inline bool ions_failed = false;       // the mover gave up: the loop ends, ions not converged
}  // namespace ionic_loop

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
