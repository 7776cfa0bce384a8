// The set-up entries of the options of swirl that arrive with later parts of the program:
// conjugate-gradient electrons and ensemble DFT, self-interaction correction, Wannier functions,
// pressure on clusters, Hubbard U and its penalty, Kohn-Sham state files and constraints. Each
// takes the input values it will need; with its option off it does nothing, with the option on
// it stops the run ("<name>: not yet available") instead of running without it.
#pragma once

#include <string_view>

namespace sorvane::cp_options {

// Conjugate-gradient electrons: on with tcg.
void cg_init(bool tcg);
// Ensemble DFT: on with the occupations "ensemble", "ensemble-dft" or "edft".
void ensemble_initval(std::string_view occupations);
// Self-interaction correction: on unless sic is "none".
void sic_initval(std::string_view sic);
// Wannier functions: on in a Wannier-function run (control_flags::wannier_on).
void wannier_init(bool wannier_on);
// Pressure on a cluster: on with abivol or abisur.
void pres_ai_init(bool abivol, bool abisur);
// Hubbard U: on with lda_plus_u; its penalty: on with step_pen.
void ldau_init0(bool lda_plus_u);
void ldaupen_init(bool step_pen);
// Kohn-Sham states written to file: on when some spin lists states to print.
void ks_states_init(int nspin, int count_up, int count_down);
// Constrained dynamics: on with control_flags::constraints_on.
void init_constraint(bool constraints_on);

}  // namespace sorvane::cp_options
