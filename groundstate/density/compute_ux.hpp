// The fixed quantization axis of the noncollinear gradient correction.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane {

// When the starting moments m_loc(3, nat) of all magnetized atoms lie along one axis (opposite
// ones included), ux = the unit vector of the first magnetized atom and noncollin_module::lsign
// = true, reported on the output; otherwise ux = 0 and lsign = false.
void compute_ux(fview<const double, 2> m_loc, std::array<double, 3>& ux, int nat);

}  // namespace sorvane
