// The Fermi-surface tool surfacer: the band energies of a run on a uniform, unshifted k grid,
// unfolded by the crystal symmetry onto the full periodic grid (both ends of every direction)
// and written as band grids of the BXSF format of XCrySDen, for the bands that come within
// deltae of the Fermi energy.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::surfacer {

inline std::string file_fs;               // stem of the output files; blank: prefix + "_fs"
inline double deltae = 1.0;               // half-width (eV) of the window around the Fermi energy
inline int grid_points = 0;               // (nk1 + 1)(nk2 + 1)(nk3 + 1)
inline farray<int, 1> equivalent_kpoint;  // (grid_points) irreducible point of each grid point
inline double x0 = 0.0, y0 = 0.0, z0 = 0.0;  // origin of the band grid

// Defaults, namelist &surfacer on the I/O process, broadcast of the values.
void read_input_fs();

// grid_points and equivalent_kpoint from the automatic grid of the loaded run (start_k), its k
// points and its symmetry operations; leaves kpoint_set::xk in crystal coordinates. Grid point
// n = 1 + k + j (nk3 + 1) + i (nk2 + 1)(nk3 + 1) is (i/nk1, j/nk2, k/nk3), k fastest.
void fill_fs_grid();

// On the I/O process: the band window, the count line, the file (two files with collinear
// spin); frees equivalent_kpoint.
void write_xcrysden_fs();

// One BXSF file: bands first..last of e (first index the band, from `first`; second the grid
// point), grid sizes nk1..nk3 (the file declares nk + 1 points per direction), reciprocal
// vectors bg (Cartesian, 2 pi/alat, columns), energies and Fermi energy in eV.
void xsf_fs(std::string_view filename, double ef, int first, int last, int nk1, int nk2, int nk3,
            fview<const double, 2> bg, fview<const double, 2> e);

// The whole program (does not return).
[[noreturn]] void surfacer_main();

}  // namespace sorvane::surfacer
