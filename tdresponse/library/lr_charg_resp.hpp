#pragma once
// The charge-response analysis: the transition strengths of the occupied-virtual band pairs,
// the first stage's coefficients and the response weights of one frequency, the projections of
// the weighted Lanczos vectors on the virtual bands and their tables.

#include <complex>

#include "platform/farray.hpp"

namespace sorvane {

// Fills lr_state::r(o, v, p) for every occupied band o, virtual band v and polarization
// p = 1 .. n_ipol: the weighted Gamma-point product of virtual band v (evc0_virt, first k point)
// with d0psi(:, o, 1, p), summed over the band group, halved unless the run is spin-polarized.
// Collective over the band group; r must be allocated (nbnd, nbnd_total - nbnd, n_ipol) and
// evc0_virt hold at least nbnd_total - nbnd bands.
void lr_calc_r();

// Reads the first stage's coefficient file <coef_input_base><current_pol> on the I/O process
// (step count, starting norm, seven more header lines, then itermax blocks of beta, gamma and
// w_t_npol zeta) into w_t_beta_store, w_t_gamma_store, w_t_zeta_store and w_t_start_norm, and
// broadcasts them over the run. Missing, short or corrupted files stop the run.
void read_wt_beta_gamma_z();

// The response weights w_t of the Lanczos steps at omeg + i epsil: the solution of the
// tridiagonal system of the stored coefficients (extrapolated to itermax_int steps when
// itermax_int > itermax > 151) for the unit right-hand side. sum_rule -99: the resonance
// decision, one cleared summed-density array (rho_1_tot, or rho_1_tot_im in the resonance mode)
// and, with project, chi(current_pol, j) = w_t_start_norm sum_k conj(zeta(j, k)) w_t(k); sum_rule
// -2: the scan of the frequencies 0.01 .. 100 Ry adding the resonant solutions divided by the
// frequency. Other sum_rule values are refused.
void lr_calc_w_t();

// With project: adds w_t(current_iter) times the products of the virtual bands with the bands of
// vector (npwx, nbnd: the first component of evc1 at Gamma) to f(:, :, slot), slot current_pol
// when n_ipol > 1, else 1. The products are those of lr_calc_r with the ultrasoft overlap of the
// projections added, so that sum over o, v of f conj(r) is the weighted product with d0psi.
// Collective over the band group.
void lr_calc_f(fview<const std::complex<double>, 2> vector);

// With virtual bands: S applied to d0psi, lr_calc_r and the table "Oscillator strengths for
// polarization direction" of every polarization; without: "No virtual states for projection
// found" and project switched off for the rest of the run.
void lr_project_init();

// The table of polarization p (1 .. 3: f scaled by w_t_start_norm and its fraction of chi of
// that polarization) or, with p = 4, the participation of each pair in the absorption summed
// over the three polarizations. A zero element of chi prints "n/a" for its fractions.
void lr_calc_project(int p);

}  // namespace sorvane
