// Chemical elements: symbols, atomic numbers, standard masses and the Hubbard shell of a symbol.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// Atomic number 1..109 of a species label ("Fe", "fe2", "O_h", " O"); an unknown label is fatal.
int atomic_number(std::string_view label);
// The same, 0 for a label that names no element.
int atomic_number_or_zero(std::string_view label);
// Two-character symbol of atomic number z (" H", "He", ...).
std::string atom_name(int z);
// Standard atomic mass of atomic number z, in atomic mass units.
double atom_weight(int z);
// Angular momentum (0..3) of the shell carrying the Hubbard correction for a symbol.
int set_hubbard_l(std::string_view psd);

}  // namespace sorvane
