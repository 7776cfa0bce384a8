// Stage 1 of quasiel: the Green's function at time 0, the contracted products (with
// use_contractions), the exchange self-energy of the states on the polarizability basis and the
// first-order Hartree-Fock energies, which fill the first columns of the quasi-particle record.
//
//   Sigma_x(i, s) = -Im(f) sum_PQ V(P, Q) sum_{a in L(P), b in L(Q)} C_i(P, a) G(a, b, s) C_i(Q, b)
//   E_HF(i, s)   = E(i, s) - Vxc(i, s) + Sigma_x(i, s)  [- EH(i, s) + H(i, s)]
//
// with G(0) = f gf_p the occupied part of the Green's function (f = i, so Sigma_x is minus the
// sum over the occupied states of the Coulomb integrals <iv|V|vi> on the basis), C_i the
// contraction of state i with U of its own spin channel, V the Coulomb matrix of ".vpot_no".
// Every spin channel of the data is computed.
#pragma once

#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "platform/farray.hpp"

namespace sorvane::quasiel {

// The stage (collective): writes "green.00000", the contraction files with use_contractions
// (with l_hf_energies of every state, else of states 1..max_i), and fills qp (create_hf).
void go_exchange_main(const input_options& o, quasi_particles& qp);

// Fills the DFT, exchange, Hartree and Hartree-Fock fields of qp (collective).
void create_hf(const input_options& o, quasi_particles& qp);

// x(i, s) = Sigma_x(i, s), h(i, s) the Hartree energy on the basis when l_lda_hartree is false,
// for states 1..n and every spin channel; x and h (n, nspin) come back equal on every process.
// The Hartree energies on the basis need the single-state contractions, lnonorthogonal and one
// spin channel; other combinations are refused.
void go_exchange(const input_options& o, farray<double, 2>& x, farray<double, 2>& h, int n);

}  // namespace sorvane::quasiel
