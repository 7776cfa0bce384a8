// The Sternheimer solver: a preconditioned conjugate-gradient solver for the first-order bands of
// one k point (cgsolve_all), the operator H - e S + alpha_pv S P_v S at k+q it is given by the
// response programs (ch_psi_all), its diagonal preconditioner (cg_psi) and the right-hand side
// -P_c^+ dV psi (orthogonalize).
//
// Blocks are wavefunction blocks: ld * npol rows (ld = kpoint_basis::npwx), one band per
// column, the n active coefficients of each spinor component first; spare rows stay zero.
// Scalar products are summed over the band group (mp_bands::bgrp_comm); with gamma_only they
// are those of the full sphere (twice the stored half minus the G = 0 term once).
#pragma once

#include <complex>
#include <functional>

#include "platform/farray.hpp"

namespace sorvane {

// The operator: for j = 1..m, column j of ax = A_j x_j with A_j = H - e(j) S + alpha_pv S P_v S.
// x may be changed where the Hamiltonian needs it (the imaginary part of G = 0 at Gamma).
using lr_operator =
    std::function<void(int n, fview<std::complex<double>, 2> x, fview<std::complex<double>, 2> ax,
                       fview<const double, 1> e, int ik, int m)>;
// The preconditioner: x(i, j) *= d(i, j) for the active rows of the m columns.
using lr_preconditioner = std::function<void(int ld, int n, int m, fview<std::complex<double>, 2> x,
                                             fview<const double, 2> d)>;

// Solves A_v dpsi_v = rhs_v for v = 1..nbnd (dpsi holds the starting guess on entry). kter: the
// iterations weighted by the fraction of bands still active, truncated; conv_root: every band's
// preconditioned residual norm fell below ethr within 200 iterations; anorm: the last residual
// norm computed. Without bands it returns at once, converged after zero iterations.
void cgsolve_all(const lr_operator& ch_psi, const lr_preconditioner& cg_psi,
                 fview<const double, 1> e, fview<const std::complex<double>, 2> rhs,
                 fview<std::complex<double>, 2> dpsi, fview<const double, 2> h_diag, int ld, int n,
                 double ethr, int ik, int& kter, bool& conv_root, double& anorm, int nbnd,
                 int npol);

// x(i, j) *= h_diag(i, j) for i = 1..n (and ld+1..ld+n with noncolin), j = 1..m.
void cg_psi(int ld, int n, int m, fview<std::complex<double>, 2> x, fview<const double, 2> h_diag);

// ax = (H - e(j) S + alpha_pv S P_v S) x at k+q for the m columns of x: H and S by h_psiq (by
// h_psi and s_psi on the k+q list with task groups), P_v over the nbnd_occ(ikqs(ik)) bands of
// eqv::evc_kq (of evc at position ik in eels_mode; the bands of evc with gamma_only). becmod::becp
// must hold m bands; with ultrasoft species the projections of the occupied part are left in it
// (without them S is the identity and is not applied). H x and S x use work blocks kept between
// calls.
void ch_psi_all(int n, fview<std::complex<double>, 2> x, fview<std::complex<double>, 2> ax,
                fview<const double, 1> e, int ik, int m);

// dvpsi_v <- -P_c^+ dvpsi_v for the nbnd_occ(ikk) bands at k, with the bands evc_kq at k+q
// (position ikq) and their S evc_kq in work (computed here unless work_ready); metals weight the
// projections with the occupations (see orthogonalize.cpp).
void orthogonalize(fview<std::complex<double>, 2> dvpsi,
                   fview<const std::complex<double>, 2> evc_kq, int ikk, int ikq,
                   fview<std::complex<double>, 2> work, int npw_kq, bool work_ready);

}  // namespace sorvane
