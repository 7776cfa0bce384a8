// absorbtune: one cross-section file of absorbix ("xanes.dat" layout: four header lines, then
// rows of energy in eV and cross section) transformed into a new file beside it: the occupied
// states removed below an energy zero, an L2,3 curve built from an L2 curve, or a
// Lorentzian convolution of constant or energy-dependent width. Serial; it starts no parallel
// environment, and every error ends it with status 1.
#pragma once

#include <string>
#include <vector>

#include "platform/namelist.hpp"

namespace sorvane::absorbtune {

struct manip_input {
  std::string cross_section_file;           // the file to process, also the stem of the output name
  std::string option;                       // "cut_occ_states", "add_L2_L3" or "convolution"
  double xe0 = 0.0;                         // energy zero, eV
  bool shift_spectrum = false;              // cut_occ_states: energies also measured from xe0
  std::string element;                      // add_L2_L3: element symbol
  std::string conv_type = "lorentz";        // "lorentz" or "lorentz_atan"
  double emin_conv = 0.0, emax_conv = 0.0;  // window of the convolved curve, eV
  int nenergy_conv = 0;                     // its number of points
  double gamma_hole = -1.0;                 // core-hole width, eV (negative: not given)
  double gamma_max = -1.0;                  // largest added width of lorentz_atan, eV
  double ectr = 0.0;                        // centre of the arctangent law, eV
};

namelist::group input_manip_group(manip_input& in);

struct curve {
  std::vector<double> e, sigma;  // eV, cross section
};

// Reads the data rows of a cross-section file (its four header lines skipped). Fatal when the
// file is missing or a data row holds no energy and cross section.
curve read_cross_section_file(const std::string& name);

// cut_occ_states: sigma zeroed where E < xe0; with shift the energies measured from xe0.
curve removal_of_occupied_states(const curve& s, double xe0, bool shift);

// The convolved curve on its grid: energies, values and widths.
struct convolved {
  std::vector<double> e, value, width;
};
// The grid and widths of `in` (conv_type, window, gamma_hole, gamma_max, ectr, xe0) applied to s:
// sum_j g sigma_j / ((e - E_j)^2 + g^2) (E_2 - E_1) / pi; a zero width gives the input curve
// itself at e (linear between its points, 0 outside).
convolved convolution(const curve& s, const manip_input& in);

// The whole program: input, the operation, the output file, the report on unit 6.
void absorbtune_main();

}  // namespace sorvane::absorbtune
