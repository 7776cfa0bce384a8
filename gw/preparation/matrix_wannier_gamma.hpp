// The periodic position matrices of the valence states of one spin at the Gamma point,
// Z_a(i, j) = <psi_i| exp(i G_a r) |psi_j> with G_a = 2 pi / L_a along cell axis a, summed over
// the smooth real-space grid from the states of "real_whole", nset states at a time.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// z(nbnd, nbnd, 6): z(i, j, a) = Re Z_a(i, j), z(i, j, a + 3) = Im Z_a(i, j) for i, j up to
// num_nbndv(is); (i, j) and (j, i) get the same value, the rest is left alone. option has no
// effect. Collective over the FFT layout.
void matrix_wannier_gamma_big(fview<double, 3> z, int is, int nset, int option);

}  // namespace sorvane::wannier_gw
