// What the path input gives before the path state exists: the method, restart and optimiser
// words, the user images and the manual climbing list. Filled by the path input reader (or
// directly, by tests); read by initialize_path and path_summary.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::path_input_parameters_module {

inline std::string string_method = "neb";          // "neb" or "smd"
inline std::string restart_mode = "from_scratch";  // "from_scratch" or "restart"
inline std::string opt_scheme =
    "quick-min";              // "quick-min", "broyden", "broyden2", "sd", "langevin"
inline bool lfcpopt = false;  // fictitious-charge optimisation of every image
// The rest of the namelist `path` (defaults: set_path_defaults, path_input.hpp).
inline int nstep_path = 1;
inline int num_of_images = 0;
inline std::string ci_scheme = "no-CI";  // "no-CI", "auto" or "manual"
inline bool use_masses = false, first_last_opt = false, fixed_tan = false, use_freezing = false;
inline bool minimum_image = false;
inline double ds = 1.0, k_max = 0.1, k_min = 0.1, temp_req = 0.0, path_thr = 0.05;
inline double fcp_mu = 0.0, fcp_relax_step = 0.1, fcp_relax_crit = 0.001;
inline double fcp_tot_charge_first = 0.0, fcp_tot_charge_last = 0.0;
inline int nat = 0;
inline double alat = 0.0;         // bohr
inline int input_images = 0;      // user images
inline farray<double, 2> pos;     // (3 nat, input_images) bohr
inline farray<int, 1> typ;        // (nat) species of every atom
inline farray<bool, 1> climbing;  // (num_of_images) manual list; unallocated without the card

// Frees pos and typ, then allocates pos(3 nat, n) set to 0 and typ(nat).
void allocate_path_input_ions(int n);
// Frees pos, typ and climbing.
void deallocate_path_input_ions();

}  // namespace sorvane::path_input_parameters_module
