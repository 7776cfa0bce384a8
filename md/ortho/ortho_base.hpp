// The numerical core of the orthonormality constraint of swirl, one spin at a time: the three
// overlap matrices on the ortho grid (rhoset, sigset, tauset), the two solvers of
//   X tau X + X rho + (X rho)^T = sig
// for the symmetric multiplier matrix X (ortho_iterate, ortho_alt_iterate), the correction states
// phi = S c0 (calphi_bgrp), the move of projections into the row layout of the blocks
// (bec_bgrp2ortho) and the correction c = c' + X phi with its projections (updatc).
//
// Every matrix is an nss x nss real matrix in the blocks of the spin's la_descriptor: a local
// block is ldx x ldx (ldx = nrcx) of which (1:nr, 1:nc) holds global (ir.., ic..). Processes
// outside the grid hold 1 x 1 placeholders and still call every routine. States are Gamma-point
// coefficient arrays (ngwx, columns), one of each pair (G, -G); a real product is 2 Re sum
// conj(a) b minus the G = 0 term once. Projection rows follow cp_uspp::proj_row; the ultrasoft
// species are the first uspp_param::n_ultrasoft species, their rows the first
// uspp::nkb_ultrasoft rows.
//
// Row layout (becphi, becp_dist): nrcx columns per spin, column (iss-1) nrcx + i holding the
// state of global row ir+i-1 of this process's block of spin iss (zero where i > nr).
#pragma once

#include <complex>
#include <span>

#include "linalg/distools.hpp"
#include "platform/farray.hpp"

namespace sorvane::orthogonalize_base {

using cplx_ob = std::complex<double>;

// Smallest magnitude of a denominator D(k) + D(l) in the solvers (the sign is kept).
inline constexpr double small_denominator = 1.0e-14;

// den, or +-small_denominator when |den| is below it.
inline double floored(double den) {
  if (den >= 0.0 ? den <= small_denominator : -den <= small_denominator)
    return den < 0.0 ? -small_denominator : small_denominator;
  return den;
}

// Fixed-point iteration in the eigenbasis of rhos = U D U^T (u: the block of U; d: all nss
// eigenvalues): xloc (in: starting X, out: solution); diff the largest residual element. iter is
// the iteration count, ortho_max + 1 when it did not converge; its maximum over the band group
// is returned everywhere. Outside the grid xloc = 0 and iter = 0 before that maximum.
void ortho_iterate(int& iter, double& diff, fview<const double, 2> u, int ldx,
                   std::span<const double> d, fview<double, 2> xloc, int nx0,
                   fview<const double, 2> sig, fview<const double, 2> rhoa,
                   fview<const double, 2> rhos, fview<const double, 2> tau, int nss,
                   const la_descriptor& desc);
// Element sweeps in the eigenbasis; sig, rhoa and tau are overwritten by their transforms.
// diff is the largest change of X in the last sweep.
void ortho_alt_iterate(int& iter, double& diff, fview<const double, 2> u, int ldx,
                       std::span<const double> d, fview<double, 2> xloc, int nx0,
                       fview<double, 2> sig, fview<double, 2> rhoa, fview<double, 2> tau, int nss,
                       const la_descriptor& desc);

// rho = <phi|S|cnew>: cnew, phi (ngwx, n) hold every state (global columns), istart the spin's
// first state; becphi is the spin's row-layout block of phi's projections, qbecp the qq products
// of cnew's projections in column layout (nkbx, nrcx). Collective over the band group and the
// band groups.
void rhoset(fview<const cplx_ob, 2> cnew, int ngwx, fview<const cplx_ob, 2> phi,
            fview<const double, 2> becphi, int nkbx, fview<const double, 2> qbecp, int n, int nss,
            int istart, fview<double, 2> rho, int ldx, const la_descriptor& desc);
// sig = 1 - <cnew|S|cnew>.
void sigset(fview<const cplx_ob, 2> cnew, int ngwx, fview<const double, 2> becp_dist, int nkbx,
            fview<const double, 2> qbecp, int n, int nss, int istart, fview<double, 2> sig, int ldx,
            const la_descriptor& desc);
// tau = <phi|S|phi>.
void tauset(fview<const cplx_ob, 2> phi, int ngwx, fview<const double, 2> becphi, int nkbx,
            fview<const double, 2> qbephi, int n, int nss, int istart, fview<double, 2> tau,
            int ldx, const la_descriptor& desc);

// phi = S c0 (times ema0bg per plane wave when given) for the band group's states; pf the
// projectors with their phases (vkb). Timer "calphi".
void calphi_bgrp(fview<const cplx_ob, 2> c0, int ngwx, fview<const double, 2> bec, int nkbx,
                 fview<const cplx_ob, 2> pf, fview<cplx_ob, 2> phi, int n,
                 const double* ema0bg = nullptr);

// bec_ortho (nkb, nrcx nspin) = the projections of the states of each block row, from the band
// groups that hold them (summed across the groups).
void bec_bgrp2ortho(fview<const double, 2> bec_bgrp, fview<double, 2> bec_ortho, int nrcx,
                    std::span<const la_descriptor> descla);

// cnew_bgrp (packed) += X phi block by block, X = xscale x0; bec_bgrp's ultrasoft rows =
// becp_bgrp + the X-weighted projections of phi (becphi, row layout). phi_bgrp in the expanded
// layout (every state at its global column). Timer "updatc".
void updatc(double xscale, fview<const double, 3> x0, fview<const cplx_ob, 2> phi_bgrp,
            fview<const double, 2> becphi, fview<const double, 2> becp_bgrp,
            fview<double, 2> bec_bgrp, fview<cplx_ob, 2> cnew_bgrp,
            std::span<const la_descriptor> descla);

}  // namespace sorvane::orthogonalize_base
