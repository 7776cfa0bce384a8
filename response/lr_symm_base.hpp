// The symmetry of the current response wave vector q shared by the response programs: the
// order of its small group (its operations are the first nsymq of symm_base, as
// set_small_group_of_q leaves them), whether an operation of the crystal sends q to -q + G, and
// the single mode a run may be restricted to (0: all modes), which narrows the small group.
// The phonon program sees the same variables as modes::nsymq, modes::minus_q and
// control_ph::modenum.
#pragma once

#include <array>

#include "platform/farray.hpp"

namespace sorvane::lr_symm_base {

inline int nsymq = 0;         // order of the small group of q
inline bool minus_q = false;  // an operation of the crystal sends q to -q + G
inline int modenum = 0;       // the one displacement mode of the run, 0 for all
// The G vectors S q - q of the operations of the small group (Cartesian, 2 pi/a) and the
// operation that sends q to -q + G with its G (set_giq).
inline int isym_minus_q = 0;
inline farray<double, 2> g_shift(3, 48);
inline std::array<double, 3> g_shift_minus_q{};

}  // namespace sorvane::lr_symm_base
