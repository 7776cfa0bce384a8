// Convergence test and Anderson-type mixing of the radial self-consistency cycles, and the
// packing of two spin columns into one vector.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// vout: output potential in, residual vout - vin out; vin: input potential in, next input out
// (unchanged on convergence and at iteration maxter). mode 1 linear, 2 with the previous step,
// 3 with the two previous steps. eps0 = <R|R>/ndim; conv when eps0 < tr2. The history lives
// from the first unconverged iteration of a cycle to its last call.
void dmixp(int ndim, fview<double, 1> vout, fview<double, 1> vin, double alpha, double tr2,
           int iter, int mode, double& eps0, bool& conv, int maxter);
// direction 1: the second spin column of va and vb (ndm, 2) moves to follow the first mesh
// values of the first; -1 undoes it and zeroes points mesh+1..ndm of the first column.
void vpack(int mesh, int ndm, int nspin, fview<double, 2> va, fview<double, 2> vb, int direction);

}  // namespace sorvane
