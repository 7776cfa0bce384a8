// The polarizability Lanczos bases: per valence state, and the global one with its chains.
//
// Per state (pola_basis_lanczos, on the plane waves of the custom grid of ratio dual_vt;
// pola_basis_lanczos_real, on its real-space points): the products of the valence state phi_v
// with every vector w_i of the polarizability basis "wiwjwfc_red", projected on the conduction
// manifold, p_i = P_c(phi_v w_i), have the overlap omat(i, j) = <p_i|p_j>; of its n largest
// eigenpairs (lambda_k ascending, z_k) those above 1e-12 of the largest are kept (the others,
// null directions such as the G = 0 record times phi_v, are dropped): the state's
// orthonormal vectors q_k = sum_i p_i z_ik / sqrt(lambda_k) and t_mat(i, k) = sqrt(lambda_k) z_ik
// = <q_k|p_i>. A dropped k keeps its place with a zero vector, a zero column and eigenvalue 0.
// Files (sequential unformatted, I/O process, "2" after the family name for spin 2, then the
// state in four digits):
//   ".p_mat_lanczos": v; num_nbndv(ispin); numpw; n; t_mat(:, k) for k = 1 .. n;
//   ".p_eig_lanczos": n; lambda_1 .. lambda_n;
//   "vw_lanczos" ("vw_lanczos2" for spin 2), per process, direct access of 2 npw words: record
//   (v - 1) n + k holds q_k of state v on the wavefunction plane waves.
//
// Global (global_pola_lanczos): the kept vectors of the states, state 1 first (vector 1 and, with
// l_ts_eigen, those with eigenvalue above s_pola_lanczos; all without), then each further state
// through the projected (or, with l_pmatrix, ScaLAPACK) orthonormalization, form the orthonormal
// basis t_1 .. t_numt; prints "TOTAL NUMBER OF GLOBAL T VECTORS: " numt; runs its chains (kind 0,
// label 1, ".p_iter_lanczos") and writes per state ".pt_mat_lanczos": numt; n_eff; v;
// <t_i|w_k^(v)> (i = 1 .. numt) for k = 1 .. n_eff.
//
// The first npw entries of a density-ordered record are the wavefunction plane waves only when
// igk(ig) = ig at the Gamma point: the bases stop on any process where that fails. Collective
// over mp_world::run_comm; a failed eigensolution stops every process with status 1.
#pragma once

#include <string>

#include "gw/lanczos/lanczos_chains.hpp"

namespace sorvane::wannier_gw {

void pola_basis_lanczos(int nset, int n_pola_lanczos, int numpw, int nsteps_lanczos_pola,
                        int ispin);
void pola_basis_lanczos_real(int nset, int n_pola_lanczos, int numpw, int nsteps_lanczos_pola,
                             int ispin);

// With the chains' operator given (the program binds chain_hamiltonian(ispin)).
void global_pola_lanczos(int n_pola_lanczos, int n_pola_lanczos_eff, double s_pola_lanczos,
                         int& numt, int nsteps, int numw_prod, int ispin, bool l_ts_eigen,
                         const block_operator& op);
void global_pola_lanczos(int n_pola_lanczos, int n_pola_lanczos_eff, double s_pola_lanczos,
                         int& numt, int nsteps, int numw_prod, int ispin, bool l_ts_eigen);

// tmp_dir + prefix + family ("2" appended for spin 2) + the four digits of state.
std::string pola_state_file_name(const std::string& family, int ispin, int state);
// The extension of the per-state vector file of the spin.
std::string pola_vectors_extension(int ispin);

// Stops every process unless igk(ig) = ig for ig = 1 .. npw on every process.
void check_wave_order(const char* routine);

}  // namespace sorvane::wannier_gw
