// The states of a region in real space: the density of every Bloch state of the left lead (a
// complex-band run) or scattering state of the scattering region (a transmission run) on the
// dense grid (with the augmentation charge of ultrasoft and PAW species, from the state's
// projections on the region's orbitals), its average over the cross section as a function of z,
// the running charge of the scattering states and the XSF file of each state.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_scat_states {

using cplx = std::complex<double>;

// psi: (D + 2 ntot, nchan) state vectors in the order of cond_orders (rows D+1.. the outgoing
// lead amplitudes of scattering states, zero for Bloch states); coef (nchan, nchan) the
// incoming amplitudes of scattering states; right: states moving (or coming in) left to right.
void scat_states_plot(int ik, int ie, int norb, int nocros, int nchan, const farray<cplx, 2>& psi,
                      const farray<cplx, 2>& coef, bool right);

}  // namespace sorvane::cond_scat_states
