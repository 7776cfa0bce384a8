// Region data files: everything the transmission calculation needs of one region (spin state,
// cell, slabs, slab potentials, orbitals, coefficients and radial tables) in a small text file
// named save_file + ".l", ".s" or ".r", so that later runs need no ground state.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane::cond_save {

// The file of region lsr (1 left lead, 2 scattering region, 3 right lead).
std::string region_file_name(int lsr);

// lwrite true writes region lsr's file from the region's data and the scalars given; false
// reads it (an existing file only) into the shared spin state and cell, cond_state's grid and
// the region's arrays, and sets the scalars and the radial tables. A value that does not fit
// its fixed-format field is refused when writing; a file that is missing, short or malformed
// stops the run naming the file.
void save_cond(bool lwrite, int lsr, double& ef, int& nrz, int& nocros, int& noins, int& norb,
               farray<double, 2>& r, farray<double, 2>& rab, farray<double, 3>& betar);

// After the regions of the run mode are read: each region's slab potential must be on the
// in-plane grid and spin layout of the last file read (the shared values), or the run stops
// naming the file; norbf becomes the largest orbital count of the regions read.
void check_regions_agree();

}  // namespace sorvane::cond_save
