// A collinear spin density between the forms (up, down) and (total, zeta), so that the
// magnetization can follow the density when it is extrapolated between ionic steps.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// iop = 1: rho(:, 1:2) from (up, down) to (total, zeta), zeta = (up - down) / (total + core)
// where total + core > 1e-32, else 0; iop = -1 back, with the core charge given then (it may
// have moved with the atoms). Nothing when nspin is 1; another iop is fatal.
void rho2zeta(fview<double, 2> rho, fview<const double, 1> rho_core, int nrxx, int nspin, int iop);

}  // namespace sorvane
