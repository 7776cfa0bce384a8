// Set-up of an atomforge run after the input: functional checks, the angular table, the links
// between generation, test and all-electron states, the local channel, cleared accumulators and
// the output file names; and the core/valence split of the all-electron density.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

void atomforge_setup();
// sl3(a, b, c) = integral over [-1, 1] of P_a P_b P_c, for 0 <= a, b, c <= 2 lmax.
void set_sl3(farray<double, 3>& sl3, int lmax);
// rhoc from the core states, rhov per spin from the others (4 pi r^2 n).
void set_rc_rv();

}  // namespace sorvane
