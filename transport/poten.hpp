// Slab potentials: the local potential of the loaded ground state, constant along z inside each
// slab and expanded in two-dimensional plane waves in the plane. For every in-plane Fourier
// component the nrz slab values are chosen so that the piecewise-constant function has exactly
// the nrz lowest z-Fourier coefficients of the true potential.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::cond_poten {

struct dense_grid {
  int nr1 = 0, nr2 = 0, nr3 = 0;
};

// The slab values of one real potential component given on the whole dense grid (allv:
// nr1 x nr2 x nr3 values, x fastest): out(k, ixy), k = 1..nrz slabs with boundaries z(1..nrz+1)
// (alat, ascending, z(1) = 0, z(nrz+1) = length), ixy = ix + (iy-1) nrx over the in-plane
// smooth grid in FFT order. bg33 is the z component of the third reciprocal vector (2 pi/alat).
// A singular system (a slab of zero thickness) stops the run ("poten", "info different from
// zero").
void slab_values(std::span<const double> allv, const dense_grid& grid, int nrx, int nry, int nrz,
                 fview<const double, 1> z, double length, double bg33,
                 fview<std::complex<double>, 2> out);

// The slab potentials of the loaded ground state for all nrz slabs of the cell: vppot (nrz,
// nrx*nry, npol, npol), Ry; the 2 x 2 spin matrix in noncollinear runs, the spin channel iofspin
// in spin-polarized ones. Collective over the dense-grid layout.
void poten(farray<std::complex<double>, 4>& vppot, int nrz, fview<const double, 1> z);

}  // namespace sorvane::cond_poten
