// The CASINO export entry: after each converged SCF, with the command-line switch, the options
// file "tarvel2casino.dat" of the output directory is read (namelist inputpp) and the orbitals
// are written for CASINO.
#pragma once

#include <string>

namespace sorvane::casino_export {

// Options, kept for the whole run; every call reads the file again over the current values.
inline bool blip_convert = true;        // blip basis ("bwfn") rather than plane waves ("pwfn")
inline double blip_multiplicity = 1.0;  // density factor of the blip grid
inline bool blip_binary = true;         // binary blip file ("bwfn.data.b1")
inline bool blip_single_prec = false;   // 4-byte blip coefficients in the binary file
inline int n_points_for_test = 0;       // points per block of the blip accuracy test

// Stops for the runs the export cannot handle: several pools, band groups or images; spinors;
// and runs whose total energy the export cannot reproduce (DFT+U, ultrasoft or PAW species).
// Called before the first SCF when the switch is given, and again by the export.
void check_layout();

// Reads file (when it exists) on the image's I/O process and broadcasts the options; a read
// error is ignored (the values assigned before it stay), a multiplicity not above zero stops.
// Forces blip_binary false without blip_convert.
void read_options(const std::string& file);

}  // namespace sorvane::casino_export

namespace sorvane {

// Does nothing without the switch (casino_export_requested).
void tarvel2casino(int istep);

}  // namespace sorvane
