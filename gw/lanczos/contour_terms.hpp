// The contour terms of a set of plane-wave vectors (the global self-energy basis): c_mat(i, j) =
// <vector i|state j> for the states 1 .. num_nbnds of evc, in the Gamma-point scalar product,
// written by the I/O process to ".s_contour" (".s_contour2" for spin 2) followed by the four
// digits of istate (0 .. 9999): num_nbnds; numpw; c_mat(1 .. numpw, j) for j = 1 .. num_nbnds.
// Collective over mp_world::run_comm.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

// vectors: npw rows (kpoint_basis::npw used), numpw >= 0 columns.
void contour_terms(int numpw, fview<const std::complex<double>, 2> vectors, int ispin, int istate);

}  // namespace sorvane::wannier_gw
