// Projected densities of states of a noncollinear run, with or without spin-orbit coupling, from
// the projection store: one file per orbital group and the total (".pdos_tot").
#pragma once

#include <string_view>

namespace sorvane {

// As partialdos, for spinor orbitals: without spin-orbit two columns (the spin-up and spin-down
// copies of each orbital, ".pdos_atm#<atom>(<species>)_wfc#<n>(<l>)"), with spin-orbit one
// column per j channel (".pdos_atm#...(<l>_j<j>)"). Frees projections::proj and nlmchi. I/O
// process only, after projwave_nc. Fatal (routine "partialdos_nc") for atom numbers >= 10000,
// l > 3 and wavefunction indices >= 100.
void partialdos_nc(double& emin, double& emax, double& deltae, bool kresolveddos,
                   std::string_view filpdos);

}  // namespace sorvane
