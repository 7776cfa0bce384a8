// Used by the time-dependent linear response on a saved hybrid run.
// Exact exchange restored after a saved run has been read: the screening parameters, the
// divergence correction, the exchange fraction, the occupations, the orbital store and the Fock
// energy of that store.
#pragma once

namespace sorvane::exx {

// The Fock energy (Ry, exxenergy2) of the current orbital store, set by exx_restart.
inline double fock_energy_0 = 0.0;

// Nothing when exx_was_active is false. Otherwise switches exact exchange on with the
// functional's screening parameters (erfc and Gaussian), exxdiv_term, exx_alpha; recomputes the
// occupations (weights), builds the store (exxinit) and sets fock_energy_0 and fock_new to its
// exchange energy. Collective over the image.
void exx_restart(bool exx_was_active);

}  // namespace sorvane::exx
