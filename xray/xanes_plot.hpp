// STEP 2 of absorbix: the cross section on the energy grid of the spectrum from the Lanczos
// chains of every run and k point, with a constant or energy-dependent broadening and, when
// asked, without the occupied states; written to "xanes.dat" by the I/O process.
//
// Grid (Ry): E_i = xemin/R + xe0_ry + (i-1) (xemax - xemin)/R/(xnepoint-1), both ends included.
// Each chain adds wk xnorm^2 times its continued fraction (m = ncalcv - 1 levels); the sum over
// the pools is multiplied by the photon factor, with hbar omega = E_i + core_energy:
// 4 pi hbar omega / 137.04 (dipole), pi (hbar omega)^3 / 137.04^3 (quadrupole).
#pragma once

#include "platform/farray.hpp"

namespace sorvane::absorbix {

// a, b: (xnitermax, n_lanczos, nks); xnorm, ncalcv: (n_lanczos, nks); core_energy in Ry. Every
// process calls; the runs of a k point are summed into one spectrum.
void plot_xanes_dipole(const farray<double, 3>& a, const farray<double, 3>& b,
                       const farray<double, 2>& xnorm, const farray<int, 2>& ncalcv,
                       bool terminator, double core_energy);

// The same for the one run of a quadrupole calculation.
void plot_xanes_quadrupole(const farray<double, 3>& a, const farray<double, 3>& b,
                           const farray<double, 2>& xnorm, const farray<int, 2>& ncalcv,
                           bool terminator, double core_energy);

}  // namespace sorvane::absorbix
