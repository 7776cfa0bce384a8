// Exact exchange applied and evaluated: the Fock operator on a block of bands (vexx, with its
// k-point and Gamma forms), the exchange energy of the current wavefunctions from pair densities
// (exxenergy2) and as the operator's expectation value (exxenergy). Both read the orbital store
// of exxinit.cpp, with the augmentation of ultrasoft and PAW species.
// Energies in Ry.
#pragma once

#include "groundstate/hamiltonian/hamiltonian_terms.hpp"

namespace sorvane::exx {

// hpsi(:, 1..m) -= exx_alpha Vx psi(:, 1..m) at the current k point (kpoint_basis::
// current_kpoint, igk, n plane waves). Collective over the pool; band groups end with the same
// hpsi.
void vexx_k(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
            const becmod::bec_type& becpsi);
void vexx_gamma(int lda, int n, int m, hamiltonian_input psi, hamiltonian_block hpsi,
                const becmod::bec_type& becpsi);

// -exx_alpha sum_k sum_j wg(j, k) sum_q sum_i x_i/nq (pair-density Coulomb energy), the same on
// every process; the wavefunctions are read from evc or the work buffer. Sets current_spin.
double exxenergy2();
double exxenergy2_k();
double exxenergy2_gamma();
// sum_k sum_j wg(j, k) Re <psi_j | -exx_alpha Vx psi_j>: equal to exxenergy2. Sets the current
// k point, its plane-wave list and current_spin.
double exxenergy();
// The exchange stress (3 x 3, Ry/bohr^3): -(1/Omega) d(exxenergy2/2)/d eps. One pool, collinear
// spin.
farray<double, 2> exx_stress();

// force(3, nat) += the exact-exchange force terms of ultrasoft and PAW species (Ry/bohr): the
// derivatives of -exxenergy2/2 through the positions of the augmentation charges of the pair
// densities and through the projections of the bands (the PAW one-centre term included), the
// stored orbitals those of the bands. k-point form, collinear; nothing without augmentation.
void exx_forces_aug(fview<double, 2> force);

}  // namespace sorvane::exx
