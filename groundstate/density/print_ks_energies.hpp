// The band energies of every k point and the Fermi energy, or the highest occupied and lowest
// unoccupied levels, printed in eV at the end of an SCF or a band-structure step.
#pragma once

namespace sorvane {

// Band energies (and, with raised verbosity, occupations) of the nkstot k points, then the
// Fermi or highest-occupied line (not in a band-structure run). et and wg must hold the full
// list on the output process (gathered over the pools); k coordinates, weights and plane-wave
// counts are taken in the pool's form and gathered here. From 100 k points on, without raised
// verbosity, a line of advice replaces the bands.
void print_ks_energies();

// e_homo and e_lumo (Ry; -1e6 and +1e6 when not found) from the gathered eigenvalues on the
// output process, and their line; with smearing or tetrahedra only the Fermi-energy line.
void get_homo_lumo(double& e_homo, double& e_lumo);

}  // namespace sorvane
