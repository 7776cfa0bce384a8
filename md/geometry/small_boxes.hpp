// The small boxes: one sub-grid of the dense grid, nr1b x nr2b x nr3b points, around each atom,
// where the augmentation and core charges are built. All boxes share one shape (the cell scaled
// by nrib/nri along each lattice vector), so one box cell, one box descriptor and one set of box G
// vectors serve every atom; per atom there are only the box origin on the dense grid (irb), the
// atom's position inside its box (taub), the box planes this process holds, and the phases
// exp(-i G . taub) (eigrb).
//
// Order of use: smallbox_grid_init (box sizes), small_box_set and ggenb once at set-up;
// small_box_set and gcalb after every change of the cell; initbox then phbox whenever positions
// or cell change.
#pragma once

#include <complex>

#include "fft/fft_types.hpp"
#include "platform/farray.hpp"

namespace sorvane::small_box {

inline double alatb = 0.0;           // box lattice parameter (bohr): alat nr1b/nr1
inline double tpibab = 0.0;          // 2 pi / alatb (1/bohr)
inline farray<double, 2> atb(3, 3);  // box lattice vectors by columns (alatb)
inline double omegab = 0.0;          // box volume (bohr^3)
inline farray<double, 2> bgb(3, 3);  // box reciprocal vectors by columns (2 pi / alatb)

// The box cell from the dense one (alat in bohr, omega in bohr^3, at in units of alat) and the
// ratios rat_i = nrib/nri. With tprint the image's I/O process prints the box vectors.
void small_box_set(double alat, double omega, fview<const double, 2> at, double rat1, double rat2,
                   double rat3, bool tprint);

}  // namespace sorvane::small_box

namespace sorvane::smallbox_grid_dim {

// The box descriptor: sizes nr1 .. nr3 (nr1b .. nr3b) and leading dimensions nr1x .. nr3x, local
// size nnr (nnrb: every process holds whole boxes), and per atom the origin and the box planes
// held here (fft_types::fft_box_set).
inline fft_types::fft_dlay_descriptor dfftb;

// Rounds positive box sizes to allowed FFT lengths and sets the leading dimensions and the local
// size; a box larger than the dense grid along a direction is fatal.
void smallbox_grid_init(const fft_types::fft_dlay_descriptor& dense,
                        fft_types::fft_dlay_descriptor& box);

// The box mesh report (I/O process only, boxes of at least one point).
void smallbox_grid_info(const fft_types::fft_dlay_descriptor& box);

}  // namespace sorvane::smallbox_grid_dim

namespace sorvane::smallbox_gvec {

inline int ngb = 0;            // box G vectors (one of each pair G, -G; G = 0 included)
inline int ngbl = 0;           // shells of equal length
inline double gcutb = 0.0;     // cutoff on |G|^2, (2 pi / alatb)^2
inline farray<double, 2> gxb;  // (3, ngb) Cartesian G (2 pi / alatb)
inline farray<double, 1> gb;   // (ngb) |G|^2, ascending
inline farray<double, 1> glb;  // (ngbl) |G|^2 of each shell
inline farray<int, 1> npb;     // (ngb) position of G in a box array
inline farray<int, 1> nmb;     // (ngb) position of -G in a box array
inline farray<int, 2> mill_b;  // (3, ngb) Miller indices with respect to bgb

// Frees the arrays (the counts keep their values).
void deallocate_smallbox_gvec();

}  // namespace sorvane::smallbox_gvec

namespace sorvane::smallbox_subs {

// The box G vectors with |G|^2 <= ecutrho / tpibab^2 (ecutrho in Ry), ascending, of the box
// descriptor smallbox_grid_dim::dfftb and the box cell; once per run.
void ggenb(double ecutrho, int verbosity);

// gxb and gb for the current bgb; order, positions and shells unchanged.
void gcalb();

}  // namespace sorvane::smallbox_subs

namespace sorvane::cp_main_variables {

inline farray<int, 2> irb;  // (3, nat) dense-grid index of each box's first point
inline farray<std::complex<double>, 2> eigrb;  // (ngb, nat) exp(-i G . taub), box G vectors
inline farray<double, 2> taub;                 // (3, nat) atom inside its box (bohr)

}  // namespace sorvane::cp_main_variables

namespace sorvane {

// Places the box of every atom at tau0 (3, nat; bohr; ainv the inverse cell matrix, at in units
// of alat) on the dense grid fft_base::dfft_dense: its origin irb (3, nat), the atom's Cartesian
// position taub (3, nat) relative to it, and the box planes each process holds (in dfftb).
void initbox(fview<const double, 2> tau0, double alat, fview<const double, 2> at,
             fview<const double, 2> ainv, fview<double, 2> taub, fview<int, 2> irb);

// eigrb(ig, ia) = exp(-i G_ig . taub(:, ia)) for the box G vectors, rows 1 .. extent(1).
void phbox(fview<const double, 2> taub, int verbosity, fview<std::complex<double>, 2> eigrb);

}  // namespace sorvane
