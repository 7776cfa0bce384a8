// The ground state of a loss run at k and k+q: the band calculation of the ground-state program
// on the k list of the saved run extended by k+q after every k, at the potential of the saved
// self-consistent run, in the loss scratch directory.
#pragma once

namespace sorvane {

// Resets the loaded model, points the scratch and wavefunction directories at
// lr_state::loss_tmp_dir, builds the list (lr_setup_nscf), then init_run, non_scf and punch
// ("all"): afterwards the data directory there holds the bands of k, k+q, k, k+q, ...
void lr_run_nscf();

// The band-solver settings and the extended k list: the small group of q first (lr_smallgq),
// the explicit list of the ground-state input or its Monkhorst-Pack grid, adapted to the small
// group, k+q after every k (weight 0), the spin doubling, then the pools (two points each, so
// that k and k+q stay together). Fatal ("lr_setup_nscf"): a spin count that does not match the
// spin treatment, more than 40000 points.
void lr_setup_nscf();

}  // namespace sorvane
