// Exchange-correlation on the dense grid of the molecular-dynamics program: the energy, the
// potential that replaces the density in place, and the gradient corrections with their
// divergence term, for one or two spins, with the unpaired-electron self-interaction correction.
// The functional is the one of the funct registry, evaluated point by point by the kernels of
// xc/. Hartree atomic units. With the stress (control_flags::stress_on) the cell derivative
// dE_xc/dh is formed from cp_main_variables::drhor and drhog (the cell derivatives of the valence
// density) and the core charge. A meta-GGA is evaluated by metagga::tpssmeta on the
// kinetic-energy density cp_main_variables::kedtaur (meta_gga.hpp).
#pragma once

#include <complex>
#include <optional>
#include <vector>

#include "platform/farray.hpp"

namespace sorvane {

// The unpaired-electron self-interaction correction: on when alpha is given; the second spin
// channel is the unpaired one.
struct xc_sic {
  std::optional<double> alpha;
};

// rhor(nnr, nspin), the density of each spin on this process's planes of the dense grid (core
// charge included), is replaced by the exchange-correlation potential; rhog(ngm, nspin) is the
// same density on the local G vectors (one of each pair). exc is the energy summed over the band
// group; dxc(3, 3) the cell derivative dE_xc/dh (zero without the stress); self_exc the
// self-interaction energy (0 without the correction), already taken out of exc. rhoc and sfac
// (core charge and structure factors) serve the cell derivative only.
void exch_corr_h(int nspin, fview<const std::complex<double>, 2> rhog, fview<double, 2> rhor,
                 fview<const double, 1> rhoc, fview<const std::complex<double>, 2> sfac,
                 double& exc, fview<double, 2> dxc, double& self_exc, const xc_sic& sic = {});

// The functional at every local point: the density rhor(nnr, nspin) is replaced by the
// potential and, for a gradient-corrected functional, the gradient gradr(nnr, 3, nspin) by the
// coefficient-weighted gradient H . grad rho whose divergence gradh subtracts. etxc is the plain
// local sum of the energy per point (not normalised, not reduced).
void exch_corr_cp(int nnr, int nspin, fview<double, 3> gradr, fview<double, 2> rhor, double& etxc);

// Point-by-point evaluation: the local sum etxc, the potential v(nnr, nspin) and, for a
// gradient-corrected functional, the coefficients h(nnr, nspin, nspin) of the gradients (h is
// not touched otherwise). A point with |rho| <= 1e-30 gets zero potential and energy; the spin
// polarisation is clamped to [-1, 1] in both passes.
void exch_corr_wrapper(int nnr, int nspin, fview<const double, 3> gradr,
                       fview<const double, 2> rhor, double& etxc, fview<double, 2> v,
                       fview<double, 3> h);

// Real-space gradient gradr(nnr, 3, nspin) of each spin density from rhog(ngm, nspin).
void fillgrad_x(int nspin, fview<const std::complex<double>, 2> rhog, fview<double, 3> gradr);

// Subtracts from the potential v(nnr, nspin) the divergence of the coefficient-weighted gradient
// gradr(nnr, 3, nspin). dexc(3, 3) is the gradient share of the cell derivative with the stress
// (this process's share, from cp_main_variables::drhog), zero otherwise.
void gradh(int nspin, fview<const double, 3> gradr, fview<const std::complex<double>, 2> rhog,
           fview<double, 2> v, fview<double, 2> dexc);

// The core-charge form-factor share of the cell derivative, summed over the band group, from
// the potential vxcr (nnr, nspin), the structure factors and drhocg (-d rhocg / d|G|) of the
// species that carry a core charge.
void denlcc_x(int nnr, int nspin, fview<const double, 2> vxcr,
              fview<const std::complex<double>, 2> sfac, fview<const double, 2> drhocg,
              fview<double, 2> dcc);

// Pieces of the cell derivative used by exch_corr_h (exch_corr_strain.cpp): dxc = the integral
// of v drhor plus exc ainv^T (summed); dxc += the core terms (form factor and 1/omega scaling)
// from the final potential; dexc += the gradient term of spin s from the forward transforms wx
// (x component) and wyz (y + i z) of the weighted gradient.
void xc_density_strain(int nspin, fview<const double, 2> v, double exc, fview<double, 2> dxc);
void xc_core_strain(int nspin, fview<const double, 2> v, fview<const double, 1> rhoc,
                    fview<const std::complex<double>, 2> sfac, fview<double, 2> dxc);
void gradh_strain(int s, const std::vector<std::complex<double>>& wx,
                  const std::vector<std::complex<double>>& wyz,
                  fview<const std::complex<double>, 2> rhog, fview<double, 2> dexc);

}  // namespace sorvane
