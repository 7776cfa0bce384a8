// The state of the path search: images, energies and gradients, path gradients, tangents,
// springs, per-image flags, the settings of the path input and the counters of the search.
// Every process holds all of it. Lengths in bohr, energies in Hartree, unless noted.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::path_variables {

// ---- arrays (path_allocation; fix_atom_pos comes with the first engine input) ----
inline farray<double, 2> pos;       // (coord_count, N) coordinates of every image
inline farray<double, 2> posold;    // (coord_count, N) coordinates of the previous quick-min step
inline farray<double, 2> grad;      // (coord_count, N) path gradient the optimisers use
inline farray<double, 2> grad_pes;  // (coord_count, N) gradient of the energy, Hartree/bohr
inline farray<double, 2> tangent;   // (coord_count, N)
inline farray<double, 2> lang;      // (coord_count, N) Langevin displacements
inline farray<double, 1> pes;       // (N) image energies
inline farray<double, 1> k;         // (N) spring constants
inline farray<double, 1> error;     // (N) image errors, eV/A
inline farray<bool, 1> climbing;    // (N)
inline farray<bool, 1> frozen;      // (N) neither recomputed nor moved this iteration
inline farray<double, 1> mass;      // (coord_count) weight of every coordinate
inline farray<double, 1> elastic_grad;  // (coord_count) spring gradient of one image
inline farray<int, 2> fix_atom_pos;     // (3, nat) 1 free, 0 fixed

// ---- scalars ----
inline int coord_count = 0;  // 3 x number of atoms
inline int num_of_images = 0;
inline int nstep_path = 0;
inline int iterations_done = 0;
inline int interrupted_image = 0;  // image whose calculation was interrupted, 0 when none
inline bool path_converged = false;
inline bool uses_neb = false, uses_smd = false;
inline bool restart_requested = false;
inline bool uses_sd = false, uses_quick_min = false, uses_broyden = false, uses_broyden2 = false,
            uses_langevin = false;
inline std::string ci_scheme = "no-CI";  // 20 characters: "no-CI", "auto" or "manual"
inline bool first_last_opt = false, use_masses = false, use_freezing = false, fixed_tan = false;
inline double ds = 1.0;                  // optimiser step
inline double k_min = 0.1, k_max = 0.1;  // spring constants
inline double path_thr = 0.05;           // eV/A
inline double temp_req = 0.0;            // Langevin k T, Hartree
inline double lowest_energy = 0.0, highest_energy = 0.0;
inline int highest_image = 0;
inline double largest_error = 0.0;    // eV/A
inline double forward_barrier = 0.0;  // eV
inline double chain_length = 0.0;     // bohr

// Allocates the arrays for the current coord_count and num_of_images (values unset); fatal
// when they are allocated already.
void path_allocation();
// Frees every allocated array, fix_atom_pos included.
void path_deallocation();

}  // namespace sorvane::path_variables
