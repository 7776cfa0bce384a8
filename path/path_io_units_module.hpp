// Units and names of the path files. The path report goes to report_unit; every path file is
// opened on its own unit around each use.
#pragma once

#include <string>

namespace sorvane::path_io_units_module {

inline constexpr int report_unit = 6;
inline constexpr int iunpath = 2021;  // restart file
inline constexpr int iundat = 2022;   // energy profile
inline constexpr int iunint = 2023;   // interpolated profile
inline constexpr int iunxyz = 2024;   // XYZ animation
inline constexpr int iuncrd = 2025;   // positions in input-card form
inline constexpr int iunbroy = 2026;  // optimiser history
inline constexpr int iunaxsf = 2027;  // XSF animation

// Set by initialize_path from the run prefix and the scratch directory (256 characters each,
// kept here without the padding).
inline std::string restart_file_name;  // prefix.path
inline std::string dat_file_name;      // prefix.dat
inline std::string int_file_name;      // prefix.int
inline std::string crd_file_name;      // prefix.crd
inline std::string xyz_file_name;      // prefix.xyz
inline std::string axsf_file_name;     // prefix.axsf
inline std::string history_file_name;  // scratch directory + prefix.broyden

}  // namespace sorvane::path_io_units_module
