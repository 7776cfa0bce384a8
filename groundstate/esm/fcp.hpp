// The fictitious charge particle: the electron count of a slab under the screening medium
// treated as a coordinate driven by the force mu - e_F (target minus Fermi energy, Ry), so that
// the slab reaches a fixed electrode potential: a line minimisation per ionic relaxation step
// (lfcpopt) or Verlet dynamics beside the ionic dynamics (lfcpdyn), with the ions' thermostats.
// The settings are in physics_switches.hpp; the dynamics restart file is "<prefix>.fcp_md".
#pragma once

#include "groundstate/driver/physics_switches.hpp"

namespace sorvane::fcp {

inline double& fcp_temperature = fcp_tempw;  // target temperature (K) of the dynamics

// Module state.
inline bool fcp_first_step = true;  // the next line-minimisation step is steepest descent
inline double fcp_force_old = 0.0;  // mu - e_F at the previous line-minimisation step
inline double fcp_nelec_old = 0.0;  // nelec at the previous step
inline double fcp_nelec_new = 0.0;  // nelec proposed by the dynamics
inline double fcp_velocity = 0.0;   // electrons per Rydberg time unit (per alat)
inline double fcp_acceleration = 0.0;
inline bool fcp_vel_defined = false;  // the velocity was set this step, not taken from positions

// The block of the run summary (I/O process).
void fcp_summary();
// One optimisation step of nelec and tot_charge from the Fermi energy of the last SCF;
// converged when |mu - e_F| < fcp_relax_crit (the step is then withdrawn).
void fcp_line_minimisation(bool& fcp_converged);
// One Verlet step of nelec, continuing from "fcp_md" when it exists; sets the ionic step count.
void fcp_verlet();
// Scales fcp_velocity towards fcp_temperature from system_temp (K), by 1/nraise when positive.
void thermalize(int nraise, double system_temp);
// Sum of the valence charges of the atoms.
double total_valence();

}  // namespace sorvane::fcp
