// The self-energy Lanczos basis of each state (self_basis_lanczos). For every state j of the
// self-energy (s_first_state .. s_last_state, 0 meaning 1 and num_nbnds) the products of psi_j
// with the Coulomb-weighted polarizability basis, p_mu = psi_j (v w_mu) on the plane waves of the
// custom grid of ratio dual_vs (optionally made orthogonal to states 1 .. n_full first), have the
// overlap omat(mu, nu) = <p_mu|p_nu>; of its n largest eigenpairs (lambda_k ascending, z_k) those
// above 1e-12 of the largest are kept (the others keep their place with a zero vector, a zero
// column and eigenvalue 0, and are counted): s_k = sum_mu p_mu z_mu,k / sqrt(lambda_k),
// orthonormal, and T(mu, k) = sqrt(lambda_k) z_mu,k = <p_mu|s_k>. v is vg_q with the periodic
// interaction, the truncated factor over the cell volume otherwise.
// Files (sequential unformatted, I/O process, "2" after the family name for spin 2, then the
// state in four digits):
//   ".s_mat_lanczos": j; num_nbndv(ispin); numpw; n; T(:, k) for k = 1 .. n;
//   ".s_eig_lanczos": n; lambda_1 .. lambda_n;
//   "vw_lanczos_ss" ("vw_lanczos_2ss" for spin 2), per process, direct access of 2 npw words:
//   record (j - first) n + k holds s_k of state j on the wavefunction plane waves.
// Collective over mp_world::run_comm; a failed eigensolution stops every process with status 1.
#pragma once

#include <string>

namespace sorvane::wannier_gw {

// The states of the self-energy: s_first_state and s_last_state of the options, 0 read as 1 and
// as num_nbnds.
int self_first_state();
int self_last_state();

// The extension of the per-state vector file of the spin.
std::string self_vectors_extension(int ispin);

void self_basis_lanczos(int nset, int n_self_lanczos, int numpw, int nsteps_lanczos_self, int ispin,
                        bool l_full, int n_full);

// The same files from products kept on the custom grid's points: p_mu(r) = psi_j(r) (v w_mu)(r),
// cut to the grid's wave sphere (a forward and an inverse transform per pair of products, G = 0
// kept as in the plane-wave form); omat is the real-space product (1/N) sum_r, solved
// without scaling; s_k = sum_mu p_mu z_mu,k / sqrt(lambda_k) built on the points, then transformed
// to the plane waves. One state per process in each block; no projection on the lowest states.
void self_basis_lanczos_real(int nset, int n_self_lanczos, int numpw, int nsteps_lanczos_self,
                             int ispin);

}  // namespace sorvane::wannier_gw
