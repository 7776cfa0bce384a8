// Core-level binding energies of the elements, by edge: the energy that places an absorption
// spectrum on the absolute scale, and the L2 - L3 spin-orbit splitting of absorbtune.
#pragma once

#include <string_view>

namespace sorvane::edge_energy {

// The binding energy (eV) of the edge "K1", "L1", "L2" or "L3" of the element (symbol as
// "Fe", matched after left adjustment, case as written). A missing element or edge prints its
// message and ends the program with status 1.
double gete(std::string_view element, std::string_view edge);

// The K-edge energy alone (eV), from the same table.
double mygetk(std::string_view element);

}  // namespace sorvane::edge_energy
