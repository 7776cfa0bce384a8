// Gram-Schmidt orthonormalisation of the states of swirl with the overlap operator
// S = 1 + sum |beta_i> qq_ij <beta_j| of the ultrasoft species, spin by spin in the order of the
// state index, the projections kept consistent with the new coefficients.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// betae (ngwx, nkb): the projectors with their phases (vkb); bec (nkbx, nbspx_bgrp) the
// projections of the band group's states, c (ngwx, nbspx_bgrp) their coefficients. On return
// every held state is S-orthonormal to the earlier states of its spin and S-normalised, and its
// column of bec holds its projections. A state whose S-norm vanishes after the subtraction (a
// state linearly dependent on the earlier ones) stops the run (" gram ", naming the state).
// Collective over the band group and the band groups. Timer "gram".
void gram_bgrp(fview<const std::complex<double>, 2> betae, fview<double, 2> bec, int nkbx,
               fview<std::complex<double>, 2> c, int ngwx);

}  // namespace sorvane
