// Where the pseudopotential files are looked for: the names io_files shares for them. The input
// transfer sets pseudo_dir and species_file, the loader of saved runs pseudo_dir_saved.
#pragma once

#include <array>
#include <string>

#include "runtime/io_files.hpp"
#include "runtime/text_helpers.hpp"
#include "structure/ions_base.hpp"

namespace sorvane::io_files {

// The pseudopotential directory, trimmed and ending in "/" (256 characters).
inline std::string pseudo_dir = fixed_text("./", name_length);
// The data directory of a loaded saved run, ending in "/"; blank when none (256 characters).
inline std::string pseudo_dir_saved = std::string(name_length, ' ');
// Per species, the file name given in the input (256 characters each).
inline std::array<std::string, ions_base::ntypx> species_file = [] {
  std::array<std::string, ions_base::ntypx> names;
  names.fill(fixed_text("UPF", name_length));
  return names;
}();

}  // namespace sorvane::io_files
