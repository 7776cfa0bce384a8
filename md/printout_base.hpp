// The trajectory files of a swirl run: fifteen text files named after the run, one per kind of
// quantity, on the fixed units 30 .. 44. Only the set-up exists so far; the writers come with
// the step report.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace sorvane::printout_base {

inline constexpr std::array<std::string_view, 15> suffixes = {
    ".con", ".eig", ".pol", ".evp", ".vel", ".pos", ".cel", ".for",
    ".str", ".nos", ".the", ".spr", ".wfc", ".hrs", ".ncg"};
inline constexpr int first_unit = 30;  // unit of slot k (from 0): 30 + k

inline std::string base_name;                   // the common stem of the file names
inline std::array<std::string, 15> file_names;  // on the I/O process only

// base_name = outdir + "/" + prefix ("dravol" for a blank prefix); the I/O process names the
// fifteen files and opens each in append mode once. A file that cannot be opened stops every
// process of the image (" printout_base_init ", " error in opening unit, check outdir = ...").
void printout_base_init(std::string_view outdir, std::string_view prefix);

}  // namespace sorvane::printout_base
