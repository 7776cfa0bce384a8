// The wavefunction file of a saved run as the post-processing tools read it, and their end.
#pragma once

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

// Closes the wavefunction file when open (deleting it when pp_wfc::wfc_collected), ends the
// process layout (collective) and ends the process with status 0.
[[noreturn]] void stop_pp();

}  // namespace sorvane
