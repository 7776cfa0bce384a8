// The simplified DFT+U term of the scattering region as extra nonlocal orbitals.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::cond_plus_u {

// Nothing without DFT+U; a ground state with DFT+U stops the run ("plus_u_setup: not yet
// available"): its Hubbard orbitals are not built yet.
void plus_u_setup(const farray<int, 2>& natih, int region);

}  // namespace sorvane::cond_plus_u
