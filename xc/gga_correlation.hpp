// Gradient corrections to the correlation energy at one point, and the HCTH functional.
//
// Hartree atomic units. Inputs: rho (positive), grho = |grad rho|^2, and in the spin forms
// zeta = (rho_up - rho_dw)/rho. Outputs: sc, the gradient correction per volume (the local
// correlation excluded, except in cpbe2d and hcth), v1c = d sc / d rho (spin forms: v1c_up =
// d sc / d rho_up, v1c_dw likewise) and v2c = 2 d sc / d grho. Pure functions; the callers apply
// the thresholds. Every kernel returns its finite limit at grho = 0. At |zeta| = 1 the potential
// of the occupied channel is finite, that of the empty one diverges: the callers clip zeta.
#pragma once

namespace sorvane {

// Perdew 1986.
void perdew86(double rho, double grho, double& sc, double& v1c, double& v2c);
void perdew86_spin(double rho, double zeta, double grho, double& sc, double& v1c_up, double& v1c_dw,
                   double& v2c);

// Perdew-Wang 1991.
void ggac(double rho, double grho, double& sc, double& v1c, double& v2c);
void ggac_spin(double rho, double zeta, double grho, double& sc, double& v1c_up, double& v1c_dw,
               double& v2c);

// Perdew-Burke-Ernzerhof: form 1 beta = 0.066725, 2 the PBEsol beta = 0.046, 3 form 1 plus the
// quasi-two-dimensional correction cpbe2d. The spin form takes forms 1 and 2.
void pbec(double rho, double grho, int iflag, double& sc, double& v1c, double& v2c);
void pbec_spin(double rho, double zeta, double grho, int iflag, double& sc, double& v1c_up,
               double& v1c_dw, double& v2c);
// rho U(t) (eps_2D - eps_PBE): the part of the correlation that turns two-dimensional at large t.
void cpbe2d(double rho, double grho, double& sc, double& v1c, double& v2c);

// Lee-Yang-Parr gradient part.
void glyp(double rho, double grho, double& sc, double& v1c, double& v2c);
// Spin form from the spin densities and the gradient products grad a . grad b; v2c_up =
// 2 d sc / d grho_upup, v2c_dw = 2 d sc / d grho_dwdw, v2c_ud = d sc / d grho_updw.
void lsd_glyp(double rho_up, double rho_dw, double grho_upup, double grho_updw, double grho_dwdw,
              double& sc, double& v1c_up, double& v2c_up, double& v1c_dw, double& v2c_dw,
              double& v2c_ud);

// The whole HCTH/120 exchange-correlation energy per volume.
void hcth(double rho, double grho, double& sx, double& v1x, double& v2x);

}  // namespace sorvane
