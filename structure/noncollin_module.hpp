// Noncollinear magnetism: the switch, the spinor components and the work arrays of the
// local-moment code.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::noncollin_module {

inline bool noncolin = false;       // two-component spinor wavefunctions
inline int npol = 1;                // spinor components: 2 when noncolin
inline bool domag = false;          // a noncollinear run with a magnetization
inline bool lspinorb = false;       // spin-orbit coupling (fully relativistic species)
inline farray<int, 1> pointlist;    // per dense-grid point
inline farray<double, 1> factlist;  // per dense-grid point
inline farray<double, 1> r_loc;     // per atom
// Atomic-sphere radius of each species, alat units; below 1e-8: chosen by make_pointlists.
inline std::array<double, 10> r_m{};
inline farray<double, 2> m_loc;     // (3, nat) local magnetic moments
inline std::array<double, 3> ux{};  // fixed quantization axis of the gradient correction
inline bool lsign = false;          // ux is in use

// Frees pointlist, factlist, r_loc and m_loc (each only if allocated).
void deallocate_noncol();

}  // namespace sorvane::noncollin_module
