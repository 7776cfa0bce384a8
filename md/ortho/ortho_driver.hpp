// The orthonormality constraint of swirl: after an electron step the new states c' are made
// S-orthonormal again by c_i = c'_i + sum_k X(i,k) phi_k, phi the correction states of
// orthogonalize_base::calphi_bgrp. ortho_x finds the symmetric X of every spin; the correction
// itself is orthogonalize_base::updatc, called next by the step loop.
#pragma once

#include <complex>
#include <span>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane {

using cplx_od = std::complex<double>;

// eigr: the phases (ngw, nat); cnew_bgrp, phi_bgrp (ngwx, nbspx) in band-group packing (phi is
// left expanded, cnew packed again); x0 (nblk_lam, nblk_lam, nspin) the stored multipliers
// X / xscale (in: guess, out: solution); descla one descriptor per spin; diff and iter of the
// last spin solved; becphi (nkb, nrcx nspin) out: phi's projections in row layout; becp_bgrp out:
// the ultrasoft rows of cnew's projections (other rows zero). With force_pairing only spin 1 is
// solved and the spin-2 states become copies of the first nupdwn(2) spin-1 states. More than
// ortho_max iterations stop the run ("ortho", "max number of iterations exceeded", iter) on
// every process together. Timer "ortho".
void ortho_x(fview<const cplx_od, 2> eigr, fview<cplx_od, 2> cnew_bgrp, fview<cplx_od, 2> phi_bgrp,
             fview<double, 3> x0, std::span<const la_descriptor> descla, double& diff, int& iter,
             double xscale, fview<double, 2> becphi, fview<double, 2> becp_bgrp);

// One spin: rho, sig, tau on the grid, rho split into its symmetric part (diagonalised) and its
// antisymmetric part, then the solver (method 0: ortho_iterate, else ortho_alt_iterate) on band
// group 0, its result sent to the other band groups. cnew and phi hold every state; x0 is the
// nx0 x nx0 block (nx0 = nrcx on the grid, 1 elsewhere). A NaN in the symmetric part of rho or
// in the solution stops every process of the band group (" ortho produced NaN values ").
void ortho_gamma_x(int method, fview<const cplx_od, 2> cnew, int ngwx, fview<const cplx_od, 2> phi,
                   fview<const double, 2> becp_dist, fview<const double, 2> qbecp, int nkbx,
                   fview<const double, 2> becphi, fview<const double, 2> qbephi,
                   fview<double, 2> x0, int nx0, const la_descriptor& descla, double& diff,
                   int& iter, int n, int nss, int istart);

}  // namespace sorvane
