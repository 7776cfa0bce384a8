// The electronic ground state at fixed ions: the self-consistent field cycle (electrons_scf),
// its exact-exchange outer loop (electrons, the driver's electronic step), the band step at a
// fixed potential (non_scf), the band-energy correction and the restart records of an
// interrupted cycle.
//
// Results stay in the module records: scf_state::rho, v, vnew, energy_terms and conv_elec (also
// control_flags::scf_converged, which the driver reads), band_set::et and wg, the iteration
// threshold control_flags::ethr. The magnetization of the last output density is in
// spin_layout::magtot, absmag and magtot_nc. All operations are collective over the image.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Self-consistent ground state of the current ions; for a hybrid functional, SCF cycles around
// rebuilt exact-exchange operators until the exchange energy is converged.
void electrons();

// One SCF cycle. printout: 0 no energies; 1 the total-energy lines; 2 at convergence and every
// iprint iterations also the decomposition of the total energy.
void electrons_scf(int printout);

// Bands, occupations and band energies of every k point at the fixed potential.
void non_scf();

// Band-energy correction of scf_state::rho in scf_state::v: minus the integral of the density
// times the potential (with the kinetic-energy, DFT+U and PAW terms), Ry.
double delta_e();

// Restart record "restart_scf" of this process: completed iterations, estimated error, threshold
// and eigenvalues et(nbnd, nks) of the pool's k points.
void save_in_electrons(int iter, double dr2, double ethr, fview<const double, 2> et);
// Reads and deletes the record; iter 0 when it is absent, unreadable or holds no iteration, and
// then dr2, ethr and et are left as they were.
void restart_in_electrons(int& iter, double& dr2, double& ethr, fview<double, 2> et);

}  // namespace sorvane
