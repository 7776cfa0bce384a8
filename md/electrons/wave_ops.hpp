// Operations on the states and the Lagrange multipliers of swirl: the time extrapolation of the
// multipliers, one multiplier column from a force, the fictitious kinetic energy, the sum of
// squared coefficients, rotations of the states (by a row-distributed matrix or onto the
// eigenvectors of a symmetric one), the projection of one set out of another, the random start,
// and the moves between the packed band-group columns and the global ones.
//
// States are (ngw, columns) coefficient arrays, one of each pair (G, -G); a real product is
// 2 Re sum conj(a) b minus the G = 0 term once (gvect::first_nonzero_g == 2 where it is held).
// Sums run over mp_bands::bgrp_comm (and bgrp_cross_comm across band groups where said).
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane {

using cplx_wo = std::complex<double>;

// lambdap = 2 lambda - lambdam, lambdam = lambda, lambda = lambdap, element by element.
void interpolate_lambda_x(fview<double, 3> lambdap, fview<double, 3> lambda,
                          fview<double, 3> lambdam);
// Column i of the multipliers: prod(j) = -<c0(:, noff + j - 1) | c2>, j = 1 .. n, summed over the
// band group; distributed: only on the owner of state i (electrons_module::ib_owner), at column
// ib_local(i); else at column i.
void update_lambda_x(int i, fview<double, 2> lambda, fview<const cplx_wo, 2> c0,
                     std::span<const cplx_wo> c2, int n, int noff, bool distributed);
// emass / dt^2 sum over states noff .. noff + n - 1 of 2 sum_G |c0 - cm|^2 / ema0bg (G = 0 half),
// over the band group and the band groups.
double elec_fakekine_x(fview<const double, 1> ema0bg, double emass, fview<const cplx_wo, 2> c0,
                       fview<const cplx_wo, 2> cm, int ngw, int n, int noff, double dt);
// sum of |c|^2 over the local plane waves of all nbsp states (bgrp: the band group's nbsp_bgrp
// states, summed across the groups too), over the band group.
double bandsum(fview<const cplx_wo, 2> c, int ngw, bool bgrp);
// c0rot(:, noff + k - 1) = sum_r U(r, k) c0(:, g(r)), the same for the projections; U's rows held
// cyclically over np processes of the band group (row r of process me is global row
// me + 1 + (r - 1) np). The projections rotate over every row of each species' block,
// ish + 1 .. ish + na nh (ish the rows before the species).
void protate_x(fview<const cplx_wo, 2> c0, fview<const double, 2> bec, fview<cplx_wo, 2> c0rot,
               fview<double, 2> becrot, int ngw, int nss, int noff, fview<const double, 2> lambda,
               int nrl, std::span<const int> na, int nsp, std::span<const int> ish,
               std::span<const int> nh, int np, int me);
// Eigenvalues eig (ascending) of the symmetric lam(1:n, 1:n) and c0rot(:, noffr + j - 1) =
// sum_i V(i, j) c0(:, noff + i - 1).
void crot_gamma2(fview<cplx_wo, 2> c0rot, fview<const cplx_wo, 2> c0, int ngw, int n, int noffr,
                 int noff, fview<const double, 2> lam, int nx, std::span<double> eig);
// a(:, noff + i - 1) -= sum_j <b_j | a_i> b_j, state after state; mtx, when given, receives
// e(j) = -<b_j | a_i> as column (i - 1) / P + 1 on band-group rank (i - 1) mod P.
void proj_gamma(fview<cplx_wo, 2> a, fview<const cplx_wo, 2> b, int ngw, int n, int noff,
                fview<double, 2>* mtx = nullptr);
// Random starting states: from the Miller indices (the same on any distribution of the G
// vectors; zero at G = 0 and for |G|^2 >= gmax / 2.519), or with global on the global list.
// Fatal " wrong dimensions " when cm has fewer rows than ngw.
void wave_rand_init_x(fview<cplx_wo, 2> cm, bool global = false);
// The band group's packed columns to their global columns on every group (summed across the
// groups), and back; nothing with one band group.
void c_bgrp_expand_x(fview<cplx_wo, 2> c);
void c_bgrp_pack_x(fview<cplx_wo, 2> c);
// Force pairing (one band group): the spin-2 states become copies of the first nupdwn(2) spin-1
// states, and the spin-2 slice of a multiplier array (blocks, blocks, nspin) a copy of the
// spin-1 slice. Nothing with one spin.
void pair_spin_states(fview<cplx_wo, 2> c);
void pair_spin_blocks(fview<double, 3> a);

}  // namespace sorvane
