// Sigma_c on imaginary time off the Lanczos route (l_self_lanczos false), into a self_storage on
// the time grid, from W(tau) (the polaw files stage 5 leaves) and either the Green's function
// G(tau) on the Wannier functions (the kernels of self_contraction) or the products of each state
// with the states on the basis. The time slots -n..n (-n..0 for the additions) are shared in
// blocks of ceil(T / nproc); every process ends with the same storage.
//
// With C = V^-1 of the Coulomb matrix (".vpot_no") and M(t) = C W(t) C (in the orthonormal basis
// O when orthonormalizing), a set of products p_k of a state with energies E_k adds
//   S = fW sum_k exp((E_k - mu) t) p_k^T M(t) p_k,   mu mid-gap,
// the conduction states at t <= 0, minus the valence states at t >= 0, half of each at t = 0:
//   create_self_ontime             the main term, i fG fW <i|G W|i> by the kernels, or from the
//                                  products of every state (".vcprim.", or built in memory with
//                                  l_self_beta) through selfenergy_ontime_file;
//   addconduction_self_ontime      the primed conduction states, from G at t <= 0;
//   addconduction_self_ontime_file the conduction states of ".cprim.";
//   selfenergy_ontime_upper        the reduced upper states of ".vcprim_up." and ".upper".
// All are collective.
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

// The block of time slots of this process: it = first .. first + width - 1 (T slots from -n).
struct slot_block {
  int width = 0, first = 0;
};
slot_block slot_block_of(int count, int n, int nproc, int rank);

void create_self_ontime(const times_freqs& tf, self_storage& s, const input_options& o);
void selfenergy_ontime_file(self_storage& s, const times_freqs& tf, const input_options& o);
void addconduction_self_ontime(self_storage& s, const input_options& o);
void addconduction_self_ontime_file(self_storage& s, const times_freqs& tf, const input_options& o);
void selfenergy_ontime_upper(self_storage& s, const times_freqs& tf, const input_options& o);

}  // namespace sorvane::quasiel
