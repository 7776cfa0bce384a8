// Scalar products and column scaling of sets of plane-wave vectors in the Gamma-point basis: real
// functions stored on half of the G sphere, the G = 0 coefficient on the one process whose first
// local G vector is G = 0 (gvect::first_nonzero_g == 2).
//
// Arrays are columns of one vector each: row j is plane wave j of this process, only the first
// n rows used; the leading dimension is the view's first extent.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// c(i) = 2 Re sum_G conj(a(G, i)) b(G, i), minus Re a(1, i) Re b(1, i) on the process holding
// G = 0, for i = 1..m: the scalar product of the real functions. With sum_over_nodes 'Y' or
// 'y' the m values are summed over the processes of the pool (collective, also with m = 0);
// any other character leaves the local values.
void pw_dot(char sum_over_nodes, int n, int m, fview<const std::complex<double>, 2> a,
            fview<const std::complex<double>, 2> b, fview<double, 1> c);

// zout(j, i) = v(j) zin(j, i) for j = 1..n, i = 1..m (real and imaginary parts each scaled);
// zout may be zin.
void zvscal(int n, int m, fview<const double, 1> v, fview<const std::complex<double>, 2> zin,
            fview<std::complex<double>, 2> zout);

}  // namespace sorvane
