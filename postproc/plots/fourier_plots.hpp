// Plots of a field given by its plane-wave coefficients, rho(r) = sum_G rhog(G) exp(i 2 pi G.r)
// (G: 3 x ngm in 2 pi/alat, r in alat), evaluated at points off the FFT grid: a line or the
// spherical average about a point, a parallelogram, a sphere about the origin. Every process
// of the band group passes its own G vectors; the values are summed over the group and written
// on plot_unit by the I/O process. Directions are unit vectors, lengths in alat units.
#pragma once

#include <complex>
#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// iflag 1: nx points from x0 to x0 + m1 e (one point: x0 alone), "(2f20.10)" distance, value.
// iflag 0: 4 pi times the spherical average about x0 at radii 0 .. m1, with the running charge
// inside each radius (alat in bohr), "(3f20.10)".
void plot_1d(int nx, double m1, std::span<const double, 3> x0, std::span<const double, 3> e,
             int ngm, fview<const double, 2> g, std::span<const std::complex<double>> rhog,
             double alat, int iflag, int plot_unit);

// nx x ny points x0 + s e1 + t e2, s in 0..m1, t in 0..m2, in the layout output_format (0
// gnuplot blocks, 1 contour program, 2 density-plot program, 3 XSF, 7 gnuplot x,y,f).
void plot_2d(int nx, int ny, double m1, double m2, std::span<const double, 3> x0,
             std::span<const double, 3> e1, std::span<const double, 3> e2, int ngm,
             fview<const double, 2> g, std::span<const std::complex<double>> rhog, double alat,
             fview<const double, 2> at, int nat, fview<const double, 2> tau,
             std::span<const std::string> atm, std::span<const int> ityp, int output_format,
             int plot_unit);

// The sphere of radius (alat units) about the origin: nx angles phi in 0..2 pi, ny angles
// theta in 0..pi; output_format 0 or 1.
void plot_2ds(int nx, int ny, double radius, int ngm, fview<const double, 2> g,
              std::span<const std::complex<double>> rhog, int output_format, int plot_unit);

namespace plot_layouts {
// The layouts of a plane of nx x ny values (real parts of carica, x fastest) spanning x0 +
// s m1 e1 + t m2 e2, s and t from 0 to 1 (one point: x0); output_format 0, 1, 2, 3, 7.
void write_plane(int nx, int ny, double m1, double m2, std::span<const double, 3> x0,
                 std::span<const double, 3> e1, std::span<const double, 3> e2,
                 std::span<const std::complex<double>> carica, double alat,
                 fview<const double, 2> at, int nat, fview<const double, 2> tau,
                 std::span<const std::string> atm, std::span<const int> ityp, int output_format,
                 int plot_unit);
}  // namespace plot_layouts

}  // namespace sorvane
