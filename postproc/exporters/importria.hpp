// importria: BerkeleyGW wavefunction (WFN) and density (RHO) files back into the data directory
// of a saved run. Namelist &input_importria (read by the I/O process, broadcast); the saved run
// is loaded and the files are checked against it (sizes, cell, k points, every Miller triple);
// the new G-vector list, k+G lists, eigenvalue and wavefunction files and the charge density are
// written into a staging directory beside the data directory (prefix + ".importria.save") and
// renamed into place only when every import has finished; a reduced band count is written into
// data-file.xml with them.
#pragma once

#include <string>

namespace sorvane::importria {

struct input {
  std::string prefix = "prefix";
  std::string outdir;  // SORVANE_TMPDIR, or "./"
  int real_or_complex = 2;
  bool wfng_flag = false;
  std::string wfng_file = "WFN";
  int wfng_nband = 0;  // 0, or not below the file's count: every band
  bool rhog_flag = false;
  std::string rhog_file = "RHO";
};

// errore "IMPORTRIA": "real_or_complex", "wfng_nband".
void check_input(const input& in);

// Counts the inversions (rotation minus the identity) of the loaded run: two or more are fatal;
// warns when the flavour does not suit the symmetry.
void check_inversion(int real_or_complex);

void importria_main();

}  // namespace sorvane::importria
