// The irreducible polarizability on imaginary time built directly from the localized states, the
// older way that no stage of the driver takes (module polarization): for every time point one
// polaw P(tau) with factor -i and the spin factor 2,
//   P(tau)(P, Q) = 2 sum_{v occupied, c empty} e^{-(E_c - E_v) tau} <P|vc> <Q|vc>,
// from the contracted products (in memory or one valence state at a time), from the Wannier-pair
// overlaps with the Green's-function blocks (beta form), from two Green's functions, or from the
// per-state product files ".vcw_overlap."; create_polarization_upper adds the upper states of
// ".vcw_up_overlap." and ".upper".
#pragma once

#include "gw/grids/time_frequency_grids.hpp"
#include "gw/quasiel/basic_structures.hpp"
#include "gw/quasiel/quasi_particles.hpp"
#include "gw/quasiel/quasiel_options.hpp"
#include "gw/screening/polaw.hpp"
#include "gw/self_energy/compact_product.hpp"
#include "gw/self_energy/green_function.hpp"

namespace sorvane::quasiel {

// Collective: the polaw files of the owned time points 0..n.
void go_polarization(const times_freqs& tf, const input_options& o, const quasi_particles& qp);

// hf: the energies of the states (first spin) used when use_hf.
void create_polarization_contraction(double tau, polaw& pw, const contraction_pola& cp,
                                     const wannier_u& u, bool use_hf, const double* hf);
void create_polarization_contraction_state(double tau, polaw& pw, const wannier_u& u, bool use_hf,
                                           const double* hf, const input_options& o);
void create_polarization_beta(double tau, polaw& pw, const wannier_u& u, const q_mat& q);
void create_polarization(double tau, polaw& pw, const green& gp, const green& gm, const q_mat& q);
// Collective: the blocks of ceil((n+1) / nproc) time points of the processes.
void create_polarization_file(const wannier_u& u, const times_freqs& tf, const input_options& o);
void create_polarization_upper(const wannier_u& u, const times_freqs& tf, const input_options& o);

}  // namespace sorvane::quasiel
