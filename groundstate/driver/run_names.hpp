// The run's names beside the prefix and scratch directory of io_files: the wavefunction
// directory, the title and the density-difference files of the SCF cycle.
#pragma once

#include <string>

#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::io_files {

inline std::string wfc_dir = fixed_text("./", name_length);  // ending in "/"
inline std::string title = std::string(75, ' ');
inline std::string input_drho = std::string(name_length, ' ');   // starting density difference
inline std::string output_drho = std::string(name_length, ' ');  // density difference written

}  // namespace sorvane::io_files
