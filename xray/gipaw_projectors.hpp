// The projectors of the reconstruction: init_gipaw_1 numbers them, normalises the partial waves
// inside a smoothed sphere, builds radial projectors dual to the pseudo partial waves of the same
// angular momentum and tabulates their Bessel transforms on the |q| grid of the pseudopotential
// tables (interpolation_tables::nqx points, spacing 0.01 bohr^-1); init_gipaw_2 builds them in
// the plane waves of a k point:
//   (4 pi/sqrt(omega)) (-i)^l Y_lm(k+G) int p(r) j_l(|k+G| r) r dr exp(-i (k+G).tau).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::paw_gipaw {

// f2 = f times the smooth step that is 1 up to r(nrs), (1 - 3x^2 + 2x^3)^p between r(nrs) and
// r(nrc) (x the position between them, 0 to 1) and 0 beyond r(nrc). nrs, nrc are 1-based.
void step_f(std::span<double> f2, std::span<const double> f, std::span<const double> r, int nrs,
            int nrc, double p, int n);

// Fills the projector fields of every species' record (channel radii set by
// assign_paw_radii_to_species), paw_lmaxkb and paw_nkb, and the Bessel tables.
void init_gipaw_1();

// The projectors of all atoms in the npw plane waves igk (G indices, 1-based) of the k point xk
// (units 2 pi/alat), columns 1..paw_nkb of paw_vkb. |k+G| beyond the table is refused.
void init_gipaw_2(int npw, std::span<const int> igk, const double xk[3],
                  fview<std::complex<double>, 2> paw_vkb);
// The same without the phase exp(-i k.tau).
void init_gipaw_2_no_phase(int npw, std::span<const int> igk, const double xk[3],
                           fview<std::complex<double>, 2> paw_vkb);

}  // namespace sorvane::paw_gipaw
