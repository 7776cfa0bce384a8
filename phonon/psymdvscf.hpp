// Symmetrization of the scalar components of a response quantity of one representation under
// the small group of q and, when an operation sends q to -q + G, under that operation combined
// with time reversal (the representation matrices modes::rep_sym and rep_sym_minus_q, the
// G vectors lr_symm_base::g_shift and g_shift_minus_q).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// dvtosym (local dense-grid planes, nspin_mag, npat): symmetrized in place (collinear
// components only). Nothing (and no communication) when nsymq is 1 and minus_q is false.
// Collective over the band group. Clock "psymdvscf".
void psymdvscf(int npat, int irr, fview<std::complex<double>, 3> dvtosym);

// The same on the whole grid (nr1x nr2x nr3x, nspin_mag, npat), on one process. Clock
// "symdvscf".
void symdvscf(int npat, int irr, fview<std::complex<double>, 3> dvtosym);

}  // namespace sorvane
