// The augmentation charge of the ultrasoft and PAW schemes added to a density on the dense
// grid, and the band-summed projections becsum rebuilt from the stored wavefunctions.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// rho (nnr, nspin_mag) += the augmentation charge: in real space with tqr, otherwise in
// reciprocal space. Nothing when no species has augmentation (uspp::okvan false).
void addusdens(fview<double, 2> rho, bool tqr);
// The reciprocal-space form; timer "addusdens".
void addusdens_g(fview<double, 2> rho);

// Rebuilds uspp::becsum from the wavefunctions of every k point of the pool (iflag 1: the
// occupations are recomputed first). Nothing when okvan is false; timer "compute_becsum".
void compute_becsum(int iflag);

}  // namespace sorvane
