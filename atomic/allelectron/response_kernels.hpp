// Radial linear response at imaginary frequency on the logarithmic grid: the complex
// Sternheimer equation of one radial function, the dipole Hartree, Thomas-Fermi and
// exchange-correlation response potential, the local kernel, the dipole perturbation, the
// density change, and the potential of a single nodeless orbital of a given density. Radial
// functions are y = u / sqrt(r); potentials in Ry; densities per unit volume.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// dy with (H_l - e - i w) du = -dv u, where v is the potential minus the unperturbed energy
// (nuclear -2 zed/r included) and y the unperturbed function; l0 (the unperturbed angular
// momentum) is not used.
void sternheimer(double w, int l, int l0, int mesh, double dx, fview<const double, 1> r,
                 fview<const double, 1> sqr, fview<const double, 1> r2, fview<const double, 1> v,
                 double zed, fview<const double, 1> y, fview<const double, 1> dv,
                 fview<std::complex<double>, 1> dy);
// dv = dipole Hartree potential of drho (+ Thomas-Fermi kinetic term when tf) + dvxc drho;
// work returns the running dipole integral, work(mesh) = (4 pi/3) int drho r^3 dr.
void dv_of_drho(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> r2,
                fview<const double, 1> n, fview<const double, 1> drho, fview<double, 1> dv,
                fview<const double, 1> dvxc, fview<double, 1> work, bool tf);
// The local exchange-correlation kernel d v_xc / d n at every point (Ry); gradient-corrected
// functionals are refused.
void dvxc_dn(int mesh, fview<const double, 1> n, fview<double, 1> dvxc);
// The dipole perturbation -2 r (Ry, unit field).
void init_dpot(fview<const double, 1> r, int mesh, fview<double, 1> dvpot);
// drho = 2 y Re(dy) r / (4 pi r^2); the increment adds w times it.
void drho_of_r(int mesh, int l, fview<const double, 1> r, fview<const double, 1> r2,
               fview<const double, 1> y, fview<const std::complex<double>, 1> dy,
               fview<double, 1> drho);
void inc_drho_of_r(int mesh, int l, fview<const double, 1> r, fview<const double, 1> r2,
                   fview<const double, 1> y, fview<const std::complex<double>, 1> dy, double w,
                   fview<double, 1> drho);
// phi = sqrt(4 pi n r) and the potential veff whose zero-energy s solution is phi. At most
// 10000 passes; fatal when the mean change is still above 1e-9 after them or is not a number.
void veff_of_rho(int mesh, double dx, fview<const double, 1> r, fview<const double, 1> r2,
                 fview<const double, 1> n, fview<double, 1> phi, fview<double, 1> veff);

}  // namespace sorvane
