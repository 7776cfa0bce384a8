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
// This process's direct-access file: record 1 c02, record 2 cm2, each SIZE(c02) complex words.
// Fatal when it cannot be written.
void write_process_file(std::string_view dirname, fview<const std::complex<double>, 2> c02,
                        fview<const std::complex<double>, 2> cm2);
// This process's file into c02 and cm2 (called by the processes of band group 0): missing when
// it is absent or cannot be read, other_layout when it is not two records of this process's size.
enum class process_read : int { done = 0, missing = 1, other_layout = 2 };
process_read read_process_file(std::string_view dirname, fview<std::complex<double>, 2> c02,
                               fview<std::complex<double>, 2> cm2);

}  // namespace sorvane::cp_restart
