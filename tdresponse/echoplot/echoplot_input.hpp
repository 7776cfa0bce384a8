// The input of echoplot: namelist lr_input, the choice of branch and the checks of each branch.
#pragma once

#include <string>

#include "platform/namelist.hpp"

namespace sorvane::echoplot {

// Fatal errors of the program itself carry this routine name.
inline constexpr const char* routine = "lr_calculate_spectrum";

struct echoplot_input {
  int itermax = 1000;   // length of the chain used (the steps beyond those read are extrapolated)
  int itermax0 = 1000;  // coefficients taken from each file
  int itermax_actual = 0;            // overwritten by the step count of each file
  std::string extrapolation = "no";  // "no", "constant", or anything else: oscillating
  double start = 0.0;                // first grid point, in the unit of `units`
  double end = 2.5;                  // the grid runs while below this
  double increment = 0.001;          // grid step
  int ipol = 1;                      // 1..3: one direction; above 3: all three
  std::string outdir = "./";
  std::string prefix = "tarvel";
  double epsil = static_cast<double>(0.02f);  // Lorentzian broadening, Ry
  int sym_op = 0;     // 0: one file per direction; 1: direction 1 stands for all three
  int verbosity = 0;  // extra analysis: static tensor, integrals, peaks, colour, integral test
  int units = 0;      // 0 Rydberg, 1 electron-volt, 2 wavelength in nm
  double omeg = -1.0, omegmax = -1.0, delta_omeg = -1.0;  // former names of start, end, increment
  std::string td = "lanczos";  // "davidson" or "david": the Davidson branch
  std::string eign_file = "tarvel.eigen";
  bool eels = false;  // the coefficients come from the loss program
};

// The group lr_input over the fields of `in`.
namelist::group lr_input_group(echoplot_input& in);

// Texts of the input without their trailing blanks, as every comparison takes them.
void trim_texts(echoplot_input& in);

// td selects the Davidson branch.
bool davidson_branch(const echoplot_input& in);

// What the checks of the Lanczos branch derive.
struct lanczos_setup {
  int n_ipol = 1;        // directions handled: 1 or 3
  std::string data_dir;  // directory of the coefficient and .beta_term files, ending in "/"
};

// The checks of the Lanczos branch, in order, with their report lines on unit 6: extrapolation
// needs more than 150 coefficients, the data directory, the directions, the symmetric reading,
// the chain length, the units, the former grid names; then the grid itself. Fatal errors stop
// the run before any file is written.
lanczos_setup check_lanczos_input(echoplot_input& in);

// The grid must end. `counted` (the Davidson branch, which counts its points): finite ends and
// a step other than zero. Otherwise (the Lanczos branch, which steps while below end): ends
// that are not infinite (a NaN one gives no point), a finite step, positive when start is below
// end, and with `wavelengths` (units 2 without eels) a start that is not 0 or below.
void check_grid(const echoplot_input& in, bool wavelengths, bool counted);

}  // namespace sorvane::echoplot
