// Operations the all-electron run calls only for some inputs: the relativistic and meta-GGA
// radial solvers, exact exchange, the self-interaction correction, first-order relativistic
// corrections, logarithmic derivatives and the dispersion coefficient.
#pragma once

#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane {

// Predictor-corrector radial solver (mode 1 scalar-relativistic, 2 non-relativistic bound state,
// 3-5 fixed-energy integrations).
void lschps(int mode, double z, double eps, const radial_grids::radial_grid_type& grid, int& nin,
            int n, int l, double& e, fview<const double, 1> v, fview<double, 1> u, int& nstop);
void lschps_meta(int mode, double z, double eps, const radial_grids::radial_grid_type& grid,
                 int& nin, int n, int l, double& e, fview<const double, 1> v,
                 fview<const double, 1> vtau, fview<double, 1> u, int& nstop);
// Dirac radial solver; psi(ndm, 2) large and small components.
void dirsol(int ndm, int mesh, int n, int l, double j, int iter, double& e, double thresh,
            const radial_grids::radial_grid_type& grid, fview<double, 2> psi,
            fview<const double, 1> v, int& nstop);

// Exact exchange by the optimized effective potential.
void dvex(int nu, fview<double, 1> dvy);
void dfx_new(fview<const double, 2> dchi0, fview<double, 2> vx);
void add_exchange(double& ecxc);

// Self-interaction correction of state n, and its energies.
void sic_correction(int n, fview<double, 1> vhn, fview<double, 1> vsic_n, fview<double, 1> egc_n);
void esic();

// First-order mass-velocity, Darwin and spin-orbit terms of every state.
void compute_relpert(fview<double, 1> evel, fview<double, 1> edar, fview<double, 1> eso);

// All-electron logarithmic derivatives.
void lderiv();

// Dispersion coefficient from the Thomas-Fermi-von Weizsaecker model and from DFT response.
void c6_tfvw(int mesh, double zed, const radial_grids::radial_grid_type& grid,
             fview<const double, 1> rho);
void c6_dft(int mesh, double zed, const radial_grids::radial_grid_type& grid);

}  // namespace sorvane
