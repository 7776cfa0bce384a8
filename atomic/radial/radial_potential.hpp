// The screened Kohn-Sham potential of the atom from a radial density, the exchange-correlation
// pieces it is made of, the kinetic-energy density, and the radial calculus shared by the
// atomic code. Densities are radial (4 pi r^2 n), potentials and energies in Ry.
#pragma once

#include "platform/farray.hpp"
#include "pseudo/radial_grids.hpp"

namespace sorvane {

// Integral of f from 0 to r(mesh); f starts as r^nst at the origin. Fatal when mesh exceeds the
// grid.
double int_0_inf_dr(fview<const double, 1> f, const radial_grids::radial_grid_type& grid, int mesh,
                    int nst);
// df/dr by five-point differences in x = ln r.
void deriv5pt(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> f,
              fview<double, 1> df);

// Local exchange-correlation at one point: rho(1..2) point densities per spin (only the first
// when lsd = 0), rhoc the point core density; exc per electron and vxc per spin, Ry.
void vxc_t(int lsd, const double (&rho)[2], double rhoc, double& exc, double (&vxc)[2]);
// Gradient (and meta-GGA) correction on the grid: vgc(ndm, 2) its potential, egc(ndm) its energy
// per volume, vtau(ndm) the meta-GGA potential of tau; Ry.
void vxcgc(int ndm, int mesh, int nspin, fview<const double, 1> r, fview<const double, 1> r2,
           fview<const double, 2> rho, fview<const double, 1> rhoc, fview<double, 2> vgc,
           fview<double, 1> egc, fview<const double, 2> tau, fview<double, 1> vtau, int iflag);
// Kinetic-energy density tau(ndm, 2) of the states psi(ndm, 2, nwf) with occupations oc.
void kin_e_density(int ndm, int mesh, int nwf, fview<const int, 1> ll, fview<const double, 1> oc,
                   fview<const double, 3> psi, fview<const double, 1> r, fview<const double, 1> r2,
                   double dx, fview<double, 2> tau);

// The screened potential vnew(ndm, 2) = vxt - 2 zed/r + vh + vxc (+ exact exchange, Latter
// bound) of the density rho(ndm, 2); also sets vxc, exc, excgga (and vtau, vx) of the state.
void new_potential(int ndm, int mesh, const radial_grids::radial_grid_type& grid, double zed,
                   fview<const double, 1> vxt, int lsd, bool nlcc, int latt, double nelec,
                   fview<const double, 1> rhoc, fview<const double, 2> rho, fview<double, 1> vh,
                   fview<double, 2> vnew, int iflag);
// The electronic part only (Hartree and exchange-correlation) on the all-electron grid.
void v_of_rho_at(fview<const double, 2> rho, fview<const double, 1> rhoc, fview<double, 1> vh,
                 fview<double, 2> vxc, fview<double, 1> exc, fview<double, 1> excgga,
                 fview<double, 2> vnew, bool nlcc, int iflag);

}  // namespace sorvane
