// The effective screening medium: its switch and boundary condition as the input transfer sets
// them, and the in-plane maps of the local G vectors that its operations share. The settings sit
// below the pseudopotential tables, whose local potential depends on the boundary condition.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"
#include "runtime/text_helpers.hpp"

namespace sorvane::esm {

inline bool esm_active = false;    // assume_isolated = "esm"
inline bool& esm_on = esm_active;  // the name the input transfer and the set-up use
// "pbc" (periodic), "bc1" vacuum-slab-vacuum, "bc2" metal-slab-metal, "bc3" vacuum-slab-metal,
// "bc4" vacuum-slab-smooth medium; three characters.
inline std::string esm_bc = "pbc";
inline double esm_w = 0.0;       // offset of the boundary plane from the cell edge (bohr)
inline double esm_efield = 0.0;  // field of the metal-slab-metal case (Ry/bohr)
inline double esm_a = 0.0;       // smoothness of the bc4 medium (1/bohr)
inline int esm_nfit = 4;         // planes each side of the cell edge replaced by a cubic fit

// In-plane vectors (Miller pairs n1, n2) among the G vectors of this process, numbered by n1,
// then n2, both ascending: plane_mill(1:2, l) is pair l, plane_index(n1, n2) its number (0
// where no local G vector has that pair), bounds -nr1x/2:nr1x/2 by -nr2x/2:nr2x/2.
inline int ng_plane = 0;
inline farray<int, 2> plane_mill;
inline farray<int, 2> plane_index;

// One of the five boundary conditions above (trailing blanks ignored).
inline bool esm_bc_known(std::string_view bc) {
  const std::string_view b = trim_trailing(bc);
  return b == "pbc" || b == "bc1" || b == "bc2" || b == "bc3" || b == "bc4";
}

}  // namespace sorvane::esm
