// The potential of a pair density on a sphere of grid points (exx_module.hpp): the
// finite-difference operator -lap/(4 pi) of the stencil table coeke applied matrix-free
// (lapmvs), the conjugate-gradient solve in reverse communication (cg, hpotcg), the weights of
// the central differences (fornberg), the multipole moments and boundary values of the density
// (getqlm, exx_boundaryv, setplm), the shell terms moved to the right-hand side (geterho), and
// getvofr, which joins them with a starting guess extrapolated from earlier steps.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::exx_poisson {

// The parameter arrays of the conjugate-gradient iteration, used from index 1.
using ipar_t = std::array<int, 17>;
using fpar_t = std::array<double, 17>;

// The break-down test of the iteration: true with ipar[1] = -3 for alpha = 0 and with
// ipar[1] = -9 for an alpha that is not finite; false otherwise.
bool brkdn(double alpha, ipar_t& ipar);

// One step of the reverse-communication iteration on n unknowns with the work array w (5 n).
// On return ipar[1] = 1 asks for w[ipar[9]-1 ...] = A w[ipar[8]-1 ...]; ipar[1] <= 0 ends.
void cg(int n, std::span<const double> rhs, std::span<double> sol, ipar_t& ipar, fpar_t& fpar,
        std::span<double> w);

// Solves A sol = rhs on the n interior points of a sphere of np_total points, tolerance
// exx_module::params.exx_poisson_eps, at most 500 products; cgsteps the products spent.
void hpotcg(int np_total, int n, std::span<const double> rhs, std::span<double> sol, bool apply,
            int& cgsteps);

// y = A x on the first n sphere points; x(n+1..np_total) is set to zero first.
void lapmvs(int np_total, int n, std::span<double> x, std::span<double> y);

// Central-difference weights of half-widths nord1 (first derivative, coe1(-nord1..nord1)) and
// nord2 (second derivative and the mixed diagonal weights, coe2 and coemix (-nord2..nord2)).
void fornberg(int nord1, int nord2, farray<double, 1>& coe1, farray<double, 1>& coe2,
              farray<double, 1>& coemix, int& ierr);

// The associated Legendre functions P_l^m(x) with the Condon-Shortley sign, y = sin(theta) >= 0,
// for 0 <= m <= l <= min(lmax, 9); plm is made (0..lmax)^2.
void setplm(double x, double y, int lmax, farray<double, 2>& plm);

// Multipole moments (l, m <= 6) of the density rho on the first n sphere points.
void getqlm(int n, double dv, std::span<const double> rho, farray<std::complex<double>, 2>& qlm);
// v(n+1..np_total) from the moments.
void exx_boundaryv(int np_total, int n, std::span<double> v,
                   const farray<std::complex<double>, 2>& qlm);
// rhs(p) -= the stencil weights times v at the shell neighbours of p.
void geterho(int np_total, int n, std::span<double> rhs, std::span<const double> v);

// The potential v (np_total points) of the density rho (n points, overwritten by the
// right-hand side); v_1..v_3 and d_1..d_3 the history of this pair, shifted here. The order of
// the extrapolated starting guess follows exx_module::n_exx.
void getvofr(int np_total, int n, double dv, std::span<double> rho, std::span<double> v,
             std::span<double> v_1, std::span<double> v_2, std::span<double> v_3, bool is_self,
             double d, double& d_1, double& d_2, double& d_3, int& cg_steps);

// The stencil table of the current cell: coe_1st_derv and coeke of exx_module from the weights
// of half-width 3, the grid steps ha, hb, hc and the inverse cell matrix ainv (row-major).
void fill_stencil(double ha, double hb, double hc, const std::array<double, 3>& hlen,
                  const std::array<std::array<double, 3>, 3>& ainv);

}  // namespace sorvane::exx_poisson
