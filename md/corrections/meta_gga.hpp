// The meta-GGA terms of swirl, for a functional of the kinetic-energy density
// tau = (1/2) sum_i f_i |grad psi_i|^2 (funct::dft_is_meta): tau from the bands
// (kedtauofr_meta, called by rhoofr_cp), the functional on the dense grid (tpssmeta, in place of
// the gradient-corrected evaluation of exch_corr_h), the tau potential moved to the smooth grid
// with its cell derivative (vofrho_meta, called by vofrho_x) and its force on a pair of bands
// (dforce_meta, called by dforce_x). The arrays kedtaur, kedtaus, kedtaug are those of
// cp_main_variables.hpp: tau, then (after tpssmeta) the tau potential, half of d exc / d tau.
// Hartree atomic units, Gamma point, real bands two at a time in one complex transform.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::metagga {

using cplx = std::complex<double>;

// With the stress: the band sums of grad_p psi grad_q psi (smooth nnr, 6, nspin), one slot per
// unordered pair (11, 21, 22, 31, 32, 33), and d tau / d h(p, j) (smooth nnr, 3, 3, nspin).
inline farray<double, 3> crosstaus;
inline farray<double, 4> dkedtaus;

// tau of the bands c (ngw, nbspx; column nbsp + 1 must exist when nbsp is odd, it is zeroed)
// into kedtaus, kedtaug and kedtaur; with stress also crosstaus and dkedtaus.
void kedtauofr_meta(fview<cplx, 2> c, bool stress);

// The functional at every point of grho (nnr, 3, nspin), rho (nnr, nspin) and kedtau (nnr,
// nspin); they return the potentials: rho d exc / d rho, grho the gradient coefficient times the
// gradient, kedtau half of d exc / d tau. etxc the sum of the energy densities over this
// process's points.
void tpssmeta(int nnr, int nspin, fview<double, 3> grho, fview<double, 2> rho,
              fview<double, 2> kedtau, double& etxc);

// The tau potential of kedtaur onto the smooth grid (kedtaus); with stress, dxc (3, 3) +=
// the cell derivative of exc through tau at fixed coefficients, summed over the band group.
void vofrho_meta(bool stress, fview<double, 2> dxc);

// The tau force on the pair of bands c, ca (ngw): df += -2 fi div(kedtaus grad c) and the same
// for da with fip, where fi, fip are the weights dforce_x gives the pair (-f/2), so that the
// forces gain -dE/dc*; iss1, iss2 the spins of the two bands.
void dforce_meta(std::span<const cplx> c, std::span<const cplx> ca, std::span<cplx> df,
                 std::span<cplx> da, int iss1, int iss2, double fi, double fip);

// Frees kedtaur, kedtaus and kedtaug where allocated.
void deallocate_metagga();

}  // namespace sorvane::metagga
