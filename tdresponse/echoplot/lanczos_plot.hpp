// The Lanczos branch of echoplot after the chains are ready: the susceptibility on the frequency
// grid and what follows from it (absorption, loss function and f-sum rule, peaks, perceived
// colour).
#pragma once

#include "tdresponse/echoplot/echoplot_input.hpp"
#include "tdresponse/echoplot/lanczos_chains.hpp"

namespace sorvane::echoplot {

// The frequency in Ry of a grid point x in the unit of `units` (0 Ry, 1 eV, 2 nm).
double grid_frequency(int units, double x);

// Writes prefix.plot_chi.dat (and prefix.plot_eps.dat for the loss function in eV) in the
// current directory, with the reports of the verbosity asked for. Advances in.start along the
// grid.
void lanczos_plot(echoplot_input& in, const lanczos_chains& c);

}  // namespace sorvane::echoplot
