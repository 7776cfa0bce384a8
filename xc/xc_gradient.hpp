// The gradient-dependent part of the selected functional at a point: gradient corrections to
// exchange and correlation (unpolarized, spin-polarized, and an array form for radial grids),
// their density and gradient derivatives for linear response, and the meta-GGA terms.
//
// The kernels are chosen by funct::igcx, funct::igcc and funct::imeta; the hybrid scalings and
// the range-separated subtractions apply while exact exchange is active. Hartree atomic units.
// Outputs follow the kernels: s (energy per volume), v1 = d s / d n, v2 = 2 d s / d |grad n|^2,
// v3 = d s / d tau.
#pragma once

#include <array>

#include "platform/farray.hpp"
#include "xc/metagga_kernels.hpp"

namespace sorvane {

// Gradient corrections for the unpolarized density n and grho = |grad n|^2; zero for
// n <= 1e-10. An index without a kernel contributes nothing.
void gcxc(double rho, double grho, double& sx, double& sc, double& v1x, double& v2x, double& v1c,
          double& v2c);

// Exchange gradient correction for the spin densities and their squared gradients; a channel
// with n_s <= 1e-10 or |grad n_s| <= 1e-10 contributes nothing.
void gcx_spin(double rho_up, double rho_dw, double grho_up, double grho_dw, double& sx,
              double& v1x_up, double& v1x_dw, double& v2x_up, double& v2x_dw);

// gcx_spin over points 1..length.
void gcx_spin_vec(fview<const double, 1> rho_up, fview<const double, 1> rho_dw,
                  fview<const double, 1> grho_up, fview<const double, 1> grho_dw,
                  fview<double, 1> sx, fview<double, 1> v1x_up, fview<double, 1> v1x_dw,
                  fview<double, 1> v2x_up, fview<double, 1> v2x_dw, int length);

// Correlation gradient correction for the total density, zeta and the total squared gradient.
// zeta is clipped in place to magnitude 0.999999; |zeta| > 1 gives zeros.
void gcc_spin(double rho, double& zeta, double grho, double& sc, double& v1c_up, double& v1c_dw,
              double& v2c);

// The Lee-Yang-Parr correction from the spin densities, their squared gradients and
// grad n_up . grad n_dw; v2c_ud = d sc / d(grad n_up . grad n_dw).
void gcc_spin_more(double rho_up, double rho_dw, double grho_up, double grho_dw, double grho_ud,
                   double& sc, double& v1c_up, double& v1c_dw, double& v2c_up, double& v2c_dw,
                   double& v2c_ud);

// Second derivatives by central differences: vrr = d v1 / dn, vsr = d v2 / dn,
// vss = (1/|grad n|) d v2 / d|grad n|, for exchange and correlation. At (nearly) zero gradient
// the gradient derivatives are taken one-sided in grho, which gives their limits.
void dgcxc(double rho, double grho, double& vrrx, double& vsrx, double& vssx, double& vrrc,
           double& vsrc, double& vssc);

// Spin-polarized second derivatives from the spin densities and gradient vectors: exchange per
// channel, correlation in the total density and gradient, and vrzc = d v1c / d zeta.
void dgcxc_spin(const std::array<double, 2>& rho, const std::array<vec3, 2>& grad,
                std::array<double, 2>& vrrx, std::array<double, 2>& vsrx,
                std::array<double, 2>& vssx, std::array<double, 2>& vrrc,
                std::array<double, 2>& vsrc, double& vssc, std::array<double, 2>& vrzc);

// Third derivatives by central differences of dgcxc: vrrr = d vrr / dn, vsrr = d vsr / dn,
// vssr = d vss / dn, vsss = (1/|grad n|) d vss / d|grad n|.
void d3gcxc(double rho, double grho, double& vrrrx, double& vsrrx, double& vssrx, double& vsssx,
            double& vrrrc, double& vsrrc, double& vssrc, double& vsssc);

// Meta-GGA exchange and correlation (energies per volume) for n, grho and tau.
void tau_xc(double rho, double grho, double tau, double& ex, double& ec, double& v1x, double& v2x,
            double& v3x, double& v1c, double& v2c, double& v3c);

// Spin-polarized meta-GGA from the spin densities, gradient vectors and kinetic-energy
// densities; the correlation v2 of each spin is the vector d ec / d(grad n_s).
void tau_xc_spin(const std::array<double, 2>& rho, const std::array<vec3, 2>& grad,
                 const std::array<double, 2>& tau, double& ex, double& ec,
                 std::array<double, 2>& v1x, std::array<double, 2>& v2x, std::array<double, 2>& v3x,
                 std::array<double, 2>& v1c, std::array<vec3, 2>& v2c, std::array<double, 2>& v3c);

}  // namespace sorvane
