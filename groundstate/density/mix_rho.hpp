// Density mixing of the SCF cycle: modified Broyden on the compact records of scf.hpp, the
// history kept in the mixing-history buffer between calls, optionally with the search direction
// preconditioned by Thomas-Fermi screening (one screening length, or one that follows the local
// density). Coefficients beyond the smooth sphere are mixed linearly.
//
// History buffer records: 1 the residual of the last mixed iteration, 2 its input density,
// 2i+1 and 2i+2 history pair i (difference of residuals, difference of inputs), i = 1..n_iter.
#pragma once

#include "groundstate/density/scf.hpp"

namespace sorvane::mix_rho_module {

inline int ngm_mix = 0;   // coefficients the mixing works on (this process's ngms)
inline int mix_iter = 0;  // iteration number of the last call
// Restarts of the local Thomas-Fermi subspace before the preconditioner gives up with the best
// solution so far (reported).
inline int max_local_tf_restarts = 100;

// The symmetric solve of the mixing: the leading n x n block of a (upper triangle, leading
// dimension lda) replaced by its inverse, mirrored into the lower triangle. A non-zero LAPACK
// status (singular matrix or bad argument) stops the run ("broyden", |status|).
void invert_symmetric(double* a, int n, int lda);

}  // namespace sorvane::mix_rho_module

namespace sorvane {

// rho_in becomes the next input density from rho_out (output of the iteration) and rho_in;
// dr2 the metric of the residual with itself (Ry); conv = dr2 < conv_thr. With conv, or
// dr2 < dr2_floor, rho_in and the buffer are left untouched. iter counts from 1 in each SCF
// cycle; n_iter (at most 25) history pairs are kept in the buffer open on mix_unit. Collective
// over the band group. Timer "mix_rho".
void mix_rho(const scf::scf_type& rho_out, scf::scf_type& rho_in, double beta_mix, double& dr2,
             double dr2_floor, int iter, int n_iter, int mix_unit, bool& conv);

// Thomas-Fermi screening of a residual, in place: the total density's coefficients times
// gg/(gg + q0), q0 the squared screening wave vector of the mean electron density.
void approx_screening(scf::mix_type& drho);

// Screening with the local density of rhobest: the equation of the local Thomas-Fermi
// dielectric operator solved in a subspace of at most 12 preconditioned residuals, restarted.
void approx_screening2(scf::mix_type& drho, const scf::mix_type& rhobest);

}  // namespace sorvane
