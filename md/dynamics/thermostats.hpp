// The single Nose thermostats of the fictitious electron dynamics and of the cell: their targets,
// frequencies (THz), masses and their positions and velocities at three time levels. The steps
// of both belong to the step loop; set-up and report are here.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::electrons_nose {

inline double fnosee = 0.0;    // frequency (THz)
inline double ekincw = 0.0;    // target fictitious kinetic energy (hartree)
inline double nhe_mass = 0.0;  // 4 ekincw / omega^2; 0 without a positive frequency
inline double xnhe0 = 0.0, xnhem = 0.0, xnhep = 0.0;  // positions: now, before, next
inline double vnhe = 0.0;

// Stores both values and puts the thermostat at rest with its mass.
void electrons_nose_init(double ekincw_in, double fnosee_in);
// The set-up in the run summary with the time step dt, when the thermostat acts
// (control_flags::electron_thermostat).
void electrons_nose_info(double dt);

}  // namespace sorvane::electrons_nose

namespace sorvane::cell_nose {

inline double fnoseh = 0.0;    // frequency (THz)
inline double temph = 0.0;     // target cell temperature (K)
inline double nhh_mass = 0.0;  // 18 kB temph / omega^2; 0 without a positive frequency
inline farray<double, 2> xnhh0{3, 3}, xnhhm{3, 3}, xnhhp{3, 3};  // per cell-matrix component
inline farray<double, 2> vnhh{3, 3};

// Stores both values and the mass; the positions and velocities are left as they are.
void cell_nose_init(double temph_in, double fnoseh_in);
// The set-up in the run summary, when the thermostat acts (control_flags::cell_nose).
void cell_nose_info(double dt);

}  // namespace sorvane::cell_nose
