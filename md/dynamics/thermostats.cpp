/*
 * Derives the mass of each Nose thermostat from a target and a frequency, and writes the set-up to
 * the run output. Each init fills namespace globals that the matching info later prints, so init
 * comes first.
 */
#include "md/dynamics/thermostats.hpp"

#include <cmath>
#include <numbers>

#include "numeric/constants.hpp"
#include "platform/edit_format.hpp"
#include "runtime/error_handler.hpp"
#include "runtime/mp_world.hpp"
#include "structure/control_flags.hpp"

namespace sorvane {

namespace {
// au_ps is the atomic time unit in picoseconds, so THz times au_ps gives radians per atomic time
// unit.
double omega_of(double thz) { return 2.0 * std::numbers::pi * thz * au_ps; }
int steps_per_oscillation(double thz, double dt) {
  // The cast drops the fraction: 100 THz with dt = 5 gives about 82.7 steps, reported as 82. Both
  // arguments must be positive, which the callers check first.
  return static_cast<int>(2.0 * std::numbers::pi / (omega_of(thz) * dt));
}
}  // namespace

namespace electrons_nose {

void electrons_nose_init(double ekincw_in, double fnosee_in) {
  ekincw = ekincw_in;
  fnosee = fnosee_in;
  xnhe0 = xnhem = xnhep = vnhe = 0.0;
  // The mass falls with the square of the frequency, so doubling fnosee quarters it. The test
  // avoids dividing by zero.
  nhe_mass = fnosee > 0.0 ? 4.0 * ekincw / std::pow(omega_of(fnosee), 2) : 0.0;
}

void electrons_nose_info(double dt) {
  // Returning before the checks lets a run without this thermostat keep a zero frequency.
  if (!control_flags::electron_thermostat) return;
  constexpr const char* routine = " electrons_nose_info ";
  if (fnosee <= 0.0) errore(routine, " fnosee less than zero ", 1);
  if (dt <= 0.0) errore(routine, " delt less than zero ", 1);
  edit::writef(io_roles.out_unit,
               "( //,        3X,'electrons dynamics with nose` temperature control:', /,        "
               "3X,'Kinetic energy required   = ', f10.5, ' (a.u.) ', /,        "
               "3X,'time steps per nose osc.  = ', i5, /,        "
               "3X,'nose` frequency           = ', f10.3, ' (THz) ', /,        "
               "3X,'nose` mass(es)            = ', 20(1X,f10.3),//)",
               ekincw, steps_per_oscillation(fnosee, dt), fnosee, nhe_mass);
}

}  // namespace electrons_nose

namespace cell_nose {

void cell_nose_init(double temph_in, double fnoseh_in) {
  temph = temph_in;
  fnoseh = fnoseh_in;
  // k_boltzmann_au turns kelvin into hartree here, while temph itself stays in kelvin for the
  // report.
  nhh_mass = fnoseh > 0.0 ? 18.0 * k_boltzmann_au * temph / std::pow(omega_of(fnoseh), 2) : 0.0;
}

void cell_nose_info(double dt) {
  if (!control_flags::cell_nose) return;
  constexpr const char* routine = " cell_nose_info ";
  if (fnoseh <= 0.0) errore(routine, " fnoseh less than zero ", 1);
  if (dt <= 0.0) errore(routine, " delt less than zero ", 1);
  edit::writef(io_roles.out_unit,
               "( //,        3X,'cell dynamics with nose` temperature control:', /,        "
               "3X,'Kinetic energy required   = ', f10.5, ' (Kelvin) ', /,        "
               "3X,'time steps per nose osc.  = ', i5, /,        "
               "3X,'nose` frequency           = ', f10.3, ' (THz) ', /,        "
               "3X,'nose` mass(es)            = ', 20(1X,f10.3),//)",
               temph, steps_per_oscillation(fnoseh, dt), fnoseh, nhh_mass);
}

}  // namespace cell_nose

}  // namespace sorvane
