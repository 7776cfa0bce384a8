// The planning of a phonon run: the q points (a uniform grid or the Wannier list), their check
// against the crystal symmetry, the representations of every q, the split of the (q,
// representation) pairs over the images, the list file of the q points, the densities where the
// band calculations need them, and, at the end of an image-parallel run, the gathering of every
// image's result files in the restart directory of image 0.
#pragma once

#include <string>

#include "platform/farray.hpp"

namespace sorvane {

// Plans the run (fresh or resumed) and returns the base name of the dynamical-matrix files
// (fildyn). With start_irr = last_irr = 0 a fresh run stops after saving the plan and the
// representations, with exit status 0.
void check_initial_status(std::string& fildyn_base);

// The irreducible points of the nq1 x nq2 x nq3 grid, Gamma first, into disp (nqs, x_q,
// lgamma_iq), printed, checked against the symmetry (with search_sym) and listed in the file
// fildyn + "0".
void q_points();
// The list of the Wannier electron-phonon mode, from the directory file of the rotated
// potentials; listed in fildyn + "0_qstar".
void q_points_wannier();

// Every member of the star of every q point (x_q(3, nqs), Cartesian 2 pi/a) has crystal
// components that are multiples of 1/nq_i within 1e-5. s(3, 3, 48), invs(48).
bool check_q_points_sym(int nqs, fview<const double, 2> x_q, fview<const double, 2> at,
                        fview<const double, 2> bg, int nsym, fview<const int, 3> s,
                        fview<const int, 1> invs, int nq1, int nq2, int nq3);

// Splits the pairs (q, representation) of comp_irr_iq over the images by their estimated work
// and keeps in comp_irr_iq and comp_iq the part of this image; the owner of every pair is
// returned in owner(0:3nat, nqs) (-1: not computed) when given.
void image_q_irr();
void image_q_irr(farray<int, 2>* owner);

// Copies the dynamical-matrix (and electron-phonon) files of this image into the restart
// directory of image 0 (files that do not exist are skipped; a failed copy is not reported).
void collect_grid_files();

}  // namespace sorvane
