#include "pseudo/spin_orbit.hpp"

#include "runtime/error_handler.hpp"

namespace sorvane::spin_orbit {

// The spinor coefficients are not built yet: a run that needs them stops here.
double spinor(int, double, int, int) {
  errore("spinor", "spinor: not yet available", 1);
  return 0.0;
}

int sph_ind(int, double, int, int) {
  errore("sph_ind", "sph_ind: not yet available", 1);
  return 0;
}

}  // namespace sorvane::spin_orbit
