// The simulation cell: Bravais lattice and parameters, direct and reciprocal vectors, volume,
// the cell matrix and its inverse, and a reference cell.
//
// Lengths in bohr; at in units of alat, bg in units of 2 pi/alat; matrices by columns
// (column i is vector i).
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::cell_base {

inline int ibrav = 0;                     // Bravais-lattice index; 0 = free vectors
inline std::array<double, 6> celldm{};    // a (bohr), b/a, c/a, cosines by ibrav
inline double a = 0.0, b = 0.0, c = 0.0;  // crystallographic constants (angstrom; 0 = not given)
inline double cosab = 0.0, cosac = 0.0, cosbc = 0.0;
inline std::string cell_units = std::string(80, ' ');  // unit of the CELL_PARAMETERS vectors
inline double alat = 0.0;                              // lattice parameter (bohr)
inline farray<double, 2> at(3, 3);                     // direct vectors (alat)
inline farray<double, 2> bg(3, 3);                     // reciprocal vectors (2 pi/alat)
inline double omega = 0.0;                             // cell volume (bohr^3)
inline double tpiba = 0.0;                             // 2 pi/alat
inline double tpiba2 = 0.0;                            // tpiba^2
inline farray<double, 2> h(3, 3);                      // cell matrix (bohr): column i = alat a_i
inline farray<double, 2> ainv(3, 3);                   // inverse of h: row i = b_i/alat
inline farray<double, 2> ref_at(3, 3);                 // reference cell (ref_alat)
inline farray<double, 2> ref_bg(3, 3);                 // its reciprocal vectors (2 pi/ref_alat)
inline double ref_tpiba2 = 0.0;                        // (2 pi/ref_alat)^2
inline bool alat_is_set = false;                       // set by the cell-dynamics set-up

// Primitive vectors (bohr) and volume (bohr^3) of Bravais lattice ibrav with parameters
// celldm. For ibrav 0 the vectors come in (units of celldm(1), or bohr when it is 0, which then
// becomes |a1|) and are scaled in place.
void latgen(int ibrav_, std::span<double, 6> celldm_, std::span<double, 3> a1,
            std::span<double, 3> a2, std::span<double, 3> a3, double& omega_);

// Fills the module from the input: ibrav with celldm, or ibrav with a, b, c (angstrom) and the
// cosines, or ibrav 0 with the CELL_PARAMETERS vectors rd_ht (row i = vector i) in their units.
void cell_base_init(int ibrav_, std::span<const double, 6> celldm_, double a_, double b_, double c_,
                    double cosab_, double cosac_, double cosbc_, bool trd_ht,
                    fview<const double, 2> rd_ht, std::string_view cell_units_);

// The reference cell from REF_CELL_PARAMETERS (row i = vector i); ref_alat comes back as the
// length of the first vector in bohr.
void ref_cell_base_init(double& ref_alat, fview<const double, 2> rd_ref_ht,
                        std::string_view ref_cell_units);

// Re-derives alat, at, bg, omega and ainv from a new cell (row i = a_i in bohr).
void cell_base_reinit(fview<const double, 2> ht);

// h and ainv from alat, at and bg.
void set_h_ainv();

// alat; fatal before the cell-dynamics set-up has set it.
double cell_alat();

}  // namespace sorvane::cell_base
