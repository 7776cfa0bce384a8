// Reciprocal vectors, cell volume, crystal <-> Cartesian transforms and the lattice vectors inside
// a sphere.
//
// Three lattice vectors are a 3x3 matrix by columns (column i is vector i): at in units of alat,
// bg in units of 2 pi/alat, with at(:,i) . bg(:,j) = delta_ij.
#pragma once

#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// b1 = (a2 x a3)/D, b2 = (a3 x a1)/D, b3 = (a1 x a2)/D with D = a1 . (a2 x a3); no factor 2 pi.
// The outputs may alias the inputs. Fatal ("recips") for three coplanar vectors (D = 0).
void recips(std::span<const double, 3> a1, std::span<const double, 3> a2,
            std::span<const double, 3> a3, std::span<double, 3> b1, std::span<double, 3> b2,
            std::span<double, 3> b3);

// omega = alat^3 |a1 . (a2 x a3)|, the vectors in units of alat.
void volume(double alat, std::span<const double, 3> a1, std::span<const double, 3> a2,
            std::span<const double, 3> a3, double& omega);

// Columns 1..nvec of vec (3 x nvec or more) replaced by trmat * v (iflag 1) or by
// transpose(trmat) * v (any other iflag). Crystal to Cartesian: trmat = at for positions, bg for
// wave vectors, iflag 1; back with the dual matrix and iflag -1. nvec <= 0 changes nothing.
void cryst_to_cart(int nvec, fview<double, 2> vec, fview<const double, 2> trmat, int iflag);
// The same on nvec vectors stored contiguously from vec (3 * nvec doubles).
void cryst_to_cart(int nvec, double* vec, fview<const double, 2> trmat, int iflag);

// The vectors t = R - dtau (R on the lattice at, dtau folded into the cell first) with
// 0 < |t|^2 <= rmax^2, sorted by increasing |t|^2 (ties in scan order). r(:, 1..nrm) gets the
// vectors, r2(1..nrm) their squared lengths; r needs 3 x mxr and r2 mxr elements. rmax = 0 gives
// nrm = 0 and writes nothing. More than mxr vectors: fatal ("rgen", "too many r-vectors",
// code mxr + 1).
void rgen(std::span<const double, 3> dtau, double rmax, int mxr, fview<const double, 2> at,
          fview<const double, 2> bg, fview<double, 2> r, fview<double, 1> r2, int& nrm);

}  // namespace sorvane
