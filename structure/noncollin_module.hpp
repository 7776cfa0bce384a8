// Noncollinear magnetism: the switch, the spinor components and the work arrays of the
// local-moment code.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::noncollin_module {

inline bool noncolin = false;             // two-component spinor wavefunctions
inline int npol = 1;                      // spinor components: 2 when noncolin
inline bool domag = false;                // a noncollinear run with a magnetization
inline farray<int, 1> pointlist;          // per dense-grid point
inline farray<double, 1> factlist;        // per dense-grid point
inline farray<double, 1> r_loc;           // per atom
inline farray<double, 2> m_loc;           // (3, nat) local magnetic moments
inline std::array<double, 3> mag_axis{};  // common axis for gradient corrections; 0: none

// Frees pointlist, factlist, r_loc and m_loc (each only if allocated).
void deallocate_noncol();

}  // namespace sorvane::noncollin_module
