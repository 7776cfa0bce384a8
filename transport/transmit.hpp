// The transmission of the scattering region at one k point and energy: the local and
// orbital-driven block solutions of the scattering region are matched, in value and z derivative
// at both ends, to the outgoing Bloch states of the two leads, with every orbital coefficient
// equal to the nonlocal coefficients times the projections of the wavefunction. One dense system,
// solved for all incoming channels at once, gives the reflection and transmission amplitudes;
// from them the band-resolved report, the unitarity check of the S matrix, the eigenchannels of
// t^+ t and the total transmission.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_transmit {

using cplx = std::complex<double>;

// Left-to-right incidence returns T (doubled for an unpolarized run); right-to-left returns 0.
double transmit(int ik, int ie, bool left_to_right);

// Eigenchannels of t^+ t: t is nchan_out x nchan_in; veceig (nchan_in x nchan_in) receives the
// eigenvectors as columns, eigen (nchan_in) the eigenvalues in increasing order.
void eigenchnl(int nchan_in, int nchan_out, const farray<cplx, 2>& tmat, farray<cplx, 2>& veceig,
               farray<double, 1>& eigen);

// Checks that the nin columns of the S matrix (nin + nout rows) are orthonormal; prints every
// product whose modulus departs from 0 or 1 by more than 1e-4 and returns 1, else 0.
int sunitary(int nin, int nout, const farray<cplx, 2>& smat);

}  // namespace sorvane::cond_transmit
