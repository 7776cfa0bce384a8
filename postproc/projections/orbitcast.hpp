// orbitcast: projections of the bands of a saved run on atomic orbitals, Lowdin charges and
// projected densities of states.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// The whole program: reads the namelist &orbitcast (standard input or "-i file"), loads the
// saved run, fixes the broadening, projects, writes the densities of states and stops.
[[noreturn]] void do_orbitcast();

// Replaces et(1..nbnd, 1) by the energies (eV) of "bands.dat" when it exists. A run of more
// than one k point is refused: the file holds one.
void get_et_from_quasiel(int nbnd, farray<double, 2>& et);

}  // namespace sorvane
