// The excitonic Hamiltonian of the Bethe-Salpeter program applied to an exciton amplitude:
// (H a)_v = (D a)_v + 2 (X a)_v - (V a)_v - (W a)_v, D the quasi-particle transition energies,
// X the exchange, V the direct term of the bare Coulomb interaction and W the one of the screened
// interaction of quasiel's label 0. l_rpa keeps D only, l_lf adds X, l_tdhf adds V as well; by
// default the whole kernel is applied. The direct terms act on the localized valence states of
// the GW preparation (each state and its short list of partners): directly from the pair
// potentials and pair products of the preparation, or with l_contraction through the pair
// potentials that bse_contract precomputes.
#pragma once

#include <complex>

#include "gw/excitor/bse_amplitude.hpp"
#include "gw/excitor/bse_states.hpp"
#include "numeric/fft_custom.hpp"
#include "platform/farray.hpp"

namespace sorvane::bse {

// The quasi-particle correction of valence state v (Ry) from qpc (qpe_imax entries, filled by
// qpcorrections): qpc(v) within 1..qpe_imax, and for a state above qpe_imax the correction of
// band qpe_imax, the nearest band of the GW band file, as the bands below qpe_imin take the one
// of qpe_imin. Fatal (diago_exc) for v < 1 or qpc not filled.
double valence_qpc(int v);

// The Coulomb factor of the exchange and direct terms on this process's kpoint_basis::npw plane
// waves: vg_q as loaded, or with l_truncated_coulomb the interaction cut at truncation_radius R,
// 8 pi (1 - cos(|G| R tpiba)) / (tpiba2 |G|^2) / omega, and 4 pi R^2 / omega for |G|^2 <= 1e-8.
// With zero_g0 the vg_q factor of G = 0 is 0 where gstart is 2.
farray<double, 1> coulomb_factor(bool zero_g0, int gstart);

// The first n vectors of the polarizability basis "wiwjwfc_red" on this process's plane waves
// (out: kpoint_basis::npw x n at least). The records hold the coefficients of the leading
// max_ngm G vectors of the density ordering below the wavefunction cutoff, as quasiprep writes
// them. Fatal (routine) for a missing file or one of fewer than n such records. Collective.
void read_basis_vectors(int n, fview<std::complex<double>, 2> out, const char* routine);

// x := D x: P_c H_KS x_v (projected on the conduction manifold of every spin channel) less
// e_v x_v, e_v = eps_v - scissor with l_scissor; otherwise the uniform conduction correction
// and, with qpe_imax > n_val, the explicit ones of c_corr are added and e_v = eps_v +
// valence_qpc(v). Timer "diago_exc". Collective.
void diago_exc(exc& x, const v_state& v, const c_state& c, const c_state& c_corr);

// x = X a (x allocated by the caller with a's shape): the exchange potential of the pair
// densities sum_v a_v phi_v on fc's wave sphere, G = 0 left out, times phi_v, projected on the
// conduction manifold. Timer "exchange_exc". Collective.
void exchange_exc(const exc& a, const v_state& v, const v_state_r& v_r, fft_custom::fft_cus& fc,
                  exc& x);

// d = V a_loc and d = W a_loc (d allocated by the caller), a_loc and d with their valence index
// in the localized representation: d_v = sum over the partners j of v of u_vj a_j, u_vj the
// bare pair potential of "vww_bse1." or the screened one sum_mu (f w_mu) sum_nu M_mu,nu z_nu,vj
// of ".zbse1", "wiwjwfc_red" and quasiel's W(iw) of label 0. Timers "direct_v_exc",
// "direct_w_exc". Collective.
void direct_v_exc(const exc& a_loc, fft_custom::fft_cus& fc, exc& d);
void direct_w_exc(const exc& a_loc, fft_custom::fft_cus& fc, exc& d);

// h_a = H a (allocated by the caller with a's shape), the terms as the input selects them.
// Timer "exc_h_a". Collective.
void exc_h_a(const exc& a, exc& h_a, const v_state& v, const v_state_r& v_r, const c_state& c,
             const c_state& c_corr, fft_custom::fft_cus& fc);

}  // namespace sorvane::bse
