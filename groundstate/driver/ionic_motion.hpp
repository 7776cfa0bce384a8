// Settings of the ion mover, the ionic dynamics, the BFGS optimizer and the variable-cell
// integrator, and the atom data they read beside ions_base.
#pragma once

#include <string>

#include "platform/farray.hpp"
#include "structure/bfgs_module.hpp"  // the optimizer's settings

namespace sorvane::ions_mover {
inline double upscale = 100.0;            // largest reduction of the SCF threshold
inline double starting_scf_thr = 0.0;     // SCF threshold the mover starts from (Ry)
inline farray<double, 2> start_at(3, 3);  // lattice vectors at the start (alat)
inline double start_omega = 0.0;          // volume at the start (bohr^3)
inline farray<double, 2> force;           // (3, nat) Ry/bohr
inline int fixed_atom_count = 0;          // atoms with all three coordinates fixed
inline bool ext_forces_on = false;        // some external force is not zero
}  // namespace sorvane::ions_mover

namespace sorvane::dynamics_module {
inline double dt = 0.0;            // time step (Ry atomic units)
inline bool temp_control = false;  // the ionic temperature is controlled
inline double target_temp = 0.0;   // K
inline std::string thermostat_name = std::string(10, ' ');
inline int nraise = 0;           // rescaling interval
inline double delta_t = 0.0;     // temperature step
inline bool refold_pos = false;  // positions folded back into the cell
inline bool remove_rigid_rot = false;
inline bool velocities_given = false;
inline farray<double, 2> vel;  // (3, nat) starting velocities
}  // namespace sorvane::dynamics_module

namespace sorvane::vcsmd {
inline double tolp = 0.0;          // rescaling tolerance (K)
inline double target_press = 0.0;  // Ry/bohr^3
inline double cell_mass = 0.0;     // Ry mass units
inline double cell_factor = 1.0;
inline std::string cell_dofree = "all";
}  // namespace sorvane::vcsmd
