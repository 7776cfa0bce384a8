// Readers of two older pseudopotential text formats, both with fixed-format records: the RRKJ3
// format of an older version of the suite's atomic code, and the format of the Vanderbilt
// ultrasoft generator (versions 1.0.0 to 7.9.9).
//
// Each fills a freshly nullified record from the file open on a unit; the dispatcher completes
// it afterwards (set_pseudo_upf copies the mesh into the species' grid). Every failure stops the
// run; a file that ends early names the file and the line.
#pragma once

#include "pseudo/pseudo_types.hpp"

namespace sorvane::read_uspp_module {

// RRKJ3 file on `iunps` (at its start) into the record of species `is` (>= 1).
void readrrkj(int iunps, int is, pseudo_types::pseudo_upf& upf);

// Vanderbilt file on `iunps` (at its start) into the record of species `is` (>= 1); sets the
// functional from the file's code and prints a framed report on unit 6.
void readvan(int iunps, int is, pseudo_types::pseudo_upf& upf);

}  // namespace sorvane::read_uspp_module
