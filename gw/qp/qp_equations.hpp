// The quasi-particle equation E = e_KS - v_xc + Sigma_x + Sigma_c(E) of each state, for three
// forms of Sigma_c: the multipole fit continued from the imaginary axis (the linearised energy
// and ten fixed-point steps), the fit of the whole Sigma matrix (a complex quasi-particle
// Hamiltonian diagonalised ten times, following the eigenvector that continues the state), and
// Sigma_c tabulated on the real axis (1001 steps on the real part of the energy).
//
// The fitted Sigma_c is a function of the energy measured from the middle of the gap of each
// spin: every energy is shifted by the offset -(E_homo + E_lumo)/2 before an evaluation and back
// when stored. Every process computes the same results; the lines go to unit 6.
#pragma once

#include "gw/qp/self_expansion.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/self_energy/self_storage.hpp"

namespace sorvane::quasiel {

// The offset of one spin channel from its energies E(1..n_states) and its occupied count:
// minus the middle of the gap, minus the highest energy when every state is occupied, and -2.0
// Ry when none is (the zero of the fit's energy then lies at 2 Ry).
double gap_offset(const double* e, int n_states, int n_occupied);

// e_gw_pert and e_gw of states 1..max_i of every spin from the fit se (l_hf_energies,
// l_lda_hartree, l_scissor and scissor of the options select the terms).
void create_quasi_particles(const input_options& o, quasi_particles& qp, const self_expansion& se);

// With whole_s: e_gw_whole, eigenvectors and the exchange and exchange-correlation matrices of
// ".exchange_off" and ".exc_off"; the block of se gives Sigma_c in its rows. Without whole_s
// nothing happens. A failure of zgeevx is fatal ("Problems with ZGEEVX:").
void create_quasi_particles_off(const input_options& o, quasi_particles& qp,
                                const self_expansion& se);

// e_gw of the states of sr from Sigma_c on the real axis, starting from the e_gw of qp; an
// energy outside the grid is reported ("OUT OF RANGE:self_on_real_value") and the step goes on
// with the value of the evaluation before (zero before the first).
void create_quasi_particle_on_real(const input_options& o, quasi_particles& qp,
                                   const self_on_real& sr);

}  // namespace sorvane::quasiel
