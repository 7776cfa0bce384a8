// The plane-wave basis of a run: the G vectors of the dense grid held by this process (gvect),
// their places in the smooth grid (gvecs) and the wave-function counts and kinetic factors
// (gvecw).
//
// G vectors are Cartesian in units of 2 pi/alat; squared lengths and cutoffs in units of
// tpiba2 = (2 pi/alat)^2; energy cutoffs in Ry. ggen (numeric/ggen.hpp) fills the arrays after
// the init calls below have stored the counts of the FFT layouts.
#pragma once

#include <mpi.h>

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::gvect {

inline int ngm = 0;                      // G vectors held here
inline int ngm_max = 0;                  // largest ngm over the group
inline int ngm_g = 0;                    // ngm summed over the group: length of the global list
inline farray<double, 1> gg;             // (ngm) |G|^2 (tpiba2), ascending
inline farray<double, 2> g;              // (3, ngm) Cartesian G (tpiba)
inline farray<int, 2> mill;              // (3, ngm) G = mill(1) b1 + mill(2) b2 + mill(3) b3
inline farray<int, 1> nl;                // (ngm) position of G in the local dense FFT array
inline farray<int, 1> nlm;               // (ngm) position of -G there (gamma-only runs)
inline farray<int, 1> ig_l2g;            // (ngm) position in the global ordered list
inline int first_nonzero_g = 2;          // 2 when the first local vector is G = 0, else 1
inline int ngl = 0;                      // shells
inline farray<double, 1> gshell_sq_own;  // storage of gshell_sq in a fixed-cell run
inline fview<double, 1> gshell_sq;       // (ngl) |G|^2 of each shell; gg itself when the cell moves
inline farray<int, 1> igtongl;           // (ngm) shell of each vector
inline double gcutm = 0.0;               // dense cutoff on |G|^2 (tpiba2): ecutrho/tpiba2
inline double ecutrho = 0.0;             // density cutoff (Ry)
inline farray<int, 2> mill_g;            // (3, ngm_g) global Miller indices (molecular dynamics)
inline farray<std::complex<double>, 2> eigts1, eigts2, eigts3;  // structure-factor phases

// ngm = count; ngm_max and ngm_g over comm (collective); allocates the per-vector arrays.
void gvect_init(int ngm_, MPI_Comm comm);
// Frees every allocated array of the module (not gshell_sq_own, which the run's clean-up owns).
void deallocate_gvect();
// Groups the ascending gg into shells (|G|^2 within 1e-8 of the predecessor); with
// variable_cell every vector is its own shell and gshell_sq designates gg.
void gshells(bool variable_cell);

}  // namespace sorvane::gvect

namespace sorvane::gvecs {

inline int ngms = 0;              // local vectors inside the smooth sphere: the first ngms of gvect
inline int ngms_max = 0;          // largest ngms over the group
inline int ngms_g = 0;            // ngms summed over the group
inline farray<int, 1> nls;        // (ngms) position of G in the local smooth FFT array
inline farray<int, 1> nlsm;       // (ngms) position of -G there (gamma-only runs)
inline double gcut_smooth = 0.0;  // smooth cutoff on |G|^2 (tpiba2), not above gcutm
inline double dual = 0.0;         // ecutrho / ecutwfc
inline bool smooth_differs = false;  // the smooth grid is coarser than the dense one

void gvecs_init(int ngs_, MPI_Comm comm);
void deallocate_gvecs();

}  // namespace sorvane::gvecs

namespace sorvane::gvecw {

inline int ngw = 0;              // wave-function vectors held here
inline int ngw_max = 0;          // largest ngw over the group
inline int ngw_g = 0;            // ngw summed over the group
inline farray<double, 1> g2kin;  // (ngw) kinetic factor (tpiba2)
inline double ecutwfc = 0.0;     // wave-function cutoff (Ry)
inline double gcut_wave = 0.0;   // ecutwfc / tpiba2
inline double kg_cut = 0.0;      // cutoff on |k+G|^2 covering every k point (tpiba2)
inline double qcutz = 0.0;       // height of the kinetic step (Ry); off when not positive
inline double ecfixed = 0.0;     // its centre (Ry)
inline double q2sigma = 0.0;     // its width (Ry)

void gvecw_init(int ngw_, MPI_Comm comm);
// g2kin(1..ngw) from squares(1..ngw) (|G|^2 in units of tpiba2), with the kinetic step when
// qcutz > 0.
void g2kin_init(fview<const double, 1> squares, double tpiba2);
void deallocate_gvecw();

}  // namespace sorvane::gvecw
