// The Lanczos chains of the GW preparation and the corrected Hamiltonians they run with.
//
// For a set of orthonormal Gamma-point plane-wave vectors t_1 .. t_numpw, lanczos_state runs one
// chain of nsteps Lanczos steps from each t_i and writes, in one sequential unformatted file of
// the I/O process, the projections omat_k(j, i) = <t_j|q_k^(i)> of every Lanczos vector on the
// set and the tridiagonal coefficients d(k, i) = <q_k|H q_k>, f(k, i) = <H q_k|q_k+1>. The GW
// program reads the file record for record:
//   numpw; label; nsteps; for k = 1 .. nsteps, i = 1 .. numpw: omat_k(1 .. numpw, i);
//   for i: d(1 .. nsteps, i); for i: f(1 .. nsteps, i).
// Chains are run in one block (single mode) or, from block_mode_from chains on, in blocks of
// ceil(numpw / nproc) chains, the block of rank b keeping its omat of every step until the end
// (block mode); both modes write the same file. A chain that reaches an invariant subspace of H
// (its residual below 1e-10 of |H q|) ends there: its later coefficients and vectors are zero.
// Polarizability chains (kind 0) run in the conduction manifold: the valence bands 1 ..
// num_nbndv(ispin) of evc are projected out of each starting vector and of each new Lanczos
// vector, so the chains are those of P_c H P_c. The bands are eigenvectors of H only to the
// convergence of the ground state (|H v - e_v v| ~ 1e-6), and the plain recurrence would amplify
// the valence part this leaves in H q into Ritz values at the valence energies. evc must hold
// those bands (fatal otherwise); with num_nbndv(ispin) = 0 nothing is projected. Other kinds
// keep the whole space.
//
// The operator is an argument (block_operator): the program binds chain_hamiltonian, h_psi of the
// loaded ground state followed by h_psi_self (l_selfconsistent) and h_psi_scissor (l_scissor);
// tests bind a dense matrix. Plane-wave vectors carry kpoint_basis::npw coefficients with G = 0
// flag gvect::first_nonzero_g; every operation is collective over mp_world::run_comm.
#pragma once

#include <complex>
#include <functional>
#include <string>

#include "platform/farray.hpp"

namespace sorvane::wannier_gw {

using cplx = std::complex<double>;

// hpsi(1 .. n, 1 .. m) = H psi(1 .. n, 1 .. m), lda the leading dimension of both.
using block_operator =
    std::function<void(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi)>;

// hpsi += s_c psi + (s_v - s_c) P_v psi, s_v = scissor(1) / rytoev, s_c = scissor(2) / rytoev,
// P_v the projector on the bands 1 .. num_nbndv(ispin) of evc.
void h_psi_scissor(int ispin, int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi);

// hpsi += gw_tail_shift psi + sum_i evc_i (ene_gw(i) - et(i, 1) - gw_tail_shift) <evc_i|psi>
// over the bands i = 1 .. n_gw_energies.
void h_psi_self(int lda, int n, int m, fview<const cplx, 2> psi, fview<cplx, 2> hpsi);

// base followed by the corrections the run's options switch on: h_psi_self with
// l_selfconsistent, then h_psi_scissor (spin ispin) with l_scissor.
block_operator corrected_operator(block_operator base, int ispin);

// The chains' Hamiltonian of the loaded ground state: h_psi on the Gamma point (projectors and
// kinetic energies set up here, the projections sized for each call), corrected as above.
block_operator chain_hamiltonian(int ispin);

// Chains from this many on run in block mode.
inline int block_mode_from = 1600;
// Bytes one process may hold in the block-mode store; 0: the memory this process may use (the
// smaller of the address-space limit and the physical memory available).
inline long long chain_store_limit = 0;

// tmp_dir + prefix + ".p_iter_lanczos" (kind 0), ".s_iter_lanczos" + "_" + four digits of label
// (kind 1) or ".o_iter_lanczos" (kind 2), "2" after the family name for ispin other than 1.
std::string chain_file_name(int chain_kind, int label, int ispin);

// The chains of basis(:, 1 .. numpw) (npw rows used), nsteps >= 2 steps each, label 0 .. 9999.
void lanczos_state(fview<const cplx, 2> basis, int numpw, int chain_kind, int nsteps, int label,
                   int ispin, const block_operator& op);

}  // namespace sorvane::wannier_gw
