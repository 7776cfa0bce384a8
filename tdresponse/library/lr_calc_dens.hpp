// The response density of a set of response orbitals at the Gamma point,
// rho'(r) = sum_v 2 (w_v / omega) psi_v(r) x_v(r) plus the augmentation charge of the ultrasoft
// species, into lr_state::rho_1; the band pairs go to the grid two at a time. The charge-response
// analysis also takes from here the plane sums of rho' per Lanczos iteration (files
// prefix.density_x, _y, _z) and the total response density of its frequency.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// evc1 (npwx npol, nbnd, nks): the response orbitals. total_density: this vector enters the
// total response density (charge_response 1). Needs revc0 and, with ultrasoft species, becp_1
// and the projectors of the k point. Collective over the image.
void lr_calc_dens(fview<const std::complex<double>, 3> evc1, bool total_density);

// lr_state::cube_save(r, :) = grid coordinates (from 0) of the local dense-grid points, 0 for
// the padding points.
void lr_set_boxes_density();

// The band pairs of this band group: pairs start at odd bands, each pair belongs to the group
// holding its first band, and an odd last band forms a pair of its own.
void lr_band_pairs(int nbnd, int& first, int& last);

}  // namespace sorvane
