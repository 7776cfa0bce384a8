// The Bloch states of a lead's cell given the form the matching relies on: complex wave numbers
// from the Bloch factors (kbloch), and the separation of propagating from evanescent states with
// the propagating ones recombined into states of definite current along z and normalized to unit
// current (jbloch), in the order of cond_orders.hpp: right-going states 1..ntot with the nchan
// propagating ones first, left-going states ntot+1..2 ntot likewise, each group of propagating
// states sorted by |Re k|.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::cond_bloch {

using cplx = std::complex<double>;

// In place: every Bloch factor lambda = exp(2 pi i k) becomes k, Re k in (-0.5, 0.5] and
// Im k = -ln|lambda| / (2 pi) (decay towards +z gives Im k > 0).
void kbloch(int n, cplx* kval);

// Reorders kval (nt) and the columns of x (D x nt, D = 2 n2d + npol norb) as above and returns
// nchan. kfun, kfund (n2d x nt): values and derivatives of the states at the right end of the
// cell; intw1, intw2 the cell's projector integrals (leading dimension npol norbf). The right-
// and left-moving states are counted by their currents; a lead whose counts differ (an energy at
// a band edge) stops the run.
int jbloch(int nt, int n2d, int norbf, int norb, int nocros, const farray<cplx, 2>& kfun,
           const farray<cplx, 2>& kfund, farray<cplx, 2>& x, cplx* kval,
           const farray<cplx, 2>& intw1, const farray<cplx, 2>& intw2, int npol);

}  // namespace sorvane::cond_bloch
