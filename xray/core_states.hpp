// The atomic data of the absorbing atom besides its reconstruction data: the radial core
// wavefunction of the initial state, the radii of the reconstruction partial waves per species
// and angular momentum, and the numbering of the reconstruction projector components.
//
// Core wavefunction file: the orbitals 1s, 2s, 2p, 3s, 3p, 3d in this order, each a header line
// followed by one line per point of the absorbing species' radial mesh holding the radius and the
// value (free format).
#pragma once

#include <array>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::absorbix_paw_variables {

inline int paw_nhm = 0;  // largest number of projector components of any species

// paw_nhm from the channels of every species (each channel of angular momentum l gives 2l+1).
void init_absorbix_paw_nhm();

}  // namespace sorvane::absorbix_paw_variables

namespace sorvane::absorbix {

inline constexpr int max_core_name = 80;  // characters of the core file's name
inline constexpr int max_radii_species = 10;

// The core state nl_init (n, l) of the absorbing species (absorbix::xiabs) from `filecore` into
// core_wfn (its radial mesh's points). A name longer than 80 characters is refused; a missing or
// unreadable file prints its message on the I/O process and every process ends with status 1.
void read_core_abs(std::string_view filecore, farray<double, 1>& core_wfn,
                   const std::array<int, 2>& nl_init);

// The radius rc(species, l) of every reconstruction channel: r_paw(l) for the absorbing species
// when given, else 1.5 times the channel's cut-off radius (1.5 when it has none); the report
// "Attributing the PAW radii"; every partial wave then takes its radius. rc is (10, 0:3).
void assign_paw_radii_to_species(farray<double, 2>& rc, const farray<double, 1>& r_paw);

// paw_iltonhb(l, k, species): the position of the first component of the k-th channel of angular
// momentum l in the species' projector list; dimensions (0:paw_lmaxkb, paw_nhm, nsp).
void define_index_arrays(farray<int, 3>& paw_iltonhb);

}  // namespace sorvane::absorbix
