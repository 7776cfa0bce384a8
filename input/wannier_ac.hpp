// The projection functions of the Wannier-projection option, as the WANNIER_AC card describes
// them: each a combination of atomic orbitals of one atom. The tool that reads the card sets
// nwan first; the set-up of the option copies the table afterwards.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::wannier_new {

inline constexpr int max_wannier = 50;      // projection functions per spin
inline constexpr int max_ingredients = 10;  // atomic orbitals per projection function

// One atomic orbital of a projection function.
struct ingredient {
  int l = 0;         // angular momentum
  int m = 0;         // real spherical harmonic, 1 to 2l + 1
  int iatomwfc = 0;  // its index among the atomic states (set by wannier_check, not the card)
  float c = 0.0f;    // coefficient
};

// One projection function.
struct wannier_data {
  int iatom = 0;            // the atom it is centred on (second line of its description)
  int ning = 0;             // ingredients in use
  float bands_from = 0.0f;  // window: band indices, or energies with use_energy_int (eV in
  float bands_to = 0.0f;    // the input, Ry after the set-up converts them)
  std::array<ingredient, max_ingredients> ing{};
};

inline int nwan = 0;                 // projection functions to read
inline bool use_energy_int = false;  // the windows are energy intervals, not band indices
inline farray<wannier_data, 2> wannier_ac_table{max_wannier, 2};  // (function, spin)

}  // namespace sorvane::wannier_new
