// Unit conversions of the force-constant tools that follow from the shared constants (Rydberg to
// cm^-1, THz and eV, the Boltzmann constant).
#pragma once

#include "numeric/constants.hpp"

namespace sorvane::tool_units {

inline constexpr double ev_to_cm1 = ry_to_cmm1 / rytoev;  // cm^-1 per eV
// Second radiation constant hc/k_B (cm K): h c nu / (k_B T) = c2 nu / T with nu in cm^-1.
inline constexpr double c2_cm_k = 1.0 / (k_boltzmann_ry * ry_to_cmm1);
// h nu / k_B in K for nu = 1 THz.
inline constexpr double thz_to_kelvin = 1.0 / (k_boltzmann_ry * ry_to_thz);

}  // namespace sorvane::tool_units
