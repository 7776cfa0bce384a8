// The Makov-Payne estimate of the spurious interaction of an isolated charged or polar molecule
// with its periodic images in a simple cubic cell: the charge, dipole and spherical quadrupole
// of the electrons and of the ionic valence charges about the centre of the ionic charge, the
// first-order (monopole, 1/L) and second-order (dipole and quadrupole, 1/L^3) corrections and
// the corrected total energy. Hartree atomic units; dipoles also in Debye. Changes nothing.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane {

struct makov_payne_values {
  double charge = 0.0;           // total charge q of the system (ions minus electrons)
  double electrons = 0.0;        // electron charge in the cell
  std::array<double, 3> r0{};    // centre of the ionic charge (bohr)
  std::array<double, 3> d_el{};  // electronic moment sum rho (r - R0) (e bohr)
  std::array<double, 3> d_ion{}, d_tot{};
  double q_el = 0.0, q_ion = 0.0, q_tot = 0.0;  // spherical second moments
  double e1 = 0.0, e2 = 0.0;                    // first- and second-order terms (hartree)
};

// The analysis of the density rhor (nnr, nspin) of this process's planes of the dense grid,
// gathered on the I/O process (the values are filled there only); collective over the image.
// Valence charges and positions (tau0, species order) from ions_base, the cube of side alat.
makov_payne_values makov_payne_analysis(fview<const double, 2> rhor, fview<const double, 2> tau0);

// The report with the total energy etot of the step; with any ibrav but 1 only a warning.
// Collective over the image (every process calls it).
void makov_payne(double etot, fview<const double, 2> rhor, fview<const double, 2> tau0);

}  // namespace sorvane
