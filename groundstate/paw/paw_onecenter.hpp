// The PAW one-centre terms of every atom of a PAW species on its radial mesh times the angular
// points of its species: densities from projection sums, Hartree and exchange-correlation
// potentials and energies (with gradient corrections) and the PAW D coefficients. Their
// first-order counterparts for linear response are in response/paw_dpotential.hpp.
//
// Conventions (m the atom's mesh size, L = l_plus1, N the species' angular points): a density
// in (l,m) form is (m, L^2, components) holding r^2 times the density; a potential in (l,m) form
// holds the potential; a field at all points is (m, N, components); core densities are the
// density itself. Vector fields on the points have spherical components (1 radial, 2 along
// e_phi, 3 along e_theta). Energies and potentials in Ry.
//
// Atoms are divided among the processes of the image (paw_init::paw_atom_block); when several
// processes share an atom they form paw_group_comm and split its angular points, and every
// projection to (l,m) form is summed over the group.
#pragma once

#include <mpi.h>

#include "groundstate/paw/paw_variables.hpp"
#include "platform/farray.hpp"

namespace sorvane::paw_onecenter {

using paw_variables::paw_info;

inline MPI_Comm paw_group_comm = MPI_COMM_NULL;  // processes sharing the current atoms
inline int group_rank = 0, group_size = 1;
inline int first_point = 1, last_point = 0, n_local_points = 0;  // this process's points
// Set while the all-electron part of a spin-orbit species is treated in a magnetic
// noncollinear run: msmall_lm and g_lm (m, L^2, nspin) then hold the small-component
// magnetization and its field.
inline bool with_small_mag = false;
inline farray<double, 3> msmall_lm, g_lm;

// D coefficients d (pairs, nat, nspin) of the projection sums becsum (pairs, nat, >= nspin_mag)
// and, when energy is given, the one-centre energy summed over the PAW atoms. Collective.
void paw_potential(fview<const double, 3> becsum, fview<double, 3> d, double* energy = nullptr);

// One-centre density of an atom: rho_lm (m, L^2, nspin_mag) from becsum with the partial-wave
// products pfunc (m, n_beta, n_beta); aug (m, n_beta(n_beta+1)/2, 0:2 l_max) for the pseudo part.
void paw_rho_lm(const paw_info& atom, fview<const double, 3> becsum, fview<const double, 3> pfunc,
                fview<double, 3> rho_lm, fview<const double, 3> aug = {});

// Hartree potential v_lm (m, L^2) of rho_lm (spin channels summed) and, when asked, its energy.
void paw_h_potential(const paw_info& atom, fview<const double, 3> rho_lm, fview<double, 2> v_lm,
                     double* energy = nullptr);

// F_pt (m, ncomp) at angular point ix from F_lm (m, >= L^2, ncomp).
void paw_lm2rad(const paw_info& atom, int ix, fview<const double, 3> F_lm, fview<double, 2> F_pt,
                int ncomp);
// F_lm (m, L_out^2, ncomp) from F_pt (m, N, ncomp) at this process's points, summed over the
// group.
void paw_rad2lm(const paw_info& atom, fview<const double, 3> F_pt, fview<double, 3> F_lm, int L_out,
                int ncomp);
// Adds the small-component magnetization to rho_pt (m, nspin_mag) at point ix.
void add_small_mag(const paw_info& atom, int ix, fview<double, 2> rho_pt);

// One-centre Hartree (and spin) scalar product of two sets of projection sums. Collective.
double paw_ddot(fview<const double, 3> bec1, fview<const double, 3> bec2);

// ---- gradient corrections ----
// Squared gradient grad2_pt (m, nspin_grad) and, when given, its spherical components grad_pt
// (m, 3, nspin_grad) at point ix of rho_lm (m, L^2, nspin_grad) with rho_pt its value there and
// the core density (split over the spin channels).
void paw_gradient(const paw_info& atom, int ix, fview<const double, 3> rho_lm,
                  fview<const double, 2> rho_pt, fview<const double, 1> core,
                  fview<double, 2> grad2_pt, fview<double, 3> grad_pt = {});
// Divergence div_lm (m, L_out^2, nspin_grad) of F_lm (m, 3, L_in^2, nspin_grad), which holds
// r^2 F_r, r^2 F_phi and r^2 F_theta / sin(theta).
void paw_divergence(const paw_info& atom, fview<const double, 4> F_lm, fview<double, 3> div_lm,
                    int L_in, int L_out);
// (l,m) projection F_lm (m, 3, L_f^2, nspin_grad) of F_pt (m, 3, N, nspin_grad).
void paw_rad2lm3(const paw_info& atom, fview<const double, 4> F_pt, fview<double, 4> F_lm, int L_f);
// Small-component correction of the four-component potential v_pt (m, N, 4) at ix into g_pt.
void compute_g(const paw_info& atom, int ix, fview<const double, 3> v_pt, fview<double, 3> g_pt);
// Adds the gradient correction of rho_lm (m, L^2, nspin_mag) with the core density to v_lm and,
// when given, its energy to energy.
void paw_gcxc_potential(const paw_info& atom, fview<const double, 3> rho_lm,
                        fview<const double, 1> core, fview<double, 3> v_lm,
                        double* energy = nullptr);

}  // namespace sorvane::paw_onecenter
