// Plane-wave dimensions of the run that the initialization fixes: the largest number of plane
// waves of a k point and the plane-wave work arrays of the k point being processed; the atomic
// and Hubbard wavefunctions of the options that use them.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::wvfct {

inline int npwx = 0;             // largest number of plane waves of a k point over all pools
inline farray<int, 1> igk;       // (npwx) G indices of the plane waves of the current k point
inline farray<double, 1> g2kin;  // (npwx) their kinetic factors |k+G|^2 (tpiba2)

}  // namespace sorvane::wvfct

namespace sorvane::basis {

// (npwx npol, natomwfc) atomic wavefunctions of the current k point: one-atom occupations or
// Wannier projections only.
inline farray<std::complex<double>, 2> swfcatom;
// (npwx npol, Hubbard wavefunctions) Hubbard projectors: DFT+U with a projection other than
// "pseudo".
inline farray<std::complex<double>, 2> wfcU;

}  // namespace sorvane::basis
