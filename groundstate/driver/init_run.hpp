// Initialization of a ground-state calculation after the set-up: the projector counts, the FFT
// grids and G vectors, the summary and the memory estimate, every array of the plane-wave
// data, the band arrays, the work buffers, the position-dependent terms of the Hamiltonian, the
// starting potential, the screened coefficients and the starting wavefunctions. After an ionic
// move hinit1 rebuilds what depends on the positions.
#pragma once

namespace sorvane {

// nh of each species, nh_max, l_max_beta, nbeta_max, nkb and nkb_ultrasoft from the species'
// records and the atoms.
void pre_init();

// The whole initialization, once per calculation, after setup. Collective over the image.
void init_run();

// Tables of the species, plane waves of the pool's k points, structure factors, local potential
// and core charge, real-space lists when asked for.
void hinit0();

// The position-dependent terms again after an ionic move (after the extrapolation of density
// and wavefunctions, which rebuilds the structure factors and the core charge).
void hinit1();

// The screened non-local coefficients for the current SCF potential (dfunct::newd on the run's
// records).
void newd();

}  // namespace sorvane
