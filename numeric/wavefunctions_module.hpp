// The wavefunctions of a run and the real-space work grids that go with them.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::wavefunctions_module {

using cplx = std::complex<double>;

inline farray<cplx, 2> evc;       // (plane waves * npol, bands) current wavefunctions
inline farray<cplx, 1> psic;      // (nnr) work grid
inline farray<cplx, 2> psic_nc;   // (nnr, npol) work grid of spinors
inline farray<cplx, 2> c0_bgrp;   // molecular dynamics: bands of this band group, this step
inline farray<cplx, 2> cm_bgrp;   // ... previous step
inline farray<cplx, 2> phi_bgrp;  // ... constraint work bands
inline farray<cplx, 2> cv0;       // ... empty states

// Frees, each only when allocated: cv0, c0_bgrp, cm_bgrp, phi_bgrp, psic_nc, psic, evc.
void deallocate_wavefunctions();

}  // namespace sorvane::wavefunctions_module
