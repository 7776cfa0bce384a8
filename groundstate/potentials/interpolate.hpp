// Transfer of real and complex functions between the dense FFT grid (density cut-off) and the
// smooth grid (wavefunction cut-off): Fourier truncation to the smooth sphere one way, zero
// filling the other. Without a separate smooth grid (gvecs::smooth_differs false) both are
// copies of nnr values. Collective over the band group (parallel FFTs).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// iflag <= 0: vs (smooth grid) from v (dense grid); iflag > 0: v from vs. v and vs may be the
// same storage (the smooth values then fill the start of it).
void interpolate(fview<double, 1> v, fview<double, 1> vs, int iflag);
// The same for complex functions; fatal "not allowed" in a Gamma-point run.
void cinterpolate(fview<std::complex<double>, 1> v, fview<std::complex<double>, 1> vs, int iflag);

}  // namespace sorvane
