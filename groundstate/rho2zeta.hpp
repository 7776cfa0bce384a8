// A collinear spin density between its (spin up, spin down) and (total, zeta) forms.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// iop 1: rho(:, 1..2) = (up, down) becomes (up + down, (up - down) / (total + core)), zeta 0
// where total + core <= 1e-32; iop -1 the way back. Nothing with nspin 1; any other iop is
// fatal ("wrong iop").
void rho2zeta(fview<double, 2> rho, fview<const double, 1> rho_core, int nrxx, int nspin, int iop);

}  // namespace sorvane
