// The contracted direct terms of the Bethe-Salpeter program: the screened and the bare pair
// potentials of every listed pair (i, partner_list(p, i)) of the partner table of the localized
// valence states, built once as functions on the reduced grid (or, with l_gtrick, as its
// plane-wave coefficients) and stored in single precision, then applied to amplitudes by
// pointwise products. Pair i, p owns column vpmax_ii_start(i) + p - 1; the columns of state i
// run from vpmax_ii_start(i) to vpmax_ii_end(i).
//
// Order of use: contract_w_build; load partner_table; contract_v_build; any number of
// applications; free_memory_contrac_w.
#pragma once

#include <complex>
#include <utility>
#include <vector>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_products.hpp"
#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

struct pair_index {
  farray<int, 1> vpmax_ii;        // (n_val) listed partners of each state
  farray<int, 1> vpmax_ii_start;  // (n_val) first column of state i
  farray<int, 1> vpmax_ii_end;    // (n_val) last column of state i
  int np_tot = 0;                 // number of columns: the listed pairs of the table
};

// The index of the table t (a state without partners occupies no column: its start is the
// previous end + 1).
pair_index build_pair_index(const ii_mat& t);

// The columns of n potentials of one state taken two per complex transform: (m, m + 1) for
// m = 1, 3, 5, ..., the second 0 for an odd last one, so that no column beyond n is written.
std::vector<std::pair<int, int>> transform_pairs(int n);

// Module data, alive from the builds to free_memory_contrac_w.
inline pair_index contract_index;
inline farray<float, 2> vphipizeta_save;                  // (nlocal, np_tot) screened
inline farray<std::complex<float>, 2> vphipizeta_save_g;  // (npw_custom, np_tot) with l_gtrick
inline farray<float, 2> vww_save;                         // (nlocal, np_tot) bare
inline farray<std::complex<float>, 2> vww_save_g;         // (npw_custom, np_tot) with l_gtrick
// The partner table the callers share with contract_v_build and the applications.
inline ii_mat partner_table;

// The partner table of every spin channel of the run in turn into t (the last one kept).
// Collective.
void load_partner_table(ii_mat& t);

// The index and the screened pair potentials sum_k Phi_k(r) sum_l M(k, l) z(l, p, i): Phi_k the
// basis vectors of "wiwjwfc_red" times the Coulomb factor on fc's points, M quasiel's W(iw) of
// label 0, z the products of ".zbse1". Timer "direct_w_exc". Collective.
void contract_w_build(fft_custom::fft_cus& fc);
// The bare pair potentials of "vww_bse1." on fc (needs contract_w_build and partner_table, which
// must list the same pairs). Collective.
void contract_v_build(fft_custom::fft_cus& fc);
// b = W a and b = V a (b allocated by the caller with a's shape; valence index localized).
// Timers "direct_w_contract", "direct_v_contract". Collective.
void contract_w_apply(const exc& a, fft_custom::fft_cus& fc, exc& b);
void contract_v_apply(const exc& a, fft_custom::fft_cus& fc, exc& b);
// Releases the module arrays; fatal when they were never built.
void free_memory_contrac_w();

}  // namespace sorvane::bse
