// DFT-D2: the empirical pairwise dispersion correction, a damped -C6/r^6 attraction between
// every pair of atoms and their periodic images within a cut-off radius, with its forces and
// stress. Energies in Ry, lengths in bohr.
#pragma once

#include <vector>

#include "platform/farray.hpp"

namespace sorvane::london_module {

// Settings, copied in by the input transfer.
inline double london_s6 = 0.75;
inline double london_rcut = 200.0;
// Per-species overrides of C6 (Ry bohr^6) and of the van der Waals radius (bohr), one per
// species; a value that is not positive (or a species past the end) takes the built-in value.
inline std::vector<double> london_c6, london_rvdw;

// Pair tables of the species (nsp x nsp): C6_ij = sqrt(C6_i C6_j), R_i + R_j.
inline farray<double, 2> c6_ij, r_sum;
inline double r_cut = 0.0;  // london_rcut / alat
// The image list of one pair, sized once by init_london for its cell: separation vectors
// (3 x capacity, units of alat) and their squared lengths (units of alat^2).
inline int capacity = 0;
inline farray<double, 2> r;
inline farray<double, 1> image_len2;

// The pair tables of the species of ions_base (labels, count), the cut-off and the capacity of
// the image list for the cell of cell_base, looked up and printed by the image's I/O process and
// broadcast to the others. Fatal there for a label whose atomic number is not 1..86 ("atom " +
// label + " not found ", code the species) and for a capacity that does not fit an int; fatal
// everywhere for a negative london_rcut.
void init_london();

// The largest number of periodic images of one pair inside the cut-off in the cell at (units of
// alat): the lattice points of the cube of side 2 (london_rcut/alat + 1). Fatal in `routine`
// for a negative london_rcut or a count that does not fit an int.
int image_capacity(const char* routine, double alat, fview<const double, 2> at);

// Energy (Ry), forces (Ry/bohr, 3 x nat) and stress (Ry/bohr^3) of positions tau (3 x nat,
// units of alat) in the cell at (units of alat), bg (units of 2 pi/alat). The pairs are shared
// among the processes of the image and summed, so every process returns the same values.
double energy_london(double alat, int nat, fview<const int, 1> ityp, fview<const double, 2> at,
                     fview<const double, 2> bg, fview<const double, 2> tau);
void force_london(fview<double, 2> force_disp, double alat, int nat, fview<const int, 1> ityp,
                  fview<const double, 2> at, fview<const double, 2> bg, fview<const double, 2> tau);
farray<double, 2> stres_london(double alat, int nat, fview<const int, 1> ityp,
                               fview<const double, 2> at, fview<const double, 2> bg,
                               fview<const double, 2> tau, double omega);

void dealloca_london();

}  // namespace sorvane::london_module
