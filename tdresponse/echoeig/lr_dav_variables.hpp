// The state of the Davidson program: the basis of response vectors and its images under the two
// components D and C of the Liouvillian, the reduced matrices and their eigenpairs, the wanted
// eigenvectors with their residues, the starting electron-hole pairs and the counters. The
// input values (num_eign, num_basis_max, reference, ...) are those of lr_state. A response vector
// is one orbital per occupied band, (npwx, nbnd, nks), at the Gamma point.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::lr_dav_state {

using cplx = std::complex<double>;

inline farray<cplx, 4> vec_b;    // (npwx, nbnd, nks, num_basis_max) the S-orthonormal basis
inline farray<cplx, 4> svec_b;   // S vec_b (ultrasoft species, poor_of_ram false)
inline farray<cplx, 4> D_vec_b;  // D vec_b (poor_of_ram2 false)
inline farray<cplx, 4> C_vec_b;  // C vec_b (poor_of_ram2 false)
inline farray<cplx, 3> vecwork;  // (npwx, nbnd, nks)

inline farray<cplx, 2> M_D, M_C, M;        // (num_basis_max, num_basis_max)
inline farray<double, 2> left_M, right_M;  // eigenvectors of M (columns)
inline farray<double, 2> eign_value;       // (num_basis_max, 2) real and imaginary parts
inline farray<double, 1> tr_energy;        // (num_basis_max) transition energies, Ry
inline farray<int, 1> eign_value_order;    // by distance to reference + vccouple_shift

inline farray<cplx, 4> left_full, right_full;  // (npwx, nbnd, nks, num_eign)
inline farray<cplx, 4> left_res, right_res;
inline farray<cplx, 1> left2, right2;  // (num_eign) squared S-norms of the residues
inline farray<int, 1> kill_left, kill_right;

inline farray<double, 1> omegal, omegar;  // (num_eign) energy estimates of the analysis
inline farray<double, 2> chi_dav;         // (3, num_eign) oscillator strengths along x, y, z
inline farray<double, 1> total_chi;       // (num_eign)
inline farray<cplx, 2> fx, fy;            // (nbnd, nv) projections of X and Y on the pairs
inline farray<double, 1> norm_F;          // (num_eign) |X|^2 - |Y|^2
inline bool r_done = false;               // the strengths r of the pairs are computed
inline bool quasi_conv_done = false;      // the quasi-converged analysis was written
inline farray<double, 2> inner_matrix;    // (num_basis_max, num_basis_max) basis overlaps

inline farray<int, 2> vc_couple;  // (2, nbnd nv) occupied band, virtual band (over all bands)
inline farray<double, 1> energy_dif;
inline farray<int, 1> energy_dif_order;

inline int num_basis = 0, num_basis_old = 0, num_basis_tot = 0;
inline int dav_iter = 0;
inline bool dav_conv = false;
inline int toadd = 0;
inline double max_res = 0.0;

}  // namespace sorvane::lr_dav_state
