// Symmetrization of the PAW projection sums and D coefficients over the crystal operations (the
// first-order projection sums of linear response: response/paw_dsymmetry.hpp).
//
// The (l,m) indices of each pair of projector functions are rotated with the rotation matrices
// of the real harmonics (symm_base::d1, d2, d3, l <= 3) and each atom is replaced by its image.
// Every routine is collective over the image: each process rotates the atoms of its block and
// the sum over the image completes the result; atoms of non-PAW species come out zero (except
// when nothing is done for a single operation).
#pragma once

#include "platform/farray.hpp"

namespace sorvane::paw_symmetry {

// Projection sums in the becsum layout (off-diagonal pairs carry both orderings), (nh_max
// (nh_max+1)/2, nat, nspin); with nspin 4 and magnetization the components 2..4 rotate as an
// axial vector, reversed by operations with time reversal. Nothing for nsym = 1.
void paw_symmetrize(farray<double, 3>& becsum);
// The same for D coefficients, which carry no factor on off-diagonal pairs.
void paw_symmetrize_ddd(farray<double, 3>& ddd);

}  // namespace sorvane::paw_symmetry
