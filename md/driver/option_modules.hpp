// The set-up entries of options of swirl kept apart from their modules: the Kohn-Sham state
// files and the constraints (the settings of conjugate gradients, ensemble DFT, Wannier
// functions, the Berry-phase fields, the self-interaction correction, the pressure on clusters
// and Hubbard U are in their own modules: cg_module.hpp, ensemble_dft.hpp, wannier_base.hpp,
// efield_module.hpp, sic_pres_settings.hpp, hubbard_u.hpp). With its option off each does
// nothing.
#pragma once

#include <string_view>

namespace sorvane::cp_options {

// Kohn-Sham states written to file: on when some spin lists states to print.
void ks_states_init(int nspin, int count_up, int count_down);
// Constrained dynamics, on with control_flags::constraints_on: the constraints of the
// CONSTRAINTS card set up on the positions of ions_base (constraints_module::init_constraint).
void init_constraint(bool constraints_on);

}  // namespace sorvane::cp_options
