// The report of every step of swirl: the step table on standard output, the detailed printout
// (energies, eigenvalues, cell, positions, velocities, forces, stress, temperatures) on the
// report steps, one record per quantity in the trajectory files every iprint steps, and the
// running sums of the averages printed at the end of the run (printacc, declared with the run
// loop in cpr_loop.hpp).
#pragma once

#include <string_view>

#include "md/step/cprmain.hpp"

namespace sorvane::swirl {

// Steps summed into acc_this_run by this run.
inline int nfi_run = 0;

// The step report. Every process computes the volume, pressure and sums and prints the step
// table (only the I/O process keeps its standard output); the I/O process writes the detailed
// printout and, when tfile and nfi passed the last printed step (control_flags::nprint_nfi), the
// trajectory records.
void printout_new_x(const step_report_args& a);

// Adds the nine quantities to acc and acc_this_run (elements 1 .. 9) and counts the step.
// On the I/O process: opens file (trailing blanks removed) on unit with status "unknown" at its
// end (position "append"); a failed open is fatal (" open_and_append ").
void open_and_append_x(int unit, std::string_view file);

void update_accomulators(double ekinc, double ekin, double epot, double etot, double tempp,
                         double enthal, double econs, double press, double vol);

}  // namespace sorvane::swirl
