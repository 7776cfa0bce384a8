// DFT+U set-up: the Hubbard species and shells, the offsets of each atom's Hubbard states among
// the atomic wavefunctions and the Hubbard projectors, the spin rotations of the symmetry
// operations, the nominal shell occupations; the copy of the Hubbard columns into basis::wfcU
// and the clean-up. Everything is replicated: no communication.
#pragma once

#include <complex>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// Fills module ldaU from its switches and parameters: has_hubbard, hubbard_l, hubbard_lmax
// (full kind: U = 1e-14 for a Hubbard species without U, default J ratios), atwfc_offset,
// hubwfc_offset, nwfc_hub, and d_spin_ldau for the full kind in noncollinear runs. psd: the
// element symbol of each species. Fatal (routine "init_lda_plus_u", code 1): "lda_plus_u_kind
// should be 0 or 1", "full LDA+U not implemented with pseudo projection type", "full LDA+U does
// not support Hubbard_alpha calculation", "lda_plus_u calculation but Hubbard_l not set",
// "Hubbard_l should not be > 3"; "wrong number of wavefunctions" (routine "offset_atom_wfc").
void init_lda_plus_u(std::span<const std::string> psd, bool noncolin);

// offset(na): states of all atomic wavefunctions (hubbard_only: of the Hubbard shells only)
// before atom na's Hubbard states, -99 when it has none; counter: the total. A Hubbard species
// whose atom has no occupied wavefunction of its Hubbard l: fatal "wrong offset" (routine
// "offset_atom_wfc", code: the atom).
void offset_atom_wfc(bool hubbard_only, farray<int, 1>& offset, int& counter);

// Copies the Hubbard columns of wfcatom (atomic wavefunctions of one k point in the layout of
// atwfc_offset, as many rows as basis::wfcU) into their columns of basis::wfcU; twice 2l+1 per
// atom when noncolin.
void copy_u_wfc(fview<const std::complex<double>, 2> wfcatom, bool noncolin = false);
// The same into the columns of wfcu instead of basis::wfcU.
void copy_u_wfc(fview<const std::complex<double>, 2> wfcatom, bool noncolin,
                fview<std::complex<double>, 2> wfcu);

// ldaU::d_spin_ldau(:, :, isym) = the spin rotation of crystal operation isym, combined with
// i sigma_y conj() for operations with time reversal.
void comp_dspinldau();

// Frees wfcU and, when flag, the offsets, q_ae and q_ps.
void deallocate_ldau(bool flag);

// Nominal number of electrons in the Hubbard shell of element psd (leading blanks ignored).
// Fatal "pseudopotential not yet inserted" (routine "hubbard_occ", code 1) for other symbols.
double hubbard_occ(std::string_view psd);

}  // namespace sorvane
