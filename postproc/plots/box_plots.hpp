// Three-dimensional box plots: the plane-wave series sampled in a parallelepiped (plot_3d), or
// the box cut out of the real-space grid itself when cell and box follow the Cartesian axes
// (plot_fast). Output: XSF (output_format 3) or gOpenMol (4, atoms on plot_unit + 1). The files
// declare the edges their points span, n points and n - 1 steps, first and last point on the
// ends.
#pragma once

#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// Every process of the band group passes its own G vectors (3 x ngm, 2 pi/alat) and
// coefficients; the I/O process writes. The points step m/n from x0 along each edge, so the far
// faces are not sampled and the files declare (n - 1) m / n. total: the integral of the field
// over the box (bohr^3 times the field's unit), the box volume times the mean of the points.
void plot_3d(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
             std::span<const std::string> atm, std::span<const int> ityp, int ngm,
             fview<const double, 2> g, std::span<const std::complex<double>> rhog, int nx, int ny,
             int nz, double m1, double m2, double m3, std::span<const double, 3> x0,
             std::span<const double, 3> e1, std::span<const double, 3> e2,
             std::span<const double, 3> e3, int output_format, int plot_unit, double& total);

// rhor: the whole grid (leading dimensions nr1x, nr2x); bg: reciprocal vectors (2 pi/alat). The
// box is moved onto grid planes: m1, m2, m3 and x0 come back as the box (its planes i0 .. i1).
// The points are the planes i0 .. i1 - 1, and for XSF (output_format 3) the closing plane i1
// too. total: the integral over the box, each grid cell counted once (the cell volume times the
// mean for the whole cell). Root process only.
void plot_fast(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
               std::span<const std::string> atm, std::span<const int> ityp, int nr1x, int nr2x,
               int nr3x, int nr1, int nr2, int nr3, std::span<const double> rhor,
               fview<const double, 2> bg, double& m1, double& m2, double& m3,
               std::span<double, 3> x0, std::span<const double, 3> e1,
               std::span<const double, 3> e2, std::span<const double, 3> e3, int output_format,
               int plot_unit, double& total);

}  // namespace sorvane
