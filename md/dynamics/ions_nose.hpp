// Nose-Hoover chain thermostats of the ions: which thermostat each atom belongs to, the chain
// masses and targets, and the chain positions and velocities at three time levels. Energies in
// hartree, temperatures in kelvin, times in atomic units, frequencies in THz. Two-index arrays
// are (chain member, thermostat), member fastest. The steps of the chains (velocity estimate,
// update, energy, shift) belong to the step loop.
#pragma once

#include <span>

#include "platform/farray.hpp"

namespace sorvane::ions_nose {

inline double tempw = 0.0;  // target ion temperature
inline int nhpcl = 1;       // chain length
inline int nhpdim = 1;      // thermostats
inline int nhptyp = 0;      // 0 one for all atoms, 1 one per species, 2 one per atom, 3 groups
inline int nhp_global = 0;  // 1: the last thermostat acts on the last members of the others
inline int nhp_skip = 0;    // leading thermostats never integrated (atoms left unthermostatted)
inline int ndega = 0;       // active ionic degrees of freedom
inline farray<int, 1> nhp_of_atom;             // (nat) thermostat of each atom, sorted order
inline farray<int, 1> nhp_ndof;                // (nhpdim) degrees of freedom of each thermostat
inline farray<double, 1> fnosep;               // (nhpcl) frequency of each chain member (THz)
inline farray<double, 1> nhp_mass_ref;         // (nhpcl) reference mass of each member
inline farray<double, 2> nhp_mass;             // (nhpcl, nhpdim)
inline farray<double, 1> nhp_gkt;              // (nhpdim) target: ndof kB tempw, scaled
inline farray<double, 1> nhp_scale;            // (nhpdim) scale of each target
inline farray<double, 1> nhp_ekin;             // (nhpdim) kinetic energy of each thermostat's atoms
inline farray<double, 2> xnhp0, xnhpm, xnhpp;  // (nhpcl, nhpdim) chain positions: now, before, next
inline farray<double, 2> vnhp;                 // (nhpcl, nhpdim) chain velocities
inline double gkt_ions = 0.0;                  // ndega kB tempw
inline double kt_ions = 0.0;                   // kB tempw

// The thermostats from the ions namelist: fnosep_in holds at least one frequency per chain
// member, nhgrp_in and fnhscl_in one value per species. Needs ions_base; the chain set-up only
// when control_flags::tnosep is on.
void ions_nose_init(double tempw_in, std::span<const double> fnosep_in, int nhpcl_in, int nhptyp_in,
                    int ndega_in, std::span<const int> nhgrp_in, std::span<const double> fnhscl_in);
// Chain type 3: thermostat of each atom from the group of its species (positive: a group, 0: one
// thermostat per atom, negative: none, which is thermostat 1, never integrated).
void set_atmnhp(std::span<const int> nhgrp_in, farray<int, 1>& atom_map, int& dim, int& skip);
// The arrays for the current nhpcl and nhpdim (made once), chain state and masses zeroed.
void ions_nose_allocate();
void ions_nose_deallocate();
// The set-up in the run summary, with the time step dt; nothing when the thermostat is off.
void ions_nose_info(double dt);

}  // namespace sorvane::ions_nose
