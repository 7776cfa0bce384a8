// Non-local correlation of the vdW-DF family on the dense grid: energy, potential and stress of
// unpolarized and collinear spin-polarized densities, by the interpolated factorization of the
// kernel table (xc/kernel_table.hpp): the local wave number q0(r) is expanded in cubic-spline
// basis functions P_a of the q mesh, theta_a = rho P_a(q0) are transformed, and the kernel
// interpolated at |G| couples them.
//
// Every entry works on this process's part of the dense grid (fft_base::dfft_dense) and its G
// vectors (gvect), with the cell of cell_base and control_flags::gamma_only; the transforms and
// sums are collective over the band group. Energies in Ry, potentials added in Ry.
#pragma once

#include <complex>

#include "platform/farray.hpp"

namespace sorvane::vdw_df {

// Non-local index of the functional (1 vdW-DF, 2 vdW-DF2, 4..6 variants); written by funct::nlc.
inline int inlc = 1;

// Adds the non-local energy of this process's G vectors to etxc, 2 x the potential to v(:, 1)
// and this process's share of the integral of the valence density times that potential to
// vtxc. Only inlc 1 and 2 are implemented.
void xc_vdw_df(fview<const double, 1> rho_valence, fview<const double, 1> rho_core, double& etxc,
               double& vtxc, fview<double, 2> v);
// The same for a collinear spin-polarized density rho_valence(:, 1..2) (up, down).
void xc_vdw_df_spin(fview<const double, 2> rho_valence, fview<const double, 1> rho_core,
                    double& etxc, double& vtxc, fview<double, 2> v);
// Non-local stress (3 x 3, Ry/bohr^3) of an unpolarized density, the same on every process.
// Without the term -(E - int v rho)/omega of the diagonal, which the exchange-correlation stress
// carries for every functional.
void stress_vdw_df(fview<const double, 2> rho_valence, fview<const double, 1> rho_core, int nspin,
                   fview<double, 2> sigma);

// grad_f(1..3, r) = Cartesian gradient (bohr^-1) of the real field f, through its G components.
void numerical_gradient(fview<const double, 1> f, fview<double, 2> grad_f);
// kernel_of_k(a, b) = phi(k; q_a, q_b) by cubic-spline interpolation of the table; k at or
// beyond the table's end is fatal.
void interpolate_kernel(double k, fview<double, 2> kernel_of_k);

// Pieces shared with rVV10.

// q0 = q_c (1 - exp(-S)), S = sum_{m=1..12} (q/q_c)^m / m, and dq0/dq.
void saturate_q(double q, double q_cut, double& q0, double& dq0_dq);
// d2y_dx2(a, i): second derivatives of the natural cubic spline through the basis values
// y_a(x_i) = delta_ai of the mesh x (N points).
void initialize_spline_interpolation(fview<const double, 1> x, fview<double, 2> d2y_dx2);
// Bracketing interval of p on the increasing mesh x: lower, upper (upper - lower = 1 unless the
// mesh has one point). below_goes_up selects the tie rule (p below x_mid moves upper down).
void bracket(fview<const double, 1> x, double p, bool below_goes_up, int& lower, int& upper);
// u_a(G) = sum_b phi_ab(|G|) theta_b(G) replaces theta (zero off the G positions); returns
// omega sum_G theta* u, the G = 0 term once and, at gamma, every other vector twice.
double vdw_energy(fview<std::complex<double>, 2> thetas);
// The same products and sum without the "vdW_energy" timer, for the stress and for rVV10.
double kernel_products(fview<std::complex<double>, 2> thetas);
// The kernel's k-derivative at k (the derivative of the interpolating spline).
void interpolate_dkernel_dk(double k, fview<double, 2> dkernel_of_dk);
// Forward (isign -1) or inverse (+1) dense transforms of every column.
void transform_columns(fview<std::complex<double>, 2> a, int isign);
// out(r) -= sum_i d_i [h(r) w_i(r)] for the field w (3 x nnr), by transforms.
void subtract_divergence(fview<const double, 1> h, fview<const double, 2> w, fview<double, 1> out);

}  // namespace sorvane::vdw_df
