// The k-point book-keeping of a response run: the response k points (qpoint::nksq), the
// plane-wave lists of the ground-state k points, the record lengths of the wavefunction, d0psi
// and restart files, the occupied-band counts and the shift alpha_pv. A loss run pairs k
// (odd positions of the pool's list) with k+q (even positions), and gets the phases of q and
// the projections of the orbitals at k for the ultrasoft terms.
#pragma once

namespace sorvane {

// Once per run, after lr_readin and before lr_alloc_init.
void lr_init_nfo();

}  // namespace sorvane
