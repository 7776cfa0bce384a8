// Real spherical harmonics of the direction of a list of vectors, and their derivatives.
//
// lmax2 = (lmax + 1)^2 harmonics, 0 <= lmax <= 25. Order: for each l, column l^2 + 1 is m = 0,
// columns l^2 + 2m and l^2 + 2m + 1 the cos(m phi) and sin(m phi) terms of order m = 1 .. l.
// Odd positive m carry the factor (-1)^m: for l = 1 the columns go as z, -x, -y.
// g is 3 x ng (any unit), gg(ig) = |g(:, ig)|^2 supplied by the caller; ylm is ng x lmax2 (its
// first extent, at least ng, is the leading dimension).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// ylm(ig, lm) = Y_lm(g(:, ig) / |g|). g = 0 counts as the direction theta = pi/2, phi = pi/2.
// Nothing is done for ng < 1 or lmax2 < 1; a count that is not a square up to 26^2 is fatal
// (" ylmr", "l > 25 or wrong number of Ylm required", code lmax2).
void ylmr2(int lmax2, int ng, fview<const double, 2> g, fview<const double, 1> gg,
           fview<double, 2> ylm);

// dylm(ig, lm) = d ylm(ig, lm) / d g(ipol, ig) (ipol 1, 2 or 3) by a central difference of step
// 1e-6 |g|; 0 for gg <= 1e-9.
void dylmr2(int lmax2, int ng, fview<const double, 2> g, fview<const double, 1> gg,
            fview<double, 2> dylm, int ipol);

}  // namespace sorvane
