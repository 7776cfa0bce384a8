// The set-up entries of the options of swirl that arrive with later parts of the program:
// Kohn-Sham state files and constraints (the settings of conjugate gradients, ensemble DFT,
// Wannier functions, the Berry-phase fields, the self-interaction correction, the pressure on
// clusters and Hubbard U are in their own modules: cg_module.hpp, ensemble_dft.hpp,
// wannier_base.hpp, efield_module.hpp, sic_pres_settings.hpp, hubbard_u.hpp). Each
// takes the input values it will need; with its option off it does nothing, with the option on
// it stops the run ("<name>: not yet available") instead of running without it.
#pragma once

#include <string_view>

namespace sorvane::cp_options {

// Kohn-Sham states written to file: on when some spin lists states to print.
void ks_states_init(int nspin, int count_up, int count_down);
// Constrained dynamics: on with control_flags::constraints_on.
void init_constraint(bool constraints_on);

}  // namespace sorvane::cp_options
