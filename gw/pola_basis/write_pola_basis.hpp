// The polarizability basis in real space: each vector w_k of "wiwjwfc_red", or the Coulomb
// potential v w_k it generates, at this process's points of the dense grid, one record per
// vector in the per-process direct-access file "basis2full" (Coulomb form) or "basis2simple"
// (plain form). Two vectors share one complex transform ("Wave" on the smooth grid); with a
// smooth grid smaller than the dense one the values beyond the smooth grid's points are zero.
#pragma once

namespace sorvane::wannier_gw {

// Records 1 .. numpw of the basis file to real space. simple false: multiplied by the Coulomb
// factor first (vg_q, or the truncated factor / omega with l_truncated_coulomb), "basis2full";
// true: as they are, "basis2simple". Record k holds vector k, fft_base::dfft_dense.nnr reals.
// Collective (the transforms); every process writes its own file.
void write_pola_basis(int numpw, bool simple);

}  // namespace sorvane::wannier_gw
