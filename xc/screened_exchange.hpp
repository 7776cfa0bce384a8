// Range-restricted PBE exchange for the range-separated hybrids: the short-range part for the
// erfc(omega r)/r interaction (HSE) and the part for a Gaussian-attenuated interaction (Gau-PBE).
//
// Hartree atomic units. sx is the range-restricted exchange energy per volume, local part
// included; v1x = d sx / d rho, v2x = 2 d sx / d grho. The enhancement-factor routines take the
// reduced gradient s = |grad rho| / (2 kF rho) and return Fx, dFx/drho at fixed s and dFx/ds.
#pragma once

namespace sorvane {

// Short-range PBE exchange with screening omega (bohr^-1); s beyond 8.3 is mapped smoothly
// onto s' = 8.572844 - 18.796223/s^2, and the potentials are taken at s'.
void pbexsr(double rho, double grho, double omega, double& sx, double& v1x, double& v2x);
// Gaussian-attenuated PBE exchange with parameter alpha; s is capped at 10.
void pbexgau(double rho, double grho, double alpha, double& sx, double& v1x, double& v2x);

// Spin forms by spin scaling; a channel with rho or grho at or below 1e-20 contributes nothing.
void pbexsr_lsd(double rho_up, double rho_dw, double grho_up, double grho_dw, double& sx,
                double& v1x_up, double& v2x_up, double& v1x_dw, double& v2x_dw, double omega);
void pbexgau_lsd(double rho_up, double rho_dw, double grho_up, double grho_dw, double& sx,
                 double& v1x_up, double& v2x_up, double& v1x_dw, double& v2x_dw, double alpha);

// Enhancement factor of the PBE exchange hole integrated against erfc(omega r)/r, with erfc
// replaced by its Gaussian-times-polynomial fit.
void wpbe_analy_erfc_approx_grad(double rho, double s, double omega, double& fx, double& dfx_drho,
                                 double& dfx_ds);
// Enhancement factor of the Gaussian-attenuated PBE exchange.
void pbe_gauscheme(double rho, double s, double alpha, double& fx, double& dfx_drho,
                   double& dfx_ds);

// exp(x) - 1 by its Taylor series to x^16/16!.
double tayexp(double x);

}  // namespace sorvane
