// Error functions and the exponential integral, from fixed rational approximations so that every
// platform gives the same bits.
#pragma once

namespace sorvane {

// erf(x); exactly +-1 beyond |x| = 6, -0.0 for -0.0 and NaN for NaN.
double sv_erf(double x);
// 1 - erf(x), without cancellation for large x; 0 beyond x = 26, 2 below x = -26, NaN for NaN.
double sv_erfc(double x);
// Gaussian cumulative distribution: (1/sqrt(2 pi)) * integral of exp(-t^2/2) from -inf to x.
double gauss_freq(double x);
// E_n(x) = integral from 1 to infinity of exp(-x t) / t^n dt, for n >= 0, x >= 0 (not x = 0 with
// n <= 1). Fatal ("expint", code 1) on bad arguments or when the expansion does not converge.
double expint(int n, double x);

}  // namespace sorvane
