// The local two-dimensional basis of a k point and the slab eigenproblems in it.
//
// The basis newbg (n2d orthonormal columns over the ngper*npol plane waves) gathers the
// two-dimensional eigenfunctions of every slab of every region with eigenvalues in
// (-10, E + ewind] Ry, made orthonormal by Gram-Schmidt in a fixed order (region by region,
// slab by slab, eigenvalue by eigenvalue); with ewind > 100 it is the full plane-wave set. Then
// every slab held by this process diagonalizes its Hamiltonian projected on the basis: the local
// functions psiper and their energies zkr. Both can be written to and read from a per-process
// file named after fil_loc, the k point and the energy.
#pragma once

#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::cond_local {

using cplx = std::complex<double>;

// Builds (or reads with lread_loc) n2d, newbg, the nrzp counts and the local functions of every
// region of the run for k point ik and energy index ien; calls allocate_cond. Collective.
void local(int ik, int ien);

// Adds to aux (n x n, first n2d columns valid) the slab eigenfunctions of one region with
// eigenvalues in (-10, e + ewind]; n2d is updated. Collective.
void local_1(double e, int nrz, const farray<cplx, 4>& vppot, int& n2d, farray<cplx, 2>& aux);
// The eigenpairs of the held slabs' Hamiltonians in newbg. Collective.
void local_2(int nrz, int nrzp, const farray<cplx, 4>& vppot, farray<cplx, 3>& psiper,
             farray<double, 2>& zkr);

// Orthogonalizes columns nstart..nend of vec (n rows) against the nbase orthonormal columns of
// base (n x n) and appends each one whose squared residual exceeds eps; a full base becomes the
// identity.
void gramsh(int n, int nstart, int nend, farray<cplx, 2>& base, const cplx* vec, int& nbase,
            double eps);

// The grid map of the two-dimensional potential coefficients: index box (-nrx..nrx, -nry..nry).
farray<int, 2> grid_map(int nrx, int nry);
// The index on the two-dimensional grid of the in-plane vector gk (2 pi/alat), or -1 outside.
int number(const double gk[2], const farray<double, 2>& at, const farray<int, 2>& fftxy, int nrx,
           int nry);

// The name extension of the local-function file of k point ik and energy index ien.
std::string local_file_extension(int ik, int ien);

}  // namespace sorvane::cond_local
