// The one-dimensional mixed-radix complex Fourier transform of the averaging tools: in place, on
// separate arrays of real and imaginary parts, unscaled, in one dimension of a multivariate array.
#pragma once

namespace sorvane {

// Transforms a (real parts) and b (imaginary parts) along one dimension, in place:
//   X_k = sum_j x_j exp(s 2 pi i j k / n), k = 0 ... n-1, s = the sign of isn,
// no factor 1/n in either direction. ntot: complex values in the array; n: length of the
// dimension transformed; nspan: n times the lengths of the dimensions that vary faster; |isn|:
// the stride between successive complex values (1 for plain arrays). n < 2 returns at once.
// Lengths whose factors exceed the fixed work tables (a prime factor above 23, a square-free
// part above 210, more than 11 factors) set isn to 0, print
// " Array bounds exceeded within subroutine cft" on unit 6 and stop the program with status 1.
void cft(double* a, double* b, int ntot, int n, int nspan, int& isn);

}  // namespace sorvane
