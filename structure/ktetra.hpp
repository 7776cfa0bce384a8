// Tetrahedra of a uniform k grid, and the unreduced k grid of a finite electric field.
//
// Grid point (i, j, l), from 1, has number n = (l-1) + (j-1) nk3 + (i-1) nk2 nk3 + 1 and
// crystal components ((i-1)/nk1 + k1/(2 nk1), (j-1)/nk2 + k2/(2 nk2), (l-1)/nk3 + k3/(2 nk3)).
#pragma once

#include "platform/farray.hpp"

namespace sorvane::ktetra {

inline int ntetra = 0;        // tetrahedra of the run (set-up); 0 without the tetrahedron method
inline farray<int, 2> tetra;  // (4, ntetra) corners as k-point indices

}  // namespace sorvane::ktetra

namespace sorvane {

// Six tetrahedra per grid cell, ntetra = 6 nk1 nk2 nk3 of them; tetra(:, t) holds the indices
// (1..nks) of the irreducible points xk (Cartesian) equivalent to the four corners under the
// nsym operations s, t_rev (and k -> -k when use_tr). npk and wk are not used.
void tetrahedra(int nsym, fview<const int, 3> s, bool use_tr, fview<const int, 1> t_rev,
                fview<const double, 2> at, fview<const double, 2> bg, int npk, int k1, int k2,
                int k3, int nk1, int nk2, int nk3, int nks, fview<double, 2> xk,
                fview<const double, 1> wk, int ntetra, fview<int, 2> tetra);

// The whole grid, in grid order, with equal weights, and the string maps and field geometry of
// bp; nx_el must not be allocated. Grids of more than npk points are refused.
void kpoint_grid_efield(fview<const double, 2> at, fview<const double, 2> bg, int npk, int k1,
                        int k2, int k3, int nk1, int nk2, int nk3, int& nks, fview<double, 2> xk,
                        fview<double, 1> wk, int nspin);

}  // namespace sorvane
