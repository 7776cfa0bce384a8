// Gaussian cube writers (text, bohr): the dense grid itself, and a box sampled at points of
// its own; the bounding-box helper.
#pragma once

#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// The true grid nr1 x nr2 x nr3 of rho (leading dimensions nr1x, nr2x) from the origin with
// steps alat a_i / nr_i; atoms folded into the cell (crystal coordinates in (0, 1]). at, bg:
// lattice (alat) and reciprocal (2 pi/alat) vectors by columns; tau: 3 x nat (alat).
void write_cubefile(double alat, fview<const double, 2> at, fview<const double, 2> bg, int nat,
                    fview<const double, 2> tau, std::span<const std::string> atm,
                    std::span<const int> ityp, std::span<const double> rho, int nr1, int nr2,
                    int nr3, int nr1x, int nr2x, int nr3x, int plot_unit);

// A box of nx x ny x nz values (carica, x fastest) whose points span x0 .. x0 + m_i e_i with
// both ends included, so the step of axis i is alat m_i e_i / (n_i - 1); the atom images of
// the box's bounding box are listed (at most 10000).
void write_cubefile_new(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                        std::span<const std::string> atm, std::span<const int> ityp,
                        std::span<const double, 3> x0, double m1, double m2, double m3,
                        std::span<const double, 3> e1, std::span<const double, 3> e2,
                        std::span<const double, 3> e3, int nx, int ny, int nz,
                        std::span<const double> carica, int plot_unit);

// Grows the box [bbmin, bbmax] to hold r, component by component.
void bbox(std::span<const double, 3> r, std::span<double, 3> bbmin, std::span<double, 3> bbmax);

}  // namespace sorvane
