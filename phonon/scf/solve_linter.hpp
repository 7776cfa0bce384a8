// The self-consistent linear-response cycle of one irreducible representation at the current q:
// the Sternheimer equation at every response k point and pattern with the bare perturbation plus
// the response potential of the previous iteration, the response density, its potential and
// the modified Broyden mixing, until the residual is below npat tr2_ph / npol; a recover record
// after every iteration; then the ultrasoft part of the dynamical-matrix term, the response
// potential file and the core-correction term.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// drhoscf (nnr dense, nspin_mag, npat): out, the response density of the patterns mode_offset +
// 1 .. mode_offset + npat (smooth-grid values in the leading entries of each column, summed over
// the pools). control_ph::scf_converged tells whether the cycle converged. Returns at once when
// the restart code read at start-up is above 20. Collective over the image.
void solve_linter(int irr, int mode_offset, int npat, fview<std::complex<double>, 3> drhoscf);

}  // namespace sorvane
