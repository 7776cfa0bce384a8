// locdraw: one Wannier function stored by locorb (buffer "wwf") drawn on a supercell of the
// smooth real-space grid, S(r) = sum over k of w_k u_k(r) exp(i k.r), written as |S|^2 in the
// OpenDX file "wannier.plot.dx", with the atoms in "atoms.plot.dx". Single process; the k
// points must cover the whole zone (one symmetry operation).
#pragma once

#include <array>
#include <complex>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::locdraw_input {

inline std::string prefix = "tarvel";
inline int plot_wan_num = 0;   // the function drawn, 1..nwan
inline int plot_wan_spin = 1;  // the spin channel whose k points contribute and which is written

}  // namespace sorvane::locdraw_input

namespace sorvane::locdraw_hooks {

// S(i1, i2, i3, spin) of the last plot_wannier, (nc(1) nx, nc(2) ny, nc(3) nz, nspin) with the
// padded grid sizes nx, ny, nz.
inline farray<std::complex<double>, 4> supercell;

}  // namespace sorvane::locdraw_hooks

namespace sorvane {

// The supercell of nc(d) cells along a_d from the cell n0 on, cell by cell with n_d - 1 steps:
// r = sum_d (n0(d) + (i_d - 1)/(n_d - 1)) a_d, i_d = 1..nc(d) (n_d - 1), takes the cell's grid
// value u(i_d - c_d (n_d - 1)), c_d = (i_d - 1) div (n_d - 1); points beyond stay 0. Fatal (routine
// "wannier_cmptn") with more than one symmetry operation; (routine "plot_wannier") "Opening out
// file".
void plot_wannier(std::array<int, 3> nc, std::array<int, 3> n0);

// "atoms.plot.dx": positions (alat) and valence charges. Fatal (routine "plot_wannier")
// "Opening out atoms file".
void plot_atoms();

}  // namespace sorvane
