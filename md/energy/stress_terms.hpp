// The stress of swirl as the derivative of the total energy with respect to the cell matrix h
// (lattice vectors as columns): the pieces not tied to the exchange-correlation functional or
// the Ewald sum, the constraint share of ultrasoft states, the derivative of the augmentation
// charge (drhov) and the conversion of dE/dh into the stress tensor.
//
// Six-component symmetric tensors are the strain derivatives dE/d eps in the order xx, xy, xz,
// yy, yz, zz (alpha = 1 1 1 2 2 3, beta = 1 2 3 2 3 3); 3 x 3 matrices are dE/dh(i, j). The
// G-space pieces are this process's share (the caller sums them over the band group). Hartree
// atomic units.
#pragma once

#include <array>
#include <complex>
#include <span>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane {

using cplx_st = std::complex<double>;

// The pieces of dE/dh of the last energy evaluation, shared by the density, the energy
// evaluation and the step.
namespace stress_pieces {
inline std::array<double, 6> dekin{};  // kinetic (rhoofr_cp)
inline farray<double, 2> denl(3, 3);   // nonlocal (rhoofr_cp)
inline std::array<double, 6> dsr{};    // short-range Ewald (vofesr)
inline std::array<double, 6> dps{};    // local pseudopotential
inline std::array<double, 6> dh{};     // Hartree
inline farray<double, 2> dxc(3, 3);    // exchange-correlation with the core charge
inline farray<double, 2> dxc_vdw(3, 3);
inline std::array<double, 6> detot6{};  // dekin + dh + dps + dsr, summed over the band group
inline farray<double, 2> detot(3, 3);   // the total dE/dh
// The 3 x 3 forms of the verbose printout.
inline farray<double, 2> dekin3(3, 3), dh3(3, 3), dsr3(3, 3), dps3(3, 3);
}  // namespace stress_pieces

// The indices of component m = 1 .. 6.
constexpr std::array<int, 6> voigt_alpha{1, 1, 1, 2, 2, 3};
constexpr std::array<int, 6> voigt_beta{1, 2, 3, 2, 3, 3};

// S(i, j) = S(j, i) = t(m) and out(i, j) = sum_k S(i, k) ainv(j, k): a strain derivative into
// dE/dh.
void strain_to_cell(std::span<const double> t, fview<const double, 2> ainv, fview<double, 2> out);

// strain_to_cell of t summed over the band group (t itself is left as it is).
void pstress_conv(std::span<const double> t, fview<const double, 2> ainv, fview<double, 2> out);

// The local-pseudopotential and Hartree shares of an electron density rhog (ngm, nspin) that
// scales as 1/omega under strain (drhot = -rho on the diagonal components): stress_local_x and
// add_drhoph_x with stress_hartree_x on the charges they build. eh the Hartree energy.
void pseudo_stress_x(std::span<double> dps, double epseu, fview<const double, 2> gagb,
                     fview<const cplx_st, 2> sfac, fview<const cplx_st, 2> rhog, double omega);
void stress_har_x(std::span<double> dh, double eh, fview<const cplx_st, 2> sfac,
                  fview<const cplx_st, 2> rhog, fview<const double, 2> gagb, double omega);

// The six strain derivatives dekin, dh, dsr, dps, denl, dxc (this process's shares) and their
// total, printed on unit by the I/O process, each after the title line " derivative of e(X)",
// X = tot, kin, electrostatic (h + sr), h, sr, ps, nl, xc, as the symmetric matrix S summed over
// the band group and multiplied on the right, S box (with box = ainv^T, the dE/dh of
// pstress_conv). Nothing in the program calls it.
void stress_debug(int unit, std::span<const double> dekin, std::span<const double> dh,
                  std::span<const double> dsr, std::span<const double> dps,
                  std::span<const double> denl, std::span<const double> dxc,
                  fview<const double, 2> box);

// stress(i, j) = -(1/omega) sum_k dedh(i, k) h(j, k).
void compute_stress_x(fview<double, 2> stress, fview<const double, 2> dedh,
                      fview<const double, 2> h, double omega);

// The kinetic share -2 tpiba2 sum_b f(b) sum_G a(G) |c(G, b)|^2 g_alpha g_beta over this
// process's wave vectors (G = 0 left out), a the |G|^2 derivative of the modified kinetic
// functional (1 without qcutz). c (ngw, bands of this band group), f their occupations.
void stress_kin_x(std::span<double> dekin, fview<const cplx_st, 2> c, fview<const double, 1> f);

// gagb(m, ig) = g(alpha_m, ig) g(beta_m, ig) tpiba2 for ig = 1 .. n.
void compute_gagb_x(fview<double, 2> gagb, fview<const double, 2> g, int n, double tpiba2);

// drhot (ngm, 6) += the strain derivative of the Gaussian ionic charges sum_is sfac rhops.
void add_drhoph_x(fview<cplx_st, 2> drhot, fview<const cplx_st, 2> sfac,
                  fview<const double, 2> gagb);

// The local-pseudopotential share from the electron charge rhotmp (ngm) and its strain
// derivative drhot (ngm, 6); epseu is not read.
void stress_local_x(std::span<double> dps, double epseu, fview<const double, 2> gagb,
                    fview<const cplx_st, 2> sfac, fview<const cplx_st, 1> rhotmp,
                    fview<const cplx_st, 2> drhot, double omega);

// The Hartree share from the total charge rhot (ngm) and its strain derivative drhot; eh the
// Hartree energy, added to the diagonal on rank 0 of the band group only; sfac is not read.
void stress_hartree_x(std::span<double> dh, double eh, fview<const cplx_st, 2> sfac,
                      fview<const cplx_st, 1> rhot, fview<const cplx_st, 2> drhot,
                      fview<const double, 2> gagb, double omega);

// stress (3, 3) += F h^T / omega with F(i, j) = 2 sum_rc lambda_rc sum_pq qq_pq dbec_p,r bec_q,c
// over the ultrasoft atoms and the blocks of each spin's multipliers: the share of the
// orthonormality constraints. bec_bgrp (nkb, bands of this band group), dbec (nkb, nspin nrcx,
// 3, 3), lambda (nrcx, nrcx, nspin). Collective over the band group and the band groups.
void nlfh_x(fview<double, 2> stress, fview<const double, 2> bec_bgrp, fview<const double, 4> dbec,
            fview<const double, 3> lambda, std::span<const la_descriptor> descla);

// The cell derivatives of the density: drhor (dense nnr, nspin, 3, 3) and drhog (ngm, nspin, 3,
// 3) = -ainv(j, i) times rhor and rhog as passed (the smooth density, before the augmentation),
// plus the derivative of the augmentation charge of the ultrasoft atoms from dqgb and drhovan
// (pairs, nat, nspin, 3, 3). Collective over the band group (dense transforms).
void drhov(fview<const int, 2> irb, fview<const cplx_st, 2> eigrb, fview<const double, 3> rhovan,
           fview<const double, 5> drhovan, fview<const cplx_st, 2> rhog,
           fview<const double, 2> rhor, fview<cplx_st, 4> drhog, fview<double, 4> drhor);

// Three lines of three values " %12.5f" for each row of m, then two empty lines.
void print_stress_matrix(int unit, fview<const double, 2> m);

}  // namespace sorvane
