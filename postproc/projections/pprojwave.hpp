// Projection of the bands of a collinear run on Lowdin-orthonormalized atomic orbitals with the
// natomwfc x natomwfc matrices kept in blocks on the diagonalization grid (orbitcast -nd).
#pragma once

#include <string_view>

namespace sorvane {

// The results of projwave (projections::proj, proj_aux, the files and the report, with "e = "
// band-energy lines), the overlap O = <phi|S|phi> and O^-1/2 held in nx x nx blocks on the grid
// of mp_diag and diagonalized there: no process holds a whole natomwfc x natomwfc matrix, except
// the I/O process for the overlaps it writes with lwrite_overlaps. The projections of each k
// point are spooled to a per-process scratch file (prefix.AUX) until the k loop is over.
// Collective over the image; the grid must have at least as many orbitals as processes.
void pprojwave(std::string_view filproj, bool lsym, bool lwrite_overlaps, bool lbinary_data);

}  // namespace sorvane
