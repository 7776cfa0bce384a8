// The simplified DFT+U term of the scattering region as extra nonlocal orbitals.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::cond_plus_u {

// Nothing without DFT+U. With simplified DFT+U: the table of the Hubbard parameters; with the
// "pseudo" projection nothing more (the term is in the nonlocal coefficients already); other
// projections, a noncollinear ground state and a Hubbard lead are refused; the orbitals of the
// "atomic" projection are not built yet and stop the run.
void plus_u_setup(const farray<int, 2>& natih, int region);

}  // namespace sorvane::cond_plus_u
