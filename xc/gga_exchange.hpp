// Gradient corrections to the exchange energy at one point.
//
// Hartree atomic units. Inputs: rho (electrons/bohr^3, positive) and grho = |grad rho|^2
// (bohr^-8). Outputs: sx, the gradient correction to the exchange energy per volume
// (hartree/bohr^3; without the local Slater part except in optx), v1x = d sx / d rho and
// v2x = 2 d sx / d grho. Pure functions; the callers apply the density thresholds. Every kernel
// returns its finite limit at grho = 0.
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Enhancement factors of the reduced gradient s = |grad rho| / (2 kF rho): form 1 PBE,
// 2 revPBE (kappa 1.245), 3 PBEsol (mu 10/81), 4 Q2D, 5 optB88, 6 optB86b, 7 Engel-Vosko.
// Any other form is fatal ("pbex").
void pbex(double rho, double grho, int iflag, double& sx, double& v1x, double& v2x);
// pbex forms 1 to 3 over points 1..m; a point with rho <= thresh or grho <= thresh^2 gets zeros.
void pbex_vec(fview<const double, 1> rho, fview<const double, 1> grho, int iflag,
              fview<double, 1> sx, fview<double, 1> v1x, fview<double, 1> v2x, int m,
              double thresh);

void c09x(double rho, double grho, double& sx, double& v1x, double& v2x);
// Wu-Cohen.
void wcx(double rho, double grho, double& sx, double& v1x, double& v2x);
// Refitted Perdew-Wang 86, Perdew-Wang 86, and the cx13 blend of rPW86 with a Pade form.
void rpw86(double rho, double grho, double& sx, double& v1x, double& v2x);
void pw86(double rho, double grho, double& sx, double& v1x, double& v2x);
void cx13(double rho, double grho, double& sx, double& v1x, double& v2x);
// Second-order GGA.
void sogga(double rho, double grho, double& sx, double& v1x, double& v2x);
// Becke-86-type factor mu s^2 / (1 + mu s^2 / kappa)^(4/5); row 1 to 3 selects (mu, kappa).
void b86b(double rho, double grho, int iflag, double& sx, double& v1x, double& v2x);

// Becke 1988, for the total density and for one spin channel (rho_s, |grad rho_s|^2).
void becke88(double rho, double grho, double& sx, double& v1x, double& v2x);
void becke88_spin(double rho, double grho, double& sx, double& v1x, double& v2x);
// Becke 1986 (the b86b of the van der Waals functionals).
void becke86b(double rho, double grho, double& sx, double& v1x, double& v2x);
// Perdew-Wang 1991.
void ggax(double rho, double grho, double& sx, double& v1x, double& v2x);
// OPTX, local part included; zero for rho <= 1e-30, grho floored at 1e-10.
void optx(double rho, double grho, double& sx, double& v1x, double& v2x);

}  // namespace sorvane
