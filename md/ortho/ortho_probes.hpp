// The start-up probes of the ortho grid, the square process grid (mp_diag) on which the
// constraint matrices of each spin are distributed: mesure_mmul_perf fixes the grid as p x p
// processes, p = floor(sqrt(P)) but at most the number of states, and times one distributed
// product on it; mesure_diag_perf chooses the distributed eigensolver.
#pragma once

namespace sorvane::orthogonalize_base {

inline bool ortho_diag_parallel = false;

// n: the states of the larger spin. Collective over the band group (mp_bands::bgrp_comm); the
// whole run rebuilds its grids together. The I/O process prints the timing and the grid.
void mesure_mmul_perf(int n);
// ortho_diag_parallel = true: the grid always exists, and the distributed solver is used.
void mesure_diag_perf(int n);

}  // namespace sorvane::orthogonalize_base
