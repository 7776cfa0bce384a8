// Unit conversions of the force-constant tools, one value each (CODATA 2006, as the rest of the
// suite): Rydberg to THz, cm^-1 and eV, the Boltzmann constant, and what follows from them.
#pragma once

namespace sorvane::tool_units {

inline constexpr double ry_to_thz = 3289.8419608358563;         // THz per Ry
inline constexpr double ry_to_cm1 = 109737.31570111268;         // cm^-1 per Ry
inline constexpr double ry_to_ev = 13.605691930242388;          // eV per Ry
inline constexpr double ev_to_cm1 = ry_to_cm1 / ry_to_ev;       // cm^-1 per eV
inline constexpr double k_boltzmann_ry = 6.333630685659031e-6;  // Ry per K
// Second radiation constant hc/k_B (cm K): h c nu / (k_B T) = c2 nu / T with nu in cm^-1.
inline constexpr double c2_cm_k = 1.0 / (k_boltzmann_ry * ry_to_cm1);
// h nu / k_B in K for nu = 1 THz.
inline constexpr double thz_to_kelvin = 1.0 / (k_boltzmann_ry * ry_to_thz);

}  // namespace sorvane::tool_units
