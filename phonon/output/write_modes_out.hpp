// The printout of the displacement patterns of one representation.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Prints "Irreps are as follows:", the numbers of the first (at most four) modes
// mode_offset + 1 ... and then the values u(mu, mode_offset + 1 ... mode_offset + npert(irr))
// for mu = 1 ... 3 nat, four at most per line (for more than four patterns the values run on
// across the rows). The patterns are modes::u and the dimensions modes::npert.
void write_modes_out(int irr, int mode_offset);

// The same for the given patterns u (3 nat, 3 nat) and dimensions npert.
void write_modes_out(fview<const std::complex<double>, 2> u, fview<const int, 1> npert, int irr,
                     int mode_offset);

}  // namespace sorvane
