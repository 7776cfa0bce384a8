// The reports of the phonon program: the summary of what a q point computes (phq_summary) and
// the timer report in its fixed order of labels (print_clock_ph). Both write on the report unit.
#pragma once

namespace sorvane {

// The system, thresholds, cell, atoms, q and its symmetry, grids, k points, electric-field tasks
// and the representations with their state. With the Gamma tricks a representation reported
// "Calculated using asr" or "... symmetry" is marked done.
void phq_summary();

// The timers of the phonon program by section.
void print_clock_ph();

}  // namespace sorvane
