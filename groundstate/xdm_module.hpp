// The exchange-hole dipole moment (XDM) dispersion correction: the free-atom tables of every
// species, the per-atom and per-pair results, the environment of periodic images, and the
// set-up, evaluation and clean-up operations. The settings xdm_a1, xdm_a2 are in
// dispersion (physics_switches.hpp). The set-up accepts PAW species only; the tables and the
// evaluation are not built yet and stop with "<name>: not yet available".
#pragma once

#include "platform/farray.hpp"

namespace sorvane::xdm_module {

// Free-atom tables (maxmsh, ntyp), their spline second derivatives and cut-off radii squared.
inline farray<double, 2> rfree, rfree_d2;  // valence plus all-electron core density
inline farray<double, 1> rfree_cut2;
inline farray<double, 2> rcore, rcore_d2;  // all-electron core density alone
inline farray<double, 1> rcore_cut2;
inline farray<double, 1> afree;  // (ntyp) free-atom volumes (bohr^3)

// Per atom and per pair of atoms.
inline farray<double, 2> ml;     // (3, nat) exchange-hole multipole moments M1, M2, M3
inline farray<double, 1> alpha;  // (nat) polarizabilities in the crystal (bohr^3)
inline farray<double, 3> cpair;  // (nat, nat, 2:4) C6, C8, C10
inline farray<double, 2> rvdw;   // (nat, nat) damping radii (bohr)
inline farray<double, 2> fsave;  // (3, nat) forces of the last evaluation (Ry/bohr)
inline farray<double, 2> ssave;  // (3, 3) stress of the last evaluation (Ry/bohr^3)
inline double c6max = 0.0;       // largest C6: fixes the radius of the pair sums
inline bool coef_ready = false;  // set by the first full evaluation; never cleared

// Environment: every atom of every cell of a block of cells around the origin cell.
inline int nenv = 0;
inline farray<int, 1> ienv;     // (nenv) atom index
inline farray<double, 2> xenv;  // (3, nenv) Cartesian position (bohr)
inline int nlat = 0;
inline farray<int, 2> lenv;  // (3, nlat) cell translation (i, j, k)

// Set-up after the pseudopotentials are read, on every process of the image: every species must
// be PAW ("XDM only implemented for PAW").
void init_xdm();
// Frees whatever is allocated; harmless when nothing is. The scalars keep their values.
void cleanup_xdm();
// Dispersion energy (Ry) of the converged density; forces and stress of that evaluation.
double energy_xdm();
void force_xdm(fview<double, 2> force, int nat);
farray<double, 2> stress_xdm();

}  // namespace sorvane::xdm_module
