// The non-relativistic radial equation -u'' + [l(l+1)/r^2 + V - E] u = 0 (Ry) on the
// logarithmic grid, solved by Numerov's method in y = u/sqrt(r).
#pragma once

#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane {

// The bound state n, l of vpot (nuclear attraction included; ze2 = -2 zed is its Coulomb
// coefficient). e: starting guess in, eigenvalue out; y: u = r R, normalized to 1. nstop: 0
// converged; 50 not converged in 50 passes; 200 no well; 300 wrong node count after 50
// passes (also when a pass finds no classical region); 302 turning point at the grid's end.
void ascheq(int n, int l, double& e, int mesh, const radial_grids::radial_grid_type& grid,
            fview<const double, 1> vpot, double ze2, double thresh0, fview<double, 1> y,
            int& nstop);
// y(1), y(2) from the power series at the origin; b(1..4) are the coefficients b0..b3 of the
// regular part of the potential.
void start_scheq(int l, double e, fview<const double, 1> b,
                 const radial_grids::radial_grid_type& grid, double ze2, fview<double, 1> y);
// Sign changes of f between points i1 and i2.
void nodeno(fview<const double, 1> f, int i1, int i2, int& nodes);

}  // namespace sorvane

namespace sorvane {

// u of the homogeneous equation at energy e, integrated outward over the first mesh points,
// unnormalized (series amplitude 1 at the origin). Fatal when mesh exceeds the grid.
void intref(int l, double e, int mesh, const radial_grids::radial_grid_type& grid,
            fview<const double, 1> v, double ze2, fview<double, 1> chi);
// The Numerov recurrence with source g (in Numerov form) from y(1), y(2) up to imatch; ncross:
// the sign changes met.
void outward(fview<double, 1> y, fview<const double, 1> f, fview<const double, 1> g, int mesh,
             int imatch, int& ncross);
// The same inward, from the given y(imatch) to a decaying end of the grid.
void inward(fview<double, 1> y, fview<const double, 1> f, fview<const double, 1> g, int mesh,
            int imatch);

}  // namespace sorvane
