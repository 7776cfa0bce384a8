// "bands.dat", the band file of the GW family: the energies of the states in electronvolts as
// quasiel leaves them for its neighbours (quasiprep with l_selfconsistent, the Bethe-Salpeter
// program, the refit tool). Layout: the number of states with "(i8)", the number of spin channels
// with "(i8)", then for each spin channel and each state one line "(i5,4f10.5)": the state
// (1..max_i in each channel), the DFT, perturbative GW, self-consistent GW and Hartree-Fock
// energies. The reader takes the columns where the format puts them, so values of -100 eV and
// below, which leave no blank between fields, read back as written; a field of asterisks (a value
// that did not fit) or a short line is refused, a NaN or an infinity is read as it stands.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sorvane::quasiel {

struct band_line {
  int state = 0;
  double e_dft = 0.0, e_gw_pert = 0.0, e_gw = 0.0, e_hf = 0.0;  // eV
};

struct bands_table {
  int max_i = 0, nspin = 0;
  std::vector<band_line> lines;  // spin channel 1 first, states 1..max_i in each
  const band_line& at(int state, int spin) const {
    return lines[static_cast<std::size_t>(spin - 1) * max_i + (state - 1)];
  }
};

// Writes the table on the calling process (status "unknown"); a failure is fatal.
void write_bands_file(const std::string& path, const bands_table& t);

// Reads the file into t on the calling process: empty on success, otherwise the reason (the
// line and what is wrong with it). The file must hold max_i x nspin lines after the two counts,
// each numbered as written.
std::string read_bands_file(const std::string& path, bands_table& t);

// Reads a band file in either layout in use: the one above, or the single-count layout of the
// GW preparation's input (the number of states n on line 1, then n reads of five list-directed
// values, each from a new line and on to the next while values are missing: the state, the DFT
// energy, a real, the GW energy, a real, taken as read), which gives one spin channel with the
// GW energy in e_gw and the third value in e_gw_pert, the fifth in e_hf. Line 2
// tells them apart: a single integer is the count of spin channels. Empty on success, otherwise
// the reason.
std::string read_bands_file_any_layout(const std::string& path, bands_table& t);

// Reads the band file of the refit tool polecurve in either layout: quasiel's, as above, which
// leaves n_occ empty; or the refit tool's own, the highest occupied state n_occ alone on line 1,
// then max_i reads of five list-directed values (the state, ignored; the DFT energy; two values;
// the Hartree-Fock energy), read as the single-count layout above, with n_occ from line 1. Line 2
// tells them apart in the same way. Empty on success, otherwise the reason.
std::string read_refit_bands_file(const std::string& path, int max_i, bands_table& t,
                                  std::optional<int>& n_occ);

}  // namespace sorvane::quasiel
