// The files of orbitcast's projections: the fixed-width text file (filproj) with its header,
// and the structured file "atomic_proj" in the data directory, read by other tools.
#pragma once

#include <complex>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane {

// Opens `filename` (status unknown, formatted) on `unit` and writes the header: title, grid
// sizes, cell, cut-offs, species, atoms, orbital/k-point/band counts and the noncollinear and
// spin-orbit flags of the loaded run. The file stays open for the caller's body. Fatal
// "filename missing" (routine "write_io_h") for a blank name and "opening file <name>"
// (routine "write_io_header") when it cannot be opened.
void write_io_header(std::string_view filename, int unit, std::string_view title, int nr1x,
                     int nr2x, int nr3x, int nr1, int nr2, int nr3, int nat, int ntyp, int ibrav,
                     const double* celldm, fview<const double, 2> at, double gcutm, double dual,
                     double ecutwfc, int nkstot, int nbnd, int natomwfc);

// The text projection file of a collinear run: one file `filproj`, or `filproj`.up and
// `filproj`.down (k points of each spin) with two spin components; per orbital its label line
// and |proj| of every band and k point. I/O process; needs projections::proj and nlmchi.
void write_projection_text(std::string_view filproj, const farray<double, 2>& xk_full);

// tmp_dir + prefix + ".save/" + name + (".dat" binary, ".xml" text): the header, k points and
// weights, eigenvalues, proj_aux and, when lwrite_overlaps, the overlaps, as toolkit elements
// (root "ATOMIC_PROJECTIONS"). xk_full, wk_full: the whole k list (3 x nkstot, 1 x nkstot).
// A file that cannot be opened is fatal (routine "write_proj").
void write_proj(std::string_view name, bool lbinary,
                const farray<std::complex<double>, 3>& proj_aux, bool lwrite_overlaps,
                const farray<std::complex<double>, 3>& ovps_aux, const farray<double, 2>& xk_full,
                const farray<double, 2>& wk_full);

}  // namespace sorvane
