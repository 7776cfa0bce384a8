// Exact exchange switched on again for a run loaded from the data directory. Used by the
// time-dependent linear response on a saved hybrid run.
#include "groundstate/exx/exx_restart.hpp"

#include "groundstate/density/weights.hpp"
#include "groundstate/exx/exx_base.hpp"
#include "groundstate/exx/exx_operator.hpp"
#include "xc/funct.hpp"

namespace sorvane::exx {

void exx_restart(bool exx_was_active) {
  if (!exx_was_active) return;
  erfc_screen = funct::get_screening_parameter();
  // The Gaussian attenuation too: without it a restarted Gaussian hybrid would use the bare
  // kernel.
  gau_screen = funct::get_gau_parameter();
  exxdiv_term = exx_divergence();
  exx_alpha = funct::get_exx_fraction();
  funct::start_exx();
  weights();
  exxinit();
  fock_energy_0 = exxenergy2();
  // The outer loop of a later SCF takes the energy of the store as its previous Fock energy.
  fock_new = fock_energy_0;
}

}  // namespace sorvane::exx
