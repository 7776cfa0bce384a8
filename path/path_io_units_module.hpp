// Units and names of the path files. The path report goes to report_unit; every path file is
// opened on its own unit around each use. The units start at fixed numbers; set_io_units can
// move them to free numbers.
#pragma once

#include <string>
#include <string_view>

namespace sorvane::path_io_units_module {

inline constexpr int report_unit = 6;
inline int iunpath = 2021;    // restart file
inline int iundat = 2022;     // energy profile
inline int iunint = 2023;     // interpolated profile
inline int iunxyz = 2024;     // XYZ animation
inline int iuncrd = 2025;     // positions in input-card form
inline int iunbroy = 2026;    // optimiser history
inline int iunaxsf = 2027;    // XSF animation
inline int iunnewimage = 28;  // next-image file

// Set by initialize_path from the run prefix and the scratch directory (256 characters each,
// kept here without the padding).
inline std::string restart_file_name;  // prefix.path
inline std::string dat_file_name;      // prefix.dat
inline std::string int_file_name;      // prefix.int
inline std::string crd_file_name;      // prefix.crd
inline std::string xyz_file_name;      // prefix.xyz
inline std::string axsf_file_name;     // prefix.axsf
inline std::string history_file_name;  // scratch directory + prefix.broyden

// Gives each of the eight path-file units a free unit number, distinct from each other; a fatal
// error when fewer than eight units between 1 and 99 are free.
void set_io_units();

// Closes unit when it is open, then opens it on the name without trailing blanks, status
// unknown, positioned at the end (a fatal error naming the file when it cannot be opened).
void open_io_units(int unit, std::string_view file_name);

// Closes unit when it is open.
void close_io_units(int unit);

}  // namespace sorvane::path_io_units_module
