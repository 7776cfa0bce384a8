// The local (density-only) part of the selected functional at a point or along a radial array,
// and the density derivatives of its potential for linear response.
//
// The kernels are chosen by funct::iexch and funct::icorr; the hybrid scalings apply while exact
// exchange is active. xc and xc_spin return hartree; dmxc, dmxc_spin, dmxc_nc and evxc_t_vec
// return rydberg (twice the hartree values).
#pragma once

#include "platform/farray.hpp"

namespace sorvane {

// Unpolarized exchange and correlation energies per electron and potentials; zero for
// rho <= 1e-10.
void xc(double rho, double& ex, double& ec, double& vx, double& vc);

// Spin-polarized form, zeta within [-1, 1]; zero for rho <= 1e-10.
void xc_spin(double rho, double zeta, double& ex, double& ec, double& vx_up, double& vx_dw,
             double& vc_up, double& vc_dw);

// d(vx + vc)/dn (Ry); zero for rho < 1e-30.
double dmxc(double rho);

// d v_s / d n_t for s, t = up, down, with v = vx + vc of each spin (Ry).
void dmxc_spin(double rho_up, double rho_dw, double& dmuxc_uu, double& dmuxc_ud, double& dmuxc_du,
               double& dmuxc_dd);

// Noncollinear response matrix dmuxc(1..4, 1..4) (Ry): index 1 the charge, 2..4 the
// magnetization components; potential 1 is (v_up + v_dw)/2, potentials 2..4 are
// (v_up - v_dw)/2 along the magnetization.
void dmxc_nc(double rho, double mx, double my, double mz, fview<double, 2> dmuxc);

// Along an array of `length` points: rho(:,1) (and rho(:,2) when lsd != 0) the densities of
// each spin, rho_core the core charge. Fills v(:, spin) with 2(vx + vc) and e with 2(ex + ec)
// (Ry); an empty view (no data) is not filled.
void evxc_t_vec(fview<const double, 2> rho, fview<const double, 1> rho_core, int lsd, int length,
                fview<double, 2> v = {}, fview<double, 1> e = {});

}  // namespace sorvane
