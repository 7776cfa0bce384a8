// Tkatchenko-Scheffler dispersion: a damped -C6/R^6 pair energy over atom pairs and lattice
// images whose free-atom coefficients and radii are rescaled by each atom's Hirshfeld volume in
// the density, with its forces, cell derivative and potential. Hartree atomic units throughout;
// the callers double energy, forces and potential to Rydberg.
#pragma once

#include <vector>

#include "platform/farray.hpp"

namespace sorvane::tsvdw_module {

// The radial data of one species (its first `mesh` points): radii, integration weights dr/dx
// times the mesh step, and the atomic charge 4 pi r^2 rho(r).
struct free_atom_density {
  std::vector<double> r, rab, rho_at;
};

// Results of the last evaluation.
inline double etsvdw = 0.0;          // energy
inline farray<double, 2> ftsvdw;     // (3, nat) forces -dE/dR, Hirshfeld part included
inline farray<double, 2> htsvdw;     // (3, 3) dE/dh, h the cell matrix (columns the vectors)
inline farray<double, 1> vefftsvdw;  // (nat) effective volumes, bohr^3
// Potential dE/drho on this process's planes of the dense grid, in the layout's own order
// (leading dimensions nr1x, nr2x), max(my_npp, 1) planes long. Add it over its own length.
inline farray<double, 1> utsvdw;

// Set-up state (tsvdw_initialize), one entry per species.
inline double ddamp = 0.0, sR = 0.0;
inline int nr1h = 0, nr2h = 0, nr3h = 0;  // half-grid sizes ceil(nr/2) of the dense grid
inline farray<double, 1> vfree, dpfree, c6aafree, r0free;
inline farray<double, 2> c6abfree;  // (nsp, nsp)
inline farray<double, 2> spdata;    // (nsp, 2): cut-off radius, spacing of the uniform grid
inline double rcut_max = 0.0;
// (nsp, 0:1000): uniform grid, density and its radial derivative there, and the linear
// interpolation coefficients (value, slope) of both on each interval.
inline farray<double, 2> spgrd, sprho, spdrho, lia, lib, dlia, dlib;

// Most image shells the periodic pair sum takes before it reports non-convergence.
inline constexpr int max_shells = 200;

// Reference data, radial tables and result arrays for the species of ions_base, given the
// radial data of each species in order; reads the dense layout and the functional indices, and
// prints the set-up report. Fatal for a functional other than PBE or PBE0, a label without
// reference data, a mesh under 7 points, and a second set-up without tsvdw_finalize.
void tsvdw_initialize(const std::vector<free_atom_density>& species);

// One evaluation for positions tau (3, nat, bohr; any image) and the local dense-grid density
// rho (nnr, 1 or 2 spin columns, read only): etsvdw, ftsvdw, htsvdw, vefftsvdw, utsvdw. The cell
// is cell_base::h and ainv. Collective over the image; the same tau on every process.
void tsvdw_calculate(fview<const double, 2> tau, fview<const double, 2> rho);

// Releases the module; harmless when nothing is set up. A new set-up may follow.
void tsvdw_finalize();

// The callers' views of the last evaluation: forces (copied into forces, 3 x nat) and dE/dh.
void ts_vdw_forces(fview<double, 2> forces);
farray<double, 2> ts_cell_derivative();

}  // namespace sorvane::tsvdw_module
