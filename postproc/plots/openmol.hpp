// gOpenMol writer: a 3-D box of values (grid file on plot_unit) and the atoms inside the box
// (xyz-style file on plot_unit + 1, opened by the caller).
#pragma once

#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// The box has origin x0 and edges m1, m2, m3 (alat units) along x, y, z; its nx x ny x nz
// values (carica, x fastest) span the box with both ends included. rhomax is not used.
void write_openmol_file(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                        std::span<const std::string> atm, std::span<const int> ityp,
                        std::span<const double, 3> x0, double m1, double m2, double m3, int nx,
                        int ny, int nz, double rhomax, std::span<const double> carica,
                        int plot_unit);

}  // namespace sorvane
