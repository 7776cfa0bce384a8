// The Makov-Payne estimate of the image interactions of an isolated molecule in a cubic cell:
// the charge, dipole and quadrupole moments of electrons and ions, the first- and second-order
// corrections and the corrected energy (a report only), and the vacuum level of Gamma-point runs.
#pragma once

#include <array>

namespace sorvane {

// Makov-Payne correction of an isolated system of total energy etot, printed.
void makov_payne(double etot);

// Madelung constant of a lattice of unit point charges in a uniform background, referred to the
// box length omega^(1/3), for ibrav 1, 2 and 3 (0 for other lattices).
double makov_payne_madelung(int ibrav);

// Prints the moments and the corrections on the I/O process of the image; x0 (alat) the centre,
// moments[0] the electron count and moments[1..3] the electronic dipole, second_moments the
// electrons' diagonal second moments (bohr units). A lattice other than ibrav 1..3 is fatal.
void write_dipole(double etot, const std::array<double, 3>& x0,
                  const std::array<double, 4>& moments,
                  const std::array<double, 3>& second_moments);

// Prints the corrected vacuum level in Gamma-point runs (does nothing otherwise). Collective over
// the band group.
void vacuum_level(const std::array<double, 3>& x0, double ionic_charge);

}  // namespace sorvane
