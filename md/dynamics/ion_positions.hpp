// The ionic positions, velocities and forces of swirl at three time levels (module
// ions_positions), atoms species by species as in ions_base: Cartesian tau (bohr), scaled taus
// (crystal coordinates) and scaled velocities; and the integrators of one ionic step.
//
// The integrators work in scaled coordinates. For atom a of species s and coordinate k, with m the
// species mass (electron masses), F(k) = sum_j ainv(k, j) fion(j, a) the scaled force,
// G(k) = sum_j gamma(k, j) vels(j, a) the cell coupling (zero for a fixed cell), I = iforce(k, a)
// and dt2 = dt^2, ions_move writes tausp (and velsp) by one of
//   steepest descent:     tausp = taus + I dt2 (F/m - G)
//   Nose-Hoover Verlet:   fionm = F - m u vels - m G (u: first chain velocity of the atom's
//                         thermostat), tausp = 2 taus - tausm + I dt2 fionm/m,
//                         velsp = velsm + 2 dt fionm/m
//   damped Verlet:        tausp = (2 taus - (1 - fricp) tausm + I dt2 (F/m - G)) / (1 + fricp),
//                         velsp = velsm - 4 fricp vels + I 2 dt (F/m - G)
// (plain Verlet for fricp = 0). Species with no atoms are skipped. Every process integrates all
// atoms with the same data; nothing is communicated and nothing is checked.
#pragma once

#include <span>

#include "platform/farray.hpp"

namespace sorvane::ions_positions {

inline farray<double, 2> tau0, taum, taup;    // (3, nat) current, previous, next (bohr)
inline farray<double, 2> taus, tausm, tausp;  // (3, nat) scaled
inline farray<double, 2> vels, velsm, velsp;  // (3, nat) scaled velocities
inline farray<double, 2> fion, fionm;         // (3, nat) force (Ha/bohr); scaled thermostat force

// Frees what exists, then creates the eleven arrays (3, nat); nsp is not used.
void allocate_ions_positions(int nsp, int nat);
void deallocate_ions_positions();

// One ionic step of all atoms (see above). pmass: nsp species masses; na: nsp atom counts; ainv:
// inverse cell matrix (3, 3); gamma: cell coupling matrix (3, 3); vnhp: (nhpcl, nhpdim) chain
// velocities and nhp_of_atom: (nat) thermostat of each atom, read only with tnosep. velsp is
// untouched in steepest descent, fionm written only with tnosep.
void ions_move(fview<double, 2> tausp, fview<const double, 2> taus, fview<const double, 2> tausm,
               fview<const int, 2> iforce, std::span<const double> pmass,
               fview<const double, 2> fion, fview<const double, 2> ainv, double dt,
               std::span<const int> na, int nsp, double fricp, fview<const double, 2> gamma,
               fview<const double, 2> vels, bool tsd_ions, bool tnosep, fview<double, 2> fionm,
               fview<const double, 2> vnhp, fview<double, 2> velsp, fview<const double, 2> velsm,
               int nhpcl, int nhpdim, fview<const int, 1> nhp_of_atom);

// A half step from rest: taus = tausm + I (dt2 / 2m) F.
void ions_hmove(fview<double, 2> taus, fview<const double, 2> tausm, fview<const int, 2> iforce,
                std::span<const double> pmass, fview<const double, 2> fion,
                fview<const double, 2> ainv, double dt, std::span<const int> na, int nsp);

// tausm = taus, then taus += dt vel on every coordinate with iforce > 0 (a restart that resets the
// velocities calls it with vel zero, which makes tausm equal to taus).
void set_velocities(fview<double, 2> tausm, fview<double, 2> taus, fview<const double, 2> vel,
                    fview<const int, 2> iforce, int nat, double dt);

// The ionic history of a start from scratch, at rest (vel zero) or with the scaled velocities
// the input gives (ion_velocities "from_input"): taus is kept, and on every coordinate with
// iforce > 0 vels = velsm = vel and tausm = taus - dt vel; fixed coordinates get zero velocity
// and tausm = taus, so they never drift. The first Verlet step then moves each free coordinate by
// dt vel + dt2 F/m, and its central velocity (tausp - tausm) / (2 dt) is vel + dt F / (2m). vel
// may be vels itself (the input velocities converted into vels by r_to_s3 first).
void start_velocities(fview<double, 2> tausm, fview<const double, 2> taus, fview<double, 2> vels,
                      fview<double, 2> velsm, fview<const double, 2> vel,
                      fview<const int, 2> iforce, int nat, double dt);

}  // namespace sorvane::ions_positions
