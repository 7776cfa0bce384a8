// Gradient corrections of the exchange-correlation potential and energy, added to the local
// part, and the spin channels of a noncollinear density.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Adds the gradient-corrected terms to v(nnr, nspin), etxc and vtxc (sums of this process; the
// caller sums over processes). rho(nnr, nspin), rhog(ngm, nspin) the valence density, rho_core
// and rhog_core the core charge, shared equally among the spin channels. Nothing happens for a
// functional without gradient terms.
void gradcorr(fview<const double, 2> rho, fview<const std::complex<double>, 2> rhog,
              fview<const double, 1> rho_core, fview<const std::complex<double>, 1> rhog_core,
              double& etxc, double& vtxc, fview<double, 2> v);

// Up and down densities rhoout(nrxx, 2) along the local magnetization of rho(nrxx, 4), and
// segni(nrxx) the side of the fixed quantization axis (noncollin_module::ux, when lsign) on
// which the magnetization lies (+1 without a fixed axis).
void compute_rho(fview<const double, 2> rho, fview<double, 2> rhoout, fview<double, 1> segni,
                 int nrxx);

}  // namespace sorvane
