// Projection of the bands of a PAW run on the projector functions of the data sets: the charge
// of every band inside the augmentation spheres per projector channel (orbitcast, pawproj).
#pragma once

#include <string_view>

namespace sorvane {

// Prints the partial-wave overlaps q(ib, jb) = int phi_ib phi_jb of every species (the
// "pcharge: " lines); fills projections::nlmchi with one label per projector function (the rows
// of calbec), projections::proj_aux with <beta_i|psi_nk> and projections::proj with
// sum_j q(i, j) Re(<beta_i|psi> conj <beta_j|psi>) over the functions j of the same atom, l and
// m; gathered on the I/O process for the densities of states. No projection file is written;
// filproj is not used. Collective over the image. Fatal (routine "projwave_paw"): a Gamma-only run
// (half the plane waves stored), a species without all-electron partial waves.
void projwave_paw(std::string_view filproj);

}  // namespace sorvane
