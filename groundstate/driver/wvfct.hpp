// The atomic and Hubbard wavefunctions of the k point being processed, for the options that use
// them.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::basis {

// (npwx npol, natomwfc) atomic wavefunctions of the current k point: one-atom occupations or
// Wannier projections only.
inline farray<std::complex<double>, 2> swfcatom;
// (npwx npol, Hubbard wavefunctions) Hubbard projectors: DFT+U with a projection other than
// "pseudo".
inline farray<std::complex<double>, 2> wfcU;

}  // namespace sorvane::basis
