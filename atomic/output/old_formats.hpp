// The older text formats of atomforge's pseudopotentials: RRKJ3 (multi-projector
// norm-conserving and ultrasoft), the old norm-conserving semilocal format (numeric, read also
// in its analytic form) and the CPMD numeric format (written only).
//
// The writers run on the root process on a unit connected by atomforge_writeout and stop at the
// first failing record, naming the file. The readers are the test readers of iswitch 2: they
// read on the root into the atomic-code state and broadcast it; their parsing is the line
// reader of pseudo/line_cursor.hpp.
#pragma once

#include <string>

namespace sorvane {

// RRKJ3 file of a pseudotype 2 or 3 generation on `unit`.
void write_rrkj(int unit);

// Reads file_pseudo as RRKJ3 into the state (pseudotype, functional, grid, generation states,
// projectors, coefficients, augmentation, local potential, charges, pseudo-wavefunctions).
// `ios` is 0 after a complete read and the status of the failing read otherwise (the values not
// read keep what they held); a blank file_pseudo leaves everything, `ios` included, untouched.
// A missing file, a pseudotype other than 2 or 3 and a grid that does not rebuild stop the run.
void read_pseudo_rrkj3(int& ios);

// Old norm-conserving file (numeric form) of the configuration under test on `unit`.
void write_pseudo(int unit);

// Reads the old norm-conserving file `file` (numeric or analytic form) into the state: grid,
// functional name `dft` (out), lmax, lloc, zval, nlcc, rho_core, vsemilocal (semilocal minus
// local), vloc_ps. Every failure stops the run.
void read_pseudo_ncpp(const std::string& file, std::string& dft);

// CPMD numeric file of a pseudotype 1 generation on `unit`.
void write_cpmd(int unit);

// The CPMD codes of functional `name` (made the current one): exchange, correlation, gradient
// exchange, gradient correlation (indices 2 and 3 of the last exchanged).
void which_cpmd_dft(const std::string& name, int& iexch, int& icorr, int& igcx, int& igcc);

}  // namespace sorvane
