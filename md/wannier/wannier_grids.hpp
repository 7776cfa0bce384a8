// The geometry of the Wannier spread functional, built once per run before the first
// localisation: the reciprocal-lattice directions G_inw with their completeness weights
// (sum_inw weight_inw g_inw g_inw^T = I), and for every stored plane wave G the positions of its
// partners G + b and b - G (or their negatives, with a flag to conjugate the coefficient). The
// first two directions' tables are over the plane waves of all processes in rank order (the
// order of mp_wave::redistwf); the third, (0, 0, 1), stays local because the plane-wave
// distribution keeps whole columns along b3 on one process. Reciprocal vectors in 2 pi / alat.
#pragma once

#include <array>
#include <complex>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::wannier_base {

inline int nw = 0;                  // directions: 3, 4 or 6
inline farray<int, 2> wfg;          // (nw, 3) direction inw = sum_k wfg(inw, k) b_k
inline farray<double, 1> weight;    // (nw)
inline farray<double, 2> gnx;       // (3, ngw) Cartesian G of this process (2 pi / alat)
inline farray<int, 2> gnn;          // (3, ngw) their Miller indices
inline farray<int, 2> indexplus;    // (ngwt, nw) gathered row of G + b (tagp 1: of -(G + b)), -1
inline farray<int, 2> indexminus;   // (ngwt, nw) gathered row of b - G (tag 1: of G - b), -1
inline farray<int, 2> tag;          // (ngwt, nw)
inline farray<int, 2> tagp;         // (ngwt, nw)
inline farray<int, 1> indexplusz;   // (ngw) local position of G + b3, -1
inline farray<int, 1> indexminusz;  // (ngw) local position of b3 - G (or G - b3), -1
inline farray<std::complex<double>, 2> expo;  // (dense nnr, nw) exp(-i G_inw . r), augmented runs
inline int ngwt = 0;                          // plane waves of all processes

using vec3 = std::array<double, 3>;

// The directions and weights of a cell: nw, wfg, weight. celldm as the input gives it (1-based
// celldm(k) is celldm[k - 1]). An ibrav outside 0..14 without 1, 6, 8 listed stops ("setwfc",
// "ibrav not implemented", |ibrav|).
void setwfg(int ibrav, const std::array<double, 6>& celldm, const vec3& b1, const vec3& b2,
            const vec3& b3);

// Least-squares weights of nw directions (rows of dirs) with the completeness check; prints and
// stops the run (status 1) when the solver fails or the set is incomplete (deviation above 1e-8).
void tric_wts2(const vec3& b1, const vec3& b2, const vec3& b3, int nw,
               const std::array<std::array<int, 3>, 6>& dirs, std::array<double, 6>& w);

// The closed-form weights of the six directions of a general cell, from its lattice vectors a1,
// a2, a3 (units of alat, so that a_i . b_j = delta_ij with b in 2 pi / alat): the directions are
// those of setwfg for ibrav 0, b1, b2, b3, b1 + m12 b2, b2 + m23 b3, m31 b1 + b3, and the
// completeness sum_k w_k t_k t_k^T = I read in the lattice frame is sum_k w_k n_k,i n_k,j =
// a_i . a_j (n_k the Miller indices of direction k), which these directions solve one component
// at a time. Nothing calls it; tric_wts2 solves the same equations by least squares.
void tric_wts(const vec3& a1, const vec3& a2, const vec3& a3,
              std::array<std::array<int, 3>, 6>& dirs, std::array<double, 6>& w);

// Everything above for the plane waves of this run (gvect, the first gvecw::ngw vectors), over
// the processes of the band group. mode 5 also writes the gathered G vectors to fort.21. Timer
// "wf_init". A second call without deallocate_wannier_grids stops.
void wfunc_init(int mode, const vec3& b1, const vec3& b2, const vec3& b3, int ibrav);

// expo for this process's planes of the dense grid.
void small_box_wf(int nw);

// The fractional coordinates of this process's points of the smooth grid (first index fastest).
void grid_map();
inline farray<double, 1> xdist, ydist, zdist;

// Frees the tables (the set-up may then run again).
void deallocate_wannier_grids();

// Per-process counts of wave-function plane waves over the band group, in rank order.
std::vector<int> plane_wave_counts();

}  // namespace sorvane::wannier_base
