// Symmetrization of the response of the density (and of the magnetization) to a uniform
// electric field along the three lattice directions a_1, a_2, a_3 with the operations of the
// crystal: the field index is rotated with the integer matrices of the operations (crystal
// axes), the magnetization as an axial vector in addition.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// dvsym (nr1x nr2x nr3x whole dense grid, nspin_mag, 3): the imaginary part of the charge (and
// collinear spin) components is dropped; with more than one operation each of them becomes the
// group average sum_S s(ipol, jpol, S) f_jpol(S^-1 r) / nsym. One process, no communication.
void syme(fview<std::complex<double>, 3> dvsym);

// The same for the magnetization components 2, 3, 4 of a noncollinear run (nspin_mag = 4):
// rotated as an axial vector (improper operations and time reversal reverse it).
void sym_dmage(fview<std::complex<double>, 3> dvsym);

// dvtosym (local dense-grid planes nnr, nspin_mag, 3): gathered on every process of the band
// group, symmetrized by syme (resp. sym_dmage), this process's planes kept. Clocks "psyme",
// "psym_dmage".
void psyme(fview<std::complex<double>, 3> dvtosym);
void psym_dmage(fview<std::complex<double>, 3> dvtosym);

}  // namespace sorvane
