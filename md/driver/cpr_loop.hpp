// The outer frame of swirl, the Car-Parrinello molecular-dynamics program: its entry, the run loop
// (initialisation, the step loop entered once, the end report), the release of the run's data,
// the orderly stop and the exit.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::swirl {

// The initialisation of a run (md/driver/init_run.cpp).
void init_run();
// The step loop (md/step/cprmain.cpp): tau and fion (3, nat) receive the final positions and forces
// in the input atom order; etot: 0 on entry, the last total energy on return.
void cprmain(fview<double, 2> tau, fview<double, 2> fion, double& etot);
// The run averages at the end of a run (md/step/step_report.cpp).
void printacc();

// The whole calculation: the atoms' arrays, init_run, cprmain nloop times, terminate_run.
void cpr_loop(int nloop);
// The averages and the timing report.
void terminate_run();
// Frees the module data of the program (what is not allocated is skipped).
void deallocate_modules_var();
// Closing lines, release of the data, end of MPI.
void stop_run();
// Ends the process: status 0 for true, 1 for false.
[[noreturn]] void do_stop(bool ok);
// Where an optional plug-in would set up its data during init_run; there is none.
void plugin_init_base();

// The program: process layout, banner, input, set-up, run, orderly end.
int swirl_main();

}  // namespace sorvane::swirl
