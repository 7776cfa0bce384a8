#include "structure/control_flags.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane::control_flags {

void fix_dependencies() {
  if (!cell_in_motion) {
    cell_by_sd = false;
    cell_velocities_zero = false;
  }
  if (!ions_in_motion) {
    ion_velocities_zero = false;
    ion_velocities_input = false;
    ions_by_sd = false;
    tcp = false;
    tcap = false;
    tnosep = false;
  } else if (ions_by_sd) {
    // No thermostat and no initial velocities with steepest descent.
    tcp = false;
    tcap = false;
    tnosep = false;
    ion_velocities_input = false;
  } else if (ion_velocities_input) {
    ion_velocities_zero = true;
  }
  if (electrons_by_sd) electron_thermostat = false;
  check_flags();
}

void check_flags() {
  // These combinations are reviewed with code 0: errore returns, nothing is printed or stopped.
  // Random starting velocities under a thermostat are a legitimate start, so none is fatal.
  if (tcp && tnosep) errore(" control_flags ", " TCP AND TNOSEP BOTH TRUE", 0);
  if (tcap && tnosep) errore(" control_flags ", " TCAP AND TNOSEP BOTH TRUE", 0);
  if (tcp && tcap) errore(" control_flags ", " TCP AND TCAP BOTH TRUE", 0);
  if (ion_velocities_input && ions_by_sd)
    errore(" control_flags ", " READING IONS VELOCITY WITH STEEPEST D.", 0);
}

}  // namespace sorvane::control_flags
