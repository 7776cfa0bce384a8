// Region initialization: cuts the loaded ground state into slabs along z, computes the slab
// potentials, the radii of the nonlocal spheres and the orbitals of each region it holds, takes
// the Fermi energy and prints the geometry report.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_init {

// flag "l", "s" or "r": the ground state holds that region alone (nregion 1); "t": it holds
// nregion regions (1 to 3) side by side along z, left lead first.
void init_cond(int nregion, char flag);

// The part of the cell-wide slab data that belongs to one region: slabs shift+1 .. shift+nrz,
// with z measured from the region's first boundary.
void potz_split(const farray<std::complex<double>, 4>& vppottot, fview<const double, 1> ztot,
                farray<std::complex<double>, 4>& vppot, fview<double, 1> z, int nrztot, int nrz,
                int nrxy, int npol, int shift);

// The slab boundaries of a cell of length L cut at bd(1..3) (bd(0) = 0, bd(4) = L) into nrztot
// slabs: nrzseg(k) slabs between bd(k-1) and bd(k), each segment divided evenly. Stops with
// "wrong nrztot" when the counts do not add up.
void slab_boundaries(const double bd[5], int nrztot, double L, int nrzseg[5],
                     fview<double, 1> ztot);

// The radius (alat) of the sphere of a projector beta(1..mesh) on the mesh r: the outermost
// point where |beta/r| exceeds 1e-4 times the largest signed beta/r.
double sphere_radius(int mesh, fview<const double, 1> r, fview<const double, 1> beta, double alat);

}  // namespace sorvane::cond_init
