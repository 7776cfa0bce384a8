// The Wannier localisation of the occupied states of a Gamma-point run. For each direction
// G_inw of the spread functional (wannier_grids.hpp) it builds the complex overlap matrices
// O(inw; i, j) = integral of psi_i(r) exp(-i G_inw . r) psi_j(r) over the cell, a plane-wave
// part and, for the ultrasoft species, an augmentation part from the small boxes; then, by the
// mode, it writes them for other tools (mode 2, fort.38) or one state (mode 5, fort.21/fort.22)
// and ends the run, or finds the rotation U of maximal localisation (modes 3 and 4, optimiser
// wfsd), rotates the states and their projections by U and computes the centres from the
// phases of the diagonal of O. Lengths in bohr, reciprocal vectors in 2 pi / alat.
#pragma once

#include <complex>
#include <span>

#include "md/wannier/wannier_grids.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_localisation {

using cplx = std::complex<double>;
using wannier_base::vec3;

// mode: 2 dump and end, 3 and 4 localise, 5 write state `state` and end, else rotate by u only.
// c (ngw, >= nbsp) and bec (nkb, >= nbsp) are rotated in place; u (nbsp, nbsp) in: the rotation
// applied without optimisation (skip, or a mode that does none), out: the one applied; wfc (3,
// nbsp) receives the centres. Collective over the band group; wfunc_init must have run.
void wf(int mode, fview<cplx, 2> c, fview<double, 2> bec, fview<const cplx, 2> eigrb,
        fview<const int, 2> irb, const vec3& b1, const vec3& b2, const vec3& b3, fview<double, 2> u,
        bool skip, fview<double, 2> wfc, int state, int ibrav);

// The overlap matrices of the states c (plane-wave part; the augmentation part when some
// species is ultrasoft), o (nw, nbsp, nbsp). Collective.
void overlap_matrices(fview<const cplx, 2> c, fview<const double, 2> bec,
                      fview<const cplx, 2> eigrb, fview<const int, 2> irb, farray<cplx, 3>& o);

// The centres of the states from the diagonal of o (nw, n, n), with the branch of each phase
// fixed by the consistency of the directions; wfc (3, n), bohr.
void wannier_centres(fview<const cplx, 3> o, int n, const vec3& b1, const vec3& b2, const vec3& b3,
                     fview<double, 2> wfc);

// sum over the box points on this process's dense planes of box(i) grid(point), the box placed
// at dense index irb and folded periodically. Not summed over processes.
cplx boxdotgridcplx(fview<const int, 1> irb, std::span<const cplx> box, std::span<const cplx> grid);

// Writes the coefficients of state `state` of c, gathered in process order, to fort.22 and
// ends the run.
[[noreturn]] void write_psi(fview<const cplx, 2> c, int state);

// c(:, 1..n) <- c U and bec(:, 1..n) <- bec U (u (n, n)).
void rotate_columns(fview<cplx, 2> c, fview<double, 2> bec, fview<const double, 2> u, int n);

// Ends the run from a Wannier mode: the closing sequence on every process, exit status 0. Tests
// replace it to stay alive.
inline void (*end_run)() = nullptr;
[[noreturn]] void finish_run();

}  // namespace sorvane::wannier_localisation
