// The one test of a G vector against a cut-off sphere, shared by the stick counts, the FFT grid
// sizes and the G-vector generation so that all three keep the same vectors.
#pragma once

#include <cmath>

namespace sorvane::fft_support {

// Relative allowance on the cut-off. Symmetry partners have the same |G|^2 in exact arithmetic
// but may differ in the last bits when computed from different Miller indices; a vector whose
// true |G|^2 equals the cut-off (hexagonal c/a = 1.6 at 16, cubic shells at integer cut-offs)
// would otherwise be kept or dropped by rounding, splitting its orbit. The allowance is far
// above rounding (1e-16 relative) and far below any gap between distinct shells near a cut-off.
inline constexpr double cutoff_tolerance = 1.0e-10;

// True when the squared modulus g2 lies inside the closed sphere |G|^2 <= gcut, within the
// relative allowance. Both in the same units (squared reciprocal-lattice units).
inline bool inside_cutoff(double g2, double gcut) {
  return g2 <= gcut + cutoff_tolerance * std::abs(gcut);
}

}  // namespace sorvane::fft_support
