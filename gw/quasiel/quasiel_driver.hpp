// The GW program quasiel: start and end of a run, the per-process output, and the walk over the
// numbered stages from starting_point to ending_point. The walk hands the program's records of the
// later stages (Sigma storage, fits, W expectation values and poles, divergence terms,
// quasi-particle energies) to the routines that fill and read them.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"

namespace sorvane::quasiel {

// MPI and the environment "QUASIEL"; the root prints "MPI PARALLEL VERSION", the process count
// and the version line.
void startup();

// The root prints "Stopping MPI environment"; then MPI ends.
void stop_run();

// With l_verbose every process writes its unit 6 to process_output_name(rank) from here on.
void open_process_output(const input_options& o);

// The stages of the run, strictly in order: 1 and the Green's function stage, the spin loop of
// stages 2 and 3 (over the spin channels 1..nspin of the option; none with nspin 0), then 4 to
// 11, each within starting_point..ending_point and its own condition. A run starting
// at stage 2 or later reads the quasi-particle file first.
void run_stages(const input_options& o, const times_freqs& tf);

// The program: returns the exit status of a finished run (0); every failure is a fatal stop of
// all processes (status 1).
int quasiel_main();

}  // namespace sorvane::quasiel
