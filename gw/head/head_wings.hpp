// The head and the wings of the dielectric matrix on imaginary frequencies (solve_head): for an
// insulator at q = Gamma, the 3 x 3 long-wavelength response at every frequency of the grid and,
// for every frequency and field direction, the induced response at every G vector, from one
// Lanczos chain per occupied band, k point and direction (head_lanczos.hpp) and a tridiagonal
// solve per frequency:
//
//   eps(j, i, w) = sum_k wk 4 pi / Omega 4 Re sum_v <d_j v|(H - e_v - s_v + i w)^-1|d_i v>,
//
// d_i v = -P_c dpsi_v/dk_i (the field right-hand side of the electric-field response, without
// local fields), with no "+1": at w = 0 it is eps_inf - 1 of the response without local fields.
// Files ".head" and ".e_head" (head_files.hpp) in the phonon scratch directory.
#pragma once

#include <complex>
#include <vector>

#include "gw/head/head_files.hpp"
#include "gw/head/head_input.hpp"

namespace sorvane::head {

using cplx = std::complex<double>;

// The frequencies (Ry) of grid grid_type with n_gauss intervals up to omega_gauss: first 0,
// then 0 Gauss-Legendre nodes of 2 n_gauss + 1 points mapped to [0, omega], 2 Gauss-Legendre of
// n_gauss points on [0, omega], 3 i omega / n_gauss, 4 the midpoints (i - 1/2) omega / n_gauss,
// 5 the uniform grid with second_grid_n fine points around 0 and the first second_grid_i
// coarse points, whose count n_gauss + second_grid_n (2 second_grid_i + 1) is the n_gauss of
// the result. The keys must have passed check_head_keys.
head_grid head_frequency_grid(const head_keys& k);

// The frequency blocks of the run: (first, count) pairs (0-based) of len consecutive frequencies
// of nfreq (len 0: one block of all); the band blocks the same way.
struct index_block {
  int first = 0, count = 0;
};
std::vector<index_block> head_blocks(int n, int len);

// The coefficients b(1..nsteps) of the response vector of one chain in its basis:
// (T + shift) b = norm e_1, T the tridiagonal matrix of the chain (diagonal d, super-diagonal f,
// sub-diagonal conj(f)); sum_n omat(n, j) b(n) is then <dirs j|(H + shift)^-1|start> for a start
// vector of that norm. Returns LAPACK's zgtsv info (0: solved).
int chain_resolvent(int nsteps, const cplx* d, const cplx* f, cplx shift, double norm, cplx* b);

// The whole computation for the current q point (after initialize_ph). keys.n_gauss becomes the
// enlarged count for grid 5. Fatal: smearing or q not Gamma ("solve_e": "called in the wrong
// case"); a singular tridiagonal system ("problems with ZGTSV", every process stops together).
void solve_head();

}  // namespace sorvane::head
