// Unit conversions of lambda and harmfree. Both programs keep the short constants their output
// has always been computed with, not the shared ones of the other force-constant tools.
#pragma once

namespace sorvane::tool_units {

// lambda: Rydberg to THz for the mode frequencies, held in single precision (3289.828f).
inline constexpr double ry_to_thz_lambda = static_cast<double>(3289.828f);
// lambda: h nu / k_B in K for nu = 1 THz, for the logarithmic average of the frequencies.
inline constexpr double thz_to_kelvin = 47.9924;

// harmfree: cm^-1 per eV, eV per Ry, the second radiation constant hc/k_B (cm K) and the
// Boltzmann constant (Ry per K).
inline constexpr double ev_to_cm1 = 8065.5;
inline constexpr double ev_per_ry = 13.6058;
inline constexpr double c2_cm_k = 1.4388403602807343;
inline constexpr double k_boltzmann_ry = 6.3333284334622e-06;

}  // namespace sorvane::tool_units
