// The complex band structure of a lead: every Bloch solution of the lead's cell, propagating and
// evanescent, at the current energy and k point. The general solution of the cell is a
// combination x of its 2 n2d local and npol norb orbital-driven block solutions (scatter_forw);
// the Bloch condition (values and derivatives at the right end lambda times those at the left
// end, every orbital coefficient the nonlocal coefficients times the projections) is the pencil
// A x = lambda B x, solved by compbs_2; the states are classified and ordered by jbloch and
// evaluated at the lead's matching plane (the right end of the left lead's cell, the left end of
// the right lead's).
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_compbs {

using cplx = std::complex<double>;

// lleft 1: the left lead (with identical leads also the right lead's arrays); 0: the right lead.
void compbs(int lleft, int nocros, int norb, int& nchan, farray<cplx, 1>& kval,
            farray<cplx, 2>& kfun, farray<cplx, 2>& kfund, farray<cplx, 2>& kint,
            farray<cplx, 2>& kcoef, int ik, int ie);

}  // namespace sorvane::cond_compbs
