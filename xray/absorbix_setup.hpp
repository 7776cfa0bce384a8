// The set-up of a full absorbix run up to STEP 1: the saved ground state on the absorption k
// points, the Fermi-energy report, the absorbing atom's core state and the reconstruction data
// of every species with their radii, index tables and projector arrays.
#pragma once

#include <string>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane::absorbix {

// After read_input_and_bcast and select_nl_init: files are the reconstruction files by species,
// radii the channel radii of the input; fills core_wfn (the core orbital of nl_init on the
// absorbing species' mesh) and paw_iltonhb, allocates paw_vkb and paw_becp.
void full_run_setup(std::vector<std::string>& files, const farray<double, 1>& radii,
                    farray<double, 1>& core_wfn, farray<int, 3>& paw_iltonhb);

}  // namespace sorvane::absorbix
