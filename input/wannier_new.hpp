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
  int l = 0;       // angular momentum
  int m = 0;       // its component
  int ind = 0;     // not set by the card
  float c = 0.0f;  // coefficient
};

// One projection function.
struct wannier_data {
  int index = 0;                 // the integer of the second line of its description
  int ning = 0;                  // ingredients in use
  std::array<float, 2> range{};  // the two reals of its first line
  std::array<ingredient, max_ingredients> ing{};
};

inline int nwan = 0;                                              // projection functions to read
inline farray<wannier_data, 2> wannier_ac_table{max_wannier, 2};  // (function, spin)

}  // namespace sorvane::wannier_new
