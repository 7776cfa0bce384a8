// The ionic (Ewald) third derivative of cubrix: the point ions of charges zv in a neutralising
// background, third derivative with respect to one displacement of zero wave vector and two of
// wave vectors q and -q, split into a reciprocal-space and a real-space sum.
//
// Units: tau, at and real-space vectors in alat; xq, g and bg in 2 pi/alat; gcutm in
// (2 pi/alat)^2; alpha in bohr^-2; the tensor in Ry/bohr^3. Tensor indices 3 (atom - 1) +
// direction, the first of zero wave vector, the second of q, the third of -q.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

// The Gaussian splitting: the first of alpha_start, alpha_start - 0.1, ... whose reciprocal
// truncation bound 2 C^2 sqrt(2 alpha / 2 pi) erfc(sqrt(tpiba2 gcutm / (4 alpha))) is at most
// 1e-9 (C the total ionic charge). Fatal ("d3ion", "optimal alpha not found", 1) when alpha
// reaches 0.
double d3ion_alpha(double charge, double tpiba2, double gcutm, double alpha_start = 2.8);

// One Ewald lattice sum of the third derivative of the pair interaction, directions a, b, c
// (1..3), wave vector q, separation d: the reciprocal part over the G vectors g(3, 1..ngm) of
// this process and the real-space part over the vectors R - d inside 5 / (sqrt(alpha) alat),
// shared out among the processes of the band group (at most mxr of them; "rgen" stops beyond).
// Returns this process's share: the caller sums over the band group.
std::complex<double> f_abc(std::span<const double, 3> q, std::span<const double, 3> d, int a, int b,
                           int c, double alpha, double alat, double omega, fview<const double, 2> g,
                           int ngm, fview<const double, 2> at, fview<const double, 2> bg, int mxr);

// Adds the Ewald third derivative to d3dyn (3 nat)^3 in the pattern basis: rows nu =
// mode_first..mode_last with q0mode(nu) of the q = 0 patterns u_q0, columns in the patterns u of
// q. nmodes = 3 nat. q0mode(1..3 nat). Prints the splitting used on unit 6. The real-space list
// is sized from the search radius. alpha_start moves the start of the splitting search (the
// result does not depend on it; tests force a lower splitting with it). Collective over the
// image (band group, then pools).
void d3ionq(int nat, fview<const int, 1> ityp, std::span<const double> zv,
            fview<const double, 2> tau, double alat, double omega, std::span<const double, 3> xq,
            fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> g, int ngm,
            double gcutm, int nmodes, fview<const std::complex<double>, 2> u,
            fview<const std::complex<double>, 2> u_q0, int mode_first, int mode_last,
            fview<const bool, 1> q0mode, fview<std::complex<double>, 3> d3dyn,
            double alpha_start = 2.8);

}  // namespace sorvane
