// The summary of a loss run: the cell, the functional, the atoms, q, the small group of q with
// its operations, the grids, the k and k+q points and the pseudopotentials.
#pragma once

namespace sorvane {

// On standard output (the image's root), flushed at the end.
void lr_summary();

}  // namespace sorvane
