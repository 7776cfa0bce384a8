// The atomic orbitals of the pseudopotentials at one k point, as plane-wave vectors: the
// starting bands, the DFT+U and Wannier projectors and the Hubbard force terms are built on them.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// wfcatom(1..npwx, 1..npol, 1..natomwfc) = the atomic orbitals of all atoms (atom order, within
// an atom its wavefunctions with occupation >= 0, within one its m components) at the ngk(ik)
// plane waves k + G of igk_k(:, ik): i^l Y_lm(k+G) chi(|k+G|) exp(-i (k+G).tau), chi
// interpolated from interpolation_tables::tab_at. Noncollinear species give each function along
// the starting direction and the opposite one; spin-orbit species their spin-angle functions.
// Rows beyond ngk(ik) are zero. Collective over the band groups (plane waves shared out, result
// summed over them). A count other than band_set::natomwfc is fatal.
void atomic_wfc(int ik, fview<std::complex<double>, 3> wfcatom);

}  // namespace sorvane
