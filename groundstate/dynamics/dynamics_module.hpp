// Ionic dynamics of the ground-state program, one step per call from the forces and total
// energy of the current positions (ions_base::tau in alat units, ions_mover::force in Ry/bohr,
// scf_state::energy_terms.total in Ry): Verlet molecular dynamics with its thermostats, the
// restart file "md", the mean square displacement (".msd.dat") and pair distribution
// (".rdf.dat"); damped dynamics for relaxation (`proj_verlet`), over-damped Langevin dynamics
// and the smart Monte Carlo acceptance test. Time in Rydberg units, masses in Rydberg mass
// units, velocities in alat per time unit. Only the image's I/O process runs these operations.
//
// The settings (dt, temp_control, thermostat_name, target_temp, nraise, delta_t, refold_pos,
// the starting velocities vel) are in groundstate/driver/ionic_motion.hpp.
#pragma once

#include <cstdint>
#include <optional>

#include "groundstate/driver/ionic_motion.hpp"
#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane::dynamics_module {

inline constexpr int rdf_bins = 1000;

// Per-atom arrays, allocated by allocate_dyn_vars (vel, the velocities, too).
inline farray<double, 1> mass;                                     // (nat) Rydberg mass units
inline farray<double, 1> diffusion;                                // (nat) cm^2/s
inline farray<double, 2> tau_prev, tau_next, tau_start, acc, chi;  // (3, nat)
inline farray<double, 2> rdf_hist;                                 // (1000, nat)
inline int n_dof = 0;
inline bool vel_valid = false;

// Carried from step to step by the "md" file.
inline double etot_prev = 0.0, temp_now = 0.0, temp_sum = 0.0, total_mass = 0.0, elapsed_ps = 0.0;

// The last accepted configuration of smart Monte Carlo.
inline farray<double, 2> tau_smart, force_smart;
inline double etot_smart = 0.0;
inline int n_accepted = 0;
inline bool smc_first = true;

// The seed of the random starting velocities: the clock when unset, this seed in reproducible
// runs.
inline std::optional<std::int32_t> velocity_seed;

void allocate_dyn_vars();
void deallocate_dyn_vars();
void verlet();
void terminate_verlet();
void md_init();
void thermalize(int n, double system_temp);
void refold_tau();
void proj_verlet(bool& conv);
void langevin_md();
void smart_mc();

}  // namespace sorvane::dynamics_module
