// The correlation self-energy element Sigma_ij(tau) = i G(tau) W(tau) contracted over the
// polarizability basis, from the Green's function on the Wannier functions and W(tau) on the
// basis, in three forms (module self_energy):
//   self_energy                    directly from the Wannier-pair overlaps o of q_mat and U;
//   self_energy_contraction        from the contraction C_i(P, a) of compact_product;
//   self_energy_contraction_state  from the per-state contraction (diagonal elements only).
// All three give
//   Sigma_ij = i fW sum_PQ W(P,Q) sum_{a in L(P), b in L(Q)} C_i(P,a) G(a,b) conj C_j(Q,b)
// with G = fG gf_p for a Green's function in real form (the form go_green writes) and G = gf for
// one in complex form, fW the factor of W. The remainder kernels act on the wp_psi records.
// Every kernel is local to the calling process.
#pragma once

#include "gw/quasiel/basic_structures.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/compact_product.hpp"
#include "gw/self_energy/green_function.hpp"

namespace sorvane::quasiel {

// Sigma_ij at the time of w (time := w.time).
void self_energy(int i, int j, cplx& sigma, double& time, const q_mat& q, const wannier_u& u,
                 const green& g, const polaw& w);
void self_energy_contraction(int i, int j, cplx& sigma, double& time, const contraction& c,
                             const green& g, const polaw& w);
// i must equal j; the Green's function must be in real form.
void self_energy_contraction_state(int i, int j, cplx& sigma, double& time,
                                   const contraction_index& ci, const contraction_state& cs,
                                   const green& g, const polaw& w);

// sum_PQ W(P,Q) wwp(P,Q,i), imaginary part 0.
void self_energy_remainder(int i, cplx& sigma, const wp_psi& wp, const polaw& w);
// z(k) = W(a,b) + W(b,a) for a != b, W(a,a) otherwise, (a, b) = index(:, k).
void set_data_wp_psi_cutoff(record_array<cplx, 1>& z, const polaw& w,
                            const wp_psi_cutoff_index& wpi);
// sum_k wpwp_psi(k, i) z(k).
void self_energy_remainder_cutoff(int i, cplx& sigma, const wp_psi_cutoff_data& wpd,
                                  const record_array<cplx, 1>& z);

}  // namespace sorvane::quasiel
