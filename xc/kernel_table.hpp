// The kernel table of the non-local correlation functionals (vdW-DF family and rVV10): the
// two-point kernel phi(k; q_a, q_b) tabulated on a uniform k mesh for the pairs of a q mesh,
// with its spline second derivatives in k. Read once per run from a text file written by the
// table generators (nonlocmake, nonlocmakeb); every process holds its own copy.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::kernel_table {

inline std::string vdw_table_name = std::string(256, ' ');  // blank: the default of the index
inline std::string vdw_kernel_md5 = "NOT SET";              // digest of the file read
inline int Nqs = 0;                                         // q-mesh points
inline int Nr_points = 0;         // last tabulated wave number index: k_i = i dk, i = 0..Nr_points
inline double r_max = 0.0;        // radius (bohr) of the generator's real-space mesh
inline farray<double, 1> q_mesh;  // (Nqs) increasing, bohr^-1
inline farray<double, 3> kernel;  // (0:Nr_points, Nqs, Nqs) phi(k_i; q_a, q_b), symmetric in a, b
inline farray<double, 3> d2phi_dk2;  // same shape: d^2 phi / dk^2 at k_i
inline double dk = 0.0;              // 2 pi / r_max
inline double q_cut = 0.0;           // largest q: saturation value of q0
inline double q_min = 0.0;           // smallest q: floor of q0

// Reads the table for non-local index inlc (3: "rVV10_kernel_table", any other:
// "vdW_kernel_table" when vdw_table_name is blank), looking under the name itself and then in
// pseudo_dir. Reads only once per run: later calls set vdw_table_name back to the name of the
// table in memory, so name and digest always describe the table used. A missing, short or
// malformed file is fatal.
void initialize_kernel_table(int inlc, std::string_view pseudo_dir);

// Frees the table and resets the module to its state before the first read (run clean-up).
void deallocate_kernel_table();

}  // namespace sorvane::kernel_table
