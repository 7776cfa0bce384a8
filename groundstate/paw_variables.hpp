// Switches of the PAW one-centre terms that the rest of the program reads.
#pragma once

namespace sorvane::paw_variables {

inline bool paw_enabled = false;  // at least one species is PAW (set by the set-up)

}  // namespace sorvane::paw_variables
