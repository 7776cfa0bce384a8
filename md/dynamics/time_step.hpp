// The time step of a swirl run and the constants the integrators derive from it, in atomic units
// of time (hbar / Hartree); the simulated time in picoseconds.
#pragma once

namespace sorvane::time_step {

inline double dt = 0.0;
inline double dt_sq = 0.0;               // dt^2
inline double dt_sq4 = 0.0;              // 4 dt^2
inline double dt_half = 0.0;             // dt / 2
inline double dt_twice = 0.0;            // 2 dt
inline double dt_sq_half = 0.0;          // dt^2 / 2
inline double simulation_time_ps = 0.0;  // the step loop adds dt * au_ps after each step

// Stores dt and its derived values and restarts the simulated time from 0.
void set_time_step(double dt_in);

}  // namespace sorvane::time_step
