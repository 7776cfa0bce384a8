// The scalar product of two response vectors (one orbital per occupied band and response k
// point, the shape of evc1(:, :, :, 1)), band by band with the occupation weights and divided by
// the spin degeneracy, so that every electron counts once; and the small diagnostic prints of
// norms and overlaps.
//
// Gamma point (optical runs): half the plane-wave sphere is stored, so the product of two
// orbitals is 2 Re sum_G a*(G) b(G) - a(0) b(0), the G = 0 term taken out only on the process
// that holds it. Loss runs: the plane waves of the k+q point of each pair, the k-point weights
// and the occupied bands of k.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// <x|y>; the same value on every process of the image (collective over band group and pools).
std::complex<double> lr_dot(fview<const std::complex<double>, 3> x,
                            fview<const std::complex<double>, 3> y);

// The Gamma-point product of two orbitals over this band group (no weights, no degeneracy).
double gamma_product(fview<const std::complex<double>, 1> a, fview<const std::complex<double>, 1> b,
                     int npw);

// Prints "<x> = " and the norm of one orbital (Gamma form, or the complex k form).
void check_vector_gamma(fview<const std::complex<double>, 1> x);
void check_vector_f(fview<const std::complex<double>, 1> x);
// Prints the Gamma-point overlaps <x_i|S|x_j> of i = 1..na against j = 1..nb.
void check_all_bands_gamma(fview<const std::complex<double>, 2> x,
                           fview<const std::complex<double>, 2> sx, int na, int nb);
// Prints, per band pair (i, i+1), the weighted sum of the squares of a packed real-space array.
void check_density_gamma(fview<const std::complex<double>, 1> rx, int n);

}  // namespace sorvane
