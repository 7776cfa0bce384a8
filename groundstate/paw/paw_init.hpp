// Set-up of the PAW one-centre terms: the angular quadrature of every PAW species whose atoms
// this process handles, the run's D coefficients, the starting projection sums and the release
// of dataset arrays no longer needed.
//
// The atoms are divided among the processes of the image with block_distribute; with at least
// as many processes as atoms a group of processes shares one atom. Every routine that treats
// atoms uses the same division.
#pragma once

#include "groundstate/paw/paw_variables.hpp"

namespace sorvane::paw_init {

// One species' quadrature, exact for harmonics products up to l_exact + l_added; the gradient
// tables are made only for gradient-corrected functionals.
void paw_rad_init(int l_exact, int l_added, paw_variables::paw_radial_integrator& rad);

// rad of the species of this process's block, all_atoms_paw, paw_core_energy; paw_setup_done.
// Fatal a second time ("Already initialized!"), and for a PAW dataset with a projector of l
// above 3 or without all-electron partial waves.
void paw_init_onecenter();

// ddd_paw (nh_max (nh_max+1)/2, nat, nspin); fatal when already allocated.
void allocate_paw_internals();
// Frees ddd_paw and the quadratures; clears paw_setup_done. Harmless when nothing is there.
void deallocate_paw_internals();

// Starting projection sums from the dataset occupations (random off-diagonal noise for the
// "atomic+random" and "random" starting wavefunctions) into uspp::becsum, copied into the SCF
// density record and symmetrized there. Collective over the image.
void paw_atomic_becsum();

// Frees the partial-wave products, core density and local potential of the PAW species with no
// atom in this process's block (nothing for hybrid functionals) and reports it.
void paw_post_init();

// This process's block of atoms [first, last] and its key (rank among the processes sharing it).
void paw_atom_block(int& first, int& last, int& key);

}  // namespace sorvane::paw_init
