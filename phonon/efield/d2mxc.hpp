// Second density derivative of the local-density exchange-correlation potential (Slater
// exchange plus Perdew-Zunger correlation, unpolarized). Kept in a file of its own so that
// the third-order program can link it without the rest of the Raman step.
#pragma once

namespace sorvane {

// d^2 (vx + vc) / d rho^2 in Rydberg units for a density rho > 0 (bohr^-3). No guard: callers
// use it for rho > 1e-30, -d2mxc(-rho) for rho < -1e-30 and zero in between.
double d2mxc(double rho);

}  // namespace sorvane
