// Run flags of a molecular-dynamics run, the settings the ground-state code reads, and the
// convergence record of a relaxation.
#pragma once

#include <cstdint>

namespace sorvane::control_flags {

// Ion, cell and electron motion, thermostats and initial velocities.
inline bool tcp = false;                   // ion temperature held by velocity rescaling
inline bool tnosep = false;                // Nose thermostat on the ions
inline bool tcap = false;                  // random ion velocities at the start
inline bool ion_velocities_input = false;  // ion velocities read from the input
inline bool ion_velocities_zero = false;   // ion velocities reset to zero at the start
inline bool ions_in_motion = false;        // the ions move
inline bool ions_by_sd = false;            // ... by steepest descent
inline bool cell_in_motion = false;        // the cell moves
inline bool cell_by_sd = false;            // ... by steepest descent
inline bool cell_velocities_zero = false;  // cell velocities reset to zero at the start
inline bool electrons_by_sd = false;       // electrons move by steepest descent
inline bool electron_thermostat = false;   // Nose thermostat on the electrons

inline bool gamma_only = false;      // k = 0 only, real wavefunctions, half the G vectors
inline bool small_memory = false;    // input memory = "small": bands and G vectors divided
inline std::int32_t iverbosity = 0;  // amount of printed detail

// When a relaxation counts as converged.
struct convergence_criteria {
  bool test_on = false;
  std::int32_t step_count = 1;
  double ekinc_thr = 0.0;     // fictitious electron kinetic energy (hartree)
  double detot_thr = 0.0;     // total-energy change between steps (hartree)
  double maxforce_thr = 0.0;  // largest absolute force component (hartree/bohr)
};

// Switches off what the chosen motions exclude, then calls check_flags.
void fix_dependencies();
// Reviews conflicting combinations; it changes and stops nothing.
void check_flags();

}  // namespace sorvane::control_flags
