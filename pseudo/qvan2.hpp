// Fourier components of the augmentation function of one pair of beta functions.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// qg(ig) = Q_ij(G) = sum over the (L, M) components of Y_ih Y_jh of (-i)^L ap(LM, ih, jh)
// ylmk0(ig, LM) qrad_L(|G|), for the pair (ih, jh) of species nt (either order) and the ngy
// norms qmod (units of 2 pi/alat), qrad interpolated by four-point Lagrange. No structure
// factor; 4 pi/omega included, so omega Q_ij(0) = qq. ylmk0 is ngy x lmaxq^2. Equal consecutive
// norms (within 1e-6) share one interpolation. Norms beyond the table stop the run.
void qvan2(int ngy, int ih, int jh, int nt, fview<const double, 1> qmod,
           fview<std::complex<double>, 1> qg, fview<const double, 2> ylmk0);

}  // namespace sorvane
