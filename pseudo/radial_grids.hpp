// Logarithmic radial meshes r(i) = exp(xmin + (i-1) dx) / zmesh, i = 1..mesh, with the arrays
// derived from the radii; their creation, release, deep copy, generation and check; their text
// transfer; and the radial Poisson solver for one multipole.
#pragma once

#include "platform/farray.hpp"
#include "pseudo/shared_array.hpp"

namespace sorvane::radial_grids {

inline constexpr int ndmx = 3500;  // largest number of mesh points

struct radial_grid_type {
  int mesh = -1;                  // points in use; -1: no arrays
  shared_array<double, 1> r;      // radii, bohr
  shared_array<double, 1> r2;     // r^2
  shared_array<double, 1> rab;    // dr/dx, the integration weight (r dx on a pure log mesh)
  shared_array<double, 1> sqr;    // sqrt(r)
  shared_array<double, 1> inv_r;  // 1/r
  shared_array<double, 1> inv_r2;
  shared_array<double, 1> inv_r3;
  double xmin = 0.0;   // x of the first point
  double rmax = 0.0;   // largest radius asked for when the mesh was made, bohr
  double zmesh = 0.0;  // nuclear charge scaling the mesh
  double dx = 0.0;     // step in x
};
// Copying a grid shares its arrays; radial_grid_copy makes an independent one.

// mesh := -1, every array empty (nothing is freed by this grid's holders).
void nullify_radial_grid(radial_grid_type& grid);
// The seven arrays with `mesh` points (empty for mesh <= 0); fatal beyond ndmx points.
void allocate_radial_grid(radial_grid_type& grid, int mesh);
// Releases the arrays; mesh := -1.
void deallocate_radial_grid(radial_grid_type& grid);
// Releases the arrays of every grid; each mesh := 0.
void deallocate_radial_grid(farray<radial_grid_type, 1>& grids);
// target := an independent copy of source (arrays copied over source.mesh points).
void radial_grid_copy(const radial_grid_type& source, radial_grid_type& target);

// A logarithmic mesh from xmin to ln(rmax zmesh) in steps dx, with an odd number of points;
// with ibound 1 the last point is put at rmax and xmin is moved accordingly (returned).
void do_mesh(double rmax, double zmesh, double& xmin, double dx, int ibound,
             radial_grid_type& grid);
// Fatal at the first point whose r2, sqr or rab disagrees with r by more than 1e-8 (relative).
void check_mesh(const radial_grid_type& grid);

// One value per line: mesh (i8); dx, xmin, zmesh (e20.10); r, r2, sqr (e20.10 each point).
void write_grid_on_file(int unit, const radial_grid_type& grid);
// Reads that layout into a grid whose arrays hold at least the mesh read, then derives rab,
// inv_r, inv_r2, inv_r3.
void read_grid_from_file(int unit, radial_grid_type& grid);

// vh(r) = integral of f(r') r<^k / r>^(k+1) dr' for a charge function f behaving as r^nst at
// the origin (nst > k+1), by Numerov's method in x solved as a tridiagonal system.
void hartree(int k, int nst, int mesh, const radial_grid_type& grid, fview<const double, 1> f,
             fview<double, 1> vh);
// b(1..4): coefficients of the cubic b1 + b2 r + b3 r^2 + b4 r^3 through (r(i), f(i)), i=1..4;
// r2 holds the squares of r(1) and r(2).
void series(fview<const double, 1> f, fview<const double, 1> r, fview<const double, 1> r2,
            fview<double, 1> b);

}  // namespace sorvane::radial_grids
