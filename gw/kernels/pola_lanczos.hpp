// The Gamma-point linear algebra of the Lanczos bases: the projector onto the conduction manifold,
// P_c = 1 - sum_v |v><v| over valence (reference) states, in its plane-wave, custom-grid and
// real-space forms, and the orthonormalization of two manifolds of plane-wave vectors by the
// canonical method (keep the eigenvectors u of the joint overlap with eigenvalue >= thr, each as
// sum_a u_a x_a / sqrt(lambda)). Reference states are assumed orthonormal; nothing checks it.
//
// Every operation is collective over the whole run (mp_world::run_comm). Plane-wave vectors carry
// the wavefunctions' count kpoint_basis::npw and G = 0 flag gvect::first_nonzero_g, custom-grid
// vectors the grid's npw_custom and first_nonzero_custom; real-space vectors the grid's nlocal
// points. The valence counts are those of the run's options (num_nbndv, num_nbnds).
#pragma once

#include <complex>

#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

// state -= sum_v e_v <e_v|state>, e_v the bands 1 .. num_nbndv(ispin) of evc (l_cond false) or
// 1 .. num_nbnds (l_cond true). With l_cond false and no valence band: nothing.
void pc_operator(fview<cplx, 1> state, int ispin, bool l_cond);

// The same on the custom grid's plane waves, references the num_nbndv(ispin) columns of evc_t
// (npw_custom rows).
void pc_operator_t(fview<cplx, 1> state, fview<const cplx, 2> evc_t, int ispin,
                   const fft_custom::fft_cus& fc);

// Each of the numpw columns of states (npw_custom rows) projected; one sum per column.
void pc_operator_t_m(int numpw, fview<cplx, 2> states, fview<const cplx, 2> evc_t, int ispin,
                     const fft_custom::fft_cus& fc);

// Real-space form: columns of states_r and evc_r hold the grid's nlocal points; the scalar
// product is the sum over all points divided by nr1t nr2t nr3t.
void pc_operator_t_r(int numpw, fview<double, 2> states_r, fview<const double, 2> evc_r, int ispin,
                     const fft_custom::fft_cus& fc);

// state = sum_c e_c <e_c|state> over the bands num_nbndv(1) + 1 .. nbnd of evc.
void pc_operator_test(fview<cplx, 1> state);

// The plain form: the joint overlap of the union (identity diagonal blocks, computed cross block)
// diagonalized on the I/O process; out_set(:, 1 .. n_result) the kept combinations in ascending
// eigenvalue. Arrays of npw rows; out_set has at least n_first + n_second columns.
void orthonormalize_two_manifolds(fview<const cplx, 2> first_set, int n_first,
                                  fview<const cplx, 2> second_set, int n_second, double thr,
                                  fview<cplx, 2> out_set, int& n_result);

// The projected form: second_set is projected out of the first set (and weighted by vec_weights
// with use_weights), its overlap diagonalized; out_set = the kept combinations then the first set.
void orthonormalize_two_manifolds_prj(fview<const cplx, 2> first_set, int n_first,
                                      fview<cplx, 2> second_set, int n_second, double thr,
                                      fview<cplx, 2> out_set, int& n_result, bool use_weights,
                                      fview<const double, 1> vec_weights);

// The plain form with the joint overlap distributed block-cyclically over the BLACS grid of the
// run (blacs_context, options nprow x npcol, row-major as the ranks) and solved by ScaLAPACK.
void orthonormalize_two_manifolds_scalapack(fview<const cplx, 2> first_set, int n_first,
                                            fview<const cplx, 2> second_set, int n_second,
                                            double thr, fview<cplx, 2> out_set, int& n_result);

}  // namespace sorvane::wannier_gw
