// The Coulomb kernel of the wavefunction plane waves at the Gamma point: the mean of
// 8 pi/|q + G|^2 over the midpoints of the reciprocal cell centred on Gamma (finite at G = 0),
// per cell volume, in vg_q; stored in this process's direct-access file "vgq" and read back by
// the later stages and runs.
#pragma once

#include <mpi.h>

#include <array>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

inline constexpr int vg0_points_g0 = 1000;  // n of the G = 0 mean: (2n)^3 = 8e9 points
inline constexpr int vg0_points = 20;       // n of every other plane wave: 64000 points
inline constexpr int vg0_chunk = 16;        // values of x_i per shared chunk of the G = 0 mean

// True when the off-diagonal elements of bg are all exactly zero: the reciprocal axes lie along
// x, y and z and the sums take the separable form.
bool separable_cell(fview<const double, 2> bg);

// Part of S = sum over i, j, k of 1/|x_i b1 + x_j b2 + x_k b3 + G|^2, with
// x_i = (i - 1/2)/(2n), i = -n+1 .. n: the terms of i_first <= i <= i_last (i outermost).
// G and bg in units of 2 pi/alat; separable: the form with precomputed squares (only valid on a
// separable cell), otherwise the full vector for every point.
double kernel_partial_sum(const std::array<double, 3>& G, int n, fview<const double, 2> bg,
                          bool separable, int i_first, int i_last);

// The whole S for G, one process.
double kernel_sum(const std::array<double, 3>& G, int n, fview<const double, 2> bg);

// The whole S for G = 0 with n points, shared over the processes of comm: chunks of vg0_chunk
// values of i dealt round-robin, and summed in chunk order on every process, so the result is
// the same bit for bit for every process count. Collective.
double kernel_sum_g0(int n, fview<const double, 2> bg, MPI_Comm comm);

// Fills vg_q(1..npw) for the plane waves of this process (G = gvect::g(:, igk(ig))), zero
// beyond, per cell volume; prints "BG1".."BG3" and "V(G=0) = " (on every process); writes
// vg_q as record 1 of "vgq" (npwx words). Collective over comm (the G = 0 mean is shared).
void calculate_vg0(MPI_Comm comm);
// calculate_vg0 over the processes of the image.
void calculate_vg0();

// vg_q from record 1 of this process's "vgq"; a missing file is a fatal stop (nothing is
// created).
void read_vg0();

}  // namespace sorvane::wannier_gw
