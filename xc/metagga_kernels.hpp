// Meta-GGA kernels: TPSS and M06-L exchange and correlation at one point, from the density, its
// gradient and the kinetic-energy density tau = (1/2) sum |grad psi|^2.
//
// Hartree atomic units. sx, sc are energies per volume (local parts included); v1 = d/d rho,
// v2 = 2 d/d grho (a scalar grho = |grad rho|^2), v3 = d/d tau. Where a gradient enters as a
// vector, its v2 is the vector d sc / d(grad rho_s). The kernels keep no state.
#pragma once

#include <array>

namespace sorvane {

using vec3 = std::array<double, 3>;

// ---- TPSS ----

// Exchange and correlation, unpolarized; all zero for rho <= 1e-10 or |tau| < 1e-10.
void tpsscxc(double rho, double grho, double tau, double& sx, double& sc, double& v1x, double& v2x,
             double& v3x, double& v1c, double& v2c, double& v3c);
// Exchange, polarized, by spin scaling; a channel with rho_s <= 1e-10 or |tau_s| <= 1e-10 gives
// nothing.
void tpsscx_spin(double rho_up, double rho_dw, double grho_up, double grho_dw, double tau_up,
                 double tau_dw, double& sx, double& v1x_up, double& v1x_dw, double& v2x_up,
                 double& v2x_dw, double& v3x_up, double& v3x_dw);
// Correlation, polarized, from the total density, zeta, the spin gradient vectors and the total
// tau; zero for rho <= 1e-10, |zeta| > 1 or |tau| < 1e-10. v3c_up = v3c_dw = d sc / d tau.
void tpsscc_spin(double rho, double zeta, const vec3& grad_up, const vec3& grad_dw, double tau,
                 double& sc, double& v1c_up, double& v1c_dw, vec3& v2c_up, vec3& v2c_dw,
                 double& v3c_up, double& v3c_dw);
// TPSS exchange and correlation alone; zero when |tau| < 1e-10.
void metax(double rho, double grho, double tau, double& sx, double& v1x, double& v2x, double& v3x);
void metac(double rho, double grho, double tau, double& sc, double& v1c, double& v2c, double& v3c);
// The TPSS exchange enhancement factor and dFx/drho, 2 dFx/dgrho, dFx/dtau.
void metafx(double rho, double grho, double tau, double& fx, double& f1x, double& f2x, double& f3x);
// The polarized TPSS correlation body (no thresholds of its own beyond those of its parts).
void metac_spin(double rho, double zeta, const vec3& grad_up, const vec3& grad_dw, double tau,
                double& sc, double& v1c_up, double& v1c_dw, vec3& v2c_up, vec3& v2c_dw,
                double& v3c);

// ---- M06-L ----

void m06lxc(double rho, double grho, double tau, double& sx, double& sc, double& v1x, double& v2x,
            double& v3x, double& v1c, double& v2c, double& v3c);
void m06lxc_spin(double rho_up, double rho_dw, double grho_up, double grho_dw, double tau_up,
                 double tau_dw, double& sx, double& sc, double& v1x_up, double& v1x_dw,
                 double& v2x_up, double& v2x_dw, double& v3x_up, double& v3x_dw, double& v1c_up,
                 double& v1c_dw, double& v2c_up, double& v2c_dw, double& v3c_up, double& v3c_dw);
// Exchange of one spin channel. tau2 = 2 tau_s is the channel's kinetic-energy density without
// the factor 1/2; v3x = d ex / d tau_s.
void m06lx(double rho, double grho, double tau2, double& ex, double& v1x, double& v2x, double& v3x);
// Correlation from both channels, tau2_s = 2 tau_s; v3c_s = d sc / d tau_s.
void m06lc(double rho_up, double rho_dw, double grho_up, double grho_dw, double tau2_up,
           double tau2_dw, double& sc, double& v1c_up, double& v2c_up, double& v3c_up,
           double& v1c_dw, double& v2c_dw, double& v3c_dw);
// PBE exchange gradient term (mu 0.21951, kappa 0.804) in the variable grho / rho^(8/3).
void pbex_m06l(double rho, double grho, double& sx, double& v1x, double& v2x);
// The VS98 form h(x^2, z) with coefficients d[0..5] and alpha, and its partial derivatives.
void gvt4(double x2, double z, const double d[6], double alpha, double& h, double& dh_dx2,
          double& dh_dz);
// The series sum c_i u^i, u = gamma x^2 / (1 + gamma x^2), and its x^2-derivative.
void gfunc(const double c[5], double gamma, double x2, double& g, double& dg_dx2);

// ---- TB09 ----

// Needs an outside functional library: stops the run.
void tb09cxc(double rho, double grho, double tau, double& sx, double& sc, double& v1x, double& v2x,
             double& v3x, double& v1c, double& v2c, double& v3c);

}  // namespace sorvane
