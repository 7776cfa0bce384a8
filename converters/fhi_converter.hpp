// potconvd: a norm-conserving pseudopotential tabulated by FHI98PP (or in the ABINIT format of
// code 6, the same table behind an ABINIT header) into the unified format version 2. The
// semilocal channels become Kleinman-Bylander projectors; the user gives what the file lacks.
#pragma once

#include <string>

#include "platform/farray.hpp"
#include "pseudo/pseudo_types.hpp"

namespace sorvane::fhi {

// One channel of the table (Hartree units, radii in bohr).
struct angular_comp {
  farray<double, 1> pot, wfc, grid;
  double amesh = 0.0;
  int nmesh = 0;
  int lchan = 0;
};

extern std::string info_line;  // first line of an ABINIT file; blank for a plain FHI file
extern double zatom, zion, zval;
extern int format_code, xc_code, header_mesh, lmax, lloc;
extern farray<angular_comp, 1> comp;  // (0:lmax)
extern bool nlcc;
extern farray<double, 1> rho_atc;

// Reads the open file into the module; bad input stops through errore ("read_fhi", status 1).
void read_fhi(int unit);
// Fills the cleared record from the module and the answers on standard input.
void convert_fhi(pseudo_types::pseudo_upf& upf);

// The program: file from the argument or the prompt, output beside it with ".UPF" added.
int run_potconvd();

}  // namespace sorvane::fhi
