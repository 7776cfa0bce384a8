// What the set-up derives for the rest of the run and no other record holds: the electron
// counts, the basis size of the iterative diagonalization, the atomic wavefunctions, the spin
// components of the density and the PAW switch.
#pragma once

namespace sorvane::setup_state {

inline double nelec = 0.0;  // valence electrons
inline double nelup = 0.0;  // spin-up electrons (with two Fermi energies)
inline double neldw = 0.0;  // spin-down electrons
inline int nbnd_basis = 0;  // largest size of the iterative-diagonalization basis
inline int natomwfc = 0;    // atomic wavefunctions of all atoms
inline int nspin_mag = 1;   // magnetic components of the density: 1, 2, or 4
inline bool okpaw = false;  // some species is PAW

}  // namespace sorvane::setup_state
