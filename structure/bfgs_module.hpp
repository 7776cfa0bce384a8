// Quasi-Newton (BFGS) relaxation of atomic positions and, optionally, of the cell, with a
// trust radius, Wolfe tests on the previous move and an optional GDIIS direction.
//
// Coordinates are crystal coordinates s of the cell h (bohr, lattice vectors as columns);
// gradients are dE/ds (Ry). Internally every vector has N = 3 nat + 9 components: the atomic
// ones, then the nine elements of h in row order (component n + 3(i-1) + j is h(i, j)), zero
// when the cell does not move.
//
// Nothing survives a call in memory that cannot be rebuilt: every call reads the state of the
// previous one from the text file scratch + prefix + ".bfgs", works, writes the new state and
// frees its arrays, so a relaxation can be stopped and resumed. Each of the eleven records of
// that file is one line; a file whose records do not have the lengths of the current system
// (another number of atoms or history length) is refused, never resumed.
//
// Single process: the caller runs bfgs on the I/O process and broadcasts the results.
#pragma once

#include <string>
#include <string_view>

#include "platform/farray.hpp"

namespace sorvane::bfgs_module {

// Settings (copied from the input by the input transfer).
inline int bfgs_ndim = 1;               // GDIIS history length; 1: plain quasi-Newton steps
inline double trust_radius_max = 0.8;   // bohr
inline double trust_radius_min = 1e-4;  // bohr; below it the history is reset
inline double trust_radius_ini = 0.5;   // bohr; first step and after a reset
inline double w_1 = 0.01;               // sufficient-decrease (energy) Wolfe constant
inline double w_2 = 0.5;                // curvature (gradient) Wolfe constant

// Scalars kept between calls for terminate_bfgs and the reports.
inline int scf_iter = 0;         // energy evaluations of this relaxation
inline int bfgs_iter = 0;        // accepted quasi-Newton steps
inline int gdiis_iter = 0;       // consecutive GDIIS steps since the last reset
inline int min_radius_hits = 0;  // consecutive collapses of the trust radius (0, 1, 2)
inline bool conv_bfgs = false;   // the thresholds were met
inline double energy_p = 0.0;    // energy of the anchor point (Ry)
inline double trust_radius = 0.0, trust_radius_old = 0.0;      // bohr
inline double nr_step_length = 0.0, nr_step_length_old = 0.0;  // bohr
inline std::string energy_label = "energy  ";                  // 8 characters

// Work arrays of one call (sizes N, N x bfgs_ndim, N x N, n x n); empty between calls.
inline farray<double, 1> pos, grad, pos_p, grad_p, step, step_old, pos_best;
inline farray<double, 2> pos_old, grad_old, inv_hess, metric, hinv_block;

// Name of the state file: tmp_dir + prefix + ".bfgs" (both trimmed).
std::string bfgs_file_name(std::string_view scratch);

// One step. positions (3 nat crystal coordinates) and h (3 x 3, bohr) are replaced by the next
// point; energy and gradient by those of the anchor after a rejected move. cell_gradient is
// read only when lmovecell. fixion is not read. stop_bfgs is true when the relaxation ends:
// with conv_bfgs true when the thresholds were met, false after two consecutive collapses of
// the trust radius (a failure). istep = scf_iter.
void bfgs(fview<double, 1> positions, fview<double, 2> h, double& energy, fview<double, 1> gradient,
          fview<const double, 2> cell_gradient, fview<const int, 1> fixion,
          std::string_view scratch, int stdout_unit, double energy_thr, double grad_thr,
          double cell_thr, double& energy_error, double& grad_error, double& cell_error,
          bool lmovecell, bool& step_accepted, bool& stop_bfgs, int& istep);

// Closing report; after convergence deletes the state file.
void terminate_bfgs(double energy, double energy_thr, double grad_thr, double cell_thr,
                    bool lmovecell, int stdout_unit, std::string_view scratch);

// Largest over the triples of v of sqrt(t^T M t), M the metric block of the triple; 0 for a
// vector shorter than 3.
double scnorm(fview<const double, 1> v);

// Sufficient decrease along the previous step.
bool energy_wolfe_condition(double energy);

// GDIIS direction into `step` from the history (pos_old, grad_old, gdiis_iter).
void gdiis_step();

}  // namespace sorvane::bfgs_module
