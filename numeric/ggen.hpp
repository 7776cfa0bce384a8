// Generation of the G vectors of the dense and smooth grids: the vectors of the sphere
// |G|^2 <= gcutm inside the dense grid, ordered by increasing |G|^2 (ties in scan order: i,
// then j, then k ascending), kept on the process that holds their FFT column, with their
// Miller indices and FFT positions.
#pragma once

#include <mpi.h>

#include <optional>

#include "platform/farray.hpp"

namespace sorvane {

// Fills gg, g, mill, nl, ig_l2g, first_nonzero_g (gvect), nls (gvecs) and, with gamma_only
// (one of each pair G, -G stored), nlm and nlsm. Needs gvect_init and gvecs_init with the counts
// of the layouts fft_base::dfft_dense and dffts, and gcutm, gcut_smooth set. at, bg: lattice
// and reciprocal vectors by columns.
//
// Global sort (default): every process scans and orders the whole sphere, no communication.
// With comm and no_global_sort true (both or neither): each process orders only its own
// vectors and the global list is numbered by process (collective over comm).
void ggen(bool gamma_only, fview<const double, 2> at, fview<const double, 2> bg,
          std::optional<MPI_Comm> comm = std::nullopt,
          std::optional<bool> no_global_sort = std::nullopt);

}  // namespace sorvane
