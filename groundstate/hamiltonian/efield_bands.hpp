// The bands a finite-field run keeps beside the current ones while it diagonalizes: a copy of
// the bands before diagonalization and the bands of the neighbouring k points of each string.
// Allocated by c_bands_efield for its loop, filled by diag_bands, read by the field operator.
#pragma once

#include <complex>

#include "platform/farray.hpp"
#include "pseudo/becmod.hpp"

namespace sorvane::bp {

inline farray<std::complex<double>, 2> evcel;   // (npwx npol, nbnd) bands before diagonalization
inline farray<std::complex<double>, 3> evcelm;  // (npwx npol, nbnd, 3) previous point of string
inline farray<std::complex<double>, 3> evcelp;  // (npwx npol, nbnd, 3) next point of string
inline farray<std::complex<double>, 2> fact_hepsi;  // (nks, 3) field-operator factors
inline becmod::bec_type bec_evcel;                  // projections of evcel (ultrasoft runs)

}  // namespace sorvane::bp
