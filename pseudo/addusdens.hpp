// The augmentation charge of the ultrasoft and PAW schemes added to a density on the dense
// grid from the band-summed projections uspp::becsum.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// rho (nnr, nspin_mag) += the augmentation charge: in real space with tqr, otherwise in
// reciprocal space. Nothing when no species has augmentation (uspp::okvan false).
void addusdens(fview<double, 2> rho, bool tqr);
// The reciprocal-space form: rho(:, is) += sum over ultrasoft atoms and pairs of
// becsum(ij, na, is) Q_ij(r - tau_na), is = 1..nspin_mag; timer "addusdens". Collective over
// the band group (the dense grid's processes).
void addusdens_g(fview<double, 2> rho);

}  // namespace sorvane
