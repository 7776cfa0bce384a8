// The spectrum of one Lanczos chain as a continued fraction: its value at a real energy with a
// broadening, at a complex energy, the square-root terminator that replaces the tail of a
// truncated chain, the contribution of the empty states alone (a contour integral along the
// vertical line through the Fermi level, the occupied-state cut) and the cubic that joins the
// two sides of the cut. Energies, broadenings and coefficients in Ry.
//
// A chain: level k has the diagonal a(k) and couples to level k+1 with b(k); a[k-1], b[k-1] hold
// them. m levels are used; with the terminator the last p = xcheck_conv/2 levels before m give
// the mean tail (the level m itself is not used then).
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::absorbix {

using cplx = std::complex<double>;

// Im of green(a, b, e + i gamma, m, term).
double continued_fraction(std::span<const double> a, std::span<const double> b, double e,
                          double gamma, int m, bool term);

// 1 / res_1 with res_m = (a(m) - x) + i y (or the terminator) and res_k = (a(k) - x) - i y -
// b(k)^2 / res_{k+1}, z = x + i y. Fatal for m < 1, m beyond the chain, or, with the terminator,
// m <= p (too short a chain for the tail average).
cplx green(std::span<const double> a, std::span<const double> b, cplx z, int m, bool term);

// The constant tail t of a chain of diagonal abar and squared coupling b2: the root of
// t^2 - (x - i gamma) t + b2 = 0 with x = abar - energy whose imaginary part lies at or below
// -gamma/2 (for gamma >= 0).
cplx lastterm(double x, double b2, double gamma);

// The complex quotient num / den scaled by the larger component of den first, so that no
// squares of large components overflow.
cplx smith_divide(cplx num, cplx den);

// The parameters of the contour of the occupied-state cut (namelist cut_occ).
struct cut_parameters {
  double startt = 1.0;     // first tau
  double stepu = 0.01;     // relative step upwards
  double stepl = 0.001;    // relative step downwards
  double tsup = 100.0;     // tau the upper part must pass
  double tinf = 1.0e-6;    // tau the lower part must pass
  double ierror = 1.0e-7;  // size of one step's contribution below which the parts may end
  int nmemu = 100000;      // cache lengths
  int nmeml = 100000;
};
// The values of cut_occ in the program's state.
cut_parameters cut_parameters_from_input();

// green at the quadrature nodes of each step of the two parts of the contour, kept for every
// energy of one chain (the nodes depend only on the Fermi level and the parameters).
struct cut_cache {
  farray<cplx, 2> memu, meml;  // (nmemu, 2), (nmeml, 2)
  int last_u = 0, last_l = 0;  // last cached step
  explicit cut_cache(const cut_parameters& p) : memu(p.nmemu, 2), meml(p.nmeml, 2) {}
};

// The spectrum of the empty states alone at e: (1/2 pi) times the integral over tau > 0 of
// Im [g/(z - w) + conj(g)/(conj(z) - w)], z = ef + i tau, w = e + i gamma, g = green(z), by
// two-point Gauss-Legendre quadrature on the geometric tau mesh. Below ef it is the spectrum
// of the states above ef; above ef that spectrum less continued_fraction(e). `first` (true once
// per chain) empties the cache and becomes false. Fatal for parameters that would not end.
double paste_fermi(double e, double ef, std::span<const double> a, std::span<const double> b,
                   double gamma, int m, bool term, bool& first, const cut_parameters& p,
                   cut_cache& cache);

// The cubic c(1) + c(2) x + c(3) x^2 + c(4) x^3 with values y1, y2 and slopes d1, d2 at x1, x2
// (c[0..3] hold c(1..4)). Fatal for x1 = x2.
std::array<double, 4> determine_polycut(double x1, double x2, double y1, double y2, double d1,
                                        double d2);

}  // namespace sorvane::absorbix
