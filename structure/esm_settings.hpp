// Effective-screening-medium switches as the input transfer sets them. They sit below the
// pseudopotential tables, whose local potential depends on the boundary condition.
#pragma once

#include <string>

namespace sorvane::esm {
inline bool esm_on = false;
inline std::string esm_bc = "pbc";
inline double esm_efield = 0.0, esm_w = 0.0, esm_a = 0.0;
inline int esm_nfit = 0;
}  // namespace sorvane::esm
