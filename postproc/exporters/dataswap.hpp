// dataswap: a copy of the data directory of a saved run with its density files converted.
// EXPORT writes them as textual toolkit files (".xml"), IMPORT as binary ones (".dat"); the data
// file "data-file.xml" and the pseudopotential files are copied unchanged, the band structure
// and the wavefunctions are not carried over. The source directory is never written: a target
// that resolves to the source is refused.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::dataswap {

// The namelist &inputpp.
struct input {
  std::string outdir;  // SORVANE_TMPDIR, or "./"
  std::string prefix = "tarvel";
  std::string newoutdir;  // blank: "./export/" or "./import/"
  std::string direction = "export";
};

// The direction in capitals, "EXPORT" or "IMPORT"; anything else is fatal.
std::string checked_direction(std::string_view direction);

// The target directory (ending in "/"): newoutdir through trimcheck, or the default of the
// direction when it is blank.
std::string target_directory(std::string_view newoutdir, std::string_view direction);

// True when the two directories name the same place once links, "." and ".." are resolved
// (parts that do not exist yet are compared as written).
bool same_directory(std::string_view a, std::string_view b);

void dataswap_main();

}  // namespace sorvane::dataswap
