// Reports of the conductance program printed outside the computing steps: the run summary and
// the timers.
#pragma once

namespace sorvane::cond_reports {

// The run summary: run mode, spin treatment, grid, energies, k points and, per region, the
// orbital counts, the orbital table and (up to 80 orbitals) the slab table.
void cond_out();
// The timers of the program, on the root of the run (the other processes' output goes to
// /dev/null first).
void print_clock_ballistra();

}  // namespace sorvane::cond_reports
