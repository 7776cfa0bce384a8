// First-order PAW one-centre terms of linear response: the change of the D coefficients of the
// first-order projection sums (int3_paw) and the first-order exchange-correlation potential on
// the radial mesh, in the conventions of groundstate/paw/paw_onecenter.hpp.
#pragma once

#include <complex>

#include "groundstate/paw/paw_onecenter.hpp"
#include "platform/farray.hpp"

namespace sorvane::paw_onecenter {

// int3_paw (nh_max, nh_max, nat, nspin_mag, npe) from the first-order sums dbecsum (pairs, nat,
// nspin_mag, npe) around becsum (pairs, nat, nspin_mag). Collective.
void paw_dpotential(fview<const std::complex<double>, 4> dbecsum, fview<const double, 3> becsum,
                    fview<std::complex<double>, 5> int3_paw, int npe);
// First-order xc potential dv_lm (m, L^2, nspin_mag) of drho_lm around rho_lm.
void paw_dxc_potential(const paw_info& atom, fview<const double, 3> drho_lm,
                       fview<const double, 3> rho_lm, fview<const double, 1> core,
                       fview<double, 3> dv_lm);
// Its gradient part, added to dv_lm.
void paw_dgcxc_potential(const paw_info& atom, fview<const double, 3> rho_lm,
                         fview<const double, 1> core, fview<const double, 3> drho_lm,
                         fview<double, 3> dv_lm);

}  // namespace sorvane::paw_onecenter
