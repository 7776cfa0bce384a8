// The wavefunction file of a saved run as the post-processing tools read it, and their end.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

namespace pp_wfc {
inline constexpr int iunwfc = 10;      // unit of the wavefunction file
inline long wfc_record_length = 0;     // nbnd * npwx * npol complex words: one k point
inline long atwfc_record_length = 0;   // natomwfc * npwx * npol
inline long hubwfc_record_length = 0;  // nwfcU * npwx * npol
// The saved run collected its wavefunctions into the data directory (set by the loader): the
// scratch file is then a copy that stop_pp removes, unless openfil_pp opened it.
inline bool wfc_collected = false;
}  // namespace pp_wfc

// The sizes of the loaded run that the record lengths follow from.
struct openfil_pp_inputs {
  long nbnd = 0;      // bands
  long npwx = 0;      // largest plane-wave count of any k point
  long npol = 1;      // spinor components
  long natomwfc = 0;  // atomic wavefunctions
  long nwfcU = 0;     // Hubbard wavefunctions
};

// Sets the record lengths and opens this process's tmp_dir + prefix + ".wfc" + suffix on
// pp_wfc::iunwfc, records of 2 * wfc_record_length 8-byte words (record = local k index).
// Clears pp_wfc::wfc_collected, so the file is kept. Fatal "file <prefix>.wfc not found" when
// this process's file is missing (nothing is created then).
void openfil_pp(const openfil_pp_inputs& run);

// Makes k point ik of this pool current for a post-processing tool: its plane waves sorted by
// |k + G| (kpoint_set::igk_k and ngk, kpoint_basis::npw and current_kpoint, gk the squares), the
// k point's spin in LSDA runs, and its bands read from the wavefunction file into evc (one
// record). Returns the plane-wave count.
int read_pp_kpoint(int ik, fview<double, 1> gk, std::span<std::complex<double>> evc);

// Closes the wavefunction file when open (deleting it when pp_wfc::wfc_collected), ends the
// process layout (collective) and ends the process with status 0.
[[noreturn]] void stop_pp();

}  // namespace sorvane
