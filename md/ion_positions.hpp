// The ionic positions, velocities and forces of swirl at three time levels (module
// ions_positions), atoms species by species as in ions_base: Cartesian tau (bohr), scaled taus
// (crystal coordinates) and scaled velocities. The integrators come with the ionic step.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::ions_positions {

inline farray<double, 2> tau0, taum, taup;    // (3, nat) current, previous, next (bohr)
inline farray<double, 2> taus, tausm, tausp;  // (3, nat) scaled
inline farray<double, 2> vels, velsm, velsp;  // (3, nat) scaled velocities
inline farray<double, 2> fion, fionm;         // (3, nat) force (Ha/bohr); scaled thermostat force

// Frees what exists, then creates the eleven arrays (3, nat); nsp is not used.
void allocate_ions_positions(int nsp, int nat);
void deallocate_ions_positions();

}  // namespace sorvane::ions_positions
