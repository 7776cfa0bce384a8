// Spectral derivatives on the dense FFT grid: each one multiplies the Fourier coefficients of
// the field by powers of iG and transforms back. Results are Cartesian, in atomic units (every
// first derivative carries tpiba, every second derivative tpiba2).
//
// Arrays: real-space fields are (nrxx) over this process's points, gradients (3, nrxx), second
// derivatives (3, 3, nrxx); g is (3, ngm) in units of tpiba, gg (ngm) in units of tpiba2, nl
// (ngm) the FFT positions of +G. With gamma_only the coefficient at -G (gvect::nlm) is set to
// the conjugate of the one at +G before every inverse transform. All operations are collective
// over the processes of the dense FFT layout fft_base::dfft_dense.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Gradient of the function whose Fourier coefficients a(ngm) are given.
void gradrho(int nrxx, fview<const std::complex<double>, 1> a, int ngm, fview<const double, 2> g,
             fview<const int, 1> nl, fview<double, 2> ga);

// Gradient of a real-space function.
void gradient(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 2> g,
              fview<const int, 1> nl, fview<double, 2> ga);

// Gradient and the symmetric matrix of second derivatives.
void ggradient(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 2> g,
               fview<const int, 1> nl, fview<double, 2> ga, fview<double, 3> hessa);
// The same operation under a second name.
void hessian(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 2> g,
             fview<const int, 1> nl, fview<double, 2> ga, fview<double, 3> hessa);

// Laplacian of a real-space function.
void laplacian(int nrxx, fview<const double, 1> a, int ngm, fview<const double, 1> gg,
               fview<const int, 1> nl, fview<double, 1> lapla);

// Divergence of a real-space vector field a(3, nrxx). alat is accepted for the callers'
// convenience; the scale is the cell's tpiba.
void grad_dot(int nrxx, fview<const double, 2> a, int ngm, fview<const double, 2> g,
              fview<const int, 1> nl, double alat, fview<double, 1> da);

// The same on the dense grid with the G tables of gvect.
void external_gradient(fview<const double, 1> a, fview<double, 2> grada);
void external_ggradient(fview<const double, 1> a, fview<double, 2> grada, fview<double, 3> hessa);
void external_hessian(fview<const double, 1> a, fview<double, 2> grada, fview<double, 3> hessa);
void external_laplacian(fview<const double, 1> a, fview<double, 1> lapla);

}  // namespace sorvane
