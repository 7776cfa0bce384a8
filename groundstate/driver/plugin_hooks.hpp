// Named points of the ground-state engine at which a plug-in can be attached without touching
// the callers. No plug-in is attached in this suite: each hook returns at once.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

void plugin_read_input();      // input transfer, after the input variables are copied
void plugin_initialization();  // driver, after the input transfer
void plugin_initbase();        // run initialization, after the base allocations
void plugin_init_ions();       // when the ions are (re)placed
void plugin_init_cell();       // when the cell is (re)built
// Set-up of the local potential on the dense grid, with that potential.
void plugin_init_potential(fview<double, 1> vltot);
// SCF iteration: the plug-in's energy term (left as it is) and the input density (one real
// column per spin component).
void plugin_scf_energy(double& plugin_etot, fview<const double, 2> rho);
// SCF iteration and ionic updates: the density, whether the SCF converged, the estimated error.
void plugin_scf_potential(fview<const double, 2> rho, bool conv_elec, double dr2);
void plugin_print_energies();  // energy print-out
void plugin_int_forces();      // internal forces
void plugin_ext_forces();      // external forces
void plugin_clean(bool all);   // clean-up of the model, with its flag
void plugin_clock();           // timing report
void plugin_summary();         // run summary

}  // namespace sorvane
