// Local-density exchange and correlation kernels, one point at a time.
//
// Hartree atomic units throughout: rs in bohr, densities in electrons/bohr^3, energies per
// electron and potentials in hartree. Each kernel returns the energy per electron eps and the
// potential v = d(n eps)/dn; the spin forms return v_up = d(n eps)/dn_up and v_dw likewise.
// rs = (3/(4 pi n))^(1/3), zeta = (n_up - n_dw)/n. The kernels keep no state and report no
// errors; callers skip points below their density threshold.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// ---- exchange ----

// Slater exchange, alpha = 2/3.
void slater(double rs, double& ex, double& vx);
// Slater exchange, alpha = 1.
void slater1(double rs, double& ex, double& vx);
// Relativistic Slater exchange.
void slater_rxc(double rs, double& ex, double& vx);
// Finite-size corrected exchange for a cell of volume `vol` (bohr^3).
void slaterkzk(double rs, double vol, double& ex, double& vx);

void slater_spin(double rho, double zeta, double& ex, double& vx_up, double& vx_dw);
void slater1_spin(double rho, double zeta, double& ex, double& vx_up, double& vx_dw);
// Zero for rho <= 0.
void slater_rxc_spin(double rho, double zeta, double& ex, double& vx_up, double& vx_dw);
// slater_spin over points 1..m; out(:,1) = v_up, out(:,2) = v_dw, out(:,3) = eps.
void slater_spin_vec(fview<const double, 1> rho, fview<const double, 1> zeta, fview<double, 2> out,
                     int m);

// ---- correlation ----

// Perdew-Zunger; iflag 1 the standard parameters, 2 those of Ortiz-Ballone.
void pz(double rs, int iflag, double& ec, double& vc);
// Perdew-Zunger, fully polarized curve.
void pz_polarized(double rs, double& ec, double& vc);
void pz_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw);
// Finite-size corrected Perdew-Zunger for a cell of volume `vol`.
void pzkzk(double rs, double vol, double& ec, double& vc);
// d vc / dn of Perdew-Zunger (standard set, and the polarized curve); iflag 1 for rs < 1.
double dpz(double rs, int iflag);
double dpz_polarized(double rs, int iflag);

// Vosko-Wilk-Nusair, and the same form with the RPA parameters.
void vwn(double rs, double& ec, double& vc);
void vwn1_rpa(double rs, double& ec, double& vc);
void vwn_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw);
void vwn1_rpa_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw);
// The Pade fit of one row (1 paramagnetic, 2 ferromagnetic, 3 spin stiffness) of the VWN
// (rpa = false) or RPA parameters at x = sqrt(rs): g and g - (x/6) dg/dx.
void padefit(double x, int i, bool rpa, double& g, double& dg);

// Perdew-Wang 1992; iflag 1 the standard parameters, 2 those of Ortiz-Ballone.
void pw_unpolarized(double rs, int iflag, double& ec, double& vc);
void pw_spin(double rs, double zeta, double& ec, double& vc_up, double& vc_dw);
// pw_spin over points 1..m; out(:,1) = v_up, out(:,2) = v_dw, out(:,3) = eps.
void pw_spin_vec(fview<const double, 1> rs, fview<const double, 1> zeta, fview<double, 2> out,
                 int m);
// The Perdew-Wang interpolation G(r) for any parameters (a, a1, b1, b2, b3, b4) and dG/dr.
void pwcorr(double r, const double c[6], double& g, double& dg);

// Local part of Lee-Yang-Parr (zero gradient).
void lyp(double rs, double& ec, double& vc);
// The same, spin-polarized, from the density; spin densities are floored at 1e-24.
void lsd_lyp(double rho, double zeta, double& ec, double& vc_up, double& vc_dw);

void wigner(double rs, double& ec, double& vc);
// Hedin-Lundqvist and Gunnarsson-Lundqvist.
void hl(double rs, double& ec, double& vc);
void gl(double rs, double& ec, double& vc);

}  // namespace sorvane
