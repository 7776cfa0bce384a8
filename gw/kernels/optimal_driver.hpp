// Orthonormalization of a set of nearly dependent Gamma-point plane-wave vectors by one pass of
// classical Gram-Schmidt that keeps a vector only when its residual is large enough, packing the
// kept ones, normalized, at the front of the array in input order.
//
// The options record is wannier_gw::optimal_options of phonon/driver/wannier_gw.hpp: zero_threshold
// is l_keep_all (threshold 0), basis_algorithm is ortho_type (only 0, Gram-Schmidt), gs_option is
// thres_type (handed on, selects nothing), threshold the smallest squared residual kept.
// Vectors carry kpoint_basis::npw coefficients with G = 0 flag gvect::first_nonzero_g; collective
// over the whole run.
#pragma once

#include <complex>

#include "phonon/driver/wannier_gw.hpp"
#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// A residual whose squared norm is below this fraction of that of its input vector is dropped,
// whatever the threshold: it is rounding noise and cannot be normalized.
inline constexpr double residual_floor = 1e-14;

// num_out = vectors kept, now orthonormal in columns 1 .. num_out of vectors (lda rows); info 0.
// basis_algorithm other than 0 prints "optimal driver: NOT IMPLEMENTED YET" and stops the run
// (no error frame, status 1 on every process).
void optimal_driver(int num_in, fview<std::complex<double>, 2> vectors, int lda,
                    const optimal_options& options, int& num_out, int& info);

// The Gram-Schmidt pass: residual t (squared norm) kept when t >= threshold and t is not below
// residual_floor times the squared norm of the vector as it came in.
void optimal_gram_schmidt(int num_in, fview<std::complex<double>, 2> vectors, int lda,
                          int thres_type, double threshold, int& num_out);

}  // namespace sorvane::wannier_gw
