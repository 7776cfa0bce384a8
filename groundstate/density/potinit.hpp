// The starting density and potential of an SCF: the saved density when asked for and found,
// otherwise the superposition of free atoms; the charge checked (and renormalized in an SCF
// run), the density in G space, the first potential and vrs.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Sets scf_state::rho, scf_state::v, local_potential::vrs and the Hartree, xc and Hubbard
// energies, and the DFT+U and PAW starting data. Collective over the image. Timer "potinit".
void potinit();

// rho(nnr, 1..2) spin up and down into rho(nnr, 1..4) charge and magnetization along the first
// species' angles (magnetic_settings::angle1, angle2).
void nc_magnetization_from_lsda(int nnr, int nspin, fview<double, 2> rho);

}  // namespace sorvane
