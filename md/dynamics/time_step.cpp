/*
 * Refreshes the step constants together, since changing dt alone would leave the others stale.
 */
#include "md/dynamics/time_step.hpp"

namespace sorvane::time_step {

void set_time_step(double dt_in) {
  dt = dt_in;
  dt_sq = dt * dt;
  dt_sq4 = 4.0 * dt_sq;
  dt_half = 0.5 * dt;
  dt_twice = 2.0 * dt;
  dt_sq_half = 0.5 * dt_sq;
  simulation_time_ps = 0.0;
}

}  // namespace sorvane::time_step
