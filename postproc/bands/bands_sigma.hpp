// Spin expectation values of the bands of one k point of a noncollinear run: half the averages
// of the Pauli matrices, and the z component of the total angular momentum about an axis through
// the cell centre (within a cylinder of radius 7 bohr), each with the augmentation part of the
// ultrasoft species.
#pragma once

#include <array>
#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// sigma_avg(c, b) for the requested components c (1..3: <sigma_x,y,z>/2; 4: L_z + S_z) of every
// band b of the states in wavefunctions_module::evc at point ik (basis kpoint_set::igk_k(:, ik));
// becp_nc (nkb, 2, nbnd) are their projections. Components not asked for stay 0. Collective over
// the band group.
void compute_sigma_avg(fview<double, 2> sigma_avg, fview<const std::complex<double>, 3> becp_nc,
                       int ik, const std::array<bool, 4>& lsigma);

}  // namespace sorvane
