// What the writer and the readers of the restart directory share: the data-file unit, element
// names, and the per-process wavefunction files of a run without wf_collect.
#pragma once

#include <complex>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::cp_restart {

inline constexpr int restart_unit = 40;  // data-file unit of the I/O process

// name + ".i" (the toolkit's index suffix).
std::string indexed_name(std::string_view name, int i);
// The spin suffix of the multiplier elements: ".s", at most 4 characters.
std::string cspin(int s);

// K00001/<prefix>.wfc<rank + 1> of band-group rank `rank` in the directory.
std::string process_file_name(std::string_view dirname, int rank);
// This process's file: record 1 c02, record 2 cm2, record 3 the global plane-wave index of each
// row (as 8-byte reals), each record 2 SIZE(c02) words. Fatal when it cannot be written.
void write_process_file(std::string_view dirname, fview<const std::complex<double>, 2> c02,
                        fview<const std::complex<double>, 2> cm2);
// The states of the nfiles files written by the band group that ran before (nfiles < 1: this
// process's own file only), picked by global plane-wave index into this process's rows. Called
// by the processes of band group 0; false when a file is missing or does not fit, or (with
// *why, naming the file and the row) when a plane-wave index is not a number.
bool read_process_files(std::string_view dirname, int nfiles, fview<std::complex<double>, 2> c02,
                        fview<std::complex<double>, 2> cm2, std::string* why = nullptr);

}  // namespace sorvane::cp_restart
