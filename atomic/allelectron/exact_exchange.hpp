// The linear-response pieces of the optimized effective exchange potential (exact_exchange.cpp);
// dvex, dfx_new and add_exchange themselves are declared in ae_extensions.hpp.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// First-order density change drho(ndmx, 2) of the states under the local potential v(ndmx, 2).
void drhoofv(fview<double, 2> drho, fview<const double, 2> v);
// The same under the nonlocal exchange operator, dchi0(:, n) = K psi_n.
void drho0ofvx(fview<double, 2> drho, fview<const double, 2> dchi0);
// dpsi with (H - e) dpsi = -dvpsi for the radial Hamiltonian of potential vpot (nuclear part
// ze2/r) and angular momentum l, orthogonal to psi.
void green(fview<double, 1> dpsi, int l, double e, fview<const double, 1> dvpsi,
           fview<const double, 1> psi, fview<const double, 1> vpot, double ze2);

}  // namespace sorvane
