// The bare change of the crystal potential of a displacement pattern applied to the bands of a
// response k point: dvpsi(:, b) = dV_bare/du |psi_b(k)> on the plane waves of k+q, the local part
// (and the core-correction xc term) through the smooth grid, then the non-local part from the
// projections of the bands at k (phus::becp1, phus::alphap) and the projectors at k+q.
//
// Preconditions: wavefunctions_module::evc holds the bands at k on kpoint_basis::igk (npw),
// uspp::vkb the projectors at k+q on eqv::igkq (npw_kq); eqv::vlocq, nlcc_ph::drc,
// qpoint::eigqts, eqv::dmuxc are those of the current q. u: the 3 nat components of the pattern,
// row 3 (na - 1) + ipol.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// eqv::dvpsi = 0, then the local part for every band (and, with core_flag and a species with a
// core charge, the xc potential of the core-charge change, with the gradient-corrected and
// non-local kernels where the functional has them), then
// dvqpsi_us_only. Clock "dvqpsi_us". The smooth grid runs without task groups meanwhile.
void dvqpsi_us(int ik, fview<const std::complex<double>, 1> u, bool core_flag);

// Adds to eqv::dvpsi the non-local part: sum over atoms of the change of the projectors at k and
// at k+q with the screened coefficients (minus the band energy times qq for ultrasoft species)
// and, with ultrasoft species, the int1 and int2 terms. Sets the current spin to the spin of k in
// spin-polarized runs. Clock "dvqpsi_us_on".
void dvqpsi_us_only(int ik, fview<const std::complex<double>, 1> u);

}  // namespace sorvane
