// The simplified DFT+U term of the scattering region as extra nonlocal orbitals.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::cond_plus_u {

// Nothing without DFT+U. With simplified DFT+U: the table of the Hubbard parameters; with the
// "pseudo" projection nothing more (the term is in the nonlocal coefficients already); other
// projections, a noncollinear ground state and a Hubbard lead are refused. With the "atomic"
// projection the term sum_mm' |P_m> (U/2)(delta_mm' - 2 n_mm') <P_m'| of every Hubbard atom of
// the scattering region, P_m = phi_m + sum_ib p(ib) beta_ib,m (S applied to the atomic
// wavefunction phi), becomes 2l+1 new orbitals after the atom's own (radial function: the
// atomic wavefunction, radius where |chi/r| falls to 1e-4 of its largest value) and the
// coefficients between them and the atom's projectors of the Hubbard l. natih(1, i) is the atom
// of orbital i. The atom's orbitals must lie wholly inside the region and its Hubbard sphere
// 1e-4 away from both ends.
void plus_u_setup(const farray<int, 2>& natih, int region);

}  // namespace sorvane::cond_plus_u
