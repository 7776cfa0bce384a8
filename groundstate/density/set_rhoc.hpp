// The core charge of the nonlinear core correction on the dense grid.
#pragma once

namespace sorvane {

// local_potential::rho_core and rhog_core from the species' radial core charges and the
// structure factors (zero when no species has a core correction); energy_terms.xc_core = 0.
// A warning when the core charge has negative or imaginary parts (they are kept). Collective
// over the band group.
void set_rhoc();

}  // namespace sorvane
