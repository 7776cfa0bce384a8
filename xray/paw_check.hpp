// The diagnostic report on the reconstruction data of the absorbing species, printed after the
// projector set-up when the verbosity is high: channels per species and per angular momentum,
// the duality of projectors and pseudo partial waves, norms inside the spheres, and the
// eigenvalues of the overlap of the pseudo partial waves of each angular momentum (small ones
// mean nearly dependent partial waves). Nothing is changed.
#pragma once

namespace sorvane::absorbix {

void check_paw_projectors(int xiabs);

// Eigenvalues e (ascending) and eigenvectors v (columns) of the symmetric n x n matrix h
// (leading dimension ldh, not changed), computed on the root of the band group and broadcast
// over it.
void rdiagh(int n, const double* h, int ldh, double* e, double* v);

}  // namespace sorvane::absorbix
