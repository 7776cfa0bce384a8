// Spherical Bessel functions j_l(q r) on a radial mesh, two derivatives, and the double factorial.
//
// x = q r(i) at every point; results go to the caller's array, one value per point.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// jl(i) = j_l(q r(i)) for l = -1 .. 6 (l = -1: cos(x)/x). Points with |x| <= 0.05 take the
// power series, which also serves any l >= 0 when every point is that small. q = 0 gives 1 for
// l = 0 and 0 for every other l >= 0. Fatal ("sph_bes"): l = -1 at x = 0 ("j_{-1}(0) ?!?"),
// l < -1, or l > 6 with some |x| > 0.05 ("not implemented", code |l|).
void sph_bes(int nm, fview<const double, 1> r, double q, int l, fview<double, 1> jl);

// dj(i) = -x j'_{l-1}(x) = x j_l(x) - (l - 1) j_{l-1}(x) for l = 1 .. 5; zeros for q < 1e-8.
// Fatal for other l ("sph_dbes", " L NOT PROGRAMMED, L= ").
void sph_dbes(int nm, fview<const double, 1> r, double q, int l, fview<double, 1> dj);

// djl(i) = x j_l'(x), q times the q-derivative of j_l(q r), from jl(i) = j_l(q r(i)); zeros for
// q < 1e-8. Fatal for l < 0 ("sph_dbes", "l < 0 not implemented", code -l).
void sph_dbes1(int nm, fview<const double, 1> r, double q, int l, fview<const double, 1> jl,
               fview<double, 1> djl);

// n!! = n (n - 2) ... down to 1 or 2, in 32-bit arithmetic (wraps past 19!!); 1 for n < 1.
int semifact(int n);

}  // namespace sorvane
