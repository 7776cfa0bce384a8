// Smearing of the occupation step at the Fermi level, as functions of x = (E_F - e) / sigma.
//
// Smearing codes: -99 Fermi-Dirac, -1 cold (Marzari-Vanderbilt), 0 Gaussian, n >= 1
// Methfessel-Paxton of order n; any other negative code is Gaussian.
#pragma once

namespace sorvane {

// Occupation: the integral of the smeared delta from minus infinity to x.
double wgauss(double x, int n);
// Energy term: the integral of y times the smeared delta from minus infinity to x.
double w1gauss(double x, int n);
// The smeared delta itself, d wgauss / dx, for -99, -1 and 0..10; any other code is fatal
// ("higher order smearing is untested and unstable", code |n|).
double w0gauss(double x, int n);
// Derivative of w0gauss with respect to x: Fermi-Dirac, cold smearing (the derivative of its own
// delta) and Methfessel-Paxton of any order n >= 0; another negative code gives the Gaussian's.
double w_1gauss(double x, int n);

}  // namespace sorvane
