// The friction in use and its per-step decay factor for the fictitious electron dynamics and for
// the ions. The cell's counterparts are cell_base::cell_friction and cell_base::greash.
#pragma once

namespace sorvane::electron_dynamics_settings {
inline double electron_friction = 0.0;  // damping of the electron dynamics (frice)
inline double grease = 1.0;             // factor applied to the friction after every step
}  // namespace sorvane::electron_dynamics_settings

namespace sorvane::ion_dynamics_settings {
inline double ion_friction = 0.0;  // damping of the ion dynamics (fricp)
inline double greasp = 1.0;        // factor applied to the friction after every step
}  // namespace sorvane::ion_dynamics_settings
