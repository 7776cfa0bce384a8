// Quadrature and differentiation of functions on one-dimensional radial meshes.
//
// Arrays are indexed from 1 and must hold at least mesh (or n) points. rab(i) is dr at point i:
// the mesh derivative dr/dx times the step of the uniform variable x, so that the integral of
// f dr is a weighted sum of f(i) rab(i).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Simpson's rule (1, 4, 1)/3 over points 1..mesh (odd mesh) or 1..mesh-1 (even mesh).
// asum = 0 for mesh <= 2.
void simpson(int mesh, fview<const double, 1> func, fview<const double, 1> rab, double& asum);

// End-corrected rule with weights (109, -5, 63, 49)/48 on the four points at each end and 1
// inside. Fatal for mesh < 8 ("simpson_swirl90", "few mesh points", code 8).
void simpson_swirl90(int mesh, fview<const double, 1> func, fview<const double, 1> rab,
                     double& asum);

// Running integral on a Herman-Skillman mesh (step constant on each block of 40 intervals,
// step(i) the step at point i): func(i) becomes the integral from point 1 to point i for i up to
// 40 nb + 1, nb = (mesh - 1) / 40, and asum the integral to that point. The integrand at point 1
// counts as 0. Points past 40 nb + 1 keep their values; mesh < 41 gives asum = 0.
void herman_skillman_int(int mesh, fview<double, 1> func, fview<const double, 1> step,
                         double& asum);

// gf = df/dr. iflag 0: three-point rule on distinct radii, gf(mesh) = 0, gf(1) extrapolated
// linearly. iflag != 0: radii closer than 1e-5 count as one point; the points before the first
// one with a distinct left neighbour take a cubic fitted to the gradients that follow. Needs
// mesh >= 3.
void radial_gradient(fview<const double, 1> f, fview<double, 1> gf, fview<const double, 1> r,
                     int mesh, int iflag);

// Least-squares polynomial of the given degree through the n points (x, y) by the normal
// equations; coeff(1..degree+1) from the constant term up. Fatal when they are singular
// ("pol_fit", "problems with the linear system").
void fit_pol(fview<const double, 1> x, fview<const double, 1> y, int n, int degree,
             fview<double, 1> coeff);

}  // namespace sorvane
