// Bands aligned to atomic states, for an isolated atom with occupations prescribed state by
// state (one_atom_occupations): at every k point the first natomwfc bands are made the most
// atomic ones, each degenerate shell is rotated into combinations that each match one atomic
// wavefunction, and band i is put at the position of the atomic wavefunction it matches.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Rewrites the bands (evc with one k point, the wavefunction buffer otherwise) and
// band_set::et of every k point of the pool, from the S phi of the atomic wavefunctions in
// the "satwfc" buffer (record ik). Bands beyond natomwfc keep their positions (unless swapped
// in for a more atomic band). With iverbosity > 0 prints each band's energy (eV) and the
// moduli of its projections. Collective over the band group (mp_bands::bgrp_comm).
// Fatal (routine "new_evc"): "increase nbnd" (after printing both counts), "this atomic wfc
// already used", "projections of degenerate bands on their atomic wavefunctions are singular"
// (code: the first band of the group).
void new_evc();

// Modified Gram-Schmidt on the n columns of v (n x n, column-major): orthonormal columns, the
// first keeping its direction. Fatal (routine "orthogonalize_vects") on a column that is
// linearly dependent on the previous ones (code: the column).
void orthogonalize_vects(int n, fview<std::complex<double>, 2> v);

}  // namespace sorvane
