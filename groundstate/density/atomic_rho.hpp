// Superposition of the free atoms' valence charges on the dense grid.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// rhoa(nnr, nspina) = sum over the atoms of the radial atomic charge of their species, by the
// shell transforms of the radial charge and the structure factors: nspina 1 the total; 2 up
// and down by each species' starting magnetization; 4 the total and the magnetization along
// each species' angles. Warnings for a negative or imaginary result, which is kept (real
// part). Collective over the band group.
void atomic_rho(fview<double, 2> rhoa, int nspina);

}  // namespace sorvane
