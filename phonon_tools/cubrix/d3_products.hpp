// The band products of metals in cubrix: <dpsi_m|dV_nu|psi_n> between the response
// wavefunctions and the first-order potentials applied to the unperturbed bands, for every pair
// of modes and every k pair, on the "pv1" to "pv3" work files (d3_files.hpp). The valence term
// and the matrix-element terms of metals read them back.
#pragma once

#include "phonon_tools/cubrix/d3_matrix_elements.hpp"

namespace sorvane {

// Record number of pair ik, perturbing mode nu and response mode mu (1..n modes) on the "pv"
// files.
constexpr int pv_record(int mu, int nu, int ik, int nmodes) {
  return mu + nmodes * (nu - 1) + nmodes * nmodes * (ik - 1);
}

// Nothing for an insulator. For a metal, at every pair ik and every mode nu the potential of nu
// (built for every mode before the pair loop: the density reads are collective) applied to the
// bands of k, against the responses of every mode mu: "dqwf" on "pv1", and when q is not zero
// "d0wf" on "pv3"; when q is not zero also the q = 0 potential of nu applied to the bands of
// k+q against "dqwf" on "pv2". Each record the nbnd x nbnd matrix <dpsi_m|dV psi_n> summed over
// the pool; records at pv_record. Fatal "gen_dpdvp", "reading iunigk-iunigkq" on a failed "igk"
// read. Clock "gen_dpdvp".
void gen_dpdvp(const d3_potential_ops& ops);
void gen_dpdvp();

}  // namespace sorvane
