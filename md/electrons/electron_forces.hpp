// The fictitious forces on the electronic states (dforce_x) and one step of their dynamics
// (runcp_uspp_x, and runcp_uspp_force_pairing_x for one unpaired electron with every spin-down
// state a copy of its spin-up partner).
//
// dforce_x returns for the bands j, j + 1 of each task-group slot df = -f_j H c_j and
// da = -f_j+1 H c_j+1 (Hartree): kinetic 1/2 |G|^2, the local potential v on the smooth grid,
// and the nonlocal sum_ij beta_i (deeq + dvan)_ij <beta_j|c>. The two real bands travel through
// one complex transform. With task groups (fft_base::dffts.use_tg) one call serves the pairs
// (i + 2k, i + 2k + 1), k = 0 .. ntg - 1; slot k of df and da is positions k ngw + 1 .. (k + 1)
// ngw. Column n + 1 of c (and f(n + 1), ispin(n + 1)) must exist: a pair starting at band n
// zeroes it.
#pragma once

#include <complex>
#include <span>

#include "platform/farray.hpp"

namespace sorvane::ensemble_dft {
// Ensemble DFT: the force weights are -1/2 and the nonlocal ones 1 whatever the occupations.
inline bool tensemble = false;
}  // namespace sorvane::ensemble_dft

namespace sorvane {

using cplx_ef = std::complex<double>;

// bec (nbeta_all, bands), vkb (ngw, nbeta_all), c (ngw, bands), v (ldv, nspin) on the smooth
// grid (the task-group gathered copy with task groups), ispin and f (bands). vsec, when given
// (not with task groups), acts on the second band of the pair. Collective over the band group.
void dforce_x(int i, fview<const double, 2> bec, fview<const cplx_ef, 2> vkb, fview<cplx_ef, 2> c,
              std::span<cplx_ef> df, std::span<cplx_ef> da, fview<const double, 2> v,
              fview<const int, 1> ispin, fview<const double, 1> f, int n, int nspin,
              const fview<const double, 2>* vsec = nullptr);

// One step of the band group's states: cm (previous coefficients in, new out) from c0 and the
// force of every pair, Verlet cm = 2 fc c0 + (1 - 2 fc) cm + fc dt2/m(G) F or, with
// control_flags::electrons_by_sd, steepest descent cm = c0 + fc dt2/m(G) F; verlet_coeff =
// fc dt2_over_emass. rhos (smooth nnr, nspin) the local potential, vkb (ngw, nbeta_all) the
// projectors with their phases. Im cm(G = 0) is cleared.
void runcp_uspp_x(int nfi, double friction_coeff, double& verlet_coeff,
                  fview<const double, 1> ema0bg, double dt2_over_emass, fview<const double, 2> rhos,
                  fview<const double, 2> bec_bgrp, fview<const cplx_ef, 2> vkb,
                  fview<cplx_ef, 2> c0_bgrp, fview<cplx_ef, 2> cm_bgrp, bool first_step = false);

// The same for a two-spin system with nupdwn(1) = nupdwn(2) + 1 and the spin-down states paired
// with the spin-up ones: each paired state feels the sum of the forces of both spin potentials;
// unpaired_term = <c_p | F_p> of the unpaired state p (Gamma real product). Steepest descent on
// the first step. Full state numbering (nbsp, f, ispin).
void runcp_uspp_force_pairing_x(int nfi, double friction_coeff, double& verlet_coeff,
                                fview<const double, 1> ema0bg, double dt2_over_emass,
                                fview<const double, 2> rhos, fview<const double, 2> bec,
                                fview<const cplx_ef, 2> vkb, fview<cplx_ef, 2> c0,
                                fview<cplx_ef, 2> cm, double& unpaired_term,
                                bool first_step = false);

}  // namespace sorvane
