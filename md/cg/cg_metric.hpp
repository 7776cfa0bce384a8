// The metric of the conjugate-gradient electrons: S = 1 + sum over projector pairs of one atom
// of |beta_i> qq_ij <beta_j| (the ultrasoft species; S = 1 without them), its inverse and the
// preconditioned inverse K^-1 = P (1 + sum |beta_i> M_ij <beta_j| P) with the diagonal kinetic
// preconditioner P, and the projections that keep search directions orthogonal to the occupied
// states.
//
// States are Gamma-point columns (ngw plane waves of this process, one of each pair G, -G);
// a scalar product is 2 Re sum_G conj(a) b minus the G = 0 term once, summed over the band
// group. Projections bec (rows of all projectors, the m ultrasoft rows first) belong to the
// columns of the same set. Collective over the band group.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::cg_sub {

using cplx_cg = std::complex<double>;

// o(i, j) = gamma product of a(:, ia + i - 1) and b(:, ib + j - 1), i < na, j < nb, summed over
// the band group; o is column-major with leading dimension na.
void gamma_overlap(fview<const cplx_cg, 2> a, int ia, int na, fview<const cplx_cg, 2> b, int ib,
                   int nb, double* o);

// ema0bg(G) = 1 / (1 + 16 x^4 / (27 + 18 x + 12 x^2 + 8 x^3)), x = tpiba2 |G|^2 / (2 emass_cutoff).
// Timer "emass_p_tpa".
void emass_precond_tpa(fview<double, 1> ema0bg, double tpiba2, double emass_cutoff);

// The m x m factor M = -(1 + qq C)^-1 qq, C(i, j) the products of the ultrasoft projectors
// (weighted by ema0bg in every plane-wave term when weighted). Nothing without ultrasoft
// projectors. A failed factorisation or inversion of a singular 1 + qq C is reported on
// standard output ("set_k_minus1 Problem with dgetrf :" and the status) and the run goes on.
// Timer "set_x_minus1".
void set_x_minus1(fview<const cplx_cg, 2> vkb, fview<double, 2> matrix,
                  fview<const double, 1> ema0bg, bool weighted);

// c (the first nbsp columns) = S^-1 c (weighted false) or K^-1 c (weighted true); with weighted
// the ultrasoft rows of bec become the weighted projections and the others zero. Without
// ultrasoft projectors: c = ema0bg c, or nothing. Timer "xminus1".
void xminus1(fview<cplx_cg, 2> c, fview<const cplx_cg, 2> vkb, fview<const double, 1> ema0bg,
             fview<double, 2> bec, fview<const double, 2> matrix, bool weighted);

// xminus1 with a preconditioner of its own for every band n when weighted: P_n(G) the function
// of emass_precond_tpa at x = tpiba2 |G|^2 / (2 ekin(n)), ekin(n) > 0 the kinetic energy of
// the band (as ave_kin gives it) in place of the mass cut-off; the factor is the caller's.
// Unweighted it is xminus1 (S^-1). Nothing in the program calls it. Timer "xminus1".
void xminus1_state(fview<cplx_cg, 2> c, fview<const cplx_cg, 2> vkb, fview<double, 2> bec,
                   fview<const double, 2> matrix, bool weighted, std::span<const double> ekin);

// Every state of b loses its S-components along the states of a of the same spin:
// b_j -= sum_i a_i <a_i|S|b_j>, and its projections with it. Timer "pc2".
void pc2(fview<const cplx_cg, 2> a, fview<const double, 2> beca, fview<cplx_cg, 2> b,
         fview<double, 2> becb);

// The adjoint projection: b_i -= sum_k <a_k|b_i> phi_k over the states k of the spin of i
// (phi = S a), the imaginary part of b(G = 0) cleared before and after. Timer "pcdaga2".
void pcdaga2(fview<const cplx_cg, 2> a, fview<const cplx_cg, 2> phi, fview<cplx_cg, 2> b);

// ekin(n) = tpiba2 sum over this process's plane waves but G = 0 of |G|^2 |c(G, n)|^2 for the
// first nbnd bands of c (leading dimension ldc), summed over the band group.
void ave_kin(const cplx_cg* c, int ldc, int nbnd, std::span<double> ekin);

}  // namespace sorvane::cg_sub
