// Atomic and Hubbard projector wavefunctions of every k point of the pool: S applied to the
// atomic wavefunctions, optionally Loewdin-orthonormalized, kept in the "satwfc" buffer, and the
// Hubbard projectors (basis::wfcU) chosen by ldaU::u_projection, kept in the "hub" buffer when
// the pool has more than one k point.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// S phi of all atomic wavefunctions of each k point of the pool (Loewdin-orthonormalized when
// orthonormalize) into record ik of the "satwfc" buffer. Collective over the band group.
void orthoatwfc(bool orthonormalize);

// The Hubbard projectors of each k point by ldaU::u_projection ("atomic": S phi; "ortho-atomic":
// Loewdin-orthonormalized S phi; "norm-atomic": S phi_a / sqrt(<phi_a|S|phi_a>); "file": read
// from the "hub" buffer; "pseudo": nothing) into basis::wfcU, saved as record ik of the "hub"
// buffer when the pool has several k points. Prints the chosen kind. Fatal (routine
// "orthoatwfc"): " this U_projection_type is not valid", "Gamma-only calculation for this case
// not implemented". Collective over the band group.
void orthouwfc();

// Loewdin step: with O = wfc^H swfc over the first npw rows (all rows when noncollinear), summed
// over the band group, swfc becomes swfc O^(-1/2) (normalize_only: O reduced to its diagonal),
// i.e. S applied to functions that are orthonormal with S. wfc and swfc: (rows, >= m).
void ortho_swfc(int npw, bool normalize_only, int m, fview<const std::complex<double>, 2> wfc,
                fview<std::complex<double>, 2> swfc);

// wfcatom(npwx * 2, natomwfc): the atomic wavefunctions of k point ik as pure spin-up and pure
// spin-down spinors: for each wavefunction (spin-orbit pairs averaged into the j = l + 1/2 one)
// the 2l + 1 up states, then the 2l + 1 down states. Fatal "internal error: too many wfcs"
// (routine "atomic_wfc_nc"), "internal error: some wfcs were lost " (routine
// "atomic_wfc_nc_updown").
void atomic_wfc_nc_updown(int ik, fview<std::complex<double>, 2> wfcatom);

}  // namespace sorvane
