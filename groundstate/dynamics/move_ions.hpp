// The ionic step of the ground-state program: one BFGS step on the positions (and the cell),
// or one step of a dynamics integrator; the follow-up SCF runs of a converged relaxation (a
// zero-magnetization re-check, a final SCF with the G vectors of the relaxed cell); and the
// printout of the positions as input-style blocks.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

namespace ions_mover {
// Kept from one ionic step to the next.
inline bool recheck_magnetization = true;  // a zero-magnetization end point is tested once more
inline bool recheck_cell = true;           // a converged variable-cell run ends with a final SCF
inline bool restart_from_starting_magnetization = false;  // set and cleared within one step
inline bool final_cell_scf = false;                       // set and cleared within one step
inline farray<double, 2> cell_force_matrix(3, 3);  // generalized cell force for the optimizer
}  // namespace ions_mover

// One ionic step (run_step counts from 1). The move is computed on the image's I/O process and
// broadcast over the image; every process calls it. Sets control_flags::ions_converged, and
// ionic_loop::ions_failed when the optimizer gave up.
void move_ions(int run_step);

// The positions (and with print_lattice the cell) in the units of the input cards; with
// print_final framed by "Begin final coordinates" / "End final coordinates". I/O process only.
void output_tau(bool print_lattice, bool print_final);

}  // namespace sorvane
