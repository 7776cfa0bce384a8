// Reading the pseudopotential file of every species: the file looked up in the saved run's
// directory and then in the pseudopotential directory, the reader chosen by content and name,
// one record (uspp_param::upf) and one radial grid (rgrid) per species, the same functional for
// all species, atomic wavefunctions renormalized, and the per-species counts of uspp_param and
// uspp.
//
// Collective over the image: every process opens and reads each file itself; only the open
// status is summed over the image, so that all processes take the same branch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane::read_pseudo_mod {

inline farray<radial_grids::radial_grid_type, 1> rgrid;  // (ntyp) each species' mesh
inline farray<int, 1> msh;          // (ntyp) points up to the first radius beyond 10 bohr, made odd
inline bool printout_flag = false;  // reports are printed; kept between calls

inline constexpr int pseudo_unit = 4;  // unit the files are read on

// input_dft: the functional named in the input, or "none". printout, when given, sets the report
// flag (on the image's I/O process only). ecutwfc_pp and ecutrho_pp, when given, receive the
// largest suggested cut-offs over the species (Ry).
void readpp(std::string_view input_dft, std::optional<bool> printout = std::nullopt,
            double* ecutwfc_pp = nullptr, double* ecutrho_pp = nullptr);

// Fatal when some species is PAW, or when an ultrasoft species follows a norm-conserving one.
void check_order();

}  // namespace sorvane::read_pseudo_mod
