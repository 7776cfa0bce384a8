// XSF writers (the XCrySDen text format): the crystal structure block and the 3-D periodic,
// 3-D general and 2-D data grids. Lengths arrive in alat units and are written in Angstrom.
#pragma once

#include <complex>
#include <span>
#include <string>

#include "numeric/constants.hpp"
#include "platform/farray.hpp"

namespace sorvane {

// CRYSTAL, PRIMVEC (at: 3 x 3, column i lattice vector i), PRIMCOORD with nat atoms (tau:
// 3 x nat; the label of atom na is atm(ityp(na)), species numbered from 1).
void xsf_struct(double alat, fview<const double, 2> at, int nat, fview<const double, 2> tau,
                std::span<const std::string> atm, std::span<const int> ityp, int plot_unit);

// The whole periodic grid (leading dimensions nr1x, nr2x) closed in every direction:
// nr1+1 x nr2+1 x nr3+1 points, the last plane of each direction repeating the first.
void xsf_fast_datagrid_3d(std::span<const double> rho, int nr1, int nr2, int nr3, int nr1x,
                          int nr2x, int nr3x, fview<const double, 2> at, double alat,
                          int plot_unit);

// A general grid of nx x ny x nz values (x fastest) whose points span x0 .. x0 + m_i e_i with
// both ends included (e_i unit vectors, m_i and x0 in alat units).
void xsf_datagrid_3d(std::span<const double> rho, int nx, int ny, int nz, double m1, double m2,
                     double m3, std::span<const double, 3> x0, std::span<const double, 3> e1,
                     std::span<const double, 3> e2, std::span<const double, 3> e3, double alat,
                     int plot_unit);

// The real parts of nx x ny values on the plane x0 + s m1 e1 + t m2 e2, s, t in 0..1.
void xsf_datagrid_2d(std::span<const std::complex<double>> rho, int nx, int ny, double m1,
                     double m2, std::span<const double, 3> x0, std::span<const double, 3> e1,
                     std::span<const double, 3> e2, double alat, int plot_unit);

}  // namespace sorvane
