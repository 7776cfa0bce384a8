// Stage 6 of quasiel on imaginary time with the full state matrices (l_full): the variant of
// do_self_lanczos_time (self_lanczos_time.hpp) in which every state i brings two complex matrices
// F_i(:, :, c) (".s_mat_lanczos_full", basis x chain vectors) in place of V_i and T_i:
//   g_c(j) = F_i(:, :, c) E(sh - i w^g_j) F_k(:, :, c)^H,   E in double precision,
//   A_c(tau) + i B_c(tau) = (1/pi) sum_j w^g_j [cos(w~^g_j tau) Re g_c(j) - i sin(w~^g_j tau) Im
//   g_c(j)], Sigma(+tau) = i sum_c (<Re g_t,c> + <Im g_t,c>), Sigma(-tau) = i sum_c (<Re g_t,c> -
//   <Im g_t,c>),
// and at tau = 0 the average of the two sides, i sum_c <Re g_0,c>, as the other routes store it.
// With n_full > 0 the bands 1..n_full of ".prod_full" (n_occ = its n_aux occupied) are added
// exactly for k = i: h_cm = x_cm^H P~(tau) x_cm, occupied bands -e^{(e_m + sh) tau} h_cm at +tau,
// empty ones +e^{-(e_m + sh) tau} h_cm at -tau, half of each at tau = 0 (both parts complex).
// The chain sets, the shift, P~(tau), the semicore term, the distributions and the whole-matrix
// rows (recomputed for each pair) are those of do_self_lanczos_time.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

// Collective: fills s anew with Sigma_c on imaginary time (as do_self_lanczos_time). Refused:
// n_full negative or beyond the bands of ".prod_full", full matrices whose order does not match
// the chains or P~, products whose basis or state count does not fit.
void do_self_lanczos_full(self_storage& s, const times_freqs& tf, const input_options& o,
                          bool real_axis, double energy);

}  // namespace sorvane::quasiel
