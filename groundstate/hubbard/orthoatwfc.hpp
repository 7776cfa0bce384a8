// Atomic and Hubbard projector wavefunctions of every k point of the pool: S applied to the
// atomic wavefunctions, optionally Loewdin-orthonormalized, kept in the "satwfc" buffer, and the
// Hubbard projectors (basis::wfcU) chosen by ldaU::u_projection, kept in the "hub" buffer when
// the pool has more than one k point.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// S phi of all atomic wavefunctions of each k point of the pool (Loewdin-orthonormalized when
// orthonormalize) into record ik of the "satwfc" buffer. Collective over the band group.
void orthoatwfc(bool orthonormalize);

// The Hubbard projectors of each k point by ldaU::u_projection ("atomic": S phi; "ortho-atomic":
// Loewdin-orthonormalized S phi; "norm-atomic": S phi_a / sqrt(<phi_a|S|phi_a>); "file": read
// from the "hub" file of an earlier run, see below; "pseudo": nothing) into basis::wfcU, saved as
// record ik of the "hub" buffer when the pool has several k points. Prints the chosen kind. Fatal
// (routine "orthoatwfc"): " this U_projection_type is not valid", "Hubbard projector file not
// found: "
// + its name, "Gamma-only calculation for this case
// not implemented". Collective over the band group.
void orthouwfc();

// The Hubbard projector file ("hub", work_buffers::hub), one per process: direct-access
// records of hub.nword = npwx * nwfc_hub * npol complex words (two 8-byte reals each),
// record ik for k point ik of the pool (1..nks), holding S applied to the nwfc_hub
// Hubbard projectors of that k point as a column-major (npwx npol, nwfc_hub) block: this
// process's plane waves of the k point in rows 1..ngk(ik) (the second spinor component from
// row npwx + 1), in the order of igk_k, the rest zero; the columns ordered by atom and
// offset as ldaU::offset_atom_wfc numbers them. A writer opens it with
// buffers::open_buffer(hub.unit, hub.extension, hub.nword, 1) and stores each record with
// buffers::save_buffer; a run reading it must have the same pools, processes, cut-off and
// Hubbard species. Its name: wfc_dir + prefix + ".hub" + the process suffix.
std::string hub_file_name();

// Record ik of the "hub" buffer (its file written by an earlier run, or the records held in
// memory) into the first npwx npol * nwfc_hub entries of wfcU. Fatal (routine
// "read_hub_projectors"): the buffer opened for another record length, wfcU too small; a
// missing record or a file of another record length (routine "get_buffer").
void read_hub_projectors(int ik, fview<std::complex<double>, 2> wfcU);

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
