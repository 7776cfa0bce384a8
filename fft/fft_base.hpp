// The FFT layouts of a run: the dense grid (density and potentials) and the smooth grid
// (wavefunctions). The set-up sizes them, pstickset fills them, the G-vector generation reads
// their column maps.
#pragma once

#include "fft/fft_types.hpp"

namespace sorvane::fft_base {

inline fft_types::fft_dlay_descriptor dfft_dense;  // dense grid
inline fft_types::fft_dlay_descriptor dffts;       // smooth grid

}  // namespace sorvane::fft_base
