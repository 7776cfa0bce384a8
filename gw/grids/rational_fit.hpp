// The fit of complex samples by a ratio of two monic polynomials given by their roots,
// F(z) = prod_j (z - a_j) / prod_j (z - b_j): steepest descent on the zeros (on |F - s|^2) and on
// the poles (on |1/F - 1/s|^2), in alternating phases.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::quasiel {

// F(z) of m zeros a and poles b (1 when m < 1).
std::complex<double> rational_value(std::complex<double> z, int m,
                                    fview<const std::complex<double>, 1> a,
                                    fview<const std::complex<double>, 1> b);

// The gradients of the two phases with respect to the conjugated parameters:
// g(k) = d chi_A / d conj(a_k) with chi_A = sum_i |F(z_i) - s_i|^2, and
// g(k) = d chi_B / d conj(b_k) with chi_B = sum_i |1/F(z_i) - 1/s_i|^2.
// With `report`, the zero gradient prints its "Grad a" records.
void zero_gradient(int n_points, int m, fview<const std::complex<double>, 1> z,
                   fview<const std::complex<double>, 1> s, fview<const std::complex<double>, 1> a,
                   fview<const std::complex<double>, 1> b, fview<std::complex<double>, 1> g,
                   bool report = false);
void pole_gradient(int n_points, int m, fview<const std::complex<double>, 1> z,
                   fview<const std::complex<double>, 1> s, fview<const std::complex<double>, 1> a,
                   fview<const std::complex<double>, 1> b, fview<std::complex<double>, 1> g);

// n_cycles cycles of a zero phase and a pole phase of at most max_iter steps each, from step h
// (which only shrinks). A phase whose chi falls by no more than threshold ends the whole fit; a
// zero step that raises chi_A is kept and ends the whole fit; a pole step that raises chi_B is
// undone. Samples s_i must not be 0.
void fit_polynomial(int n_points, int m, fview<const std::complex<double>, 1> z,
                    fview<const std::complex<double>, 1> s, fview<std::complex<double>, 1> a,
                    fview<std::complex<double>, 1> b, double step, double threshold, int max_iter,
                    int n_cycles);

}  // namespace sorvane::quasiel
