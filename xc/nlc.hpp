// The non-local (van der Waals) correlation of the selected functional, added to the
// exchange-correlation energy and potential of a density: vdW-DF family or rVV10 by the
// registry's non-local index.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::funct {

// rho_valence(points, nspin), rho_core(points); etxc, vtxc and v(points, nspin) are added to
// (this process's shares). Fatal for vdW-DF with four spin components and for a non-local index
// that is none of 1..6.
void nlc(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
         double& etxc, double& vtxc, fview<double, 2> v);

}  // namespace sorvane::funct
