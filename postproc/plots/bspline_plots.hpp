// Plots by B-spline interpolation of the real-space field: order 5 in every direction on the
// dense grid extended periodically by five points on each side, evaluated at points folded
// into the cell. The grid is that of fft_base::dfft_dense (nr1..nr3, leading dimensions nr1x,
// nr2x) and the cell that of cell_base (at, bg), as the plot stage sets them.
#pragma once

#include <span>
#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// Values of the field rhor at n points (3 x n, Cartesian in alat units); the points come back
// as their crystal coordinates folded into [0, 1). Prints the progress and the extremes.
void bspline_interpolation(int n, fview<double, 2> points, std::span<const double> rhor,
                           std::span<double> values);

// nx points from x0 along e over m1 (one point: x0), "(2f20.10)". iflag 0 is refused.
void plot_1d_bspline(int nx, double m1, std::span<const double, 3> x0, std::span<const double, 3> e,
                     std::span<const double> rhor, double alat, int iflag, int plot_unit);

// The plane x0 + s e1 + t e2 (s in 0..m1, t in 0..m2) in the layouts of the Fourier plane.
void plot_2d_bspline(int nx, int ny, double m1, double m2, std::span<const double, 3> x0,
                     std::span<const double, 3> e1, std::span<const double, 3> e2,
                     std::span<const double> rhor, double alat, fview<const double, 2> at, int nat,
                     fview<const double, 2> tau, std::span<const std::string> atm,
                     std::span<const int> ityp, int output_format, int plot_unit);

// The box x0 + s e1 + t e2 + u e3 with both ends of every edge: gOpenMol (4), cube (6) or XSF.
// A box whose edges follow the cell vectors is evaluated as a grid. total is not changed.
void plot_3d_bspline(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                     std::span<const std::string> atm, std::span<const int> ityp,
                     std::span<const double> rhor, int nx, int ny, int nz, double m1, double m2,
                     double m3, std::span<const double, 3> x0, std::span<const double, 3> e1,
                     std::span<const double, 3> e2, std::span<const double, 3> e3,
                     int output_format, int plot_unit, double& total);

}  // namespace sorvane
