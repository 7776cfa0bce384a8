// Projected densities of states of a collinear run from the projection store: one file per
// orbital group (".pdos_atm#<atom>(<species>)_wfc#<n>(<l>)") and the total (".pdos_tot").
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// emin, emax, deltae in eV on entry (Ry on return: the grid used). Broadening
// occupation_set::ngauss and degauss; the window of each band is +-5 broadenings. With
// kresolveddos one block per k point (per spin pair) instead of the weighted sum. Frees
// projections::proj and nlmchi. I/O process only, after projwave. Fatal (routine
// "partialdos") for atom numbers >= 10000, l > 3 and wavefunction indices >= 100.
void partialdos(double& emin, double& emax, double& deltae, bool kresolveddos,
                std::string_view filpdos);

// The energy grid of a projected DOS: emin, emax, deltae in eV on entry, in Ry on return, the
// window clipped to the band energies of band_set::et widened by 3 degauss (smearing). Returns
// the number of steps of deltae from emin to emax (below 0 for an empty window).
int dos_energy_grid(double& emin, double& emax, double& deltae);

// Opens (or empties) the formatted file name on the DOS unit; fatal (routine) when it cannot.
void open_pdos_file(const std::string& name, std::string_view routine);
// The unit the DOS writers use.
inline constexpr int iunpdos = 4;

}  // namespace sorvane
