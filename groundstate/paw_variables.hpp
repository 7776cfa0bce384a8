// What the whole program knows about the PAW species of a run.
#pragma once

namespace sorvane::paw_variables {

inline bool okpaw = false;         // some species is PAW (set-up)
inline bool& paw_enabled = okpaw;  // the same switch under the name the SCF code uses

}  // namespace sorvane::paw_variables
