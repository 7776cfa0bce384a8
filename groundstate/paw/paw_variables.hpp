// The run's PAW state: the switches other subsystems read, the one-centre D coefficients, and
// the records the one-centre routines share (one atom, one species' angular quadrature).
//
// Pair index: the pairs (ih <= jh) of projector functions of a species are numbered row by row,
// (1,1) = 1, (1,2) = 2, ..., (2,2) = nh + 1, ... (uspp::ijtoh); arrays over pairs have the leading
// dimension nh_max (nh_max + 1) / 2. In projection sums an off-diagonal pair holds the sum of both
// orderings; D coefficients carry no such factor.
#pragma once

#include "platform/farray.hpp"

namespace sorvane::paw_variables {

// One atom handed to the one-centre routines.
struct paw_info {
  int atom = 0;     // 1..nat
  int species = 0;  // its species
  int mesh = 0;     // points of the species' radial mesh
  int n_beta = 0;   // radial projectors of the species
  int l_plus1 = 0;  // L = largest l of the augmentation density + 1: L^2 harmonic channels
  int part = 0;     // 1 all-electron, 2 pseudo
};

// One species' angular quadrature on the unit sphere: Gauss-Legendre in cos(theta) times an
// even division of phi. Points are numbered with theta outermost.
struct paw_radial_integrator {
  int l_max = -1;                        // highest l integrated exactly (l_exact + l_added)
  int l_added = 0;                       // the part of l_max added for gradient corrections
  int n_lm = 0;                          // (l_max + 1)^2 harmonics tabulated
  int n_points = 0;                      // angular points N
  farray<double, 1> point_weights;       // (N), sum 4 pi
  farray<double, 2> harmonics;           // (N, n_lm) real spherical harmonics at the points
  farray<double, 2> weighted_harmonics;  // (N, n_lm) weight times harmonic
  farray<double, 2> harmonics_dtheta;  // (N, n_lm) derivative along e_theta (gradient functionals)
  farray<double, 2> harmonics_dphi;    // (N, n_lm) along e_phi: (1/sin theta) d/dphi
  farray<double, 1> cos_phi, sin_phi, cos_theta, sin_theta;  // (N)
  farray<double, 1> cot_theta;                               // (N) (gradient functionals)
};

inline bool paw_enabled = false;      // at least one species is PAW (set by the set-up)
inline bool paw_setup_done = false;   // paw_init_onecenter has run
inline bool all_atoms_paw = false;    // every atom belongs to a PAW species
inline double paw_core_energy = 0.0;  // Ry, dataset core energies summed over the PAW atoms
// (ntyp) quadratures; only species with an atom in this process's block are filled.
inline farray<paw_radial_integrator, 1> rad;
// (nh_max (nh_max+1)/2, nat, nspin) one-centre D coefficients, Ry.
inline farray<double, 3> ddd_paw;

}  // namespace sorvane::paw_variables
