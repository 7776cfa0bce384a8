// Hubbard stress of the simplified DFT+U scheme with the "atomic" projection (stres_hub), from
// the strain derivatives of the occupation matrices (dndepsilon).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// sigmah (3, 3) in Ry/bohr^3, symmetrized. Collective over the image. Fatal (routine
// "stres_hub"): a projection other than "atomic", lda_plus_u_kind 1, an asymmetry left after
// symmetrization above 1e-3 of the largest element (at least 1e-6; the pair is printed first).
void stres_hub(fview<double, 2> sigmah);

// dns (ldim, ldim, nspin, nat): derivative of the occupations for the strain component
// (ipol, jpol), bands fixed; summed over the pools and the processes of each pool.
void dndepsilon(int ipol, int jpol, int ldim, farray<double, 4>& dns);

}  // namespace sorvane
