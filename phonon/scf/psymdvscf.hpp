// Symmetrization of a response quantity of one representation under the small group of q and,
// when an operation sends q to -q + G, under that operation combined with time reversal (the
// representation matrices modes::rep_sym and rep_sym_minus_q, the G vectors
// lr_symm_base::g_shift and g_shift_minus_q): the scalar components, the magnetization of a
// noncollinear magnetic system (an axial vector, reversed by time reversal) and the Fermi-energy
// shifts of the patterns.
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

// dvtosym as for psymdvscf with nspin_mag = 4: components 2 to 4 (the magnetization, x y z)
// symmetrized in place as an axial vector; an operation flagged in symm_base::t_rev reverses
// it. Collective over the band group. Clock "psym_dmag".
void psym_dmag(int npat, int irr, fview<std::complex<double>, 3> dvtosym);

// The same on the whole grid, on one process. Clock "sym_dmag".
void sym_dmag(int npat, int irr, fview<std::complex<double>, 3> dvtosym);

// fermi_shift (npertx): the Fermi-energy shifts of the npert(irr) patterns, symmetrized in
// place; the entries beyond npert(irr) become zero (unchanged when the group is the identity
// alone and there is no -q operation).
void sym_def(fview<std::complex<double>, 1> fermi_shift, int irr);

}  // namespace sorvane
