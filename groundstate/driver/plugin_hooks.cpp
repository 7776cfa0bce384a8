/*
 * Gives every hook an empty body, so calling one changes neither its arguments nor the run.
 * Parameters are unnamed because none of them is read.
 */
#include "groundstate/driver/plugin_hooks.hpp"

namespace sorvane {

void plugin_read_input() {}
void plugin_initialization() {}
void plugin_initbase() {}
void plugin_init_ions() {}
void plugin_init_cell() {}
void plugin_init_potential(fview<double, 1>) {}
void plugin_scf_energy(double&, fview<const double, 2>) {}
void plugin_scf_potential(fview<const double, 2>, bool, double) {}
void plugin_print_energies() {}
void plugin_int_forces() {}
void plugin_ext_forces() {}
void plugin_clean(bool) {}
void plugin_clock() {}
void plugin_summary() {}

}  // namespace sorvane
